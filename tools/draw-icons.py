#!/usr/bin/env python3
"""Draws the application's alert icon (a warm warning triangle with a white exclamation mark on a
transparent background) in every size the program and its packages use, and writes the PNG files,
the .ico and the .icns into native/icons/. Only the standard library is used, so the artwork can be
redrawn on any machine; the build reads the committed files and never runs this script.

Usage: python3 tools/draw-icons.py [output-folder]
"""

import math
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4

# Triangle corners in unit coordinates (x right, y down), before rounding.
TRIANGLE = [(0.5, 0.10), (0.06, 0.88), (0.94, 0.88)]
CORNER_RADIUS = 0.07
TOP_COLOUR = (250, 150, 30)
BOTTOM_COLOUR = (222, 45, 38)
MARK_COLOUR = (255, 255, 255)


def polygon_distance(corners, x, y):
    """Signed distance from (x, y) to a convex polygon: negative inside."""
    sides = set()
    best = float("inf")
    count = len(corners)
    for i in range(count):
        ax, ay = corners[i]
        bx, by = corners[(i + 1) % count]
        ex, ey = bx - ax, by - ay
        wx, wy = x - ax, y - ay
        t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
        best = min(best, math.hypot(wx - ex * t, wy - ey * t))
        # A point is inside when it lies on the same side of every edge.
        sides.add(ex * wy - ey * wx >= 0)
    return -best if len(sides) == 1 else best


def inset_triangle(corners, amount):
    """The triangle whose edges lie `amount` inside the given one (scaled about the incentre)."""
    (ax, ay), (bx, by), (cx, cy) = corners
    a = math.hypot(bx - cx, by - cy)
    b = math.hypot(ax - cx, ay - cy)
    c = math.hypot(ax - bx, ay - by)
    perimeter = a + b + c
    ix = (a * ax + b * bx + c * cx) / perimeter
    iy = (a * ay + b * by + c * cy) / perimeter
    area = abs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2
    scale = 1 - amount / (2 * area / perimeter)
    return [(ix + (px - ix) * scale, iy + (py - iy) * scale) for px, py in corners]


INSET = inset_triangle(TRIANGLE, CORNER_RADIUS)


def in_rounded_triangle(x, y):
    # Growing the inset triangle back by the radius keeps the edges in place and rounds the corners.
    return polygon_distance(INSET, x, y) <= CORNER_RADIUS


def in_mark(x, y):
    # The bar: a capsule narrowing towards the bottom.
    top, bottom = 0.37, 0.65
    if top <= y <= bottom:
        half = 0.060 - 0.020 * (y - top) / (bottom - top)
        if abs(x - 0.5) <= half:
            return True
    if math.hypot(x - 0.5, y - top) <= 0.060:
        return True
    if math.hypot(x - 0.5, y - bottom) <= 0.040:
        return True
    # The dot.
    return math.hypot(x - 0.5, y - 0.77) <= 0.062


def render(size):
    """RGBA rows, non-premultiplied, antialiased by supersampling."""
    rows = []
    samples = SUPERSAMPLE * SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            fill = 0
            mark = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px + (sx + 0.5) / SUPERSAMPLE) / size
                    y = (py + (sy + 0.5) / SUPERSAMPLE) / size
                    if in_rounded_triangle(x, y):
                        if in_mark(x, y):
                            mark += 1
                        else:
                            fill += 1
            covered = fill + mark
            if covered == 0:
                row += bytes((0, 0, 0, 0))
                continue
            t = (py + 0.5) / size
            base = [TOP_COLOUR[i] + (BOTTOM_COLOUR[i] - TOP_COLOUR[i]) * t for i in range(3)]
            colour = [(base[i] * fill + MARK_COLOUR[i] * mark) / covered for i in range(3)]
            alpha = round(255 * covered / samples)
            row += bytes(int(round(c)) for c in colour) + bytes((alpha,))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An .ico whose entries are PNG images, in the given order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


def icns(images):
    kinds = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[size] + struct.pack(">I", len(data) + 8) + data for size, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "native", "icons")
    os.makedirs(out, exist_ok=True)
    encoded = {}
    for size in (16, 24, 32, 48, 64, 128, 256):
        encoded[size] = png(size, render(size))
    files = {
        "16x16.png": encoded[16],
        "24x24.png": encoded[24],
        "32x32.png": encoded[32],
        "48x48.png": encoded[48],
        "64x64.png": encoded[64],
        "128x128.png": encoded[128],
        "128x128@2x.png": encoded[256],
        "256x256.png": encoded[256],
        "icon.ico": ico([(s, encoded[s]) for s in (32, 16, 24, 48, 64, 256)]),
        "icon.icns": icns([(s, encoded[s]) for s in (16, 32, 64, 128, 256)]),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as handle:
            handle.write(data)


if __name__ == "__main__":
    main()
