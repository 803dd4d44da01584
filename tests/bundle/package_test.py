"""package_test.py DEB_PATH_FILE SCRATCH VERSION: the Debian package that
scripts/package made: its control fields, its files, and lintian."""

import datetime
import email.utils
import gzip
import os
import re
import subprocess
import sys
import unittest

import bundle_support as b

DEB_PATH_FILE, SCRATCH, VERSION = sys.argv[1:4]
del sys.argv[1:4]

RECOMMENDS = "speech-dispatcher, xdg-utils, gnome-keyring | libkf5wallet-bin (>= 5.97) | keepassxc"


def field(deb, name):
    done = b.run(["dpkg-deb", "--field", deb, name])
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return done.stdout.strip()


def depends_names(text):
    """The package names of a Depends-like field, alternatives included."""
    return {alt.split()[0].split(":")[0] for part in text.split(",") for alt in part.split("|") if alt.strip()}


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DEB_PATH_FILE) as f:
            cls.deb = f.read().strip()
        cls.root = b.fresh_dir(SCRATCH)
        done = b.run(["dpkg-deb", "-x", cls.deb, cls.root])
        if done.returncode != 0:
            raise AssertionError("dpkg-deb -x failed: " + done.stderr)

    def test_identity_fields(self):
        self.assertEqual(field(self.deb, "Package"), b.PACKAGE)
        self.assertEqual(field(self.deb, "Version"), VERSION)
        self.assertEqual(field(self.deb, "Architecture"), b.run(["dpkg", "--print-architecture"]).stdout.strip())
        self.assertRegex(field(self.deb, "Maintainer"), r"^%s <[^<>@\s]+@[^<>@\s]+>$" % b.AUTHORS)
        self.assertEqual(field(self.deb, "Description").splitlines()[0], b.DESCRIPTION)

    def test_depends_come_from_the_program(self):
        depends = depends_names(field(self.deb, "Depends"))
        # What the program links, each by the package that ships it here.
        for library in ("libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0",
                        "libjavascriptcoregtk-4.1-0", "libsecret-1-0", "libcurl4"):
            with self.subTest(library=library):
                self.assertIn(library, depends)

    def test_recommends_what_the_shell_starts(self):
        self.assertEqual(field(self.deb, "Recommends"), RECOMMENDS)
        # WebKit's sandbox helpers come with the engine's own package, so the
        # package does not name them again.
        engine = subprocess.run(["dpkg-query", "-W", "-f=${Depends}", "libwebkit2gtk-4.1-0"],
                                capture_output=True, text=True, env=b.test_env(), timeout=60)
        self.assertEqual(engine.returncode, 0, engine.stderr)
        self.assertLessEqual({"bubblewrap", "xdg-dbus-proxy"}, depends_names(engine.stdout))

    def test_files_are_roots_under_usr(self):
        listing = b.run(["dpkg-deb", "--contents", self.deb]).stdout.splitlines()
        self.assertTrue(listing)
        for line in listing:
            mode, owner, _, _, _, path = line.split(None, 5)
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                self.assertTrue(path == "./usr/" or path.startswith("./usr/"))
                self.assertNotIn("w", mode[5] + mode[8])
        for folder, size in b.ICONS:
            icon = os.path.join(self.root, "usr/share/icons/hicolor/%s/apps/%s.png" % (folder, b.IDENTIFIER))
            self.assertEqual(b.png_size(icon), (size, size))
        self.assertTrue(os.access(os.path.join(self.root, "usr/bin", b.PROGRAM), os.X_OK))

    def test_installed_files_validate(self):
        usr = os.path.join(self.root, "usr")
        for tool in (["desktop-file-validate", os.path.join(usr, b.DESKTOP_ENTRY)],
                     ["appstreamcli", "validate", "--no-net", os.path.join(usr, b.METAINFO)]):
            with self.subTest(tool=tool[0]):
                done = b.run(tool)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(b.validation_errors(done.stdout + done.stderr), [])

    def test_changelog_names_this_version_on_a_real_day(self):
        path = os.path.join(self.root, "usr/share/doc", b.PACKAGE, "changelog.gz")
        with gzip.open(path, "rt", encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("%s (%s) " % (b.PACKAGE, VERSION)), text)
        trailer = re.search(r"^ -- (.+ <.+>)  (.+)$", text, re.MULTILINE)
        self.assertIsNotNone(trailer, text)
        self.assertEqual(trailer.group(1), field(self.deb, "Maintainer"))
        # The weekday is computed by the build; it must be that date's.
        when = email.utils.parsedate_to_datetime(trailer.group(2))
        self.assertEqual(trailer.group(2)[:3], when.strftime("%a"))
        self.assertIsInstance(when, datetime.datetime)

    def test_lintian_finds_no_error(self):
        done = b.run(["lintian", "--display-info", self.deb], timeout=600)
        output = done.stdout + done.stderr
        tags = [line for line in output.splitlines() if re.match(r"^[EWIXP]: ", line)]
        print("lintian:\n" + ("\n".join(tags) or "no remark"))
        self.assertEqual([tag for tag in tags if tag.startswith("E: ")], [])
        self.assertNotIn("lintian: fatal", output.lower())


if __name__ == "__main__":
    unittest.main(verbosity=2)
