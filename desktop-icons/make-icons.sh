#!/usr/bin/env bash
# Draws the application icon and writes its five files into this folder:
# a square with curved corners, a light cream field and a dark olive leaf.
# Needs ImageMagick's `convert`. The output carries no time stamps, so running
# the script again gives the same files.
set -euo pipefail
cd "$(dirname "$0")"

cream='#f3ecd6'
olive='#3d4a1c'
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT

# The master picture, 1024 x 1024: the rounded field, the leaf, its midrib and its stem.
convert -size 1024x1024 xc:none \
  -fill "$cream" -draw "roundrectangle 0,0 1023,1023 200,200" \
  -fill "$olive" -draw "path 'M 300,724 C 300,420 420,300 724,300 C 724,604 604,724 300,724 Z'" \
  -fill none -stroke "$cream" -strokewidth 26 -draw "line 340,684 660,364" \
  -stroke "$olive" -strokewidth 40 -draw "line 312,712 236,788" \
  "$master"

plain() {
  convert "$master" -filter Triangle -resize "$1x$1" -depth 8 -strip \
    -define png:exclude-chunks=date,time -define png:color-type=6 "$2"
}

plain 32 32x32.png
plain 128 128x128.png
plain 256 128x128@2x.png
plain 512 icon.png
convert "$master" -depth 8 -strip -define icon:auto-resize=256,128,64,48,32,16 icon.ico
