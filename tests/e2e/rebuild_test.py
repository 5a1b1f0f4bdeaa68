#!/usr/bin/env python3
"""Manifest builds decided by what made each file: the build log, what rebuilds an episode and
why, hand changes kept, logs that are not trusted, targets, dry runs and the build's manners, and
builds killed at random moments.

Usage: rebuild_test.py PATH_TO_DIVOVOD [TestClass...]
Needs ImageMagick's convert (through project_test's fixtures).
"""
import json
import os
import random
import signal
import subprocess
import sys
import time
import unittest

import project_test
from project_test import THREE, Project, jasc, palette, read, write

LOG = os.path.join(".divovod", "episodes.toml.log")


class RebuildTest(Project):
    def setUp(self):
        super().setUp()
        self.file = self.manifest(THREE)
        self.outputs = [self.path("out", "one.z4k"), self.path("two.z4k"),
                        self.path("three.z4k")]
        self.config = os.path.join(self.root, "config", "divovod", "config.toml")

    def build(self, *args, env=None):
        result = self.run_program("build", *args, env=env)
        return result.returncode, result.stdout.decode(), result.stderr.decode()

    def built(self, *args, env=None):
        """The indices of the episodes written, each with its --explain reason."""
        status, out, err = self.build("--explain", *args, self.file, env=env)
        self.assertEqual(status, 0, err)
        reasons = {}
        for line in out.splitlines():
            for i, output in enumerate(self.outputs):
                if line.startswith(f"divovod: {output} is out of date: "):
                    reasons[i] = line.split(" is out of date: ", 1)[1]
        written = [i for i, output in enumerate(self.outputs) if f"wrote {output} (" in out]
        self.assertEqual(sorted(reasons), written, out)
        return reasons

    def log(self):
        return json.loads(read(self.path(LOG)))

    def test_what_rebuilds_an_episode_and_why(self):
        art = lambda name: self.path("art", name)
        other = self.path("p3.pal")

        def rewrite_manifest(old, new):
            return lambda: self.manifest(read(self.file).decode().replace(old, new, 1))

        def set_config():
            os.makedirs(os.path.dirname(self.config), exist_ok=True)
            write(self.config, f'palette = "{other}"\n'.encode())

        def unset_palettes():
            self.manifest(read(self.file).decode().replace('palette = "p0.pal"\n', "")
                          .replace('palette = ""\n', ""))

        def change_bytes(path):
            return lambda: write(path, read(path) + b"\0")

        # Each case starts from a finished build; (what, change, build options, env, expected).
        cases = [
            ("nothing", lambda: None, [], None, {}),
            ("a picture touched, not changed",
             lambda: os.utime(art("title.bmp"), (1, 1)), [], None, {}),
            ("a comment added to the manifest", rewrite_manifest("[[episode]]",
                                                                 "# hello\n[[episode]]"),
             [], None, {}),
            ("a picture of one episode", change_bytes(art("title.bmp")), [], None,
             {1: f"{art('title.bmp')} changed"}),
            ("the palette file of one", change_bytes(self.path("p1.pal")), [], None,
             {2: f"{self.path('p1.pal')} changed"}),
            ("one episode renamed", rewrite_manifest('"Three"', '"Three 3"'), [], None,
             {2: "name changed"}),
            ("a start level", rewrite_manifest('output = "two.z4k"',
                                               'output = "two.z4k"\nstart_level = "x.lev"'),
             [], None, {1: "start_level changed"}),
            ("dither off", rewrite_manifest("dither = true\n", ""), [], None,
             {2: "dither changed"}),
            ("another picture of the same bytes",
             lambda: (write(art("same.bmp"), read(art("title.bmp"))),
                      rewrite_manifest('"art/title.bmp"', '"art/same.bmp"')()), [], None,
             {1: f"title_image is now {art('same.bmp')}"}),
            ("an output deleted", lambda: os.remove(self.outputs[0]), [], None,
             {0: "its file is missing"}),
            ("--palette for all", lambda: None, ["--palette", other], None,
             {i: f"palette is now {other} (from --palette)" for i in range(3)}),
            ("DIVOVOD_PALETTE for the two the manifest leaves", unset_palettes, [],
             {"DIVOVOD_PALETTE": other},
             {i: f"palette is now {other} (from DIVOVOD_PALETTE)" for i in (0, 1)}),
            ("the config file's palette for the two the manifest leaves",
             lambda: (set_config(), unset_palettes()), [], None,
             {i: f"palette is now {other} (from the config file {self.config})" for i in (0, 1)}),
        ]
        pristine = read(self.file)
        for what, change, options, env, expected in cases:
            with self.subTest(what):
                self.manifest(pristine.decode())
                if os.path.exists(self.config):
                    os.remove(self.config)
                self.built("--always")
                time.sleep(0.01)
                change()
                env = dict(self.env, **env) if env else None
                self.assertEqual(self.built(*options, env=env), expected)
                # And once built, up to date by the same route.
                self.assertEqual(self.built(*options, env=env), {})

    def test_the_same_palette_file_changed_behind_the_config_file(self):
        os.makedirs(os.path.dirname(self.config))
        shared = self.path("p2.pal")
        write(self.config, f'palette = "{shared}"\n'.encode())
        self.manifest(THREE.replace('palette = "p0.pal"\n', "").replace('palette = ""\n', ""))
        self.built()
        write(shared, jasc(palette(77)))  # the config file's own date is older than every output
        self.assertEqual(self.built(), {0: f"{shared} changed", 1: f"{shared} changed"})

    def test_a_changed_output_is_kept_until_always(self):
        self.built()
        edit = self.run_program("edit", self.outputs[1], "--start-level", "two2.lev")
        self.assertEqual(edit.returncode, 0, edit.stderr.decode())
        self.assertIn(f"{self.file} builds {self.outputs[1]}", edit.stdout.decode())
        self.assertIn("start_level", edit.stdout.decode())
        edited = read(self.outputs[1])
        write(self.path("art", "title.bmp"), read(self.path("art", "title.bmp")) + b"\0")
        status, out, err = self.build(self.file)
        self.assertEqual(status, 1, out + err)
        self.assertEqual(err, f"divovod: {self.outputs[1]} was changed since its last build (by "
                              "edit or another program) and is kept; --always builds it again "
                              "from the manifest, losing that change\n")
        self.assertIn(f"divovod: {self.outputs[0]} is up to date", out)
        self.assertEqual(read(self.outputs[1]), edited)
        # The manifest made to say what the edit did: the file is its own again, and not written.
        self.manifest(THREE.replace('output = "two.z4k"',
                                    'output = "two.z4k"\nstart_level = "two2.lev"'))
        write(self.path("art", "title.bmp"), read(self.path("art", "title.bmp"))[:-1])
        self.assertEqual(self.built(), {})
        self.assertEqual(read(self.outputs[1]), edited)
        # Changed again by hand, then --always.
        write(self.outputs[1], edited[:-1] + b"\1")
        self.assertEqual(self.build(self.file)[0], 1)
        self.assertEqual(self.built("--always")[1],
                         "its file was changed since its last build")
        self.assertEqual(read(self.outputs[1]), edited)

    def test_a_log_that_is_not_trusted_rebuilds_all_and_says_why(self):
        self.built()
        log = self.path(LOG)
        outside = os.path.join(self.root, "outside.txt")
        write(outside, b"precious\n")
        cases = [
            ("missing", lambda: os.remove(log), "has no build log yet"),
            ("damaged", lambda: write(log, read(log)[:-40]), "is damaged"),
            ("another version", lambda: write(log, read(log).replace(b'log": 1', b'log": 99')),
             "was written by another version of divovod"),
            ("a deep nest", lambda: write(log, b'{"divovod build log":' + b"[" * 100000),
             "is damaged"),
            ("a folder", lambda: (os.remove(log), os.mkdir(log)), "is not a regular file"),
        ]
        for what, spoil, said in cases:
            with self.subTest(what):
                spoil()
                status, out, err = self.build(self.file)
                self.assertEqual(status, 1 if what == "a folder" else 0, out + err)
                self.assertEqual(out.count(said), 1, out)
                self.assertEqual(out.count("divovod: wrote "), 3, out)
                if os.path.isdir(log):
                    os.rmdir(log)
                self.built("--always")
        # A log that is a link to a file outside: never read, never written through.
        os.remove(log)
        os.symlink(outside, log)
        status, out, err = self.build(self.file)
        self.assertEqual(status, 1, out + err)
        self.assertIn("is not a regular file", out)
        self.assertIn("is not a build log of divovod", err)
        self.assertEqual(read(outside), b"precious\n")
        # A foreign file where the log goes is left alone too.
        os.remove(log)
        write(log, b"my notes\n")
        self.assertEqual(self.build(self.file)[0], 1)
        self.assertEqual(read(log), b"my notes\n")

    def test_targets_dry_runs_and_manners(self):
        self.built()
        write(self.path("art", "low.bmp"), read(self.path("art", "low.bmp")) + b"\0")
        before = {path: read(path) for path in self.outputs + [self.path(LOG)]}
        status, out, err = self.build("-N", self.file)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.count(f"would build "), 3, out)
        self.assertIn(f"would build {self.outputs[0]}: {self.path('art', 'low.bmp')} changed",
                      out)
        self.assertEqual({path: read(path) for path in before}, before, "a dry run writes nothing")
        # One episode by the name its manifest gives, by another path, after "--"; no other.
        for target in (["--", "two.z4k"], [self.outputs[1]], ["--", os.path.relpath(
                self.outputs[1], self.root)]):
            with self.subTest(target=target):
                status, out, err = self.build(self.file, *target)
                self.assertEqual(status, 0, err)
                self.assertEqual(out.count("divovod: "), 1, out)
                self.assertTrue(out.startswith(f"divovod: wrote {self.outputs[1]} (") or
                                out == f"divovod: {self.outputs[1]} is up to date\n", out)
        self.assertEqual(read(self.outputs[0]), before[self.outputs[0]])
        status, out, err = self.build(self.file, "nothing.z4k")
        self.assertEqual(status, 2)
        self.assertIn("nothing.z4k is no output of the manifests given; their outputs are "
                      f"{self.outputs[0]}, {self.outputs[1]}, {self.outputs[2]}", err)
        # The remaining two, quietly, with -j3 and --jobs=3.
        status, out, err = self.build("-q", "-j3", self.file)
        self.assertEqual((status, out, err), (0, "", ""))
        self.assertEqual(self.build("--jobs=3", self.file)[0], 0)
        # Numbers out of their ranges, and options that do not go together, are usage errors.
        for args, said in ((["-j0"], "--jobs needs a number of episodes from 1 to 1024, not '0'"),
                           (["--watch", "--poll", "9"], "--poll needs a number of milliseconds "
                                                        "from 10 to 3600000, not '9'"),
                           (["--watch", "-N"], "--watch builds; it cannot go with --dry-run"),
                           (["-q", "-v"], "--quiet and --verbose cannot both be given")):
            status, out, err = self.build(*args, self.file)
            self.assertEqual(status, 2, out + err)
            self.assertTrue(err.startswith(f"divovod: {said}\n"), err)
        # -v: what the mapping did to every picture it mapped, as the one-episode build says it.
        status, out, err = self.build("-v", "--always", self.file)
        self.assertEqual(status, 0, err)
        self.assertIn(f"divovod: {self.path('art', 'photo.png')}: ", err)

    def test_output_folders_are_made_and_said(self):
        status, out, err = self.build(self.file)
        self.assertEqual(status, 0, err)
        self.assertIn(f"made the folder {self.path('out')}", out)
        self.assertTrue(os.path.isfile(self.outputs[0]))


class KilledBuildTest(Project):
    """A build killed outright at a random moment: the next build finds no episode changed by
    hand (the log never records a file that is not on disk) and leaves no temporary file."""

    def test_the_log_never_lies_after_a_kill(self):
        episodes = "".join(
            f'[[episode]]\noutput = "out/e{i}.z4k"\nposition = {i}\nname = "E{i}"\n'
            f'title_image = "art/photo.png"\n' for i in range(24))
        self.manifest(THREE.split("[[episode]]")[0] + episodes)
        manifest = self.path("episodes.toml")
        generator = random.Random(30)
        for attempt in range(8):
            write(self.path("p0.pal"), jasc(palette(attempt + 1)))
            process = subprocess.Popen([project_test.PROGRAM, "build", "-j", "2", manifest],
                                       cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(generator.uniform(0.0, 0.4))
            process.send_signal(signal.SIGKILL)
            process.wait()
            result = self.run_program("build", manifest)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertNotIn(b"changed since", result.stderr)
            self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    project_test.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
