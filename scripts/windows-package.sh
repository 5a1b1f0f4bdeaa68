#!/usr/bin/env bash
# Packs the cross-built divovod.exe for Windows users: a zip with the program, the README written
# for Windows, the user guide, the licence, the man page as plain text and the sample mod, the
# texts with Windows line ends; then the winget and Scoop manifests for that zip
# (DIVOVOD_RELEASE_URL: where the release's files are published).
#
#   bash scripts/windows-package.sh BUILD_DIR      (make windows-package builds it first)
#
# DIVOVOD_WEB_PAGE: divovod.html (make web), put beside the program when given.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
name=divovod-$version-windows-x86_64
stage=$(mktemp -d "${TMPDIR:-/tmp}/divovod-zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"

crlf() { sed 's/$/\r/' "$1" >"$2"; }
cp "$build/divovod.exe" "$stage/$name/"
if [[ -n ${DIVOVOD_WEB_PAGE:-} ]]; then cp "$DIVOVOD_WEB_PAGE" "$stage/$name/divovod.html"; fi
# The README written for Windows, and the sample mod its quick start uses.
sed "s/@VERSION@/$version/g" packaging/windows/README.txt >"$stage/README.txt"
crlf "$stage/README.txt" "$stage/$name/README.txt"
mkdir "$stage/$name/sample"
cp sample/game.pal sample/episode.png sample/title.png sample/lowtitle.png "$stage/$name/sample/"
crlf sample/episode.toml "$stage/$name/sample/episode.toml"
crlf LICENSE "$stage/$name/LICENSE.txt"
crlf docs/user-guide.md "$stage/$name/user-guide.txt"
crlf docs/episode-format.md "$stage/$name/episode-format.txt"
# -P-cbou: plain characters, no bold or underline by overstriking, so any editor shows it.
groff -man -Tascii -P-cbou docs/divovod.1 >"$stage/divovod.txt"
crlf "$stage/divovod.txt" "$stage/$name/divovod.txt"

zip_file=$PWD/$build/$name.zip
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" "$name")
unzip -l "$zip_file"
echo "windows-package: $zip_file"
# winget and Scoop manifests for this zip, at the address the release will give it.
python3 scripts/windows-manifests.py "$zip_file" "$version" \
  "${DIVOVOD_RELEASE_URL:-https://example.org/divovod/releases/download/v$version}" \
  "$build/manifests"
