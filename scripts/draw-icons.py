#!/usr/bin/env python3
"""Draws the tray images: a teal receipt printer with its paper and a
coloured dot in the lower right corner, anti-aliased by supersampling.
Run from the repository root; writes icons/tray-*.png (64x64 RGBA) and
icons/tray-*.ico (16 to 64 pixels, 32-bit bitmaps, for Windows)."""
import struct
import zlib

SIZE = 64
SS = 4  # samples per pixel along each axis

TEAL = (15, 138, 138)
TEAL_DARK = (10, 96, 98)
WHITE = (255, 255, 255)
INK = (90, 100, 110)
DOTS = {"ok": (34, 160, 90), "busy": (240, 140, 30), "error": (216, 51, 58), "warning": (246, 196, 20)}
MARK = (60, 45, 0)  # the exclamation mark on the warning dot


def rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y, dot):
    # Top to bottom in painting order: the last shape that covers wins.
    c = None
    if rounded(x, y, 17, 6, 47, 26, 2):  # paper going in
        c = WHITE if rounded(x, y, 19, 8, 45, 26, 1) else TEAL_DARK
    if rounded(x, y, 6, 20, 58, 46, 7):  # body
        c = TEAL
        if rounded(x, y, 12, 26, 20, 30, 1.5):  # status light
            c = WHITE
    if rounded(x, y, 16, 36, 48, 60, 2):  # receipt coming out
        c = TEAL_DARK
        if rounded(x, y, 18, 36, 46, 58, 1):
            c = WHITE
            for line_y in (42, 47, 52):
                if line_y <= y <= line_y + 2 and 22 <= x <= 42:
                    c = INK
    dx, dy = x - 51, y - 51
    if dx * dx + dy * dy <= 12.5 ** 2:
        c = WHITE
    if dx * dx + dy * dy <= 10 ** 2:
        c = dot
        if dot == DOTS["warning"] and (rounded(x, y, 49.5, 44, 52.5, 52.5, 1.5) or (dx * dx + (y - 56) ** 2 <= 1.7 ** 2)):
            c = MARK
    return c


ICO_SIZES = (16, 20, 24, 32, 40, 48, 64)


def pixels(dot, size):
    """Rows of RGBA pixels, top row first, of the drawing at size x size."""
    ss = SS * max(1, SIZE // size)  # finer sampling where a pixel covers more
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = colour_at((px + (sx + 0.5) / ss) * scale, (py + (sy + 0.5) / ss) * scale, dot)
                    if c:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            if a:
                row += bytes((r // a, g // a, b // a, 255 * a // (ss * ss)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def ico(dot):
    """An icon file with one 32-bit bitmap per size (BGRA, bottom row first,
    with an all-clear AND mask, as every Windows version reads it)."""
    images = []
    for size in ICO_SIZES:
        rows = pixels(dot, size)
        xor = b"".join(bytes(p for i in range(0, len(r), 4) for p in (r[i + 2], r[i + 1], r[i], r[i + 3]))
                       for r in reversed(rows))
        mask_stride = ((size + 31) // 32) * 4
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor), 0, 0, 0, 0)
        images.append((size, header + xor + bytes(mask_stride * size)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def draw(dot):
    raw = b"".join(b"\0" + r for r in pixels(dot, SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


for word, dot in DOTS.items():
    with open(f"icons/tray-{word}.png", "wb") as f:
        f.write(draw(dot))
    with open(f"icons/tray-{word}.ico", "wb") as f:
        f.write(ico(dot))
