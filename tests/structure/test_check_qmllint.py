"""Tests of check_qmllint.py on small modules written for each case."""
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

    def run_check(self):
        args = [sys.executable, str(SCRIPT), str(QMLLINT), str(self.dir)]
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

    def test_no_module_at_all_fails(self):
        run = self.run_check()
        self.assertEqual(run.returncode, 1)


if __name__ == "__main__":
    unittest.main()
