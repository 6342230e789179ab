#!/bin/sh
# Remakes the About box's picture (about/about.bmp) and the icon (about/about.ico) from the
# visualization's own frame model. The build uses the committed files; run this only to
# change them, and commit the results together with any change here.
#
# Needs the native build (scripts/setup installs it), ImageMagick's convert and the
# DejaVu fonts:
#     apt-get install imagemagick fonts-dejavu-core
set -eu
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# render_art is built by the native preset, with the frame model it pictures.
cmake --preset native >/dev/null
cmake --build --preset native --target render_art >/dev/null
render_art=build/native/about/art/render_art

# The frame as the scene draws it, 387 x 189 on black; then softened, lifted a little, and
# given the credit lines on the empty left side.
"$render_art" quads 387 189 "$work/quads.ppm"
fonts=/usr/share/fonts/truetype/dejavu
convert "$work/quads.ppm" -blur 0x3 -modulate 135 \
    -fill white -font "$fonts/DejaVuSans-Bold.ttf" -pointsize 21 \
        -annotate +16+42 'Huewhirl Build 3' \
    -fill '#d0d0d0' -font "$fonts/DejaVuSans.ttf" -pointsize 11 \
        -annotate +17+64 'Three squares, spun by the music' \
    -fill '#a8a8a8' -pointsize 10 \
        -annotate +17+162 'Made by the Huewhirl developers' \
    -dither FloydSteinberg -colors 256 "$work/picture.ppm"
"$render_art" bmp8 "$work/picture.ppm" about/about.bmp

"$render_art" icon about/about.ico
echo "wrote about/about.bmp and about/about.ico"
