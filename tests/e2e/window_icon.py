#!/usr/bin/python3
# Compares the icon that an X window shows its desktop (_NET_WM_ICON: width,
# height, then 0xAARRGGBB pixels row by row) with a PNG file.
#   window_icon.py WINDOW-ID PNG
import os
import sys

from Xlib import Xatom, display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import icon_data  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: window_icon.py WINDOW-ID PNG")
    d = display.Display()
    window = d.create_resource_object("window", int(sys.argv[1], 0))
    prop = window.get_full_property(d.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    if prop is None or len(prop.value) < 2:
        sys.exit("the window has no icon")
    values = [v & 0xFFFFFFFF for v in prop.value]
    width, height, rows = icon_data.read_png(sys.argv[2])
    if values[:2] != [width, height]:
        sys.exit(f"the window's icon is {values[0]} x {values[1]}, the PNG {width} x {height}")
    wanted = [(a << 24) | (r << 16) | (g << 8) | b for row in rows for (r, g, b, a) in row]
    got = values[2:2 + width * height]
    for i, (w, g) in enumerate(zip(wanted, got)):
        if w != g:
            sys.exit(f"pixel ({i % width}, {i // width}): window 0x{g:08x}, PNG 0x{w:08x}")
    if len(got) != len(wanted):
        sys.exit(f"the window's icon has {len(got)} pixels, the PNG {len(wanted)}")
    print(f"window icon: {width} x {height}, as the PNG")


if __name__ == "__main__":
    main()
