"""What a program that failed said last: its cause, kept whole at the end of the
message that names what failed."""
import os
from pathlib import Path


def last_line(source):
    """The last line that says something, of a file (a path or an open file) or of bytes."""
    try:
        if isinstance(source, (bytes, bytearray)):
            data = bytes(source)
        elif isinstance(source, (str, Path)):
            data = Path(source).read_bytes()[-8192:]
        else:
            source.flush()
            source.seek(max(0, os.fstat(source.fileno()).st_size - 8192))
            data = source.read()
    except OSError:
        return None
    for line in reversed(data.decode(errors="replace").splitlines()):
        if line.strip():
            return line.strip()
    return None


def with_cause(text, source):
    cause = last_line(source)
    return f"{text}: {cause}" if cause else text
