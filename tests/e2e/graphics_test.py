#!/usr/bin/env python3
"""show --preview in a terminal of the test's own making: a pseudo-terminal whose far side
answers the program's questions as a terminal would, or slowly, in part, with garbage, or never.

For each terminal: the way chosen, the picture drawn in it decoded (sixel by ImageMagick, kitty
unchunked and inflated, iTerm2's PNG by Pillow) and compared pixel by pixel with the palette's
colours, the wait for a terminal that never answers, and nothing left behind in the terminal's
input for the shell to read.

Usage: graphics_test.py PATH_TO_DIVOVOD
"""
import base64
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zlib

PROGRAM = None
CONVERT = shutil.which("convert-im6.q16") or "/usr/bin/convert"
DEBIAN_PYTHON = "/usr/bin/python3"  # the python3 that has Pillow
QUESTIONS_END = b"\x1b[c"
WAIT = 0.25  # the program's longest wait for answers

KITTY_OK = b"\x1b_Gi=31;OK\x1b\\"


def palette_colour(index):
    """The test palette: entry i is (i, 255 - i, 37 i mod 256), every level of each colour."""
    return (index, 255 - index, (37 * index) % 256)


def indices(width, height, seed):
    state = seed
    out = []
    for _ in range(width * height):
        state = (state * 1103515245 + 12345) % 2 ** 32
        out.append((state >> 16) & 0xFF)
    return out


def bitmap(width, height, pixels):
    """An 8-bit bitmap with the test palette, rows bottom first."""
    stride = (width + 3) // 4 * 4
    rows = b"".join(bytes(pixels[y * width:(y + 1) * width]).ljust(stride, b"\0")
                    for y in reversed(range(height)))
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in map(palette_colour, range(256)))
    offset = 14 + 40 + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(rows), 0, 0, 256, 0) +
            palette + rows)


EPISODE = (11, 7)  # odd both ways: sixel's last band is not full
LOWTITLE = (5, 3)


def make_episode(folder):
    for name, (width, height), seed in (("e.bmp", EPISODE, 1), ("t.bmp", EPISODE, 2),
                                        ("l.bmp", LOWTITLE, 3)):
        with open(os.path.join(folder, name), "wb") as file:
            file.write(bitmap(width, height, indices(width, height, seed)))
    subprocess.run([PROGRAM, "build", "-e", "e.bmp", "-t", "t.bmp", "-l", "l.bmp", "-p", "1",
                    "-n", "N", "-s", "s", "-o", "p.z4k"], cwd=folder, check=True,
                   capture_output=True, stdin=subprocess.DEVNULL, timeout=60)


# --- the terminal ------------------------------------------------------------------------------

class Run:
    output = b""
    returncode = None
    questions_at = None   # when the questions were seen
    after_at = None       # when the first byte after them came
    left_unread = b""


