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
# lock file changes); their install scripts are not run.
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

build() {
  install_packages
  emcmake cmake -S . -B "$WEB_BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DDIVOVOD_ZLIB_SOURCE="$PWD/$npm_folder/node_modules/zlib-sync/deps/zlib"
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
