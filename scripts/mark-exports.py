#!/usr/bin/env python3
"""Wraps the declarations of every library header in CONFKIT_API_BEGIN /
CONFKIT_API_END (after its last #include), so that what a header declares is
exported from the shared library. Headers already marked are left alone.

    python3 scripts/mark-exports.py [HEADER ...]   (default: confkit/**/*.h)
"""
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent
headers = [pathlib.Path(p) for p in sys.argv[1:]] or sorted((root / "confkit").rglob("*.h"))
for path in headers:
    if path.name == "export.h":
        continue
    text = path.read_text()
    if "CONFKIT_API_BEGIN" in text:
        continue
    lines = text.split("\n")
    # After the include block that follows "#pragma once": later includes
    # (inside the marked region) keep their own marks.
    at = next(i for i, l in enumerate(lines) if l.startswith("#pragma once")) + 1
    last_include = at - 1
    while at < len(lines) and (lines[at].strip() == "" or lines[at].startswith("#include")
                               or lines[at].startswith("//")):
        if lines[at].startswith("#include"):
            last_include = at
        at += 1
    insert = ['#include "confkit/platform/export.h"', "", "CONFKIT_API_BEGIN"]
    lines[last_include + 1:last_include + 1] = insert
    while lines and lines[-1] == "":
        lines.pop()
    lines += ["", "CONFKIT_API_END", ""]
    path.write_text("\n".join(lines))
    print(f"marked {path.relative_to(root)}")
