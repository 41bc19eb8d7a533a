#!/usr/bin/env python3
"""Runs Qt's qmllint over every QML file of every module under a QML folder.

Usage: check_qmllint.py QMLLINT QML_DIR

QML_DIR is where the build puts its modules (<build>/qml): each module's
qmldir, generated qmltypes and copies of its QML files. Every file a qmldir
lists is linted with QML_DIR as import path, so the application's own modules
resolve like Qt's. Prints one "path:line:column: message" line per warning of
the default categories (infos do not count) and exits 1 when there is any,
or when qmllint fails without saying why.
"""
import json
import re
import subprocess
import sys
from pathlib import Path

# "[singleton] Name 1.0 File.qml", "Name File.qml"; other qmldir lines
# (module, typeinfo, plugin, depends, import, ...) name no file.
ENTRY = re.compile(r"^(?:singleton\s+|internal\s+)?[A-Z]\w*\s+(?:\d+\.\d+\s+)?(\S+\.qml)\s*$")


def module_files(qmldir):
    files = []
    for line in qmldir.read_text(encoding="utf-8").splitlines():
        match = ENTRY.match(line.strip())
        if match:
            path = qmldir.parent / match.group(1)
            if path not in files:
                files.append(path)
    return files


def lint(qmllint, qml_dir, files):
    """The warnings of `files`, as (path, line, column, message)."""
    run = subprocess.run([str(qmllint), "--json", "-", "-I", str(qml_dir)] + [str(f) for f in files],
                         capture_output=True, text=True, cwd=qml_dir)
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError:
        detail = (run.stderr or run.stdout).strip().splitlines()[:5]
        return [(str(files[0]), 0, 0, "qmllint gave no report (exit %d): %s" % (run.returncode, " | ".join(detail)))]
    found = []
    for entry in report.get("files", []):
        warnings = [w for w in entry.get("warnings", []) if w.get("type") not in ("info",)]
        for w in warnings:
            found.append((entry.get("filename", "?"), w.get("line", 0), w.get("column", 0), w.get("message", "")))
        if not entry.get("success", True) and not warnings:
            found.append((entry.get("filename", "?"), 0, 0, "qmllint failed on the file without a warning"))
    return found


def check(qmllint, qml_dir):
    qml_dir = Path(qml_dir).resolve()
    qmldirs = sorted(qml_dir.rglob("qmldir"))
    if not qmldirs:
        return None, [(str(qml_dir), 0, 0, "no QML module here (is the build done?)")]
    found = []
    count = 0
    for qmldir in qmldirs:
        files = module_files(qmldir)
        count += len(files)
        if files:
            found += lint(qmllint, qml_dir, files)
    return count, found


def relative(path, qml_dir):
    try:
        return str(Path(path).resolve().relative_to(qml_dir))
    except ValueError:
        return str(path)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    qml_dir = Path(argv[2]).resolve()
    count, found = check(argv[1], qml_dir)
    for path, line, column, message in found:
        print(f"{relative(path, qml_dir)}:{line}:{column}: {message}")
    if found:
        print(f"check_qmllint: {len(found)} warning(s)")
        return 1
    print(f"check_qmllint: {count} QML files lint clean")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
