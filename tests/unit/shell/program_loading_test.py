"""The program as it is built: start-up links nothing of the window side and
finds its private libraries by its RUNPATH; a missing or broken window
library ends the process with a line on standard error and the dynamic
loader's exit code, and the one-shot modes run without any window library.
No bus, no display: the store is unreachable, which the state mode reports as
"signed out".

    python3 program_loading_test.py PROGRAM BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
BUILD_DIR = None
WINDOW_LIBRARY = "libpelmo-crypto-wallet-window.so"
NET_MODULE = "libshared-signin-net.so"
# What a one-shot run must not load.
WINDOW_SIDE = ("libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libicu", "libcurl",
               WINDOW_LIBRARY, NET_MODULE)
CANNOT_LOAD = "pelmo-crypto-wallet: cannot load the window side: "


def dynamic_section(path):
    """(NEEDED names, search path) of an ELF file: its RUNPATH, or the RPATH
    that the sanitizer build gives instead."""
    text = subprocess.run(["readelf", "-d", path], capture_output=True, check=True,
                          timeout=30).stdout.decode()
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text)
    runpath = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", text)
    return needed, runpath[0] if runpath else None


def private_library_dir(program):
    """The folder the program's RUNPATH names, resolved as the loader does."""
    _, runpath = dynamic_section(program)
    return os.path.normpath(runpath.replace("$ORIGIN", os.path.dirname(program)))


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="program-loading-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def env(self, **extra):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": os.path.join(self.scratch, "home"),
            "XDG_RUNTIME_DIR": os.path.join(self.scratch, "runtime"),
            "TMPDIR": self.scratch,
            "LANG": "C.UTF-8",
            "PELMO_SIGNIN_DIR": os.path.join(self.scratch, "signin"),
            # Nothing answers here, and nothing may be started for it.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.scratch, "no-bus"),
            # The sanitizer build: a one-shot run ends without freeing all.
            "ASAN_OPTIONS": "detect_leaks=0",
        }
        env.update(extra)
        return env

    def run_program(self, program, *args, **env):
        done = subprocess.run([program] + list(args), env=self.env(**env), capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def loaded_files(self, program, *args):
        """The files the dynamic loader mapped for one run of the program."""
        prefix = os.path.join(self.scratch, "ld")
        code, out, _ = self.run_program(program, *args, LD_DEBUG="files", LD_DEBUG_OUTPUT=prefix)
        files = []
        for name in os.listdir(self.scratch):
            if name.startswith("ld."):
                with open(os.path.join(self.scratch, name), errors="replace") as f:
                    files += re.findall(r"file=(\S+) \[\d+\];  generating link map", f.read())
                os.unlink(os.path.join(self.scratch, name))
        return code, out, sorted({os.path.basename(f) for f in files})

    def program_copy(self, library=None):
        """The program in a tree of its own, laid out like the build's, whose
        private folder holds `library` (a path) as the window library, or
        nothing."""
        private = private_library_dir(PROGRAM)
        root = os.path.dirname(os.path.dirname(PROGRAM))
        copy = os.path.join(self.scratch, "tree", os.path.relpath(PROGRAM, root))
        os.makedirs(os.path.dirname(copy))
        shutil.copy2(PROGRAM, copy)
        if library is not None:
            target = os.path.join(self.scratch, "tree", os.path.relpath(private, root))
            os.makedirs(target)
            shutil.copy2(library, os.path.join(target, WINDOW_LIBRARY))
        return copy

    def test_program_lies_where_scripts_run_starts_it(self):
        self.assertTrue(os.path.samefile(PROGRAM, os.path.join(BUILD_DIR, "src", "pelmo-crypto-wallet")))

    def test_links_nothing_of_the_window_side(self):
        needed, runpath = dynamic_section(PROGRAM)
        self.assertEqual([n for n in needed if n.startswith(WINDOW_SIDE)], [])
        self.assertIn("libsecret-1.so.0", needed)
        # One folder relative to the program, also in the build tree: the
        # installed layout.
        self.assertRegex(runpath, r"^\$ORIGIN/\.\./[^:]+/pelmo-crypto-wallet$")
        private = private_library_dir(PROGRAM)
        for name in (WINDOW_LIBRARY, NET_MODULE):
            self.assertTrue(os.path.isfile(os.path.join(private, name)), name)
        # The window library needs no libcurl either: that is the module's.
        needed, runpath = dynamic_section(os.path.join(private, WINDOW_LIBRARY))
        self.assertIn("libwebkit2gtk-4.1.so.0", needed)
        self.assertEqual([n for n in needed if n.startswith("libcurl")], [])
        self.assertEqual(runpath, "$ORIGIN")

    def test_one_shot_runs_load_nothing_of_the_window_side(self):
        rows = [
            # (flag, exit code, standard output)
            ("--pelmo-signin-state", 0, "shared sign-in: signed out\n"),
            ("--pelmo-signout", 2, ""),  # no store: "sign-out failed (no-vault)"
        ]
        for flag, expected_code, expected_out in rows:
            with self.subTest(flag):
                code, out, files = self.loaded_files(PROGRAM, flag)
                self.assertEqual((code, out), (expected_code, expected_out))
                self.assertIn("libsecret-1.so.0", files)
                self.assertEqual([f for f in files if f.startswith(WINDOW_SIDE)], [])

    def test_missing_or_broken_window_library(self):
        private = private_library_dir(PROGRAM)
        junk = os.path.join(self.scratch, "junk.so")
        with open(junk, "wb") as f:
            f.write(b"not a shared object\n" * 200)
        rows = [
            # (what stands where the window library belongs, a text of the line)
            (None, "cannot open shared object file"),
            (junk, "invalid ELF header"),
            # A real library, but without the window side's entry.
            (os.path.join(private, NET_MODULE), "pelmo_window_side_entry"),
        ]
        for library, reason in rows:
            with self.subTest(library=library):
                shutil.rmtree(os.path.join(self.scratch, "tree"), ignore_errors=True)
                copy = self.program_copy(library)
                code, out, err = self.run_program(copy)
                self.assertEqual(code, 127, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith(CANNOT_LOAD), err)
                self.assertIn(reason, err)
                self.assertEqual(err.count("\n"), 1, err)
                # The one-shot modes never need it.
                self.assertEqual(self.run_program(copy, "--pelmo-signin-state")[:2],
                                 (0, "shared sign-in: signed out\n"))


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv.pop(2))
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
