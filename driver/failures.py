"""The two ways a run's work stops short, known to every layer of the driver: a Failure (a
preview, or the Wine session it needs, cannot be made; the message is its cause, on one
line) and Stopped (the run is being interrupted: nothing new starts)."""


class Failure(Exception):
    """A preview that cannot be made; the message is its cause, on one line."""


class Stopped(Exception):
    """The run is being interrupted: nothing new starts."""
