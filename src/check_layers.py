#!/usr/bin/env python3
"""Checks that no source file reaches into a layer above its own.

Usage: check_layers.py SRC_DIR

SRC_DIR/layers.txt lists, for every top-level folder, the folders its files
may include ("folder: other other ..."). Every `#include "x/..."` whose first
path part is a folder of SRC_DIR must name the file's own folder or one listed
for it. QML files are held to the same table: every `import Brelo...` names a
module, which belongs to the folder whose CMake file declares it
(`brelo_qml_module(<target> URI <uri> ...)`), and that folder must be the
file's own or one listed for it.

The table is checked first, since the rest trusts it: its lines go lowest
layer first, and a folder may name only folders on the lines above its own.
A folder named twice, a name with no line of its own, a folder naming itself
or one listed after it, and so any cycle, are faults. Prints one
"path:line: ..." line per fault and exits 1 when there is any.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"')
QML_IMPORT = re.compile(r'^\s*import\s+(Brelo(?:\.\w+)*)\b')
QML_MODULE = re.compile(r'\bbrelo_qml_module\s*\(([^)]*)\)')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def read_table(path):
    """folder -> the folders it may use, in the table's order, and folder -> its line."""
    table, line_of = {}, {}
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        folder, sep, rest = line.partition(":")
        folder = folder.strip()
        if not sep or not folder:
            raise ValueError(f"{path}:{number}: expected 'folder: allowed folders'")
        if folder in table:
            raise ValueError(f"{path}:{number}: '{folder}' already has line {line_of[folder]}")
        table[folder] = set(rest.split())
        line_of[folder] = number
    return table, line_of


def path_between(table, start, goal):
    """The shortest chain of named folders from start to goal, or None."""
    previous, frontier = {start: None}, [start]
    while frontier:
        following = []
        for folder in frontier:
            for target in sorted(table.get(folder, ())):
                if target in previous:
                    continue
                previous[target] = folder
                if target == goal:
                    chain = [goal]
                    while previous[chain[-1]] is not None:
                        chain.append(previous[chain[-1]])
                    return chain[::-1]
                following.append(target)
        frontier = following
    return None


def check_table(table, line_of, name="layers.txt"):
    """Faults of the table itself: every folder names only folders listed above
    it, which also leaves no cycle (each cycle has such an edge, named with it)."""
    faults = []
    position = {folder: index for index, folder in enumerate(table)}
    for folder, allowed in table.items():
        where = f"{name}:{line_of[folder]}"
        for target in sorted(allowed):
            if target == folder:
                faults.append(f"{where}: '{folder}' names itself")
            elif target not in table:
                faults.append(f"{where}: '{folder}' names '{target}', which has no line of its own")
            elif position[target] > position[folder]:
                fault = (f"{where}: '{folder}' names '{target}', which is listed after it"
                         f" (line {line_of[target]}); a folder names only folders on lines above its own")
                back = path_between(table, target, folder)
                if back:
                    fault += "; cycle " + " -> ".join([folder] + back)
                faults.append(fault)
    return faults


def read_modules(src):
    """Module URI -> the top-level folder whose CMake file declares it."""
    modules = {}
    for file in sorted(src.rglob("CMakeLists.txt")):
        rel = file.relative_to(src)
        if len(rel.parts) < 2:
            continue  # the function's own definition, not a module
        text = "\n".join(line.split("#", 1)[0] for line in file.read_text(encoding="utf-8").splitlines())
        for call in QML_MODULE.finditer(text):
            words = call.group(1).split()
            if "URI" not in words or words.index("URI") + 1 >= len(words):
                raise ValueError(f"{rel}: brelo_qml_module without a URI")
            uri = words[words.index("URI") + 1]
            folder = rel.parts[0]
            if modules.get(uri, folder) != folder:
                raise ValueError(f"{rel}: module {uri} is also declared in src/{modules[uri]}")
            modules[uri] = folder
    return modules


def allowed_text(table, own):
    return ", ".join(sorted(table[own])) or "none"


def check(src):
    src = Path(src)
    table, line_of = read_table(src / "layers.txt")
    modules = read_modules(src)
    folders = {p.name for p in src.iterdir() if p.is_dir()}
    faults = check_table(table, line_of)
    for file in sorted(src.rglob("*")):
        is_qml = file.suffix == ".qml"
        if not (is_qml or file.suffix in SOURCE_SUFFIXES) or not file.is_file():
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
            if is_qml:
                match = QML_IMPORT.match(line)
                if not match:
                    continue
                uri = match.group(1)
                target = modules.get(uri)
                if target is None:
                    faults.append(f"{rel}:{number}: no CMake file under {src.name}/ declares module '{uri}'")
                elif target not in allowed:
                    faults.append(f"{rel}:{number}: '{own}' may not import '{uri}' (of '{target}';"
                                  f" allowed: {allowed_text(table, own)})")
                continue
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target in folders and target not in allowed:
                faults.append(f"{rel}:{number}: '{own}' may not include '{line.strip()[len('#include '):].strip()}'"
                              f" (allowed: {allowed_text(table, own)})")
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
        print(f"check_layers: {len(faults)} fault(s) in layers.txt or include(s) or import(s) across layers")
        return 1
    print("check_layers: the table names only lower layers, and every include and import stays within them")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
