#!/usr/bin/env python3
"""build --watch as a content maker uses it: a picture saved the way editors save it rebuilds its
episode alone, a burst of saves is one build, the build's own outputs start none, a manifest that
breaks is said and the last good one kept, and Ctrl-C ends it with exit status 0 and the terminal
as it was.

Usage: watch_test.py PATH_TO_DIVOVOD [TestClass...]
Needs ImageMagick's convert (through project_test's fixtures) and tmux.
"""
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import project_test
from project_test import THREE, Project, read, write

STAMPED = re.compile(r"^\[\d\d:\d\d:\d\d\] divovod: ")


class Watch:
    """The program watching, its lines gathered as they come."""

    def __init__(self, test, *args):
        self.process = subprocess.Popen(
            [project_test.PROGRAM, "build", "--watch", *args], cwd=test.root, env=test.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.decode())

    def until(self, wanted, within=10.0):
        """The lines said until one that contains `wanted`, that one last."""
        said, end = [], time.monotonic() + within
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            said.append(line)
            if wanted in line:
                return said
        raise AssertionError(f"no line with {wanted!r} within {within} s: {said}")

    def quiet_for(self, seconds):
        """The lines said within `seconds`."""
        said, end = [], time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return said
            try:
                said.append(self.lines.get(timeout=left))
            except queue.Empty:
                return said

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        status = self.process.wait(timeout=10)
        self.reader.join(timeout=5)
        self.process.stdout.close()
        return status


def save_by_rename(path, data):
    """As editors save: a new file beside the old one, renamed over it."""
    new = path + ".saving~"
    write(new, data)
    os.rename(new, path)


class WatchTest(Project):
    def setUp(self):
        super().setUp()
        self.file = self.manifest(THREE)
        self.outputs = [self.path("out", "one.z4k"), self.path("two.z4k"),
                        self.path("three.z4k")]

    def test_saves_rebuild_their_episode_once_and_nothing_else_does(self):
        watch = Watch(self, self.file)
        try:
            first = watch.until("files for changes; Ctrl-C stops")
            self.assertEqual(sum("wrote" in line for line in first), 3, first)
            self.assertTrue(all(STAMPED.match(line) for line in first), first)
            # A rename-save of the picture of episode two alone, within 2 s.
            title = self.path("art", "title.bmp")
            saved = time.monotonic()
            save_by_rename(title, read(title) + b"\0")
            said = watch.until(f"wrote {self.outputs[1]} (", within=2.0)
            self.assertLess(time.monotonic() - saved, 2.0)
            self.assertFalse(any(f"wrote {self.outputs[0]}" in line or
                                 f"wrote {self.outputs[2]}" in line for line in said), said)
            self.assertEqual(watch.quiet_for(0.6), [])
            # Ten saves in a burst: one build, two at most.
            for i in range(10):
                save_by_rename(title, read(title) + bytes([i]))
                time.sleep(0.02)
            said = watch.until(f"wrote {self.outputs[1]} (") + watch.quiet_for(1.0)
            self.assertIn(sum("wrote" in line for line in said), (1, 2), said)
            # The build's own output, and a file of the same folders it does not read: nothing.
            write(self.outputs[2], read(self.outputs[2]))
            write(self.path("art", "notes.txt"), b"not read by the build\n")
            self.assertEqual(watch.quiet_for(1.0), [])
        finally:
            status = watch.stop()
        self.assertEqual(status, 0)

    def test_a_broken_manifest_is_said_and_the_last_good_one_kept(self):
        watch = Watch(self, self.file)
        try:
            watch.until("Ctrl-C stops")
            write(self.file, THREE.replace("position = 2", "position = two").encode())
            said = watch.until("not valid TOML")
            self.assertTrue(any(f"{self.file}:" in line for line in said), said)
            # The last good manifest's pictures are still watched; the mended file builds.
            write(self.file, THREE.replace('"Two – č"', '"Two again"').encode())
            said = watch.until(f"wrote {self.outputs[1]} (")
            self.assertEqual(sum("wrote" in line for line in said), 1, said)
        finally:
            self.assertEqual(watch.stop(), 0)

    def test_a_picture_that_fails_mid_save_is_tried_once_more(self):
        watch = Watch(self, self.file)
        try:
            watch.until("Ctrl-C stops")
            title = self.path("art", "title.bmp")
            good = read(title)
            write(title, good[:40])  # half written: a bitmap cut short
            time.sleep(0.1)  # the build starts on it, then the save completes
            write(title, good + b"\0")
            said = watch.until(f"{self.outputs[1]} (") + watch.quiet_for(0.8)
            self.assertFalse(any("failed" in line for line in said), said)
        finally:
            self.assertEqual(watch.stop(), 0)


    def test_the_system_tells_of_changes_and_polling_is_there_for_the_rest(self):
        def notifier_count(process):
            folder = f"/proc/{process.pid}/fd"
            return sum(os.readlink(os.path.join(folder, fd)) == "anon_inode:inotify"
                       for fd in os.listdir(folder))

        for options, notified in (([], 1), (["--poll", "50"], 0)):
            with self.subTest(options=options):
                watch = Watch(self, *options, self.file)
                try:
                    watch.until("Ctrl-C stops")
                    # Told by inotify, or by looking at the files every 50 ms: no busy wait.
                    self.assertEqual(notifier_count(watch.process), notified)
                    title = self.path("art", "title.bmp")
                    save_by_rename(title, read(title) + b"\1")
                    watch.until(f"wrote {self.outputs[1]} (", within=2.0)
                finally:
                    self.assertEqual(watch.stop(), 0)


class WatchInATerminalTest(Project):
    """Ctrl-C typed in a real terminal: exit status 0 and the terminal's settings as they were."""

    def test_ctrl_c_in_a_terminal(self):
        self.manifest(THREE)
        socket = os.path.join(self.root, "tmux.sock")
        script = (f"stty -g > stty.before; {project_test.PROGRAM} build --watch "
                  f"'{self.path('episodes.toml')}' > watch.out 2>&1; echo $? > status; "
                  "stty -g > stty.after; sleep 60")
        tmux = lambda *args: subprocess.run(["tmux", "-u", "-S", socket, *args], cwd=self.root,
                                            env=self.env, capture_output=True, timeout=30)
        tmux("new-session", "-d", "-x", "100", "-y", "30", "bash", "-c", script)
        try:
            end = time.monotonic() + 20
            out = os.path.join(self.root, "watch.out")
            while time.monotonic() < end and (
                    not os.path.exists(out) or b"Ctrl-C stops" not in read(out)):
                time.sleep(0.05)
            tmux("send-keys", "C-c")
            status = os.path.join(self.root, "status")
            while time.monotonic() < end and not os.path.exists(status):
                time.sleep(0.05)
            time.sleep(0.2)
            self.assertEqual(read(status).strip(), b"0", read(out))
            self.assertEqual(read(os.path.join(self.root, "stty.after")),
                             read(os.path.join(self.root, "stty.before")))
            self.assertIn(b"stopped watching", read(out))
        finally:
            subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True)


if __name__ == "__main__":
    project_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
