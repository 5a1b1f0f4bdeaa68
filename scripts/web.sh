#!/usr/bin/env bash
# The browser page: `make web` builds divovod.html, `make web-check` tests it.
#
#   bash scripts/web.sh build   compiles the libraries to WebAssembly (Debian's Emscripten) and
#                               puts divovod.html together in $WEB_BUILD
#   bash scripts/web.sh check   runs the JavaScript API's tests in Node and the page's in headless
#                               Chromium, both against the native program $PROGRAM
#   bash scripts/web.sh bench   the page's figures against their bounds (tests/web/page_bench.js)
#
# zlib's C sources and the browser driver come from the npm packages pinned, with their
# checksums, in src/web/package-lock.json, installed into $WEB_BUILD/npm (again only when the
# lock file changes); their install scripts are not run. libspng's C sources (the page writes PNG
# pictures as the command line does) come from Debian's source package of the version the native
# build links, fetched by apt with a configuration of its own in $WEB_BUILD/apt (the machine's own
# Debian sources, as source entries; nothing of the system's is changed) and held to the pinned
# checksum of its upstream tarball.
set -euo pipefail
cd "$(dirname "$0")/.."

WEB_BUILD=${WEB_BUILD:-build-web}
JOBS=${JOBS:-2}
PROGRAM=${PROGRAM:-build/divovod}
npm_folder=$WEB_BUILD/npm

# Emscripten's optimiser needs Debian's node modules when the node on PATH is not Debian's.
export NODE_PATH=/usr/share/nodejs
command -v npm >/dev/null || bash scripts/prerequisites.sh npm

install_packages() {
  mkdir -p "$npm_folder"
  if [[ ! -d $npm_folder/node_modules ]] || ! cmp -s src/web/package-lock.json "$npm_folder/package-lock.json"; then
    cp src/web/package.json src/web/package-lock.json "$npm_folder/"
    (cd "$npm_folder" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
}

spng_version=0.7.3
spng_debian_version=0.7.3-3
spng_sha256=a50cadbe808ffda1a7fab17d145f52a23b163f34b3eb3696c7ecb5a52340fc1d
spng_folder=$WEB_BUILD/spng-$spng_debian_version

fetch_spng() {
  [[ -f $spng_folder/spng.c && -f $spng_folder/spng.h ]] && return
  local apt=$PWD/$WEB_BUILD/apt
  rm -rf "$apt"
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
  local sources
  for sources in /etc/apt/sources.list.d/*.sources; do
    [[ -f $sources ]] && sed 's/^Types:.*$/Types: deb-src/' "$sources" >"$apt/sources/$(basename "$sources")"
  done
  for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $sources ]] && sed -n 's/^deb /deb-src /p' "$sources" >"$apt/sources/$(basename "$sources").list"
  done
  local options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
                 -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
                 -o Debug::NoLocking=1 -o APT::Sandbox::User=root -qq)
  apt-get "${options[@]}" update
  (cd "$apt/download" && apt-get "${options[@]}" source --download-only "libspng=$spng_debian_version")
  local tarball=$apt/download/libspng_$spng_version.orig.tar.gz
  if ! echo "$spng_sha256  $tarball" | sha256sum --check --status; then
    echo "web.sh: $tarball is not libspng $spng_version as pinned" >&2
    exit 1
  fi
  mkdir -p "$spng_folder"
  tar -xzf "$tarball" -C "$spng_folder" --strip-components=2 \
    "libspng-$spng_version/spng/spng.c" "libspng-$spng_version/spng/spng.h"
  tar -xzf "$tarball" -C "$spng_folder" --strip-components=1 "libspng-$spng_version/LICENSE"
  rm -rf "$apt"
}

build() {
  install_packages
  fetch_spng
  emcmake cmake -S . -B "$WEB_BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DDIVOVOD_ZLIB_SOURCE="$PWD/$npm_folder/node_modules/zlib-sync/deps/zlib" \
    -DDIVOVOD_SPNG_SOURCE="$PWD/$spng_folder"
  cmake --build "$WEB_BUILD" -j "$JOBS" --target divovod_page
  echo "divovod: $WEB_BUILD/divovod.html is the page: open it in a browser"
}

check() {
  install_packages
  NODE_PATH="$PWD/$npm_folder/node_modules" DIVOVOD_WEB_BUILD="$WEB_BUILD" \
    DIVOVOD_WEB_PAGE="$WEB_BUILD/divovod.html" DIVOVOD_PROGRAM="$PWD/$PROGRAM" \
    node --test --test-concurrency=1 tests/web/api_test.js tests/web/page_test.js
}

bench() {
  install_packages
  NODE_PATH="$PWD/$npm_folder/node_modules" DIVOVOD_WEB_PAGE="$WEB_BUILD/divovod.html" \
    DIVOVOD_PROGRAM="$PWD/$PROGRAM" node tests/web/page_bench.js
}

case "${1:-}" in
  build) build ;;
  check) check ;;
  bench) bench ;;
  *) echo "usage: web.sh build|check|bench" >&2; exit 2 ;;
esac
