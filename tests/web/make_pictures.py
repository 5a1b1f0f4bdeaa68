#!/usr/bin/env python3
"""The pictures the browser tests feed the page and the native program alike.

Usage: make_pictures.py FOLDER

Writes there:
  game.pal                  the game's palette (JASC-PAL, 256 colours)
  indexed-{ep,title,low}.bmp   8-bit bitmaps by ImageMagick
  indexed-{ep,title,low}.png   indexed PNGs by Pillow
  photo-{ep,title,low}.png     true-colour PNGs by Pillow (the last with transparent pixels)
  kinds/*.png               one PNG of every colour type and depth, plain and interlaced, rows of
                            every filter, some with a transparent colour key: written here byte
                            by byte, so the browser's PNG decoder meets what libspng meets
  other.jpg, broken.png     pictures the build refuses
"""
import math
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

CONVERT = "/usr/bin/convert"
SIZES = {"ep": (64, 40), "title": (80, 50), "low": (32, 20)}


def game_palette():
    colours = []
    for i in range(256):
        colours.append(((i * 53) % 256, (i * 97 + 31) % 256, (i * 151 + 7) % 256))
    colours[0] = (0, 0, 0)
    colours[255] = (255, 255, 255)
    return colours


def photo(width, height, alpha=False):
    """Smooth gradients and a few hard edges: most pixels fall between the palette's colours."""
    image = Image.new("RGBA", (width, height))
    pixels = image.load()
    for y in range(height):
        for x in range(width):
            r = int(127 + 127 * math.sin(x / 7.0))
            g = (x * 5 + y * 3) % 256
            b = (y * 11) % 256 if (x // 8 + y // 8) % 2 else 40
            a = 0 if alpha and (x + y) % 9 == 0 else 255
            pixels[x, y] = (r, g, b, a)
    return image if alpha else image.convert("RGB")


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
         (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def pack(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out = bytearray()
    bits = count = 0
    for s in samples:
        bits = bits << depth | s
        count += depth
        if count == 8:
            out.append(bits)
            bits = count = 0
    if count:
        out.append(bits << (8 - count))
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filtered(row, previous, kind, step):
    out = bytearray([kind])
    for i, value in enumerate(row):
        left = row[i - step] if i >= step else 0
        up = previous[i] if previous else 0
        corner = previous[i - step] if previous and i >= step else 0
        guess = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
        out.append((value - guess) % 256)
    return out


def sample(x, y, c, depth):
    most = (1 << depth) - 1
    return (x * 13 + y * 29 + c * 71 + (x * y) % 17) * (most // 255 + 1) % (most + 1)


def png_of_kind(width, height, colour_type, depth, interlaced, key=None):
    channels = CHANNELS[colour_type]
    bits = channels * depth
    step = max(1, bits // 8)
    raw = bytearray()
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    row_number = 0
    for x0, y0, dx, dy in passes:
        xs = range(x0, width, dx)
        previous = None
        for y in range(y0, height, dy):
            if not xs:
                break
            samples = [sample(x, y, c, depth) for x in xs for c in range(channels)]
            row = pack(samples, depth)
            raw += filtered(row, previous, row_number % 5, step)
            previous = row
            row_number += 1
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlaced else 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if colour_type == 3:
        entries = 1 << depth
        data += chunk(b"PLTE", bytes((i * 37 + c * 91) % 256 for i in range(entries) for c in range(3)))
        data += chunk(b"tRNS", bytes((i * 50) % 256 for i in range(min(entries, 6))))
    if key is not None:
        data += chunk(b"tRNS", b"".join(struct.pack(">H", k) for k in key))
    compressed = zlib.compress(bytes(raw), 9)
    half = len(compressed) // 2
    data += chunk(b"IDAT", compressed[:half]) + chunk(b"IDAT", compressed[half:])
    return data + chunk(b"IEND", b"")


def write_kinds(folder):
    os.makedirs(folder, exist_ok=True)
    kinds = [(0, d) for d in (1, 2, 4, 8, 16)] + [(2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8),
                                                  (4, 8), (4, 16), (6, 8), (6, 16)]
    for colour_type, depth in kinds:
        for interlaced in (False, True):
            key = None
            if colour_type == 0:
                key = [sample(3, 1, 0, depth)]
            elif colour_type == 2:
                key = [sample(3, 1, c, depth) for c in range(3)]
            name = "type%d-%dbit%s.png" % (colour_type, depth, "-interlaced" if interlaced else "")
            with open(os.path.join(folder, name), "wb") as out:
                out.write(png_of_kind(13, 11, colour_type, depth, interlaced, key))


def main(folder):
    os.makedirs(folder, exist_ok=True)
    colours = game_palette()
    with open(os.path.join(folder, "game.pal"), "w", newline="\r\n") as out:
        out.write("JASC-PAL\n0100\n256\n")
        for r, g, b in colours:
            out.write("%d %d %d\n" % (r, g, b))
    flat = [v for colour in colours for v in colour]
    for slot, (width, height) in SIZES.items():
        image = photo(width, height, alpha=(slot == "low"))
        image.save(os.path.join(folder, "photo-%s.png" % slot))
        indexed = photo(width, height).quantize(colors=200, method=Image.Quantize.MEDIANCUT,
                                                dither=Image.Dither.NONE)
        indexed.save(os.path.join(folder, "indexed-%s.png" % slot))
        subprocess.run([CONVERT, os.path.join(folder, "indexed-%s.png" % slot), "-type", "Palette",
                        "-compress", "none", "BMP3:" + os.path.join(folder, "indexed-%s.bmp" % slot)],
                       check=True)
    # An indexed picture in the game's own colours.
    game = Image.new("P", SIZES["ep"])
    game.putpalette(flat)
    game.putdata([(x * 7 + y) % 256 for y in range(SIZES["ep"][1]) for x in range(SIZES["ep"][0])])
    game.save(os.path.join(folder, "game-ep.png"))
    photo(16, 16).save(os.path.join(folder, "other.jpg"), quality=90)
    with open(os.path.join(folder, "photo-ep.png"), "rb") as source:
        whole = source.read()
    with open(os.path.join(folder, "broken.png"), "wb") as out:
        out.write(whole[: len(whole) // 2])
    write_kinds(os.path.join(folder, "kinds"))


if __name__ == "__main__":
    main(sys.argv[1])
