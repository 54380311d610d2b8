#!/usr/bin/env python3
"""Builds the built-in theme packages in themes/ from themes/src/ and the pictures drawn here.

Standard library only: the pictures are drawn with signed distances per pixel and written
as PNG with zlib and struct, so the output is the same on every run and every machine.

    python3 themes/tools/build_themes.py           # rewrite themes/*.lorvanel
    python3 themes/tools/build_themes.py --check   # fail when a package is out of date
"""

import base64
import json
import math
import random
import struct
import sys
import zlib
from pathlib import Path

THEMES_DIR = Path(__file__).resolve().parent.parent
SRC_DIR = THEMES_DIR / "src"

# ---- PNG ----


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _filter_rows(raw, stride, bpp, height):
    """Per row, the cheaper of the Sub and Up filters (sum of absolute signed bytes)."""
    out = bytearray()
    prior = bytes(stride)
    for y in range(height):
        row = raw[y * stride : (y + 1) * stride]
        sub = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 0xFF for i in range(stride))
        up = bytes((row[i] - prior[i]) & 0xFF for i in range(stride))
        cost = lambda line: sum(b if b < 128 else 256 - b for b in line)
        kind, line = (1, sub) if cost(sub) <= cost(up) else (2, up)
        out.append(kind)
        out += line
        prior = row
    return bytes(out)


def encode_png(width, height, raw, alpha):
    bpp = 4 if alpha else 3
    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    data = zlib.compress(_filter_rows(raw, width * bpp, bpp, height), 9)
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) + _chunk(b"IDAT", data) + _chunk(b"IEND", b"")


# ---- drawing ----


def rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i : i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def edge(distance):
    """Coverage of a pixel whose centre lies `distance` pixels outside a shape's edge."""
    return clamp01(0.5 - distance)


class Canvas:
    def __init__(self, width, height, colour=(0, 0, 0), alpha=1.0):
        self.width, self.height = width, height
        self.colour = [list(colour) for _ in range(width * height)]
        self.alpha = [alpha] * (width * height)

    def fill(self, shade):
        """Sets every pixel to shade(x, y), an opaque colour."""
        for y in range(self.height):
            for x in range(self.width):
                self.colour[y * self.width + x] = list(shade(x + 0.5, y + 0.5))
                self.alpha[y * self.width + x] = 1.0

    def paint(self, coverage, colour, box=None, opacity=1.0):
        """Source-over of `colour` where coverage(x, y) > 0; `colour` may be a function."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                cx, cy = x + 0.5, y + 0.5
                a = coverage(cx, cy) * opacity
                if a <= 0:
                    continue
                c = colour(cx, cy) if callable(colour) else colour
                i = y * self.width + x
                below = self.alpha[i] * (1 - a)
                out = a + below
                self.colour[i] = [(s * a + d * below) / out for s, d in zip(c, self.colour[i])]
                self.alpha[i] = out

    def png(self, alpha=False):
        raw = bytearray()
        for c, a in zip(self.colour, self.alpha):
            raw += bytes(int(round(max(0.0, min(255.0, v)))) for v in c)
            if alpha:
                raw.append(int(round(clamp01(a) * 255)))
        return encode_png(self.width, self.height, bytes(raw), alpha)


def vertical(stops):
    """A shade function for a vertical gradient; stops are (y, colour) in order."""

    def shade(_x, y):
        if y <= stops[0][0]:
            return stops[0][1]
        for (ya, ca), (yb, cb) in zip(stops, stops[1:]):
            if y <= yb:
                return mix(ca, cb, (y - ya) / (yb - ya))
        return stops[-1][1]

    return shade


def disc(cx, cy, r):
    return lambda x, y: edge(math.hypot(x - cx, y - cy) - r), (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1)


def glow(cx, cy, r):
    """Soft light falling off to nothing at radius r."""
    return lambda x, y: clamp01(1 - math.hypot(x - cx, y - cy) / r) ** 2, (cx - r, cy - r, cx + r, cy + r)


def below_curve(curve):
    """Everything under the line y = curve(x)."""
    return lambda x, y: edge(curve(x) - y)


def leaf(px, py, qx, qy, bulge):
    """A leaf from P to Q: the overlap of two discs that meet at P and Q."""
    mx, my = (px + qx) / 2, (py + qy) / 2
    half = math.hypot(qx - px, qy - py) / 2
    nx, ny = -(qy - py) / (2 * half), (qx - px) / (2 * half)
    # Discs whose centres sit `offset` to either side of the midpoint; their overlap is
    # 2 * bulge * half wide across the middle.
    width = bulge * half
    offset = (half * half - width * width) / (2 * width)
    r = offset + width
    c1 = (mx + nx * offset, my + ny * offset)
    c2 = (mx - nx * offset, my - ny * offset)

    def coverage(x, y):
        d1 = math.hypot(x - c1[0], y - c1[1]) - r
        d2 = math.hypot(x - c2[0], y - c2[1]) - r
        return edge(max(d1, d2))

    pad = width + 2
    box = (min(px, qx) - pad, min(py, qy) - pad, max(px, qx) + pad, max(py, qy) + pad)
    return coverage, box


def stroke(ax, ay, bx, by, thickness):
    """A straight stroke with round ends."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def coverage(x, y):
        t = clamp01(((x - ax) * dx + (y - ay) * dy) / length2)
        return edge(math.hypot(x - ax - t * dx, y - ay - t * dy) - thickness / 2)

    pad = thickness + 2
    return coverage, (min(ax, bx) - pad, min(ay, by) - pad, max(ax, bx) + pad, max(ay, by) + pad)


