#!/usr/bin/env python3
"""What changed between two episode files, shown as a picture, and a damaged file mended.

diff --picture: the PNG that holds the old picture, the new one and the changes, read back pixel
by pixel by Pillow; diff --preview: the same panels as coloured cells. edit with a new picture for
each damaged block of a built file mends it; extract --salvage writes the intact pictures.

Usage: repair_test.py PATH_TO_DIVOVOD
Needs Pillow under Debian's /usr/bin/python3. Every run has no terminal, a scratch HOME and
XDG_CONFIG_HOME, and no DIVOVOD_PALETTE.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
DEBIAN_PYTHON = "/usr/bin/python3"  # the python3 that has Pillow
HEADER = struct.Struct("<iiii128s32siiiiiiii")
GAP = 4  # the columns between two panels of the written picture


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def bitmap(width, height, pixels):
    """A plain 8-bit bitmap of these indices (top row first) with a grey palette."""
    stride = (width + 3) // 4 * 4
    rows = b"".join(bytes(pixels[y * width:(y + 1) * width]).ljust(stride, b"\0")
                    for y in reversed(range(height)))
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows


def pattern(width, height, seed):
    return [(x * 7 + y * 13 + seed * 31) % 251 for y in range(height) for x in range(width)]


# The game's palette: 256 colours, no two alike, with greys among them so that dimming has
# somewhere to go.
COLOURS = [((i * 37) % 256, (i * 91) % 256, i) for i in range(256)]


def jasc(colours):
    lines = ["JASC-PAL", "0100", str(len(colours))] + ["%d %d %d" % c for c in colours]
    return ("\r\n".join(lines) + "\r\n").encode()


def nearest(colour):
    """The palette index nearest by squared RGB distance, the lowest on a tie."""
    distances = [sum((a - b) ** 2 for a, b in zip(colour, entry)) for entry in COLOURS]
    return distances.index(min(distances))


DIMMED = [nearest(tuple(channel // 3 for channel in entry)) for entry in COLOURS]
GAP_INDEX = nearest((128, 128, 128))


def sheet(old, new, gap):
    """The three panels as the program must draw them: old, new, changes; (width, height, rows)."""
    (ow, oh, op), (nw, nh, np) = old, new
    width, height = ow + gap + nw + gap + max(ow, nw), max(oh, nh)
    rows = []
    for y in range(height):
        row = [GAP_INDEX] * width
        if y < oh:
            row[0:ow] = op[y * ow:(y + 1) * ow]
        if y < nh:
            row[ow + gap:ow + gap + nw] = np[y * nw:(y + 1) * nw]
        for x in range(max(ow, nw)):
            was = op[y * ow + x] if x < ow and y < oh else None
            now = np[y * nw + x] if x < nw and y < nh else None
            if was is not None and now is not None:
                change = DIMMED[now] if was == now else now
            else:
                change = now if now is not None else was
            row[ow + gap + nw + gap + x] = GAP_INDEX if change is None else change
        rows.append(row)
    return width, height, rows


def pillow_png(path):
    """(mode, width, height, indices top row first, palette as RGB triples) as Pillow reads it."""
    script = ("import sys\nfrom PIL import Image\nimage = Image.open(sys.argv[1])\n"
              "print(image.mode, image.size[0], image.size[1])\n"
              "print(' '.join(map(str, image.getpalette()[:768])))\n"
              "print(' '.join(map(str, image.tobytes())))\n")
    lines = subprocess.run([DEBIAN_PYTHON, "-c", script, path], capture_output=True, check=True,
                           timeout=60, text=True).stdout.splitlines()
    mode, width, height = lines[0].split()
    entries = list(map(int, lines[1].split()))
    return (mode, int(width), int(height), list(map(int, lines[2].split())),
            [tuple(entries[i:i + 3]) for i in range(0, len(entries), 3)])


def episode_parts(data):
    """The header's fields and the three stored blocks (offset, and size field and stream)."""
    fields = HEADER.unpack_from(data, 0)
    blocks, at = [], HEADER.size
    for _ in range(3):
        size = struct.unpack_from("<i", data, at)[0]
        blocks.append((at, data[at:at + 4 + size]))
        at += 4 + size
    return fields, blocks


