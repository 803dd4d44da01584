"""What the real shell loads, against the real Secret Service and stand-in:
the one-shot modes map nothing of the window side, and libcurl only for the
sign-out's logout request; a window start loads the window library, and no
libcurl while no request is made. Without the sign-in library's HTTPS module
a request fails as not sent, with a line saying why, and the sign-out still
completes. Installed by cmake, the program finds its libraries the same way.

    loading_test.py PROGRAM BUILD_DIR CMAKE
"""

import os
import re
import shutil
import subprocess
import sys

import shell_harness as h

WINDOW_LIBRARY = "libpelmo-crypto-wallet-window.so"
NET_MODULE = "libshared-signin-net.so"
WINDOW_SIDE = ("libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libicu",
               WINDOW_LIBRARY)
CURL = ("libcurl", NET_MODULE)


def mapped_files(pid):
    """The base names of the files a running process has mapped."""
    # The path is the sixth field and may itself hold blanks (a checkout under
    # "/tmp/some dir"), so the line is split five times only.
    with open("/proc/%d/maps" % pid) as f:
        fields = (line.rstrip("\n").split(None, 5) for line in f)
        return sorted({os.path.basename(parts[5]) for parts in fields
                       if len(parts) == 6 and parts[5].startswith("/")})


class OneShotLoading(h.ShellTestCase):
    def loaded(self, args, program=None):
        """(exit code, stdout, stderr, files the loader mapped) of one run."""
        scratch = h.scratch_dir("ld-")
        env = self.env(LD_DEBUG="files", LD_DEBUG_OUTPUT=os.path.join(scratch, "ld"))
        done = subprocess.run([program or h.BINARY] + args, env=env, capture_output=True,
                              timeout=30)
        files = []
        for name in os.listdir(scratch):
            with open(os.path.join(scratch, name), errors="replace") as f:
                files += re.findall(r"file=(\S+) \[\d+\];  generating link map", f.read())
        names = sorted({os.path.basename(f) for f in files})
        return done.returncode, done.stdout.decode(), done.stderr.decode(), names

    def test_modes_map_only_what_they_use(self):
        rows = [
            # (record stored?, flag, standard output, libcurl expected)
            (True, "--pelmo-signin-state", "shared sign-in: signed in\n", False),
            (False, "--pelmo-signout", "shared sign-in: signed out (no record)\n", False),
            # The logout request is the one request a mode makes.
            (True, "--pelmo-signout", "shared sign-in: signed out (record removed)\n", True),
        ]
        for with_record, flag, expected, curl in rows:
            with self.subTest(flag=flag, record=with_record):
                h.clear_record()
                if with_record:
                    h.store_record()
                self.standin.reset()
                code, out, err, files = self.loaded([flag])
                self.assertEqual((code, out, err), (0, expected, ""))
                self.assertEqual([f for f in files if f.startswith(WINDOW_SIDE)], [])
                self.assertEqual(sorted(f for f in files if f.startswith(CURL)),
                                 sorted(["libcurl.so.4", NET_MODULE]) if curl else [])
                self.assertEqual(len(self.standin.requests("/api/auth/logout")), 1 if curl else 0)

    def test_signout_without_the_https_module(self):
        # The program in a tree of its own whose private folder lacks the
        # module: the logout cannot be sent, and is dropped as the sign-out
        # drops every failed logout.
        _, runpath = program_runpath(h.BINARY)
        tree = h.scratch_dir("tree-")
        program = os.path.join(tree, "bin", os.path.basename(h.BINARY))
        private = os.path.normpath(runpath.replace("$ORIGIN", os.path.dirname(program)))
        os.makedirs(os.path.dirname(program))
        os.makedirs(private)
        shutil.copy2(h.BINARY, program)
        source = os.path.normpath(runpath.replace("$ORIGIN", os.path.dirname(h.BINARY)))
        shutil.copy2(os.path.join(source, WINDOW_LIBRARY), private)
        h.store_record()
        code, out, err, files = self.loaded(["--pelmo-signout"], program)
        self.assertEqual((code, out), (0, "shared sign-in: signed out (record removed)\n"))
        self.assertRegex(err, r"^shared sign-in: no HTTPS client: .*%s.*\n$" % re.escape(NET_MODULE))
        self.assertEqual([f for f in files if f.startswith(CURL)], [])
        self.assertIsNone(h.stored_record())
        self.assertEqual(self.standin.requests("/api/auth/logout"), [])


class WindowLoading(h.ShellTestCase):
    def test_window_start_loads_the_window_library_and_no_libcurl(self):
        # Sign-in on and no record: the start-time session reads the store
        # and sends nothing.
        self.standin.page("/app/crypto-wallet", h.report_page())
        shell = self.start()
        self.report()
        self.assertTrue(shell.wait_line("[pelmo-signin] start: own sign-in (no-record)"),
                        shell.stderr())
        files = mapped_files(shell.pid)
        self.assertTrue(WINDOW_LIBRARY in files, "the window library is not mapped")
        self.assertTrue([f for f in files if f.startswith("libwebkit2gtk-4.1.so")], "no WebKit")
        self.assertEqual([f for f in files if f.startswith(CURL)], [])
        shell.stop()


class InstalledProgram(h.ShellTestCase):
    def test_installed_program_finds_its_libraries(self):
        prefix = h.scratch_dir("prefix-")
        done = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        program = os.path.join(prefix, "bin", os.path.basename(h.BINARY))
        _, runpath = program_runpath(program)
        private = os.path.normpath(runpath.replace("$ORIGIN", os.path.dirname(program)))
        self.assertTrue(private.startswith(os.path.join(prefix, "lib")), private)
        self.assertEqual(sorted(os.listdir(private)), sorted([NET_MODULE, WINDOW_LIBRARY]))

        h.store_record()
        done = subprocess.run([program, "--pelmo-signin-state"], env=self.env(), capture_output=True,
                              timeout=30)
        self.assertEqual((done.returncode, done.stdout), (0, b"shared sign-in: signed in\n"))

        h.clear_record()
        self.standin.page("/app/crypto-wallet", h.report_page())
        with open(os.path.join(prefix, "stderr"), "wb") as err:
            shell = subprocess.Popen([program], env=self.env(PELMO_SHARED_SIGNIN="0"),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            try:
                self.assertEqual(self.report()["href"], h.BUILTIN)
                with open("/proc/%d/maps" % shell.pid) as f:
                    self.assertIn(os.path.join(private, WINDOW_LIBRARY), f.read())
            finally:
                shell.terminate()
                shell.wait(timeout=10)


def program_runpath(program):
    text = subprocess.run(["readelf", "-d", program], capture_output=True, check=True,
                          timeout=30).stdout.decode()
    found = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", text)
    return text, found[0]


# The build folder and cmake, for the installed program: the arguments after
# the program.
BUILD_DIR = None
CMAKE = None

if __name__ == "__main__":
    CMAKE = os.path.abspath(sys.argv.pop(3))
    BUILD_DIR = os.path.abspath(sys.argv.pop(2))
    h.main()
