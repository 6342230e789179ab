#!/usr/bin/env bash
# scripts/render-threads: the thread count for each frame size, at the edges of its steps,
# and a usage line for anything that is not two sizes.
set -u
script=$1
failures=0
check() {
    local got status
    got=$("$script" "${@:2}" 2>/dev/null)
    status=$?
    if [ "$got:$status" != "$1" ]; then
        echo "render-threads ${*:2}: got '$got:$status', wanted '$1'" >&2
        failures=$((failures + 1))
    fi
}
check 2:0 64 64
check 2:0 320 240
check 2:0 400 300       # 120,000 pixels: the last of the small frames
check 4:0 401 300
check 4:0 640 480
check 4:0 800 600       # 480,000 pixels
check 8:0 801 600
check 8:0 1280 720
check 8:0 3840 2160
check :2
check :2 1280
check :2 1280x720
check :2 -5 10
check :2 12 x
exit $((failures > 0))
