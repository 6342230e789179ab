#!/bin/sh
# scripts/wine-run must never delete a folder it did not make: a non-empty folder without
# its marker is refused and left exactly as it was. Usage: wine_run_guard.sh WINE-RUN
set -eu
wineRun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Someone's own Wine prefix, or any folder given by mistake.
mkdir -p "$work/theirs/drive_c"
echo "keep me" > "$work/theirs/drive_c/file.txt"
echo "keep me too" > "$work/theirs/system.reg"
if "$wineRun" "$work/theirs" nothing.exe 2>"$work/said"; then
    echo "FAIL: wine-run ran in a folder it did not make" >&2
    exit 1
fi
grep -q "not a Wine prefix made by this script" "$work/said" || {
    echo "FAIL: no clear refusal; it said:" >&2
    cat "$work/said" >&2
    exit 1
}
[ "$(cat "$work/theirs/drive_c/file.txt")" = "keep me" ] &&
    [ "$(cat "$work/theirs/system.reg")" = "keep me too" ] &&
    [ "$(find "$work/theirs" | wc -l)" -eq 4 ] || {
    echo "FAIL: the folder was changed" >&2
    exit 1
}

# A file where the prefix should be is not ours either.
echo "a file" > "$work/afile"
if "$wineRun" "$work/afile" nothing.exe 2>/dev/null; then
    echo "FAIL: wine-run ran over a file" >&2
    exit 1
fi
[ "$(cat "$work/afile")" = "a file" ] || { echo "FAIL: the file was changed" >&2; exit 1; }
echo "wine-run refused both folders it did not make and left them as they were"
