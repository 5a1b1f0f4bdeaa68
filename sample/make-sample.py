#!/usr/bin/env python3
"""Writes the sample mod's palette and pictures: a 256-colour palette (JASC-PAL) and three small
true-colour PNGs, a keep on a hill under a dusk sky, which divovod puts into the palette.

Run from anywhere: python3 sample/make-sample.py (it writes beside itself). Only the standard
library is used, so the files can be made again on any machine with Python 3.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def palette():
    """Ramps of six hues, 32 steps each, then 64 greys: a game's palette in miniature."""
    hues = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (0, 1, 1), (1, 0, 1)]
    colours = [tuple(min(255, c * (level * 8 + 7)) for c in hue)
               for hue in hues for level in range(32)]
    return colours + [((i * 4 + 2),) * 3 for i in range(64)]


def scene(x, y, width, height):
    """Sky fading to dusk, a hill, and a keep with a lit window."""
    u, v = x / width, y / height
    hill = 0.7 - 0.15 * (1 - (2 * u - 1) ** 2)
    keep = 0.42 < u < 0.58 and v > 0.3 and v < hill + 0.02
    battlement = 0.42 < u < 0.58 and 0.25 < v <= 0.3 and int(u * 40) % 2 == 0
    if 0.48 < u < 0.52 and 0.38 < v < 0.46:
        return (250, 210, 90)
    if keep or battlement:
        return (70, 64, 80)
    if v > hill:
        return (40 + int(60 * v), 90 + int(50 * (1 - v)), 40)
    return (int(40 + 180 * v), int(30 + 80 * v), int(120 - 40 * v))


def write_png(path, width, height):
    rows = b"".join(b"\0" + b"".join(bytes(scene(x, y, width, height)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                   chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    with open(os.path.join(HERE, "game.pal"), "w", newline="\r\n") as file:
        colours = palette()
        file.write("JASC-PAL\n0100\n%d\n" % len(colours) +
                   "".join("%d %d %d\n" % c for c in colours))
    for name, (width, height) in {"episode": (64, 40), "title": (320, 200),
                                  "lowtitle": (64, 10)}.items():
        write_png(os.path.join(HERE, name + ".png"), width, height)


if __name__ == "__main__":
    main()
