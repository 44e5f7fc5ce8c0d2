#!/usr/bin/env bash
# Makes murmex's icons from share/icons/hicolor/scalable/apps/murmex.svg:
# the PNGs of the hicolor theme (rsvg-convert, Debian's librsvg2-bin) and the
# window icon's pixels in desktop/icon.cpp. Both are committed, so building
# needs neither tool. `--check` only tells whether icon.cpp matches the
# committed 64 x 64 PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
icons=share/icons/hicolor
if [ "${1:-}" = "--check" ]; then
    exec python3 tools/icon_data.py --check $icons/64x64/apps/murmex.png desktop/icon.cpp
fi
for size in 16 32 48 64 128 256; do
    mkdir -p $icons/${size}x${size}/apps
    rsvg-convert -w $size -h $size $icons/scalable/apps/murmex.svg -o $icons/${size}x${size}/apps/murmex.png
done
python3 tools/icon_data.py $icons/64x64/apps/murmex.png desktop/icon.cpp