def pebble(cx, cy, rx, ry, angle):
    """A rotated ellipse, its distance approximated by scaling."""
    cos, sin = math.cos(angle), math.sin(angle)

    def coverage(x, y):
        u = (x - cx) * cos + (y - cy) * sin
        v = -(x - cx) * sin + (y - cy) * cos
        return edge((math.hypot(u / rx, v / ry) - 1) * min(rx, ry))

    r = max(rx, ry) + 2
    return coverage, (cx - r, cy - r, cx + r, cy + r)


def draw(canvas, shape, colour, opacity=1.0):
    coverage, box = shape
    canvas.paint(coverage, colour, box, opacity)


def ridge(base, waves):
    """A skyline: base height plus a sum of (amplitude, wavelength, phase) sines."""
    return lambda x: base + sum(a * math.sin(x / w * 2 * math.pi + p) for a, w, p in waves)


# ---- the pictures ----

HERO_SIZE = (360, 240)


def dawn_hero():
    w, h = HERO_SIZE
    c = Canvas(w, h)
    c.fill(vertical([(0, rgb("#f7b99a")), (90, rgb("#fad6bd")), (150, rgb("#fff1e2"))]))
    draw(c, glow(252, 128, 120), rgb("#ffd2a8"), 0.8)
    draw(c, disc(252, 128, 34), rgb("#ff8a5b"))
    draw(c, (below_curve(ridge(142, [(7, 170, 0.4), (4, 61, 1.9)])), (0, 110, w, h)), rgb("#e8b4a0"))
    draw(c, (below_curve(ridge(158, [(9, 230, 2.2), (3, 47, 0.3)])), (0, 130, w, h)), rgb("#d48c7c"))
    draw(c, (below_curve(ridge(172, [(6, 140, 4.0), (2, 33, 1.0)])), (0, 150, w, h)), rgb("#9c5a5a"))
    water = vertical([(176, rgb("#f0c8b8")), (h, rgb("#d99f95"))])
    draw(c, (below_curve(lambda _x: 178), (0, 170, w, h)), water)
    # The sun's path on the water: short strokes that narrow towards the shore.
    for i, y in enumerate(range(186, h - 4, 8)):
        half = 30 - i * 1.6
        shift = 6 * math.sin(i * 1.7)
        draw(c, stroke(252 - half + shift, y, 252 + half + shift, y, 2.2), rgb("#ffb38a"), 0.9)
    return c.png()


def dawn_pattern():
    c = Canvas(24, 24, rgb("#e4572e"), 0.0)
    draw(c, disc(6, 6, 1.3), rgb("#e4572e"), 0.16)
    draw(c, disc(18, 18, 1.3), rgb("#e4572e"), 0.10)
    return c.png(alpha=True)


