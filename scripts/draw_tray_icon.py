#!/usr/bin/env python3
"""Draws the tray icon: a monochrome microphone on transparency (a template image that
the program tints for light and dark panels), one PNG for each size a tray asks for.

    scripts/draw_tray_icon.py src/platform/tray/assets/tray
"""
import math
import struct
import sys
import zlib

SIZES = [16, 18, 22, 24, 32, 36, 48]
SUPERSAMPLE = 8


def inside(x, y):
    """Whether the point (in an 18-unit square) lies in the glyph."""
    # The capsule: a rounded rectangle 6..12 by 1..11 with corners of radius 3.
    if 6 <= x <= 12 and 1 <= y <= 11:
        cx = min(max(x, 9), 9)
        cy = min(max(y, 4), 8)
        if math.hypot(x - cx, y - cy) <= 3:
            return True
    # The holder: the lower half of a ring round the capsule.
    if y >= 8:
        r = math.hypot(x - 9, y - 8)
        if 4.7 <= r <= 6.2:
            return True
    # The stem and the foot.
    if 8.25 <= x <= 9.75 and 14 <= y <= 16.5:
        return True
    if 5.5 <= x <= 12.5 and 15.9 <= y <= 17.3:
        return True
    return False


def draw(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            hits = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px + (sx + 0.5) / SUPERSAMPLE) * 18.0 / size
                    y = (py + (sy + 0.5) / SUPERSAMPLE) * 18.0 / size
                    hits += inside(x, y)
            alpha = round(255 * hits / (SUPERSAMPLE * SUPERSAMPLE))
            row += bytes([0, 0, 0, alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1]
    for size in SIZES:
        data = png(size, draw(size))
        with open(f"{folder}/tray_icon_template_{size}.png", "wb") as out:
            out.write(data)
        if size == 18:
            with open(f"{folder}/tray_icon_template.png", "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
