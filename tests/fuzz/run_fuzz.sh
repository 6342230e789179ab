#!/usr/bin/env bash
# Runs one fuzz target for HUEWHIRL_FUZZ_SECONDS (default 30) on its seeds and the corpus
# it grew in earlier runs. A fault (a crash, a sanitizer's report, a broken invariant, an
# input slower than 20 s) fails the run, and the line says where the input that shows it
# is kept. Usage: run_fuzz.sh TARGET SEEDS WORK [libFuzzer flags...]
set -euo pipefail
target=$1 seeds=$2 work=$3
shift 3
seconds=${HUEWHIRL_FUZZ_SECONDS:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "run_fuzz: HUEWHIRL_FUZZ_SECONDS must be a whole number of seconds above 0, not '$seconds'" >&2
    exit 2
fi
name=$(basename "$target")
corpus=$work/corpus/$name
findings=$work/findings/$name-$(date +%Y%m%d-%H%M%S)
mkdir -p "$corpus" "$findings"
trap 'rmdir "$findings" 2>/dev/null || true' EXIT   # kept only with an input in it
status=0
"$target" -max_total_time="$seconds" -timeout=20 -artifact_prefix="$findings/" "$@" \
    "$corpus" "$seeds" || status=$?
[ "$status" -eq 0 ] && exit 0
kept=$(ls "$findings")
if [ -n "$kept" ]; then
    echo "run_fuzz: $name found a fault (status $status); the input is kept in $findings: $kept" >&2
else
    echo "run_fuzz: $name failed (status $status) with no input to keep" >&2
fi
exit 1
