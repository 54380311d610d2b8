#!/usr/bin/env python3
"""Draws the application icons (PNG and ICO) with the standard library only.

A rounded square in the brand green with a pale leaf; run it from any directory:
    python3 icons/make_icons.py
"""
import math
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent


def pixel(x, y, size):
    u, v = (x + 0.5) / size, (y + 0.5) / size
    # Rounded square with a 22 % corner radius.
    r = 0.22
    dx, dy = max(abs(u - 0.5) - (0.5 - r), 0), max(abs(v - 0.5) - (0.5 - r), 0)
    edge = r - math.hypot(dx, dy)
    alpha = max(0.0, min(1.0, edge * size + 0.5))
    if alpha == 0:
        return (0, 0, 0, 0)
    t = v
    base = (int(92 - 40 * t), int(150 - 50 * t), int(78 - 30 * t))
    # A leaf: the overlap of two discs, tilted.
    cu, cv = u - 0.5, v - 0.5
    a = math.radians(-35)
    lu, lv = cu * math.cos(a) - cv * math.sin(a), cu * math.sin(a) + cv * math.cos(a)
    inside = math.hypot(lu, lv - 0.22) < 0.36 and math.hypot(lu, lv + 0.22) < 0.36
    vein = abs(lu) < 0.012 and abs(lv) < 0.3
    if inside and not vein:
        base = (248, 250, 246)
    return (*base, int(255 * alpha))


def png(size):
    rows = b"".join(
        b"\x00" + bytes(c for x in range(size) for c in pixel(x, y, size)) for y in range(size)
    )

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    head = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def main():
    sizes = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
    made = {}
    for name, size in sizes.items():
        made[size] = png(size)
        (HERE / name).write_bytes(made[size])
    (HERE / "icon.ico").write_bytes(ico([(32, made[32]), (256, made[256])]))
    logo = HERE.parent / "app-ui" / "src" / "public" / "logo.png"
    if logo.parent.is_dir():
        logo.write_bytes(png(512))


if __name__ == "__main__":
    main()