def nocturne_hero():
    w, h = HERO_SIZE
    c = Canvas(w, h)
    c.fill(vertical([(0, rgb("#070b1f")), (120, rgb("#17214a")), (200, rgb("#2b3670"))]))
    # An aurora: a teal band that wanders across the sky and fades at its edges.
    band = ridge(96, [(18, 260, 0.7), (7, 90, 2.3)])
    c.paint(lambda x, y: math.exp(-(((y - band(x)) / 16) ** 2)) * 0.45, rgb("#5eead4"), (0, 40, w, 150))
    c.paint(lambda x, y: math.exp(-(((y - band(x) + 20) / 10) ** 2)) * 0.25, rgb("#7a6cf7"), (0, 30, w, 140))
    stars = random.Random(11)
    for _ in range(110):
        x, y = stars.random() * w, stars.random() * 170
        size = 0.4 + stars.random() ** 3 * 1.2
        draw(c, disc(x, y, size), rgb("#f4ebd0"), 0.45 + stars.random() * 0.55)
    # A crescent: the moon with a second disc of sky taken out of it.
    draw(c, glow(84, 64, 70), rgb("#3b4a8a"), 0.6)
    moon_cover, moon_box = disc(84, 64, 26)
    bite = lambda x, y: edge(29 - math.hypot(x - 97, y - 55))
    c.paint(lambda x, y: min(moon_cover(x, y), bite(x, y)), rgb("#f4ebd0"), moon_box)
    draw(c, (below_curve(ridge(168, [(16, 210, 1.1), (6, 70, 0.2)])), (0, 130, w, h)), rgb("#1c2852"))
    draw(c, (below_curve(ridge(190, [(10, 150, 3.3), (4, 45, 2.0)])), (0, 160, w, h)), rgb("#0d1430"))
    return c.png()


def nocturne_pattern():
    c = Canvas(32, 32, rgb("#f4ebd0"), 0.0)
    draw(c, disc(7, 9, 0.9), rgb("#f4ebd0"), 0.22)
    draw(c, disc(23, 5, 0.6), rgb("#f4ebd0"), 0.16)
    draw(c, disc(17, 24, 0.8), rgb("#5eead4"), 0.14)
    return c.png(alpha=True)


def moss_hero():
    w, h = HERO_SIZE
    c = Canvas(w, h)
    c.fill(vertical([(0, rgb("#eef3e2")), (h, rgb("#d6e2c2"))]))
    draw(c, glow(290, 40, 150), rgb("#fbfcf0"), 0.7)
    # Three sprigs, each a stem with leaves in pairs that shrink towards the tip.
    sprigs = [(96, 180, -1.25, 120, "#4f7d3a"), (196, 190, -1.6, 150, "#6e9a4f"), (286, 178, -1.9, 110, "#3f6a2e")]
    for bx, by, angle, length, colour in sprigs:
        tx, ty = bx + math.cos(angle) * length, by + math.sin(angle) * length
        draw(c, stroke(bx, by, tx, ty, 2.4), rgb("#3d5a2c"))
        for k in range(1, 6):
            t = k / 6
            sx, sy = bx + (tx - bx) * t, by + (ty - by) * t
            size = 30 * (1 - t * 0.55)
            for side in (-1, 1):
                a = angle + side * 0.9
                draw(c, leaf(sx, sy, sx + math.cos(a) * size, sy + math.sin(a) * size, 0.42), rgb(colour))
        draw(c, leaf(tx, ty, tx + math.cos(angle) * 18, ty + math.sin(angle) * 18, 0.45), rgb(colour))
    stones = [
        (70, 196, 52, 26, 0.1, "#c9cdbf"),
        (160, 210, 44, 20, -0.15, "#b3b8a6"),
        (250, 200, 60, 28, 0.05, "#d3d6c8"),
        (320, 218, 36, 16, 0.3, "#a9ae9b"),
        (120, 224, 30, 12, 0.0, "#bfc3b2"),
    ]
    for cx, cy, rx, ry, angle, colour in stones:
        draw(c, pebble(cx + 3, cy + 4, rx, ry, angle), rgb("#8f9683"), 0.35)
        draw(c, pebble(cx, cy, rx, ry, angle), rgb(colour))
        draw(c, pebble(cx - rx * 0.25, cy - ry * 0.35, rx * 0.45, ry * 0.3, angle), rgb("#eef0e6"), 0.45)
    return c.png()


def moss_pattern():
    c = Canvas(20, 20, rgb("#4f7d3a"), 0.0)
    # A diagonal hatch that meets itself across the tile's edges.
    for offset in (-20, 0, 20):
        draw(c, stroke(offset, 20, offset + 20, 0, 1.0), rgb("#4f7d3a"), 0.07)
    return c.png(alpha=True)


