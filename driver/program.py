"""One outside program a preview's making starts (a decoder, a player, an encoder, the join,
the GIF's maker): its command started with its CPU counted to its stage and recorded under
the part it belongs to (so a failure elsewhere ends it), its wait and status, and its reason
for a failure on one line, from messages kept away from the preview's folder (which may be
the full one).
"""
import tempfile

import children
import ffmpeg


class Program:
    def __init__(self, name, stage, ending, source):
        self.name, self.stage = name, stage
        self.ending, self.source = ending, source
        self.messages = tempfile.TemporaryFile()   # gone when closed
        self.child = None
        self.status = None

    def start(self, arguments, **settings):
        """Starts the program (its messages kept, unless `stderr` says otherwise); a part that
        failed already ends it at once."""
        settings.setdefault("stderr", self.messages)
        self.child = children.start(arguments, stage=self.stage, **settings)
        self.ending.add(self.source, self.child)
        return self.child

    def wait(self):
        """Its status, once it has ended (kept the first time)."""
        status = children.wait(self.child)
        if self.status is None:
            self.status = status
        return status

    def run(self, arguments, **settings):
        """Starts it and waits for its end: its status."""
        self.start(arguments, **settings)
        return self.wait()

    def reason(self):
        """What it said last about a failure, on one line (ffmpeg's way of saying it)."""
        self.messages.seek(0)
        return ffmpeg.ffmpeg_reason(self.messages.read().decode(errors="replace"))

    def close(self):
        self.messages.close()
