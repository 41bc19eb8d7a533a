#!/usr/bin/env python3
"""What `cmake --install` puts on the desktop: the desktop entry, the icon and
the software centres' entry, under the application id, each valid for the
desktop's own tools.

Usage: check_desktop_identity.py <build dir> <application id>
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD_DIR = None
APP_ID = None


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


class DesktopIdentity(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = cls.tmp.name
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        result = run("cmake", "--install", BUILD_DIR, "--prefix", cls.prefix, env=env)
        if result.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)
        share = os.path.join(cls.prefix, "share")
        cls.desktop = os.path.join(share, "applications", APP_ID + ".desktop")
        cls.icon = os.path.join(share, "icons", "hicolor", "scalable", "apps", APP_ID + ".svg")
        cls.metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def tool(self, name):
        path = shutil.which(name)
        self.assertIsNotNone(path, name + " is missing (scripts/setup.sh installs it)")
        return path

    def test_installed_under_the_app_id(self):
        for path in (self.desktop, self.icon, self.metainfo):
            self.assertTrue(os.path.isfile(path), path + " is not installed")

    def test_desktop_entry(self):
        result = run(self.tool("desktop-file-validate"), self.desktop)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("error:", result.stdout + result.stderr)
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(self.desktop, encoding="utf-8")
        section = entry["Desktop Entry"]
        # The icon is found by name in the icon theme: the installed file's name.
        self.assertEqual(section["Icon"], APP_ID)
        self.assertIn("x-scheme-handler/brelo-user", section["MimeType"].split(";"))

    def test_icon(self):
        root = ET.parse(self.icon).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        # Scalable icons are square.
        x, y, w, h = (float(v) for v in root.get("viewBox").split())
        self.assertEqual(w, h)
        self.assertGreater(len(list(root.iter("{http://www.w3.org/2000/svg}path"))), 0)

    def test_metainfo(self):
        result = run(self.tool("appstreamcli"), "validate", "--no-net", "--pedantic", self.metainfo)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        root = ET.parse(self.metainfo).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("name"), "Brelo")
        launchable = root.find("launchable[@type='desktop-id']")
        self.assertIsNotNone(launchable)
        # It names the entry that is installed.
        self.assertEqual(launchable.text, os.path.basename(self.desktop))
        self.assertIsNotNone(root.find("releases/release[@version]"))
        for field in ("metadata_license", "project_license", "summary", "url"):
            self.assertTrue((root.findtext(field) or "").strip(), field + " is empty")

    def test_install_tree(self):
        # The entry, its launchable and its icon as a software centre reads them together.
        result = run(self.tool("appstreamcli"), "validate-tree", "--no-net", self.prefix)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BUILD_DIR, APP_ID = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
