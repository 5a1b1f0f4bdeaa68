#!/usr/bin/env python3
"""Puts divovod.html together: the page, its style, the WebAssembly module (as base64), its
JavaScript glue, divovod's JavaScript API and the page's script, all in the one file, so that it
works opened from disk with nothing else beside it.

Usage: web-page.py BUILD_FOLDER OUTPUT [LIBRARY=LICENCE...]
  BUILD_FOLDER holds divovod-core.js and .wasm; each LICENCE is the file of a library compiled
  into the module whose terms ask for it to travel with the program (libspng's), put into the
  page as a comment under the library's name.
"""
import base64
import os
import sys

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "web")


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as source:
        return source.read()


def inline_script(text):
    # Inside a script element, these two would end it or change how it is read.
    return text.replace("</script", "<\\/script").replace("<!--", "<\\!--")


def notices(paths):
    texts = []
    for given in paths:
        name, _, path = given.partition("=")
        text = name + ":\n\n" + read(path).strip()
        if "--" in text:
            sys.exit("web-page.py: %s cannot go into an HTML comment" % path)
        texts.append(text)
    if not texts:
        return ""
    return "<!--\nLibraries compiled into this page, and their licences:\n\n" + "\n\n".join(texts) + "\n-->"


def main(build, output, notice_paths):
    parts = {
        "<!--NOTICES-->": notices(notice_paths),
        "/*PAGE_STYLE*/": read(os.path.join(SOURCE, "page.css")),
        "/*DIVOVOD_CORE*/": inline_script(read(os.path.join(build, "divovod-core.js"))),
        "/*DIVOVOD_API*/": inline_script(read(os.path.join(SOURCE, "divovod.js"))),
        "/*DIVOVOD_WASM*/": base64.b64encode(read(os.path.join(build, "divovod-core.wasm"), "rb")).decode(),
        "/*PAGE_SCRIPT*/": inline_script(read(os.path.join(SOURCE, "page.js"))),
    }
    page = read(os.path.join(SOURCE, "page.html"))
    for marker, text in parts.items():
        if page.count(marker) != 1:
            sys.exit("web-page.py: page.html must hold %s once" % marker)
        page = page.replace(marker, text)
    temporary = output + ".part"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(page)
    os.replace(temporary, output)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
