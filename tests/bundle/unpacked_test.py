"""unpacked_test.py DEB_PATH_FILE SOURCE_DIR, inside the test platform: the
package unpacked into a scratch root (never installed on the machine), and
its own program run from there: the one-shot mode, and a window whose title,
WM_CLASS and version agree with the desktop entry and the package."""

import json
import os
import sys
import unittest

import bundle_support as b
import shell_harness as h

DEB_PATH_FILE, SOURCE_DIR = sys.argv[1:3]
del sys.argv[1:3]

# The page asks the framework for the application's version and tells the test.
VERSION_PAGE = (
    "<!doctype html><title>test panel</title><body>panel<script>"
    "window.__TRELLIS__.core.invoke('plugin:app|version').then("
    "v => ({version: v}), e => ({error: String(e)})).then("
    "r => fetch('/report', {method: 'POST', body: JSON.stringify(r)}));"
    "</script></body>"
)


class UnpackedPackage(h.ShellTestCase):
    @classmethod
    def setUpClass(cls):
        with open(DEB_PATH_FILE) as f:
            cls.deb = f.read().strip()
        cls.root = h.scratch_dir("unpacked-")
        done = b.run(["dpkg-deb", "-x", cls.deb, cls.root])
        if done.returncode != 0:
            raise AssertionError("dpkg-deb -x failed: " + done.stderr)
        cls.version = b.run(["dpkg-deb", "--field", cls.deb, "Version"]).stdout.strip()
        cls.entry = b.read_desktop_entry(os.path.join(cls.root, "usr", b.DESKTOP_ENTRY))
        # Every run below is of the unpacked program, with nothing pointing
        # the loader elsewhere: a library the package lacks makes it fail.
        h.BINARY = os.path.join(cls.root, "usr/bin", b.PROGRAM)

    def env(self, **overrides):
        overrides.setdefault("LD_LIBRARY_PATH", None)
        overrides.setdefault("LD_PRELOAD", None)
        return super().env(**overrides)

    def test_signin_state_mode(self):
        rows = [(False, "shared sign-in: signed out\n"), (True, "shared sign-in: signed in\n")]
        for stored, line in rows:
            with self.subTest(stored=stored):
                if stored:
                    h.store_record()
                code, out, err = h.run_one_shot(["--pelmo-signin-state"], self.env())
                self.assertEqual((code, out), (0, line), err)

    def test_window_agrees_with_the_desktop_entry_and_the_package(self):
        self.standin.page("/app/crypto-wallet", VERSION_PAGE)
        rows = [("en_US.UTF-8", "Name"), ("fa_IR.UTF-8", "Name[fa]")]
        for lang, key in rows:
            with self.subTest(lang=lang):
                shell = self.start(PELMO_SHARED_SIGNIN="0", LANG=lang)
                self.assertEqual(self.report(), {"version": self.version})
                wid = shell.main_window()
                self.assertIsNotNone(wid, shell.stderr())
                self.assertEqual(h.xprop(wid, "_NET_WM_NAME"), json.dumps(self.entry[key], ensure_ascii=False))
                # WM_CLASS is "instance", "class"; docks match the class.
                wm_class = [part.strip().strip('"') for part in h.xprop(wid, "WM_CLASS").split(",")]
                self.assertEqual(wm_class[1], self.entry["StartupWMClass"])
                self.assertEqual(os.readlink("/proc/%d/exe" % shell.pid), h.BINARY)
                with open("/proc/%d/maps" % shell.pid) as f:
                    mapped = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
                self.assertEqual([path for path in mapped if path.startswith(SOURCE_DIR + os.sep)], [])
                shell.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
