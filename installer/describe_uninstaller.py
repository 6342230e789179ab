#!/usr/bin/python3
"""Gives the uninstaller a version resource of its own: makensis writes the setup program's
into both, so that the uninstaller would describe itself as the setup. Run by makensis on
the uninstaller it has just written (!uninstfinalize):
    describe_uninstaller.py FILE KEY=VALUE...
Each KEY's value in the version resource's strings is replaced in place: VALUE must be no
longer than the value there, and the rest of its room is filled with NULs (Windows reads the
string to its first NUL), so nothing else in the file moves. The file's last four bytes
are NSIS's CRC-32 of all before them but the first 512 (the headers a signature changes),
which the uninstaller checks as it starts: made again."""
import sys
import zlib


def replace_value(data, key, value):
    """The String record whose key is KEY (UTF-16, NUL-terminated) gets VALUE."""
    name = (key + "\0").encode("utf-16-le")
    at = data.find(name)
    if at < 6:
        raise SystemExit(f"describe_uninstaller: no {key} in the version resource")
    record = at - 6
    length = int.from_bytes(data[record + 2:record + 4], "little")  # the value's characters, NUL included
    start = at + len(name)
    start += (-(start - record)) % 4  # the value starts on a 32-bit boundary of the record
    room = length * 2
    new = value.encode("utf-16-le")
    if len(new) + 2 > room:
        raise SystemExit(f"describe_uninstaller: {value!r} is longer than the {key} it replaces")
    data[start:start + room] = new + b"\0" * (room - len(new))


def main():
    path, *settings = sys.argv[1:]
    data = bytearray(open(path, "rb").read())
    for setting in settings:
        key, value = setting.split("=", 1)
        replace_value(data, key, value)
    data[-4:] = zlib.crc32(data[512:-4]).to_bytes(4, "little")
    open(path, "wb").write(bytes(data))


if __name__ == "__main__":
    main()