class Scratch(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="divovod-repair-")
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DIVOVOD_PALETTE", "XDG_CONFIG_HOME", "COLORTERM")}
        self.env["HOME"] = os.path.join(self.root, "home")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        self.palette = self.path("game.pal")
        write(self.palette, jasc(COLOURS))
        # Three pictures and their indices; the title has the episode's size, so that its rows
        # are known.
        self.pictures = {"ep": (12, 8, pattern(12, 8, 1)), "title": (12, 8, pattern(12, 8, 2)),
                         "low": (7, 3, pattern(7, 3, 3))}
        for name, (width, height, pixels) in self.pictures.items():
            write(self.path(name + ".bmp"), bitmap(width, height, pixels))

    def tearDown(self):
        shutil.rmtree(self.root)

    def path(self, *names):
        return os.path.join(self.root, *names)

    def run_program(self, *args, env=None):
        return subprocess.run([PROGRAM, *args], cwd=self.root, env=env or self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              start_new_session=True)

    def build(self, output, name="Caves", pictures=("ep", "title", "low")):
        result = self.run_program("build", "-o", output, "-p", "3", "-n", name, "-s", "c1.lev",
                                  "-e", pictures[0] + ".bmp", "-t", pictures[1] + ".bmp",
                                  "-l", pictures[2] + ".bmp", "--no-palette")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return read(self.path(output))

    def pngs(self):
        return sorted(name for name in os.listdir(self.root) if name.endswith(".png"))


