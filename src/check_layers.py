#!/usr/bin/env python3
"""Checks that no source file includes a header of a layer it does not link.

Usage: check_layers.py SRC_DIR

SRC_DIR/layers.txt lists, for every top-level folder, the folders its files
may include ("folder: other other ..."). Every `#include "x/..."` whose first
path part is a folder of SRC_DIR must name the file's own folder or one listed
for it. Prints one "path:line: ..." line per fault and exits 1 when there is any.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def read_table(path):
    table = {}
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        folder, sep, rest = line.partition(":")
        if not sep or not folder.strip():
            raise ValueError(f"{path}:{number}: expected 'folder: allowed folders'")
        table[folder.strip()] = set(rest.split())
    return table


def check(src):
    src = Path(src)
    table = read_table(src / "layers.txt")
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    faults = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
            continue
        rel = file.relative_to(src)
        own = rel.parts[0] if len(rel.parts) > 1 else None
        if own is None:
            continue
        if own not in table:
            faults.append(f"{rel}:1: folder '{own}' is not listed in layers.txt")
            continue
        allowed = table[own] | {own}
        text = file.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target in folders and target not in allowed:
                faults.append(f"{rel}:{number}: '{own}' may not include '{line.strip()[len('#include '):].strip()}'"
                              f" (allowed: {', '.join(sorted(table[own])) or 'none'})")
    return faults


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        faults = check(argv[1])
    except (OSError, ValueError) as error:
        print(f"check_layers: {error}", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} include(s) across layers")
        return 1
    print("check_layers: every include stays within its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
