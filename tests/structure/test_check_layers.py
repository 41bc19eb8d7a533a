"""The layering check on small trees: clean, an upward include or QML import, an unlisted folder, a table
that names upward or holds a cycle."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "src" / "check_layers.py"

TABLE = """# lowest first
platform:
style: platform
session: platform style
app: platform style session
"""

# Module declarations as the CMake files write them: the shell's module from
# a file of its own qml/ folder, the style's across lines with a comment.
MODULES = {
    "platform/CMakeLists.txt": "brelo_qml_module(brelo_platform URI Brelo.Platform)\n",
    "style/qml/CMakeLists.txt": "# brelo_qml_module(x URI Brelo.Fake)\nbrelo_qml_module(brelo_style\n"
                                "  URI Brelo.Style  # shared controls\n  QML_FILES Card.qml)\n",
    "session/CMakeLists.txt": "brelo_qml_module(brelo_session URI Brelo.Session DEPENDENCIES Brelo.Platform)\n",
    "app/qml/CMakeLists.txt": "brelo_qml_module(brelo_shell\n  URI Brelo\n  QML_FILES Main.qml)\n",
}


def make_tree(root, files, table=TABLE):
    (root / "layers.txt").write_text(table)
    for path, text in {**MODULES, **files}.items():
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


def check_tree(files, table=TABLE):
    """The check's result on a tree of the table, the modules and `files`."""
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        make_tree(root, files, table)
        return run(root)


class CheckLayersTest(unittest.TestCase):
    def test_downward_includes_pass(self):
        result = check_tree({
            "platform/log.h": '#pragma once\n#include <QString>\n',
            "session/api.cpp": '#include "session/api.h"\n#include "platform/log.h"\n',
            "app/main.cpp": '#include "session/api.h"\n#include "platform/log.h"\n#include "generated.h"\n',
        })
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_upward_include_names_file_and_line(self):
        result = check_tree({
            "platform/net.cpp": '#include "platform/net.h"\n\n#include "app/l10n.h"\n',
            "session/api.h": '#pragma once\n  #  include "app/breloapp.h"\n',
            "app/main.cpp": '#include "session/api.h"\n',
        })
        self.assertEqual(result.returncode, 1)
        self.assertIn("platform/net.cpp:3:", result.stdout)
        self.assertIn("app/l10n.h", result.stdout)
        self.assertIn("session/api.h:2:", result.stdout)
        self.assertNotIn("app/main.cpp", result.stdout)

    def test_sideways_and_unlisted_folders_fail(self):
        result = check_tree({
            "session/users.cpp": '#include "extra/thing.h"\n',
            "extra/thing.h": '#pragma once\n',
        })
        self.assertEqual(result.returncode, 1)
        self.assertIn("extra/thing.h:1: folder 'extra' is not listed", result.stdout)
        self.assertIn("session/users.cpp:1:", result.stdout)

    def test_table_that_names_upward_fails(self):
        # Each table lets platform/json.cpp include the shell, which the
        # include check alone would take on trust.
        include_up = {"platform/json.cpp": '#include "app/breloapp.h"\n'}
        cases = {
            "cycle": (TABLE.replace("platform:\n", "platform: app\n"),
                      ["layers.txt:2: 'platform' names 'app', which is listed after it (line 5)",
                       "cycle platform -> app -> platform"]),
            "longer cycle": (TABLE.replace("platform:\n", "platform: session\n"),
                             ["layers.txt:2: 'platform' names 'session', which is listed after it (line 4)",
                              "cycle platform -> session -> platform"]),
            "upward, no cycle": ("platform: app\nstyle: platform\nsession: platform style\napp:\n",
                                 ["layers.txt:1: 'platform' names 'app', which is listed after it (line 4)"]),
            "lines out of order": ("app: platform style session\nplatform:\nstyle: platform\n"
                                   "session: platform style\n",
                                   ["layers.txt:1: 'app' names 'platform', which is listed after it (line 2)",
                                    "layers.txt:1: 'app' names 'session', which is listed after it (line 4)"]),
            "itself": (TABLE.replace("platform:\n", "platform: platform\n"),
                       ["layers.txt:2: 'platform' names itself"]),
            "no line of its own": (TABLE.replace("platform:\n", "platform: extra\n"),
                                   ["layers.txt:2: 'platform' names 'extra', which has no line of its own"]),
        }
        for name, (table, expected) in cases.items():
            with self.subTest(name):
                result = check_tree(include_up, table)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                for text in expected:
                    self.assertIn(text, result.stdout)
        # Only the "upward, no cycle" table is cycle-free: no cycle is claimed there.
        self.assertNotIn("cycle", check_tree(include_up, cases["upward, no cycle"][0]).stdout)

    def test_folder_listed_twice_fails(self):
        # A second line cannot move a folder, nor widen what its first allows.
        result = check_tree({}, TABLE + "platform: app\n")
        self.assertEqual(result.returncode, 2)
        self.assertIn("layers.txt:6: 'platform' already has line 2", result.stderr)

    def test_qml_imports_follow_the_layers(self):
        result = check_tree({
            # Downward and own-module imports, Qt's modules, a version and an alias.
            "style/qml/Card.qml": "import QtQuick\nimport Brelo.Style\nimport Brelo.Platform 1.0 as P\nItem {}\n",
            "session/qml/AuthView.qml": "import QtQuick\nimport Brelo.Session\nimport Brelo.Style\nItem {}\n",
            "app/qml/Main.qml": "import QtQuick\nimport Brelo\nimport Brelo.Session\nimport Brelo.Style\nItem {}\n",
        })
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_upward_qml_import_names_file_line_and_module(self):
        result = check_tree({
            # The shell's module from the style's own folder: the circle
            # the include check alone cannot see.
            "style/qml/Icon.qml": "import QtQuick\nimport Brelo.Style\n  import Brelo\nItem {}\n",
            "session/qml/AuthView.qml": "import QtQuick\nimport Brelo.Session\nItem {}\n",
            "platform/qml/Lang.qml": "import QtQuick\nimport Brelo.Session as S\nItem {}\n",
            # Text that only mentions an import is not one.
            "style/qml/Note.qml": "import QtQuick\n// import Brelo\nText { text: \"import Brelo\" }\n",
        })
        self.assertEqual(result.returncode, 1)
        self.assertIn("style/qml/Icon.qml:3: 'style' may not import 'Brelo' (of 'app'", result.stdout)
        self.assertIn("platform/qml/Lang.qml:2: 'platform' may not import 'Brelo.Session' (of 'session'",
                      result.stdout)
        self.assertNotIn("AuthView", result.stdout)
        self.assertNotIn("Note.qml", result.stdout)
        self.assertNotIn("Brelo.Fake", result.stdout)

    def test_import_of_an_undeclared_module_fails(self):
        result = check_tree({
            "session/qml/AuthView.qml": "import QtQuick\nimport Brelo.Fake\nItem {}\n",
        })
        self.assertEqual(result.returncode, 1)
        self.assertIn("session/qml/AuthView.qml:2: no CMake file", result.stdout)
        self.assertIn("'Brelo.Fake'", result.stdout)


if __name__ == "__main__":
    unittest.main()