class DiffPictureTest(Scratch):
    def setUp(self):
        super().setUp()
        self.build("a.z4k")
        # The title with a block of pixels changed, one of them to its own value (unchanged).
        width, height, pixels = self.pictures["title"]
        changed = list(pixels)
        for y in range(2, 5):
            for x in range(3, 7):
                changed[y * width + x] = (changed[y * width + x] + 100) % 256
        changed[3 * width + 4] = pixels[3 * width + 4]
        self.pictures["title2"] = (width, height, changed)
        write(self.path("title2.bmp"), bitmap(width, height, changed))
        self.pictures["low2"] = (9, 5, pattern(9, 5, 4))
        write(self.path("low2.bmp"), bitmap(*self.pictures["low2"]))

    def test_each_changed_picture_holds_old_new_and_the_changes(self):
        # B's pictures; the pictures that must be drawn, and what the report says.
        cases = [
            ("one picture", ("ep", "title2", "low"), "Caves", ["title"]),
            ("another size", ("ep", "title", "low2"), "Caves", ["lowtitle"]),
            ("two pictures", ("ep", "title2", "low2"), "Caves", ["title", "lowtitle"]),
            ("the header only", ("ep", "title", "low"), "Other caves", []),
        ]
        sources = {"episode": 0, "title": 1, "lowtitle": 2}
        for label, pictures, name, drawn in cases:
            with self.subTest(label):
                for old in self.pngs():
                    os.remove(self.path(old))
                self.build("b.z4k", name, pictures)
                result = self.run_program("diff", "a.z4k", "b.z4k", "--picture", "changes.png",
                                          "--palette", self.palette)
                self.assertEqual(result.returncode, 1, result.stderr.decode())
                self.assertEqual(self.pngs(), sorted(f"changes-{key}.png" for key in drawn))
                stdout = result.stdout.decode()
                if not drawn:
                    self.assertIn("divovod: no picture written: only the header differs", stdout)
                for key in drawn:
                    self.assertIn(f"divovod: wrote changes-{key}.png", stdout)
                    source = {"episode": "ep", "title": "title", "lowtitle": "low"}[key]
                    old = self.pictures[source]
                    new = self.pictures[pictures[sources[key]]]
                    width, height, rows = sheet(old, new, GAP)
                    mode, w, h, indices, entries = pillow_png(self.path(f"changes-{key}.png"))
                    self.assertEqual((mode, w, h), ("P", width, height))
                    self.assertEqual(entries, COLOURS, "the game's palette")
                    for y in range(height):
                        self.assertEqual(indices[y * w:(y + 1) * w], rows[y], f"row {y}")
                    if label == "one picture":
                        # In the changes panel, the title pixel that kept its value is dimmed,
                        # the one beside it at full colour.
                        kept = self.pictures["title"][2][3 * 12 + 4]
                        self.assertNotEqual(DIMMED[kept], kept)
                        at = 3 * w + 2 * (12 + GAP)
                        self.assertEqual(indices[at + 4], DIMMED[kept])
                        self.assertEqual(indices[at + 3], self.pictures["title2"][2][3 * 12 + 3])

    def test_the_preview_draws_the_same_panels(self):
        self.build("b.z4k", pictures=("ep", "title2", "low"))
        env = dict(self.env, COLORTERM="truecolor", LC_ALL="C.UTF-8")
        # Not a terminal here: the half blocks are asked for by name.
        result = self.run_program("diff", "a.z4k", "b.z4k", "--preview", "--width", "200",
                                  "--graphics", "blocks", "--palette", self.palette, env=env)
        self.assertEqual(result.returncode, 1, result.stderr.decode())
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[:2], ["title image: 11 of 96 pixels differ, within x 3..6, y 2..4",
                                     "title image: old, new, changes, 12x8"])
        # In the terminal the panels are one column apart; each cell is two rows of pixels.
        width, height, rows = sheet(self.pictures["title"], self.pictures["title2"], 1)
        cells = [re.findall(r"\x1b\[38;2;(\d+);(\d+);(\d+);48;2;(\d+);(\d+);(\d+)m\u2580", line)
                 for line in lines[2:]]
        self.assertEqual(len(cells), height // 2)
        for y, line in enumerate(cells):
            self.assertEqual([tuple(map(int, cell)) for cell in line],
                             [COLOURS[rows[2 * y][x]] + COLOURS[rows[2 * y + 1][x]]
                              for x in range(width)], f"cells of rows {2 * y} and {2 * y + 1}")

    def test_what_the_picture_is_never_written_over(self):
        self.build("b.z4k", pictures=("ep", "title2", "low"))
        shutil.copy(self.path("b.z4k"), self.path("x-title.png"))
        shutil.copy(self.palette, self.path("p-title.png"))  # a palette is known by its content
        write(self.path("text-title.png"), b"notes\n")
        cases = [
            # B, --picture and --palette, with --force or not, the file that stays, the words
            ("x-title.png", "x", True, "is the episode file x-title.png; it is never written"),
            ("b.z4k", "p", True, "is the palette file (p-title.png); it is never written over"),
            ("b.z4k", "text", False,
             "is a text file, not a PNG picture: it is replaced only with --force"),
        ]
        for second, stem, force, words in cases:
            with self.subTest(stem):
                kept = self.path(stem + "-title.png")
                before = read(kept)
                result = self.run_program("diff", "a.z4k", second, "--picture", stem + ".png",
                                          "--palette", "p-title.png",
                                          *(["--force"] if force else []))
                self.assertEqual(result.returncode, 2)
                self.assertIn(words, result.stderr.decode())
                self.assertIn("divovod: no picture written", result.stderr.decode())
                self.assertEqual(read(kept), before)
        result = self.run_program("diff", "a.z4k", "b.z4k", "--picture", "text", "--force")
        self.assertEqual(result.returncode, 1, result.stderr.decode())
        self.assertEqual(read(self.path("text-title.png"))[:8], b"\x89PNG\r\n\x1a\n")


class RepairTest(Scratch):
    def setUp(self):
        super().setUp()
        self.original = self.build("caves.z4k")
        self.damaged = self.path("damaged.z4k")

    def damage(self, kind):
        """A copy of the built file with one block damaged; the pictures that are then lost."""
        data = bytearray(self.original)
        _, blocks = episode_parts(self.original)
        if kind == "title stream corrupt":
            at, block = blocks[1]
            data[at + 6:at + len(block) - 4] = b"\xff" * (len(block) - 10)
            lost = [1]
        elif kind == "lowtitle cut short":
            data = data[:-3]
            lost = [2]
        else:  # the episode's size runs past the end: the blocks after it are not reached
            at, _ = blocks[0]
            data[at:at + 4] = struct.pack("<i", len(data))
            lost = [0, 1, 2]
        write(self.damaged, bytes(data))
        return lost

    def test_a_damaged_file_is_mended_with_a_new_picture_for_each_damaged_block(self):
        options = ["--episode-image", "--title-image", "--lowtitle-image"]
        names = ["episode", "title", "lowtitle"]
        sources = ["ep.bmp", "title.bmp", "low.bmp"]
        for kind in ("title stream corrupt", "lowtitle cut short", "episode size past the end"):
            with self.subTest(kind):
                lost = self.damage(kind)
                damaged = read(self.damaged)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                # extract without --salvage writes nothing; with it, the intact pictures.
                result = self.run_program("extract", self.damaged, "-d", "out")
                self.assertEqual(result.returncode, 1)
                self.assertFalse(os.path.exists(self.path("out")))
                result = self.run_program("extract", self.damaged, "-d", "out", "--salvage")
                self.assertEqual(result.returncode, 1)
                stderr = result.stderr.decode()
                written = (sorted(os.listdir(self.path("out")))
                           if os.path.exists(self.path("out")) else [])
                self.assertEqual(written, sorted(names[i] + ".bmp" for i in range(3)
                                                 if i not in lost))
                for i in range(3):
                    if i in lost:
                        self.assertIn(f"out/{names[i]}.bmp not written: the picture is damaged",
                                      stderr)
                    else:
                        self.assertEqual(read(self.path("out", names[i] + ".bmp"))[1078:],
                                         read(self.path(sources[i]))[1078:], "its indices")
                self.assertIn("out/episode.toml not written", stderr)

                # edit without a new picture for each damaged block: refused, file unchanged.
                result = self.run_program("edit", self.damaged, "--name", "Mended")
                self.assertEqual(result.returncode, 1)
                stderr = result.stderr.decode()
                for i in lost:
                    self.assertIn(f"give a new one with {options[i]} FILE", stderr)
                self.assertIn("nothing written", stderr)
                self.assertEqual(read(self.damaged), damaged)
                if len(lost) > 1:
                    result = self.run_program("edit", self.damaged, options[lost[0]],
                                              sources[lost[0]])
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(read(self.damaged), damaged)

                # With them: intact, the other pictures as they were stored.
                given = [arg for i in lost for arg in (options[i], sources[i])]
                result = self.run_program("edit", self.damaged, *given)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertIn("(was damaged)", result.stdout.decode())
                self.assertEqual(self.run_program("show", self.damaged).returncode, 0)
                mended = read(self.damaged)
                if len(lost) < 3:
                    _, old_blocks = episode_parts(damaged)
                    _, new_blocks = episode_parts(mended)
                    for i in set(range(3)) - set(lost):
                        self.assertEqual(new_blocks[i][1], old_blocks[i][1], "copied as stored")
                self.assertEqual(mended, self.original, "the same pictures give the same file")

    def test_bytes_after_the_last_picture_are_left_out(self):
        write(self.damaged, self.original + b"junk")
        result = self.run_program("extract", self.damaged, "-d", "out", "--salvage")
        self.assertEqual(result.returncode, 1, "the file is damaged")
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["episode.bmp", "lowtitle.bmp", "title.bmp"])
        self.assertIn("episode.toml not written: the file holds 4 bytes after its last picture",
                      result.stderr.decode())
        result = self.run_program("edit", self.damaged, "--name", "Caves")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn("the 4 bytes after the last picture left out", result.stdout.decode())
        self.assertEqual(read(self.damaged), self.original)
        # One byte is as much a fault as four.
        write(self.damaged, self.original + b"\0")
        result = self.run_program("edit", self.damaged, "--name", "Caves")
        self.assertIn("the 1 byte after the last picture left out", result.stdout.decode())
        self.assertEqual(read(self.damaged), self.original)


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()


if __name__ == "__main__":
    main()
