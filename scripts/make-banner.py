#!/usr/bin/env python3
"""Draws the About window's banner: a strip of film frames, 1011 x 100 pixels.

Usage: python3 scripts/make-banner.py resources/about/banner.png
Standard library only; the picture is drawn here, pixel by pixel.
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 1011, 100
FILM = (28, 22, 18)
HOLE = (236, 230, 214)
FRAME_TOP, FRAME_BOTTOM = 20, 80
FRAME_WIDTH, FRAME_GAP, FIRST_FRAME = 134, 10, 6

# Each frame is a small landscape: sky from top to horizon colour, ground, a sun and hills.
SCENES = [
    ((40, 70, 140), (250, 170, 90), (60, 50, 40), (255, 230, 120), 0.25),
    ((20, 20, 60), (90, 60, 140), (25, 30, 35), (230, 230, 250), 0.70),
    ((110, 170, 230), (200, 230, 250), (70, 120, 60), (255, 250, 200), 0.55),
    ((200, 90, 60), (250, 200, 120), (80, 40, 30), (255, 240, 180), 0.40),
    ((60, 110, 160), (170, 210, 220), (40, 80, 100), (250, 250, 240), 0.80),
    ((30, 40, 80), (160, 90, 130), (30, 25, 40), (255, 200, 160), 0.15),
    ((120, 160, 200), (230, 220, 190), (110, 90, 60), (255, 255, 220), 0.60),
]


def mix(a, b, t):
    t = min(max(t, 0.0), 1.0)
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def inside_rounded(x, y, left, top, width, height, radius):
    cx = min(max(x, left + radius), left + width - 1 - radius)
    cy = min(max(y, top + radius), top + height - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def frame_pixel(index, fx, fy, w, h):
    sky_top, horizon, ground, sun, sun_place = SCENES[index % len(SCENES)]
    horizon_y = h * 0.62
    hill = horizon_y - 9 * math.sin(fx / w * math.pi * (1.5 + index % 3)) - 4
    if fy >= hill:
        return mix(ground, (0, 0, 0), min(1.0, (fy - hill) / (h - hill + 1) * 0.6))
    sun_x, sun_y, sun_r = w * sun_place, horizon_y * 0.45, 8
    distance = math.hypot(fx - sun_x, fy - sun_y)
    sky = mix(sky_top, horizon, fy / horizon_y)
    if distance <= sun_r:
        return sun
    if distance <= sun_r * 2.2:
        return mix(sun, sky, (distance - sun_r) / (sun_r * 1.2))
    return sky


def pixel(x, y):
    # Perforations along both edges.
    if 6 <= y < 15 or 85 <= y < 94:
        top = 6 if y < 50 else 85
        left = (x // 16) * 16 + 4
        if inside_rounded(x, y, left, top, 9, 9, 2):
            return HOLE
        return FILM
    if FRAME_TOP <= y < FRAME_BOTTOM:
        offset = x - FIRST_FRAME
        index, fx = divmod(offset, FRAME_WIDTH + FRAME_GAP)
        if offset >= 0 and fx < FRAME_WIDTH and index * (FRAME_WIDTH + FRAME_GAP) + FRAME_WIDTH <= WIDTH:
            return frame_pixel(index, fx, y - FRAME_TOP, FRAME_WIDTH, FRAME_BOTTOM - FRAME_TOP)
    return FILM


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = [[pixel(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]
    with open(sys.argv[1], "wb") as out:
        out.write(png(WIDTH, HEIGHT, rows))


if __name__ == "__main__":
    main()
