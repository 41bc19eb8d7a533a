"""Tests of check_qmllint.py on small modules written for each case."""
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "check_qmllint.py"
QMLLINT = Path("/usr/lib/qt6/bin/qmllint")

CLEAN = """import QtQuick
Item {
    id: root
    property int count: 2
    Text { text: root.count }
}
"""
# A name found nowhere: qmllint warns about it (a default category).
UNQUALIFIED = """import QtQuick
Item {
    property int count: missingName
}
"""


@unittest.skipUnless(QMLLINT.exists(), "qmllint not installed")
class CheckQmllintTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def module(self, uri, files, extra=""):
        folder = self.dir.joinpath(*uri.split("."))
        folder.mkdir(parents=True)
        lines = [f"module {uri}"] + [f"{name[:-4]} 1.0 {name}" for name in files] + ([extra] if extra else [])
        (folder / "qmldir").write_text("\n".join(lines) + "\n")
        for name, text in files.items():
            (folder / name).write_text(text)
        return folder

    def run_check(self, known=None):
        args = [sys.executable, str(SCRIPT), str(QMLLINT), str(self.dir)]
        if known is not None:
            path = self.dir.parent / (self.dir.name + "-known.json")
            path.write_text(json.dumps(known))
            self.addCleanup(path.unlink, missing_ok=True)
            args.append(str(path))
        return subprocess.run(args, capture_output=True, text=True)

    def test_clean_modules_pass(self):
        self.module("App.One", {"Clean.qml": CLEAN})
        self.module("App.Two", {"Other.qml": CLEAN}, extra="singleton Single 1.0 Clean2.qml")
        (self.dir / "App" / "Two" / "Clean2.qml").write_text("pragma Singleton\n" + CLEAN)
        run = self.run_check()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("3 QML files lint clean", run.stdout)

    def test_a_warning_in_any_listed_file_fails_with_its_place(self):
        self.module("App.One", {"Clean.qml": CLEAN})
        self.module("App.Two", {"Bad.qml": UNQUALIFIED})
        run = self.run_check()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("App/Two/Bad.qml:3:", run.stdout)
        self.assertNotIn("Clean.qml", run.stdout)

    def test_a_singleton_entry_is_linted_too(self):
        self.module("App.One", {}, extra="singleton Single 1.0 Single.qml")
        (self.dir / "App" / "One" / "Single.qml").write_text("pragma Singleton\n" + UNQUALIFIED)
        run = self.run_check()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("App/One/Single.qml:4:", run.stdout)

    def test_a_module_type_used_by_another_module_resolves(self):
        self.module("App.Base", {"Card.qml": CLEAN})
        self.module("App.Top", {"Screen.qml": "import QtQuick\nimport App.Base\nCard { count: 3 }\n"})
        run = self.run_check()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_known_warnings_pass_only_up_to_their_count(self):
        two = UNQUALIFIED.replace("}\n", "    property int other: alsoMissing\n}\n")
        self.module("App.One", {"Bad.qml": two, "New.qml": UNQUALIFIED})
        cases = [
            ({"App/One/Bad.qml": 2, "App/One/New.qml": 1}, 0, "known ones left"),
            ({"App/One/Bad.qml": 1, "App/One/New.qml": 1}, 1, "App/One/Bad.qml: 2 warning(s), 1 known"),
            ({"App/One/Bad.qml": 2}, 1, "App/One/New.qml:3:"),
            ({"App/One/Bad.qml": 5, "App/One/New.qml": 1}, 0, "lower its entry"),
        ]
        for known, code, text in cases:
            with self.subTest(known=known):
                run = self.run_check(known)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                self.assertIn(text, run.stdout)

    def test_no_module_at_all_fails(self):
        run = self.run_check()
        self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main()
