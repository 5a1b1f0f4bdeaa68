#!/usr/bin/env python3
"""divovod palette: every palette form read and written back to the same colours, strips that
ImageMagick writes (8 and 16 bits) and palette sites scale, the output guard, hostile files, and
16-bit pictures rounded to the nearest 8-bit value through the real build.

Usage: palette_command_test.py PATH_TO_DIVOVOD
Needs Debian's /usr/bin/python3 (with Pillow) and ImageMagick's convert: the script starts itself
again under that python3 when the one running it has no Pillow.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

DEBIAN_PYTHON = "/usr/bin/python3"
try:
    from PIL import Image
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    raise

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_cases  # noqa: E402

PROGRAM = None
CONVERT = shutil.which("convert-im6.q16") or "/usr/bin/convert"
WRITTEN_FORMS = {"pal": "a JASC-PAL palette", "gpl": "a GIMP palette",
                 "act": "a colour table (.act)", "hex": "a hex palette",
                 "ase": "an Adobe Swatch Exchange file", "txt": "a paint.net palette",
                 "png": "an indexed PNG strip"}


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def listing(colours):
    return "".join(f"{i} #{r:02x}{g:02x}{b:02x}\n" for i, (r, g, b) in enumerate(colours))


def eight_bits(v):
    """The 8-bit value nearest to a 16-bit one (v / 257 is never half way)."""
    return round(v / 257)


class PaletteCommandTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="divovod-palette-command-")
        cls.config_home = os.path.join(cls.folder, "config")
        os.makedirs(os.path.join(cls.config_home, "divovod"))
        # 40 colours, two of them the same and side by side, so that order and repeats count.
        cls.colours = [((i * 53) % 256, (i * 101 + 7) % 256, (i * 29 + 200) % 256)
                       for i in range(40)]
        cls.colours[11] = cls.colours[10]
        with open(cls.path("game.gpl"), "w", newline="\n") as out:
            out.write("GIMP Palette\nName: game\nColumns: 16\n#\n")
            for r, g, b in cls.colours:
                out.write(f"{r:3d} {g:3d} {b:3d}\tUntitled\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder, name)

    def run_program(self, *args, env=None):
        environment = dict(os.environ, XDG_CONFIG_HOME=self.config_home, HOME=self.folder,
                           LC_ALL="C.UTF-8")
        environment.pop("DIVOVOD_PALETTE", None)
        environment.update(env or {})
        return subprocess.run([PROGRAM, *args], cwd=self.folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120, env=environment)

    def colours_of(self, name):
        result = self.run_program("palette", name)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def convert(self, *args):
        subprocess.run([CONVERT, *args], cwd=self.folder, check=True, capture_output=True)

    def test_every_form_written_reads_back_the_same_colours(self):
        expected = listing(self.colours)
        self.assertEqual(self.colours_of("game.gpl"), expected)
        for extension, form in WRITTEN_FORMS.items():
            with self.subTest(extension):
                name = f"out.{extension}"
                result = self.run_program("palette", "game.gpl", "-o", name)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(), f"{name}: 40 colours written as {form}\n")
                self.assertEqual(self.colours_of(name), expected)
                # From that form to every other and back: still the same colours.
                again = self.run_program("palette", name, "-o", "again.gpl", "--force")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(self.colours_of("again.gpl"), expected)
        riff = self.run_program("palette", "game.gpl", "-o", "riff.pal", "--format", "riff")
        self.assertEqual(riff.returncode, 0, riff.stderr)
        self.assertEqual(read(self.path("riff.pal"))[8:12], b"PAL ")
        self.assertEqual(self.colours_of("riff.pal"), expected)
        # Other programs read what is written: Pillow takes the PNG strip's palette and pixels.
        strip = Image.open(self.path("out.png"))
        self.assertEqual((strip.mode, strip.size), ("P", (40, 1)))
        self.assertEqual([strip.convert("RGB").getpixel((x, 0)) for x in range(40)], self.colours)
        self.assertEqual(read(self.path("out.hex")).decode().splitlines()[0],
                         "%02x%02x%02x" % self.colours[0])

    def test_strips_that_imagemagick_and_palette_sites_write(self):
        # A picture of 24 colours, its colours as ImageMagick's strip at 8 and at 16 bits.
        self.convert("-size", "48x32", "plasma:fractal", "-seed", "5", "+dither", "-colors",
                     "24", "photo.png")
        self.convert("photo.png", "-unique-colors", "-depth", "8", "PNG24:strip-8.png")
        self.convert("photo.png", "-unique-colors", "-depth", "16", "PNG48:strip-16.png")
        # Kept true colour: an indexed picture is read for its own palette (PLTE) instead.
        self.convert("strip-8.png", "-scale", "800%", "PNG24:scaled-8x.png")
        self.convert("strip-8.png", "-type", "TrueColor", "BMP3:strip-8.bmp")
        strip = Image.open(self.path("strip-8.png")).convert("RGB")
        expected = [strip.getpixel((x, 0)) for x in range(strip.width)]
        self.assertGreater(len(expected), 8)
        for name in ("strip-8.png", "scaled-8x.png", "strip-8.bmp"):
            with self.subTest(name):
                self.assertEqual(self.colours_of(name), listing(expected))
        # 16 bits: the samples as ImageMagick gives them, each rounded to the nearest 8 bits.
        raw = subprocess.run([CONVERT, self.path("strip-16.png"), "-depth", "16", "-endian",
                              "MSB", "rgb:-"], check=True, capture_output=True).stdout
        samples = [int.from_bytes(raw[i:i + 2], "big") for i in range(0, len(raw), 2)]
        wide = [tuple(eight_bits(v) for v in samples[i:i + 3]) for i in range(0, len(samples), 3)]
        self.assertEqual(self.colours_of("strip-16.png"), listing(wide))

    def test_the_colours_drawn_sixteen_a_row(self):
        # Not a terminal here: the half blocks are asked for by name.
        result = self.run_program("palette", "game.gpl", "--preview", "--width", "80",
                                  "--graphics", "blocks", env={"COLORTERM": "truecolor"})
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3, "40 colours: two rows of 16 and one of 8")
        r, g, b = self.colours[39]
        self.assertIn(f"\x1b[38;2;{r};{g};{b}", lines[2])
        self.assertEqual(lines[2].count("\u2580"), 8 * 4)

    def test_what_may_not_be_written_over(self):
        config = os.path.join(self.config_home, "divovod", "config.toml")
        write(config, b'palette = "../game.gpl"\n')
        write(self.path("notes.txt"), b"my notes\n")
        write(self.path("other.hex"), b"JASC-PAL\r\n0100\r\n1\r\n1 2 3\r\n")
        os.symlink("game.gpl", self.path("link.gpl"))
        cases = [("game.gpl", [], "is the palette read (game.gpl); it is never written over"),
                 ("link.gpl", [], "is the palette read (game.gpl); it is never written over"),
                 (config, ["--force", "--format", "gimp"],
                  f"is the config file {config}; it is never written over"),
                 ("notes.txt", [], "is not a paint.net palette: it is replaced only with --force;"
                                   " nothing written"),
                 ("other.hex", [], "is a JASC-PAL palette, not a hex palette: it is replaced only "
                                   "with --force; nothing written")]
        for output, options, reason in cases:
            with self.subTest(output):
                target = output if os.path.isabs(output) else self.path(output)
                before = read(target)
                result = self.run_program("palette", "game.gpl", "-o", output, *options)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.decode(), f"divovod: {output}: {reason}\n")
                self.assertEqual(read(target), before)
        forced = self.run_program("palette", "game.gpl", "-o", "notes.txt", "--force")
        self.assertEqual(forced.returncode, 0, forced.stderr)
        self.assertEqual(self.colours_of("notes.txt"), listing(self.colours))
        # A palette of the form written is replaced without asking.
        write(self.path("old.hex"), b"000000\n")
        replaced = self.run_program("palette", "game.gpl", "-o", "old.hex")
        self.assertEqual(replaced.returncode, 0, replaced.stderr)
        self.assertEqual(self.colours_of("old.hex"), listing(self.colours))

    def test_usage_errors(self):
        cases = [(["palette"], "palette needs exactly one palette file"),
                 (["palette", "game.gpl", "-o", "out.xyz"],
                  "the form to write cannot be told from the name out.xyz"),
                 (["palette", "game.gpl", "-o", "out.pal", "--format", "bmp"],
                  "--format needs one of jasc, gimp, act, hex, ase, paint.net, riff or png, not "
                  "'bmp'"),
                 (["palette", "game.gpl", "--force"], "--force goes with --output"),
                 (["palette", "game.gpl", "-o", "x.pal", "--preview"],
                  "--preview draws the palette; it cannot go with --output")]
        for arguments, message in cases:
            with self.subTest(arguments):
                result = self.run_program(*arguments)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.decode().startswith(f"divovod: {message}"),
                                result.stderr)
                self.assertIn(b"usage: divovod palette FILE", result.stderr)
        self.assertFalse(os.path.exists(self.path("out.xyz")))

    def test_hostile_files_refused_in_words_at_bounded_cost(self):
        def ase(blocks, *parts):
            return b"ASEF\x00\x01\x00\x00" + blocks.to_bytes(4, "big") + b"".join(parts)

        def swatch(model, values):
            body = b"\x00\x02\x00c\x00\x00" + model + b"".join(
                __import__("struct").pack(">f", v) for v in values) + b"\x00\x02"
            return b"\x00\x01" + len(body).to_bytes(4, "big") + body

        write(self.path("cmyk.ase"), ase(2, swatch(b"RGB ", [0, 0, 0]),
                                         swatch(b"CMYK", [0, 0, 0, 1])))
        write(self.path("huge-block.ase"), ase(1, b"\x00\x01\xff\xff\xff\xf0"))
        write(self.path("count.ase"), ase(0xFFFFFFFF, swatch(b"RGB ", [1, 1, 1])))
        # A strip of 4096 x 4096 pixels, every one another colour: 64 KiB of deflate.
        rows = b"".join(b"\x00" + bytes(range(256)) * 48 for _ in range(4096))
        write(self.path("huge-strip.png"),
              b"\x89PNG\r\n\x1a\n" + png_cases.chunk(b"IHDR", png_cases.header(4096, 4096, 8, 2))
              + png_cases.chunk(b"IDAT", zlib.compress(rows, 9)) + png_cases.chunk(b"IEND", b""))
        write(self.path("claim.png"),
              b"\x89PNG\r\n\x1a\n" + png_cases.chunk(b"IHDR", png_cases.header(5000, 5000, 16, 2))
              + png_cases.chunk(b"IEND", b""))
        cases = [("cmyk.ase", "swatch 2 is a CMYK colour; only RGB swatches are read (save the "
                              "swatches as RGB)"),
                 ("huge-block.ase", "block 1 of the swatch file runs past its end"),
                 ("count.ase", "the file ends inside its palette"),
                 ("huge-strip.png", "the palette file is a picture of 4096 x 4096 pixels that lays"
                                    " out 16777216 colours (one a pixel); a palette has at most "
                                    "256"),
                 ("claim.png", "the palette file is a picture of 5000 x 5000 pixels; a PNG read "
                               "for its palette has at most 16777216 (4096 x 4096)")]
        for name, reason in cases:
            with self.subTest(name):
                began = time.monotonic()
                result = self.run_program("palette", name, "-o", "never.gpl")
                self.assertLess(time.monotonic() - began, 10.0, "seconds")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), f"divovod: {name}: {reason}\n")
                self.assertFalse(os.path.exists(self.path("never.gpl")))

    def test_sixteen_bit_pictures_keep_exact_colours(self):
        # Every 16-bit grey value once, through the build with a palette of the 256 greys and
        # exact colours: each pixel's index is the nearest 8-bit value, not its high byte.
        grey = Image.new("I;16", (256, 256))
        grey.putdata(list(range(65536)))
        grey.save(self.path("every-grey-16.png"))
        # The same picture interlaced (its rows come pass after pass), by ImageMagick.
        self.convert("every-grey-16.png", "-interlace", "PNG", "-depth", "16",
                     "PNG:every-grey-16-interlaced.png")
        with open(self.path("greys.pal"), "w", newline="\r\n") as out:
            out.write("JASC-PAL\n0100\n256\n" + "".join(f"{v} {v} {v}\n" for v in range(256)))
        for picture in ("every-grey-16.png", "every-grey-16-interlaced.png"):
            with self.subTest(picture):
                result = self.run_program("build", "-e", picture, "-t", picture, "-l", picture,
                                          "-p", "1", "-n", "Greys", "-s", "g.lev", "-o",
                                          "greys.z4k", "--palette", "greys.pal",
                                          "--exact-colours")
                self.assertEqual(result.returncode, 0, result.stderr)
                episode = read(self.path("greys.z4k"))
                size = int.from_bytes(episode[208:212], "little")
                indices = zlib.decompress(episode[212:212 + size])
                self.assertEqual(list(indices), [eight_bits(v) for v in range(65536)])
        self.assertEqual(sum(1 for v in range(65536) if v >> 8 != eight_bits(v)), 16256)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
