#!/usr/bin/env python3
"""Writes pc/glyphs.cpp, the 8 x 8 character glyphs of the emulated machine,
from the text art in font.txt (code page 437 layout).

font.txt holds, one entry after another:
  glyph XX name          then 8 rows of 8 cells, '#' set and '.' clear
  helper NAME            a shape used by the entries below (accents, dotless i)
  compose XX BASE MARK [drop R...] : name
                         BASE's rows with MARK laid over them; 'drop' removes
                         rows of BASE (0-6) and moves the rest down to row 6,
                         which makes room above a capital for its accent
  rotate XX BASE DX DY name   BASE turned by 180 degrees, then moved
  mirror XX BASE DX name      BASE mirrored left to right, then moved
  flip XX BASE name           BASE upside down within rows 0-6
BASE and MARK are one character (its own code), two hex digits, or a helper.
The shades, box-drawing characters and blocks B0h-DFh are built below from
what their lines join, so that every junction meets its neighbours.

Usage: makeglyphs.py [--png preview.png]   (run from anywhere)
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def fail(msg):
    sys.exit("makeglyphs: " + msg)


def parse_rows(rows, where):
    if len(rows) != 8 or any(len(r) != 8 or set(r) - set("#.") for r in rows):
        fail("bad rows in " + where)
    return [sum(1 << (7 - x) for x, c in enumerate(r) if c == "#") for r in rows]


def shifted(rows, dx, dy):
    out = [0] * 8
    for y, b in enumerate(rows):
        ny = y + dy
        if 0 <= ny < 8:
            out[ny] = ((b >> -dx) if dx < 0 else (b << dx)) & 0xFF
    return out


def rotated(rows):
    return [int(f"{b:08b}"[::-1], 2) for b in reversed(rows)]


def mirrored(rows):
    return [int(f"{b:08b}"[::-1], 2) for b in rows]


def read_font(path):
    glyphs = {}
    helpers = {}
    lines = [l.rstrip("\n") for l in open(path, encoding="utf-8")]
    lines = [l for l in lines if l.strip() and not l.startswith("%")]

    def lookup(token, where):
        if token in helpers:
            return helpers[token]
        code = ord(token) if len(token) == 1 else int(token, 16) if len(token) == 2 else None
        if code is None or code not in glyphs:
            fail(f"unknown base {token!r} in {where}")
        return glyphs[code]

    def put(code, rows, where):
        if code in glyphs:
            fail(f"{code:02X} defined twice ({where})")
        glyphs[code] = rows

    i = 0
    while i < len(lines):
        words = lines[i].split()
        kind, where = words[0], lines[i]
        if kind in ("glyph", "helper"):
            rows = parse_rows(lines[i + 1 : i + 9], where)
            if kind == "glyph":
                put(int(words[1], 16), rows, where)
            else:
                helpers[words[1]] = rows
            i += 9
            continue
        code = int(words[1], 16)
        if kind == "compose":
            base, mark = lookup(words[2], where), lookup(words[3], where)
            drops = []
            if len(words) > 4 and words[4] == "drop":
                for w in words[5:]:
                    if w == ":":
                        break
                    drops.append(int(w))
            body = [b for y, b in enumerate(base[:7]) if y not in drops]
            body = [0] * (7 - len(body)) + body + [base[7]]
            rows = [b | m for b, m in zip(body, mark)]
            if any(b & m for b, m in zip(body, mark)):
                fail("accent overlaps its letter in " + where)
            put(code, rows, where)
        elif kind == "rotate":
            put(code, shifted(rotated(lookup(words[2], where)), int(words[3]), int(words[4])), where)
        elif kind == "mirror":
            put(code, shifted(mirrored(lookup(words[2], where)), int(words[3]), 0), where)
        elif kind == "flip":
            base = lookup(words[2], where)
            put(code, list(reversed(base[:7])) + [base[7]], where)
        else:
            fail("unknown entry: " + where)
        i += 1
    return glyphs


# Box drawing. Single lines: vertical in columns 3-4, horizontal in row 3.
# Double lines: vertical in columns 1-2 and 5-6, horizontal in rows 2 and 4.
# Each character names the kind of line (0 none, 1 single, 2 double) that
# leaves it upwards, downwards, to the left and to the right.
BOX = {
    #      up down left right
    0xB3: (1, 1, 0, 0), 0xB4: (1, 1, 1, 0), 0xB5: (1, 1, 2, 0), 0xB6: (2, 2, 1, 0),
    0xB7: (0, 2, 1, 0), 0xB8: (0, 1, 2, 0), 0xB9: (2, 2, 2, 0), 0xBA: (2, 2, 0, 0),
    0xBB: (0, 2, 2, 0), 0xBC: (2, 0, 2, 0), 0xBD: (2, 0, 1, 0), 0xBE: (1, 0, 2, 0),
    0xBF: (0, 1, 1, 0), 0xC0: (1, 0, 0, 1), 0xC1: (1, 0, 1, 1), 0xC2: (0, 1, 1, 1),
    0xC3: (1, 1, 0, 1), 0xC4: (0, 0, 1, 1), 0xC5: (1, 1, 1, 1), 0xC6: (1, 1, 0, 2),
    0xC7: (2, 2, 0, 1), 0xC8: (2, 0, 0, 2), 0xC9: (0, 2, 0, 2), 0xCA: (2, 0, 2, 2),
    0xCB: (0, 2, 2, 2), 0xCC: (2, 2, 0, 2), 0xCD: (0, 0, 2, 2), 0xCE: (2, 2, 2, 2),
    0xCF: (1, 0, 2, 2), 0xD0: (2, 0, 1, 1), 0xD1: (0, 1, 2, 2), 0xD2: (0, 2, 1, 1),
    0xD3: (2, 0, 0, 1), 0xD4: (1, 0, 0, 2), 0xD5: (0, 1, 0, 2), 0xD6: (0, 2, 0, 1),
    0xD7: (2, 2, 1, 1), 0xD8: (1, 1, 2, 2), 0xD9: (1, 0, 1, 0), 0xDA: (0, 1, 0, 1),
}
LINES_AT = {1: [(3, 4)], 2: [(1, 2), (5, 6)]}  # columns of vertical lines, by kind
ROWS_AT = {1: [3], 2: [2, 4]}                   # rows of horizontal lines, by kind


def box_glyph(up, down, left, right):
    horiz, vert = max(left, right), max(up, down)
    single = [[False] * 8 for _ in range(8)]
    double = [[False] * 8 for _ in range(8)]

    def span(near, far, through, present):
        # How far into the crossing a line goes: to the far side when the
        # line continues or must close the end of a double line, to the near
        # side when the crossing line runs straight through.
        if not present:
            return None
        return near if through else far

    # Vertical arms.
    rows_h = ROWS_AT.get(horiz, [3])
    for kind, top in ((up, True), (down, False)):
        if not kind:
            continue
        opposite = down if top else up
        through = bool(left and right)
        for cols in LINES_AT[kind]:
            if opposite or not horiz:
                y0, y1 = (0, 7)
            elif top:
                y0, y1 = 0, (min(rows_h) if through else max(rows_h))
            else:
                y0, y1 = (max(rows_h) if through else min(rows_h)), 7
            for y in range(y0, y1 + 1):
                for x in cols:
                    (double if kind == 2 else single)[y][x] = True
    # Horizontal arms.
    cols_v = [c for pair in LINES_AT.get(vert, [(3, 4)]) for c in pair]
    for kind, leftside in ((left, True), (right, False)):
        if not kind:
            continue
        opposite = right if leftside else left
        for y in ROWS_AT[kind]:
            if opposite or not vert:
                x0, x1 = 0, 7
            else:
                through = bool(up and down)
                if leftside:
                    x0, x1 = 0, (min(cols_v) if through else max(cols_v))
                else:
                    x0, x1 = (max(cols_v) if through else min(cols_v)), 7
            for x in range(x0, x1 + 1):
                (double if kind == 2 else single)[y][x] = True
    # Between the two lines of a double arm lies its inside: double lines of
    # other arms are cut there, so that double lines join as corners.
    if up == 2:
        for y in range(0, 4):
            double[y][3] = double[y][4] = False
    if down == 2:
        for y in range(3, 8):
            double[y][3] = double[y][4] = False
    if left == 2:
        for x in range(0, 5):
            double[3][x] = False
    if right == 2:
        for x in range(3, 8):
            double[3][x] = False
    return [sum(1 << (7 - x) for x in range(8) if single[y][x] or double[y][x]) for y in range(8)]


def generated():
    g = {}
    g[0xB0] = [0x88, 0x22] * 4
    g[0xB1] = [0xAA, 0x55] * 4
    g[0xB2] = [0x77, 0xDD] * 4
    for code, arms in BOX.items():
        g[code] = box_glyph(*arms)
    g[0xDB] = [0xFF] * 8
    g[0xDC] = [0] * 4 + [0xFF] * 4
    g[0xDD] = [0xF0] * 8
    g[0xDE] = [0x0F] * 8
    g[0xDF] = [0xFF] * 4 + [0] * 4
    return g


def check(glyphs):
    missing = [c for c in range(256) if c not in glyphs]
    if missing:
        fail("missing glyphs: " + " ".join(f"{c:02X}" for c in missing))
    for a in range(32, 127):
        for b in range(256):
            if a != b and glyphs[a] == glyphs[b]:
                fail(f"printable {a:02X} looks like {b:02X}")
    seen = {}
    for c in range(256):
        t = tuple(glyphs[c])
        if t in seen:
            print(f"makeglyphs: note: {c:02X} looks like {seen[t]:02X}", file=sys.stderr)
        seen.setdefault(t, c)


def write_cpp(glyphs, path):
    out = [
        "// The 8 x 8 glyphs of the emulated machine, code page 437 layout. Drawn",
        "// for this program; written by tools/font/makeglyphs.py from",
        "// tools/font/font.txt - change those, not this file.",
        '#include "pc/glyphs.h"',
        "",
        "namespace pc {",
        "const uint8_t glyphs[256 * 8] = {",
    ]
    for c in range(256):
        out.append("    " + ", ".join(f"0x{b:02X}" for b in glyphs[c]) + f",  // {c:02X}")
    out += ["};", "}  // namespace pc", ""]
    open(path, "w").write("\n".join(out))


def write_png(glyphs, path, scale=3):
    # 16 x 16 characters with a one-pixel grid, each pixel scale wide and
    # 2.4 x scale high as on the screen (rounded to whole rows).
    cw, ch = 9, 9
    w, h = 16 * cw * scale, int(16 * ch * scale * 2.4)
    rows = []
    for py in range(h):
        gy = int(py / (scale * 2.4))
        row = bytearray()
        for px in range(w):
            gx = px // scale
            c = (gy // ch) * 16 + gx // cw
            x, y = gx % cw, gy % ch
            on = x < 8 and y < 8 and (glyphs[c][y] >> (7 - x)) & 1
            grid = x == 8 or y == 8
            row += bytes((255, 255, 255) if on else (90, 0, 0) if grid else (0, 0, 60))
        rows.append(b"\0" + bytes(row))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    glyphs = read_font(os.path.join(HERE, "font.txt"))
    for code, rows in generated().items():
        if code in glyphs:
            fail(f"{code:02X} is built here; remove it from font.txt")
        glyphs[code] = rows
    check(glyphs)
    write_cpp(glyphs, os.path.join(ROOT, "pc", "glyphs.cpp"))
    if len(sys.argv) == 3 and sys.argv[1] == "--png":
        write_png(glyphs, sys.argv[2])


if __name__ == "__main__":
    main()