# ---- the packages ----

THEMES = [
    {
        "id": "lorvanel-dawn",
        "displayName": "Harbour Dawn",
        "copy": {
            "brandTitle": "Harbour Dawn",
            "brandSubtitle": "Early light, clear head",
            "signature": "— first light",
            "tagline": "Start where the light starts.",
            "projectPrefix": "Project · ",
            "projectLabel": "☀  Choose a project",
            "ribbon": "☀",
        },
        "baseTheme": {
            "mode": "light",
            "codeTheme": "codex",
            "accent": "#E4572E",
            "contrast": 56,
            "ink": "#3A2418",
            "surface": "#FFF8F1",
            "opaqueWindows": True,
            "semanticColors": {"diffAdded": "#CDEBC5", "diffRemoved": "#F8C4B4", "skill": "#F29A6B"},
        },
        "hero": dawn_hero,
        "pattern": dawn_pattern,
    },
    {
        "id": "lorvanel-nocturne",
        "displayName": "Nocturne",
        "copy": {
            "brandTitle": "Nocturne",
            "brandSubtitle": "Quiet hours for deep work",
            "signature": "— after midnight",
            "tagline": "The night is long and the build is green.",
            "projectPrefix": "Project · ",
            "projectLabel": "☾  Choose a project",
            "ribbon": "☾",
        },
        "baseTheme": {
            "mode": "dark",
            "codeTheme": "codex",
            "accent": "#5EEAD4",
            "contrast": 72,
            "ink": "#E4E8F4",
            "surface": "#121A33",
            "opaqueWindows": True,
            "semanticColors": {"diffAdded": "#1F4D43", "diffRemoved": "#5A2338", "skill": "#7A6CF7"},
        },
        "hero": nocturne_hero,
        "pattern": nocturne_pattern,
    },
    {
        "id": "lorvanel-moss",
        "displayName": "Moss & Stone",
        "copy": {
            "brandTitle": "Moss & Stone",
            "brandSubtitle": "Slow growth, steady code",
            "signature": "— grown, not rushed",
            "tagline": "Small steps, deep roots.",
            "projectPrefix": "Project · ",
            "projectLabel": "❦  Choose a project",
            "ribbon": "❦",
        },
        "baseTheme": {
            "mode": "light",
            "codeTheme": "codex",
            "accent": "#4F7D3A",
            "contrast": 60,
            "ink": "#1F2B1A",
            "surface": "#F6F8EF",
            "opaqueWindows": True,
            "semanticColors": {"diffAdded": "#D2E8C0", "diffRemoved": "#EBCFC4", "skill": "#6E9A4F"},
        },
        "hero": moss_hero,
        "pattern": moss_pattern,
    },
]

VERSION = 1


def image(filename, data):
    return {"filename": filename, "mimeType": "image/png", "base64": base64.b64encode(data).decode("ascii")}


def package_text(theme):
    shell = (SRC_DIR / "shell.css").read_text(encoding="utf-8")
    palette = (SRC_DIR / f"{theme['id']}.css").read_text(encoding="utf-8")
    package = {
        "format": "lorvanel",
        "schemaVersion": 1,
        "theme": {
            "id": theme["id"],
            "displayName": theme["displayName"],
            "version": VERSION,
            "copy": theme["copy"],
        },
        "targets": {
            "codex": {
                "css": palette + "\n" + shell,
                "options": {"baseTheme": theme["baseTheme"]},
            }
        },
        "assets": {
            "images": {
                "hero": image("hero.png", theme["hero"]()),
                "pattern": image("pattern.png", theme["pattern"]()),
            }
        },
    }
    return json.dumps(package, indent=2, ensure_ascii=False) + "\n"


def main(argv):
    check = "--check" in argv[1:]
    stale = []
    for theme in THEMES:
        path = THEMES_DIR / f"{theme['id']}.lorvanel"
        text = package_text(theme)
        if check:
            if not path.exists() or path.read_text(encoding="utf-8") != text:
                stale.append(path.name)
        else:
            path.write_text(text, encoding="utf-8")
            print(f"wrote {path.name} ({len(text.encode('utf-8'))} bytes)")
    if stale:
        print("out of date: " + ", ".join(stale) + " (run themes/tools/build_themes.py)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
