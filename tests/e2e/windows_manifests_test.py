#!/usr/bin/env python3
"""The winget and Scoop manifests that make windows-package writes for its zip: every key each
needs, the zip's SHA-256, the address from the one release URL, and YAML values that read back as
strings whatever they hold (a hash of digits alone must not become a number).

Usage: windows_manifests_test.py SOURCE_DIR
"""
import hashlib
import json
import os
import runpy
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import yaml

SOURCE = None
WINGET = "winget/divovod.divovod"
REQUIRED = {
    WINGET + ".yaml": {"PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                       "ManifestVersion"},
    WINGET + ".installer.yaml": {"PackageIdentifier", "PackageVersion", "InstallerType",
                                 "NestedInstallerType", "NestedInstallerFiles", "Installers",
                                 "ManifestType", "ManifestVersion"},
    WINGET + ".locale.en-US.yaml": {"PackageIdentifier", "PackageVersion", "PackageLocale",
                                    "Publisher", "PackageName", "License", "ShortDescription",
                                    "ManifestType", "ManifestVersion"},
}


def writer():
    """The functions of scripts/windows-manifests.py, by name (its main does not run)."""
    return runpy.run_path(os.path.join(SOURCE, "scripts", "windows-manifests.py"),
                          run_name="windows_manifests")


def scalars(value):
    """Every scalar in a parsed YAML document."""
    if isinstance(value, dict):
        return [s for item in value.values() for s in scalars(item)]
    if isinstance(value, list):
        return [s for item in value for s in scalars(item)]
    return [value]


class ManifestsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="divovod-manifests-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_what_the_package_script_writes_for_its_zip(self):
        version = "1.10"  # a version YAML would read as the number 1.1 unquoted
        name = f"divovod-{version}-windows-x86_64"
        zip_path = os.path.join(self.folder, name + ".zip")
        with zipfile.ZipFile(zip_path, "w") as archive:
            archive.writestr(f"{name}/divovod.exe", b"MZ" + bytes(range(256)) * 4)
        with open(zip_path, "rb") as file:
            sha256 = hashlib.sha256(file.read()).hexdigest()
        out = os.path.join(self.folder, "manifests")
        subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "windows-manifests.py"),
                        zip_path, version, "https://example.net/rel/v1.10/", out],
                       check=True, capture_output=True, timeout=60)
        url = f"https://example.net/rel/v1.10/{name}.zip"
        documents = {}
        for file_name, keys in REQUIRED.items():
            with self.subTest(file_name):
                with open(os.path.join(out, file_name), encoding="utf-8") as file:
                    document = yaml.safe_load(file)
                self.assertEqual(keys - document.keys(), set())
                self.assertEqual((document["PackageIdentifier"], document["PackageVersion"],
                                  document["ManifestVersion"]),
                                 ("divovod.divovod", "1.10", "1.6.0"))
                documents[file_name] = document
        installer = documents[WINGET + ".installer.yaml"]
        self.assertEqual((installer["InstallerType"], installer["NestedInstallerType"]),
                         ("zip", "portable"))
        self.assertEqual(installer["NestedInstallerFiles"], [
            {"RelativeFilePath": name + "\\divovod.exe", "PortableCommandAlias": "divovod"}])
        self.assertEqual(installer["Installers"], [
            {"Architecture": "x64", "InstallerUrl": url, "InstallerSha256": sha256.upper()}])
        self.assertEqual(documents[WINGET + ".locale.en-US.yaml"]["License"], "MIT")
        self.assertEqual([d["ManifestType"] for d in documents.values()],
                         ["version", "installer", "defaultLocale"])
        with open(os.path.join(out, "scoop", "divovod.json"), encoding="utf-8") as file:
            scoop = json.load(file)
        self.assertEqual({key: scoop[key] for key in ("version", "url", "hash", "bin", "license")},
                         {"version": "1.10", "url": url, "hash": sha256, "bin": "divovod.exe",
                          "license": "MIT"})
        self.assertTrue(scoop["description"])
        self.assertEqual(scoop["extract_dir"], name)

    def test_every_yaml_value_reads_as_a_string(self):
        for sha256 in ("1" * 64, "0" * 63 + "8", "12e4" + "0" * 60):  # digits, and a float's form
            texts = writer()["manifests"]("divovod-2-windows-x86_64.zip", "2", "https://e.org",
                                       sha256)
            for file_name, text in texts.items():
                if not file_name.endswith(".yaml"):
                    continue
                with self.subTest(sha256=sha256, file=file_name):
                    values = scalars(yaml.safe_load(text))
                    self.assertTrue(values)
                    self.assertEqual([v for v in values if not isinstance(v, str)], [])
            installer = yaml.safe_load(texts[WINGET + ".installer.yaml"])
            self.assertEqual(installer["Installers"][0]["InstallerSha256"], sha256.upper())


if __name__ == "__main__":
    SOURCE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
