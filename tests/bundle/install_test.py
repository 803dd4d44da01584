"""install_test.py BUILD_DIR SCRATCH VERSION: `cmake --install` of a build
under a prefix of its own, and what it puts where: the program, the icons in
the hicolor theme, a desktop entry and metainfo that their validators pass."""

import os
import re
import stat
import sys
import unittest
import xml.etree.ElementTree as ET

import bundle_support as b

BUILD_DIR, SCRATCH, VERSION = sys.argv[1:4]
del sys.argv[1:4]
PREFIX = "/opt/pelmo any prefix"


class InstallRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.destdir = b.fresh_dir(SCRATCH)
        env = dict(b.test_env(), DESTDIR=cls.destdir)
        done = b.run(["cmake", "--install", BUILD_DIR, "--prefix", PREFIX], env=env)
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        cls.root = cls.destdir + PREFIX

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_the_program_goes_to_bin(self):
        program = self.path("bin/" + b.PROGRAM)
        self.assertTrue(os.path.isfile(program))
        self.assertTrue(os.stat(program).st_mode & stat.S_IXOTH)

    def test_icons_go_to_hicolor_under_the_identifier(self):
        for folder, size in b.ICONS:
            with self.subTest(folder=folder):
                icon = self.path("share/icons/hicolor/%s/apps/%s.png" % (folder, b.IDENTIFIER))
                self.assertEqual(b.png_size(icon), (size, size))

    def test_nothing_else_is_installed(self):
        # The program's private libraries have a folder of their own.
        allowed = re.compile(
            r"^(bin/%s|share/icons/hicolor/[^/]+/apps/%s\.png|%s|%s|share/doc/%s/(copyright|changelog\.gz)"
            r"|lib[^/]*(/[^/]+)?/%s/[^/]+)$"
            % (re.escape(b.PROGRAM), re.escape(b.IDENTIFIER), re.escape(b.DESKTOP_ENTRY),
               re.escape(b.METAINFO), re.escape(b.PACKAGE), re.escape(b.PROGRAM)))
        for folder, _, files in os.walk(self.root):
            for name in files:
                relative = os.path.relpath(os.path.join(folder, name), self.root)
                self.assertRegex(relative, allowed)

    def test_desktop_entry(self):
        path = self.path(b.DESKTOP_ENTRY)
        done = b.run(["desktop-file-validate", path])
        print("desktop-file-validate:", done.stdout + done.stderr or "no remark")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(b.validation_errors(done.stdout + done.stderr), [])
        entry = b.read_desktop_entry(path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], b.ENGLISH_TITLE)
        self.assertEqual(entry["Name[fa]"], b.PERSIAN_TITLE)
        self.assertEqual(entry["Icon"], b.IDENTIFIER)
        # The program takes a panel address as its first argument, never a
        # file or a list: no field code may hand it one.
        self.assertNotIn("%", entry["Exec"])
        self.assertEqual(entry["Exec"], b.PROGRAM)
        self.assertIn("Finance", entry["Categories"].split(";"))
        self.assertRegex(entry["StartupWMClass"], r"^\S+$")

    def test_metainfo(self):
        path = self.path(b.METAINFO)
        done = b.run(["appstreamcli", "validate", "--no-net", "--explain", path])
        print("appstreamcli:", done.stdout + done.stderr)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(b.validation_errors(done.stdout + done.stderr), [])
        component = ET.parse(path).getroot()
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), b.IDENTIFIER)
        names = {name.get(lang): name.text for name in component.findall("name")}
        self.assertEqual(names, {None: b.ENGLISH_TITLE, "fa": b.PERSIAN_TITLE})
        self.assertEqual(component.findtext("summary"), b.DESCRIPTION)
        self.assertEqual(component.findtext("developer_name"), b.AUTHORS)
        launchable = component.find("launchable")
        self.assertEqual((launchable.get("type"), launchable.text), ("desktop-id", b.IDENTIFIER + ".desktop"))
        self.assertTrue(os.path.isfile(self.path("share/applications/" + launchable.text)))
        self.assertEqual([r.get("version") for r in component.iter("release")], [VERSION])
        images = [image.text for image in component.iter("image")]
        self.assertEqual(len(images), 1)
        self.assertRegex(images[0], r"^https://\S+\.png$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