def run_in_terminal(folder, env, answers, window=(10, 30, 0, 0), extra_args=()):
    """The program on a pty of its own (its controlling terminal, both standard input and
    output). answers: (seconds after the questions, bytes) to type back. window: rows,
    columns, pixels across, pixels down."""
    master, slave = os.openpty()
    rows, columns, across, down = window
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, across, down))
    full = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    full.update(env)
    run = Run()
    process = subprocess.Popen(
        [PROGRAM, "show", "--preview", "--palette", "e.bmp", *extra_args, "p.z4k"], cwd=folder,
        stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=full, start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    pending = list(answers)
    deadline = time.monotonic() + 30
    try:
        while time.monotonic() < deadline:
            now = time.monotonic()
            if run.questions_at is not None:
                while pending and now >= run.questions_at + pending[0][0]:
                    os.write(master, pending.pop(0)[1])
            ready, _, _ = select.select([master], [], [], 0.01)
            if ready:
                block = os.read(master, 65536)
                if run.questions_at is not None and run.after_at is None:
                    run.after_at = time.monotonic()
                run.output += block
                if run.questions_at is None and QUESTIONS_END in run.output:
                    run.questions_at = time.monotonic()
                continue
            if process.poll() is not None:
                break
        run.returncode = process.wait(timeout=10)
        run.stderr = process.stderr.read()
        # Whatever the terminal's input still holds, as the shell would read it next.
        attributes = termios.tcgetattr(slave)
        attributes[3] &= ~(termios.ICANON | termios.ECHO)
        attributes[6][termios.VMIN] = 0
        attributes[6][termios.VTIME] = 0
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        run.left_unread = os.read(slave, 65536)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stderr.close()
        os.close(master)
        os.close(slave)
    return run


# --- what was drawn ----------------------------------------------------------------------------

def label(output, name):
    found = re.search(rb"preview +" + name.encode() + rb", \d+ x \d+(.*?)\r\n", output)
    return found.group(1).decode() if found else None


def first_sequence(output, start, end):
    at = output.index(start)
    return output[at:output.index(end, at) + len(end)]


def kitty_rgb(output):
    """The first picture's pieces joined, base64 decoded and inflated; its keys."""
    pieces = re.findall(rb"\x1b_G([^;]*);([^\x1b]*)\x1b\\", output)
    # The question asked first (a=q) is no picture.
    pieces = pieces[[b"a=T" in keys for keys, _ in pieces].index(True):]
    first = dict(key.split(b"=") for key in pieces[0][0].split(b","))
    payload = b""
    for keys, data in pieces:
        assert len(data) <= 4096
        payload += data
        if keys.endswith(b"m=0"):
            break
    return first, zlib.decompress(base64.b64decode(payload))


def sixel_rgb(output, folder):
    """The first sixel picture, read by ImageMagick (through GIF: Debian's ImageMagick 6 keeps a
    sixel's pixels as colour map indices that only its GIF writer reads)."""
    sixel = first_sequence(output, b"\x1bP", b"\x1b\\")
    path = os.path.join(folder, "drawn.six")
    with open(path, "wb") as file:
        file.write(sixel)
    ppm = subprocess.run(f"'{CONVERT}' sixel:- gif:- < '{path}' | '{CONVERT}' gif:- -depth 8 ppm:-",
                         shell=True, capture_output=True, check=True, timeout=60).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    return int(header.group(1)), int(header.group(2)), ppm[header.end():]


PNG_TO_RGB = ("import sys, io\nfrom PIL import Image\n"
              "image = Image.open(io.BytesIO(sys.stdin.buffer.read()))\n"
              "assert image.mode == 'P', image.mode\n"
              "sys.stdout.buffer.write(b'%d %d ' % image.size + image.convert('RGB').tobytes())\n")


def iterm_rgb(output):
    sequence = first_sequence(output, b"\x1b]1337;File=", b"\a")
    keys, data = sequence[len(b"\x1b]1337;File="):-1].split(b":", 1)
    png = base64.b64decode(data)
    assert dict(k.split(b"=") for k in keys.split(b";"))[b"size"] == str(len(png)).encode()
    said = subprocess.run([DEBIAN_PYTHON, "-c", PNG_TO_RGB], input=png, capture_output=True,
                          check=True, timeout=60).stdout
    width, height, rgb = said.split(b" ", 2)
    return int(width), int(height), rgb


def sixel_level(value):
    """A colour value sent in whole percent and turned back as ImageMagick (and terminals) do."""
    percent = (value * 100 + 127) // 255
    return (percent * 255 + 50) // 100


class GraphicsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="divovod-graphics-")
        make_episode(self.folder)
        self.episode = indices(*EPISODE, 1)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def assert_picture(self, width, height, rgb, times, level=lambda value: value):
        self.assertEqual((width, height), (EPISODE[0] * times, EPISODE[1] * times))
        self.assertEqual(len(rgb), width * height * 3)
        for y in range(height):
            for x in range(width):
                want = tuple(map(level, palette_colour(
                    self.episode[(y // times) * EPISODE[0] + x // times])))
                got = tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3])
                if got != want:
                    self.fail(f"pixel {x},{y}: {got}, not {want}")

    def assert_clean(self, run, answers):
        """Exit 0, nothing left unread, no answer echoed onto the screen."""
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.left_unread, b"")
        for _, sent in answers:
            for part in re.findall(rb"[0-9;]{3,}[ct]|OK|tmux 3|iTerm2 3", sent):
                self.assertFalse(part in run.output, f"{part} echoed")

    def test_each_terminal_gets_its_own_way_and_true_colours(self):
        xterm = {"TERM": "xterm-256color"}
        sixel_da1 = b"\x1b[?62;4;22c"
        cases = [
            # what, environment, answers, window (rows, columns, pixels), way, times
            ("kitty, cell size answered", {"TERM": "xterm-kitty"},
             [(0.01, KITTY_OK + b"\x1bP>|kitty(0.35.2)\x1b\\\x1b[6;20;10t\x1b[?62;c")],
             (10, 30, 0, 0), "kitty", 25),
            ("sixel in pieces, the size from the window", xterm,
             [(0.02, b"\x1bP>|XTerm(390)\x1b"), (0.06, b"\\\x1b[?62;"), (0.12, b"4;22c")],
             (10, 40, 400, 200), "sixel", 25),
            ("iTerm2 by its version", xterm,
             [(0.0, b"\x1bP>|iTerm2 3.5.0\x1b\\" + sixel_da1)], (4, 12, 120, 80), "iterm", 8),
        ]
        for what, env, answers, window, way, times in cases:
            with self.subTest(what):
                run = run_in_terminal(self.folder, env, answers, window)
                self.assert_clean(run, answers)
                self.assertEqual(label(run.output, "episode image"),
                                 f", drawn in {way} at {times} times its size")
                # Nothing scrolls away: the picture leaves a line below it in the window.
                rows, _, _, down = window
                cell_height = down // rows if down else 20
                self.assertLessEqual(EPISODE[1] * times, (rows - 1) * cell_height)
                if way == "kitty":
                    keys, rgb = kitty_rgb(run.output)
                    self.assertEqual((keys[b"a"], keys[b"f"], keys[b"o"], keys[b"q"]),
                                     (b"T", b"24", b"z", b"2"))
                    self.assert_picture(int(keys[b"s"]), int(keys[b"v"]), rgb, times)
                elif way == "sixel":
                    self.assert_picture(*sixel_rgb(run.output, self.folder), times, sixel_level)
                else:
                    self.assert_picture(*iterm_rgb(run.output), times)
                # Each picture ends its line: the next label starts a line of its own.
                self.assertIn(b"\r\npreview         title image", run.output)

    def test_terminals_that_do_not_answer_well_get_half_blocks_at_once(self):
        xterm = {"TERM": "xterm-256color"}
        cases = [
            ("garbage, then DA1", [(0.0, b"\x1b\x1b]??\x07zz\x1b[6;0;0t\x90" + b"\x1b[?1;2c")]),
            ("a kitty answer cut short", [(0.0, b"\x1b_Gi=31;O" + b"\x1b[?62;22c")]),
            ("a flood of other bytes", [(0.0, b"x" * 100000 + b"\x1b[?64;c")]),
        ]
        for what, answers in cases:
            with self.subTest(what):
                run = run_in_terminal(self.folder, xterm, answers)
                self.assert_clean(run, answers[-1:])
                self.assertEqual(label(run.output, "episode image"), "")
                self.assertIn("\u2580".encode(), run.output)
                self.assertLess(run.after_at - run.questions_at, WAIT, what)

    def test_a_terminal_that_never_answers_costs_the_wait_alone(self):
        # Silent, or answering all but DA1: the variables alone decide, after the whole wait.
        for env, answers, way in (
                ({"TERM": "xterm-256color"}, [], ""),
                ({"TERM": "xterm-kitty"}, [], ", drawn in kitty at 25 times its size"),
                ({"TERM": "xterm-256color"}, [(0.05, KITTY_OK + b"\x1bP>|kitty(0.35)\x1b\\")],
                 "")):
            with self.subTest(env["TERM"], answered=bool(answers)):
                run = run_in_terminal(self.folder, env, answers)
                self.assert_clean(run, answers)
                self.assertIsNotNone(run.questions_at, "the questions were sent")
                self.assertEqual(run.output.count(QUESTIONS_END), 1, "asked once for 3 pictures")
                waited = run.after_at - run.questions_at
                self.assertGreaterEqual(waited, WAIT - 0.02)
                self.assertLess(waited, WAIT + 0.25)
                self.assertEqual(label(run.output, "episode image"), way)

    def test_inside_tmux(self):
        # A stand-in for tmux on the PATH says what allow-passthrough is; the real tmux answers
        # DA1 with 4 only from 3.4, when it draws sixel itself.
        bin_folder = os.path.join(self.folder, "bin")
        os.mkdir(bin_folder)
        tmux = os.path.join(bin_folder, "tmux")
        env = {"TERM": "tmux-256color", "TMUX": "/tmp/tmux-0/default,1,0", "TMUX_PANE": "%1",
               "KITTY_WINDOW_ID": "1", "PATH": bin_folder + ":" + os.environ["PATH"]}
        tmux_da1 = [(0.0, b"\x1bP>|tmux 3.3a\x1b\\\x1b[?1;2c")]
        for what, passthrough, answers, way in [
                ("passthrough on", "1", tmux_da1, "kitty through tmux"),
                ("passthrough off", "0", tmux_da1, None),
                ("tmux 3.4 draws sixel", "0", [(0.0, b"\x1bP>|tmux 3.4\x1b\\\x1b[?1;2;4c")],
                 "sixel")]:
            with self.subTest(what):
                with open(tmux, "w") as file:
                    file.write(f"#!/bin/sh\n[ \"$*\" = 'display-message -p -t %1 "
                               f"#{{allow-passthrough}}' ] && echo {passthrough}\n")
                os.chmod(tmux, 0o755)
                run = run_in_terminal(self.folder, env, answers, (10, 30, 300, 200))
                self.assert_clean(run, answers)
                drawn = label(run.output, "episode image")
                if way is None:
                    self.assertEqual(drawn, "")
                    continue
                self.assertEqual(drawn, f", drawn in {way} at 25 times its size")
                if way == "sixel":
                    self.assert_picture(*sixel_rgb(run.output, self.folder), 25, sixel_level)
                    continue
                # Each piece wrapped for tmux, its escapes doubled; unwrapped, the same picture.
                wrapped = re.findall(rb"\x1bPtmux;(.*?)(?<!\x1b)\x1b\\", run.output, re.S)
                self.assertGreater(len(wrapped), 1)
                inner = b"".join(piece.replace(b"\x1b\x1b", b"\x1b") for piece in wrapped)
                keys, rgb = kitty_rgb(inner)
                self.assertEqual(keys[b"C"], b"1", "the cursor is moved by hand, not by kitty")
                self.assert_picture(int(keys[b"s"]), int(keys[b"v"]), rgb, 25)

    def test_in_a_real_tmux(self):
        # tmux itself answers the questions (DA1 without 4 before 3.4, no kitty answer); what
        # the program writes is read from the pane as tmux gets it.
        for passthrough, way in (("on", ", drawn in kitty through tmux at"), ("off", "")):
            with self.subTest(passthrough):
                # A server of its own each time: one being killed may still hold its socket.
                socket = os.path.join(self.folder, f"tmux-{passthrough}.socket")
                # An empty config of its own, so the user's never changes what tmux does.
                config = os.path.join(self.folder, "tmux.conf")
                open(config, "w").close()
                tmux = ["tmux", "-S", socket, "-f", config]
                pane = os.path.join(self.folder, "pane.out")
                done = os.path.join(self.folder, "done")
                for path in (pane, done):
                    if os.path.exists(path):
                        os.remove(path)
                command = (f"sleep 0.5; start=$(date +%s%N); KITTY_WINDOW_ID=7 '{PROGRAM}' show "
                           f"--preview --palette e.bmp p.z4k; status=$?; "
                           f"echo $status $(( ($(date +%s%N) - start) / 1000000 )) > '{done}'")
                subprocess.run(tmux + ["new-session", "-d", "-x", "80", "-y", "24", "-c",
                                       self.folder, "sh", "-c", command + "; sleep 30"],
                               check=True, timeout=30)
                try:
                    subprocess.run(tmux + ["set", "-g", "allow-passthrough", passthrough],
                                   check=True, timeout=30)
                    subprocess.run(tmux + ["pipe-pane", "-o", f"cat > '{pane}'"], check=True,
                                   timeout=30)
                    deadline = time.monotonic() + 30
                    while not os.path.exists(done) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    with open(done) as file:
                        status, milliseconds = map(int, file.read().split())
                finally:
                    subprocess.run(tmux + ["kill-server"], timeout=30)
                self.assertEqual(status, 0)
                self.assertLess(milliseconds, 1500, "tmux answers: no wait for the deadline")
                with open(pane, "rb") as file:
                    drawn = file.read()
                if way:
                    self.assertTrue(label(drawn, "episode image").startswith(way), drawn[:2000])
                else:
                    self.assertEqual(label(drawn, "episode image"), "")
                self.assertEqual(b"\x1bPtmux;" in drawn, passthrough == "on")

    def test_by_hand_and_redirected(self):
        # By hand the terminal is still asked, for its cell's size only; DIVOVOD_GRAPHICS too.
        answers = [(0.0, b"\x1b[6;16;8t\x1b[?1;2c")]
        for env, args in (({"TERM": "xterm"}, ("--graphics", "sixel")),
                          ({"TERM": "xterm", "DIVOVOD_GRAPHICS": "sixel"}, ())):
            run = run_in_terminal(self.folder, env, answers, (10, 30, 0, 0), args)
            self.assert_clean(run, answers)
            # 30 columns of 8 pixels, 9 lines of 16: 240 x 144 (11 x 7 at 20).
            self.assertEqual(label(run.output, "episode image"), ", drawn in sixel at 20 times its size")
        # Into a file, even from a terminal, nothing is asked and no escape code is written.
        with open(os.path.join(self.folder, "out.txt"), "wb") as out:
            result = subprocess.run([PROGRAM, "show", "--preview", "p.z4k"], cwd=self.folder,
                                    stdout=out, stderr=subprocess.PIPE, timeout=60,
                                    env={**os.environ, "TERM": "xterm-kitty"})
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.folder, "out.txt"), "rb") as out:
            written = out.read()
        self.assertNotIn(b"\x1b", written)
        self.assertIn(b"not drawn: the output is not a terminal", written)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
