#!/usr/bin/env bash
# Draws the program's icon once and writes it at the six sizes the executable carries
# (app/icons/quelt-<n>.png, 8-bit RGBA). Run by hand when the icon changes; the PNGs are kept
# in the repository, so building needs no ImageMagick.
set -euo pipefail
out="$(dirname "$0")/../app/icons"
mkdir -p "$out"
master="$(mktemp --suffix=.png)"
trap 'rm -f "$master"' EXIT
# A rounded teal square with a white ring and a short tail: a "Q".
convert -size 1024x1024 xc:none \
  -fill '#0f766e' -draw 'roundrectangle 48,48 975,975 200,200' \
  -fill none -stroke white -strokewidth 110 -draw 'circle 512,480 512,250' \
  -stroke white -strokewidth 120 -draw 'line 600,600 790,800' \
  "PNG32:$master"
for n in 16 24 32 48 64 256; do
  convert "$master" -filter Lanczos -resize "${n}x${n}" -strip "PNG32:$out/quelt-$n.png"
done
