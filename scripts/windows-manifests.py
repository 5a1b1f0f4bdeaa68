#!/usr/bin/env python3
"""Writes the winget and Scoop manifests for the Windows zip that windows-package.sh made:

    OUT/winget/divovod.divovod.yaml                  the version file
    OUT/winget/divovod.divovod.installer.yaml        the zip, its SHA-256, the portable divovod.exe
    OUT/winget/divovod.divovod.locale.en-US.yaml     the default locale: licence, description
    OUT/scoop/divovod.json

Every YAML value is written as a double-quoted string, so that a hash of digits alone stays
text. The zip's address is RELEASE_URL/ZIP_NAME: the maintainer sets RELEASE_URL to where the
release's files are published (docs/developing.md says how to submit the manifests).

Usage: windows-manifests.py ZIP VERSION RELEASE_URL OUT
"""
import hashlib
import json
import os
import sys

IDENTIFIER = "divovod.divovod"
SCHEMA = "1.6.0"
DESCRIPTION = "Builds a game's episode files from three pictures, a name and a first level"
LICENCE = "MIT"


def quoted(value):
    """A YAML double-quoted scalar (JSON's string escapes are YAML's)."""
    return json.dumps(str(value))


def yaml_text(kind, lines):
    schema = f"https://aka.ms/winget-manifest.{kind}.{SCHEMA}.schema.json"
    return f"# yaml-language-server: $schema={schema}\n" + "".join(lines)


def manifests(zip_name, version, release_url, sha256):
    """Each manifest's file name under OUT and its text."""
    url = release_url.rstrip("/") + "/" + zip_name
    folder = zip_name[:-len(".zip")]
    head = [f"PackageIdentifier: {quoted(IDENTIFIER)}\n", f"PackageVersion: {quoted(version)}\n"]
    tail = lambda kind: [f"ManifestType: {quoted(kind)}\n",
                         f"ManifestVersion: {quoted(SCHEMA)}\n"]
    winget = "winget/" + IDENTIFIER
    return {
        winget + ".yaml": yaml_text("version", head + [
            f"DefaultLocale: {quoted('en-US')}\n"] + tail("version")),
        winget + ".installer.yaml": yaml_text("installer", head + [
            f"InstallerType: {quoted('zip')}\n",
            f"NestedInstallerType: {quoted('portable')}\n",
            "NestedInstallerFiles:\n",
            f"  - RelativeFilePath: {quoted(folder + chr(92) + 'divovod.exe')}\n",
            f"    PortableCommandAlias: {quoted('divovod')}\n",
            "Installers:\n",
            f"  - Architecture: {quoted('x64')}\n",
            f"    InstallerUrl: {quoted(url)}\n",
            f"    InstallerSha256: {quoted(sha256.upper())}\n",
        ] + tail("installer")),
        winget + ".locale.en-US.yaml": yaml_text("defaultLocale", head + [
            f"PackageLocale: {quoted('en-US')}\n",
            f"Publisher: {quoted('divovod developers')}\n",
            f"PackageName: {quoted('divovod')}\n",
            f"License: {quoted(LICENCE)}\n",
            f"ShortDescription: {quoted(DESCRIPTION)}\n",
            f"Moniker: {quoted('divovod')}\n",
        ] + tail("defaultLocale")),
        "scoop/divovod.json": json.dumps({
            "version": version,
            "description": DESCRIPTION,
            "license": LICENCE,
            "url": url,
            "hash": sha256.lower(),
            "extract_dir": folder,
            "bin": "divovod.exe",
        }, indent=4) + "\n",
    }


def main():
    zip_path, version, release_url, out = sys.argv[1:5]
    with open(zip_path, "rb") as file:
        sha256 = hashlib.sha256(file.read()).hexdigest()
    for name, text in manifests(os.path.basename(zip_path), version, release_url, sha256).items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as file:
            file.write(text)
        print(f"windows-package: {path}")


if __name__ == "__main__":
    main()
