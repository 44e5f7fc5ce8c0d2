#!/usr/bin/env python3
"""The window icon's pixels in desktop/icon.cpp, made from a PNG of the icon.

    icon_data.py PNG CPP           rewrites the generated block of CPP
    icon_data.py --check PNG CPP   exit 1 when the block differs from the PNG

The PNG reader takes what rsvg-convert writes (8-bit RGBA, not interlaced);
the end-to-end test of the window icon reads the PNG with it too.
"""
import re
import struct
import sys
import zlib

BEGIN = "// ---- made by tools/make-icons.sh from the 64 x 64 PNG; do not edit ----\n"
END = "// ---- end of the made part ----\n"


def read_png(path):
    """Returns (width, height, rows of (r, g, b, a) tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError(f"{path}: not 8-bit RGBA without interlace")
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            upleft = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else upleft
                line[i] = (line[i] + pred) & 255
            elif kind != 0:
                raise ValueError(f"{path}: filter {kind}")
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prev = line
    return width, height, rows


def block(png):
    width, height, rows = read_png(png)
    words = [f"0x{a:02x}{r:02x}{g:02x}{b:02x}u" for row in rows for (r, g, b, a) in row]
    lines = [BEGIN,
             f"constexpr int kIconWidth = {width}, kIconHeight = {height};\n",
             "// 0xAARRGGBB, row by row from the top.\n",
             "constexpr uint32_t kIconPixels[kIconWidth * kIconHeight] = {\n"]
    for i in range(0, len(words), 8):
        lines.append("    " + ", ".join(words[i:i + 8]) + ",\n")
    lines += ["};\n", END]
    return "".join(lines)


def main(argv):
    check = argv[:1] == ["--check"]
    if check:
        argv = argv[1:]
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    png, cpp = argv
    with open(cpp) as f:
        text = f.read()
    found = re.search(re.escape(BEGIN) + ".*?" + re.escape(END), text, re.S)
    if not found:
        print(f"{cpp}: no generated block", file=sys.stderr)
        return 1
    wanted = block(png)
    if check:
        if found.group(0) != wanted:
            print(f"{cpp}: the icon's pixels differ from {png}; run tools/make-icons.sh", file=sys.stderr)
            return 1
        print(f"icon: {cpp} matches {png}")
        return 0
    with open(cpp, "w") as f:
        f.write(text[:found.start()] + wanted + text[found.end():])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
