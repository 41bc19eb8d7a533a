"""The layering check on small trees: clean, an upward include, an unlisted folder."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "src" / "check_layers.py"

TABLE = """# lowest first
platform:
session: platform
app: platform session
"""


def make_tree(root, files):
    (root / "layers.txt").write_text(TABLE)
    for path, text in files.items():
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)


def run(root):
    return subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_downward_includes_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            make_tree(root, {
                "platform/log.h": '#pragma once\n#include <QString>\n',
                "session/api.cpp": '#include "session/api.h"\n#include "platform/log.h"\n',
                "app/main.cpp": '#include "session/api.h"\n#include "platform/log.h"\n#include "generated.h"\n',
            })
            result = run(root)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_upward_include_names_file_and_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            make_tree(root, {
                "platform/net.cpp": '#include "platform/net.h"\n\n#include "app/l10n.h"\n',
                "session/api.h": '#pragma once\n  #  include "app/breloapp.h"\n',
                "app/main.cpp": '#include "session/api.h"\n',
            })
            result = run(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("platform/net.cpp:3:", result.stdout)
            self.assertIn("app/l10n.h", result.stdout)
            self.assertIn("session/api.h:2:", result.stdout)
            self.assertNotIn("app/main.cpp", result.stdout)

    def test_sideways_and_unlisted_folders_fail(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            make_tree(root, {
                "session/users.cpp": '#include "extra/thing.h"\n',
                "extra/thing.h": '#pragma once\n',
            })
            result = run(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("extra/thing.h:1: folder 'extra' is not listed", result.stdout)
            self.assertIn("session/users.cpp:1:", result.stdout)


if __name__ == "__main__":
    unittest.main()
