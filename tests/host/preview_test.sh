#!/usr/bin/env bash
# Tests the preview path of scripts/run with real encoded files made here from the demo
# track: each format gives a preview as long as the track, bad files keep the last
# preview, and the stand-in player's own WAV reader converts as ffmpeg's 16-bit output does.
#   preview_test.sh BIN PREFIX    (the built programs; a Wine prefix for the player alone)
set -uo pipefail
bin=$1
prefix=$2
project=$(cd "$(dirname "$0")/../.." && pwd)
run=$project/scripts/run
scratch=$(mktemp -d "${TMPDIR:-/tmp}/huewhirl_preview_test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0

check() {   # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}
near() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !((a - b) <= d && (b - a) <= d) }'; }
probe() { ffprobe -v error -select_streams "$2" -show_entries "$3" -of csv=p=0 "$1" | head -n 1; }

# The demo track as the stand-in player writes it, then the formats people have.
"$project/scripts/wine-run" "$prefix" "$bin/vishost.exe" --frames 0 --save-track "Z:${scratch//\//\\}\\demo.wav" >/dev/null ||
    { echo "FAILED: the stand-in player did not write the demo track"; exit 1; }
demo=$scratch/demo.wav
encode() { ffmpeg -nostdin -v error -y -i "$demo" "${@:2}" "$scratch/$1"; }
encode demo.ogg -c:a libvorbis
encode demo.flac -c:a flac
encode demo.mp3 -c:a libmp3lame
encode demo24.wav -c:a pcm_s24le
encode demo32.wav -c:a pcm_s32le
encodeFloat() { ffmpeg -nostdin -v error -y -i "$demo" -af volume=1.5 -c:a pcm_f32le "$scratch/demof32.wav"; }
encodeFloat   # louder than full scale in places: clipping is part of the conversion
encode demo51.wav -af "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.1*c0|BL=c0|BR=c1" -c:a pcm_s16le
encode demo-mono-8k.flac -ac 1 -ar 8000 -c:a flac

# Each format through the preview path: an MP4 as long as the track with its sound and
# one frame per 1/25 s of it, the GIF clip, the strip, nothing else left behind.
previewMatches() {   # previewMatches TRACK OUT CLIP_SECONDS
    local track=$1 out=$2 clip=$3 length frames width height
    # The length as decoded, from the samples themselves (an MP3's container figure counts
    # the encoder's padding).
    length=$(ffmpeg -nostdin -v error -i "$track" -map 0:a:0 -ac 1 -f s16le -c:a pcm_s16le - | wc -c |
        awk -v r="$(probe "$track" a:0 stream=sample_rate)" '{ printf "%.6f", $1 / 2 / r }')
    frames=$(probe "$out/preview.mp4" v:0 stream=nb_frames)
    width=$(probe "$out/preview.mp4" v:0 stream=width)
    height=$(probe "$out/preview.mp4" v:0 stream=height)
    near "$(probe "$out/preview.mp4" a:0 stream=duration)" "$length" 0.05 || { echo "  sound $(probe "$out/preview.mp4" a:0 stream=duration) s, track $length s"; return 1; }
    near "$(probe "$out/preview.mp4" v:0 stream=duration)" "$length" 0.05 || { echo "  video $(probe "$out/preview.mp4" v:0 stream=duration) s, track $length s"; return 1; }
    near "$frames" "$(awk -v l="$length" 'BEGIN { printf "%d", l * 25 + 0.999 }')" 1 || { echo "  $frames frames for $length s"; return 1; }
    [ "$(probe "$out/preview.gif" v:0 stream=nb_frames)" = "$(awk -v c="$clip" 'BEGIN { printf "%d", c * 25 }')" ] ||
        { echo "  GIF of $(probe "$out/preview.gif" v:0 stream=nb_frames) frames"; return 1; }
    # The strip: eight frames of the video's size, four by two (the video may be padded).
    near "$(probe "$out/strip.png" v:0 stream=width)" $((4 * width)) 4 &&
        near "$(probe "$out/strip.png" v:0 stream=height)" $((2 * height)) 2 || { echo "  strip of another size"; return 1; }
    [ "$(cd "$out" && ls -A | sort | tr '\n' ' ')" = ".huewhirl-preview preview.gif preview.mp4 strip.png " ] ||
        { echo "  left in $out: $(ls -A "$out")"; return 1; }
    [ -z "$(find "$(dirname "$out")" -maxdepth 1 -name '.preview.*')" ] || { echo "  a work folder was left"; return 1; }
}
for name in demo.ogg demo.flac demo.mp3 demo24.wav demo32.wav demof32.wav demo51.wav demo-mono-8k.flac; do
    out=$scratch/previews/$name
    log=$scratch/$name.log
    if "$run" --bin "$bin" --out "$out" --clip 2 "$scratch/$name" >"$log" 2>&1; then
        check "$name makes a preview as long as the track" previewMatches "$scratch/$name" "$out" 2
    else
        check "$name makes a preview" false
        sed 's/^/  /' "$log"
    fi
done
# Progress, when the output is not a terminal: a few whole lines, no carriage returns.
check "progress comes as a few plain lines" bash -c "
    [ \$(grep -c '^playing: ' '$scratch/demo.ogg.log') -le 5 ] && grep -q '^encoding: ' '$scratch/demo.ogg.log' &&
    ! grep -q \$'\\r' '$scratch/demo.ogg.log'"

# The demo track itself, a part of a track at a size of its own, and the default clip.
out=$scratch/previews/demo
"$run" --bin "$bin" --out "$out" >"$scratch/demo.log" 2>&1
check "the demo track makes a preview as long as itself" previewMatches "$demo" "$out" 8
out=$scratch/previews/part
"$run" --bin "$bin" --out "$out" --size 400x300 --start 2 --seconds 3.5 --make mp4,strip "$demo" >"$scratch/part.log" 2>&1
check "--start and --seconds pick 3.5 s" near "$(probe "$out/preview.mp4" v:0 stream=duration)" 3.5 0.05
check "--size sets the window the plug-in draws in" bash -c "w=\$(ffprobe -v error -show_entries stream=width -of csv=p=0 '$out/preview.mp4'); [ \"\$w\" -gt 360 ] && [ \"\$w\" -le 400 ]"
check "--make leaves out the GIF" test ! -e "$out/preview.gif"
# Bad files: one line naming the file and why, a non-zero exit, the last preview kept.
out=$scratch/previews/demo
before=$(cd "$out" && md5sum preview.mp4 preview.gif strip.png)
echo "not a song" >"$scratch/text.mp3"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=64x48 "$scratch/silent-film.mp4"
head -c 20000 "$scratch/demo.flac" >"$scratch/cut.flac"
printf 'RIFF\377\377\377\377WAVEfmt ' >"$scratch/header-only.wav"
for case in "$scratch/missing.ogg:no such file" "$scratch/text.mp3:ffmpeg cannot read it" \
            "$scratch/silent-film.mp4:no audio stream" "$scratch/header-only.wav:ffmpeg cannot read it"; do
    file=${case%%:*}
    reason=${case#*:}
    "$run" --bin "$bin" --out "$out" "$file" >"$scratch/bad.out" 2>"$scratch/bad.err"
    status=$?
    check "$(basename "$file"): refused with one line" bash -c "
        [ $status -ne 0 ] && [ \$(wc -l <'$scratch/bad.err') -eq 1 ] && grep -q 'scripts/run: $file: $reason' '$scratch/bad.err'" ||
        sed 's/^/  /' "$scratch/bad.err"
    check "$(basename "$file"): the last preview is kept" bash -c "[ \"\$(cd '$out' && md5sum preview.mp4 preview.gif strip.png)\" = '$before' ]"
done
check "no work folder is left after the failures" test -z "$(find "$scratch/previews" -maxdepth 1 -name '.preview.*')"
# A file cut short still decodes to a shorter preview rather than failing.
"$run" --bin "$bin" --out "$scratch/previews/cut" --make mp4 "$scratch/cut.flac" >/dev/null 2>&1
check "a file cut short gives a preview of what is there" test -s "$scratch/previews/cut/preview.mp4"
# A folder that is not a preview is not replaced.
mkdir -p "$scratch/mine" && echo keep >"$scratch/mine/notes.txt"
"$run" --bin "$bin" --out "$scratch/mine" "$demo" >/dev/null 2>"$scratch/mine.err"
status=$?
check "a folder that is not a preview is left alone" bash -c "[ $status -ne 0 ] && [ -f '$scratch/mine/notes.txt' ] && grep -q 'not a preview made here' '$scratch/mine.err'"

# The stand-in player on its own reads the wide and float WAVs and converts them to the
# 16 bits ffmpeg's 16-bit output holds.
for name in demo24.wav demo32.wav demof32.wav; do
    saved=$scratch/saved-$name
    "$project/scripts/wine-run" "$prefix" "$bin/vishost.exe" --frames 0 --save-track "Z:${saved//\//\\}" "Z:${scratch//\//\\}\\$name" >/dev/null 2>"$scratch/saved.err"
    ffmpeg -nostdin -v error -y -i "$scratch/$name" -f s16le -c:a pcm_s16le "$scratch/ffmpeg.raw"
    tail -c +45 "$saved" >"$scratch/saved.raw" 2>/dev/null
    check "vishost reads $name as ffmpeg's 16-bit output" cmp -s "$scratch/saved.raw" "$scratch/ffmpeg.raw" ||
        { cat "$scratch/saved.err"; cmp "$scratch/saved.raw" "$scratch/ffmpeg.raw" | head -n 1; }
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
