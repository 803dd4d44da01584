"""The platform replaces /tmp and /var/tmp, yet a checkout that lies there
must still run in it. A scratch checkout (the platform's own folder and a few
project files) is made under each, and a command run in its platform reports
what it sees. The run is nested in this test's own platform, which is as
good a host as any."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# tests/e2e/platform of the source tree, as the first argument.
PLATFORM_DIR = None

# Runs inside the scratch checkout's platform: reads each file it is told of
# by environment (naming them as arguments would keep them on that account).
LOOK = r"""
import json, os, sys
seen = {}
for name, path in json.loads(os.environ["PLATFORM_TEST_PATHS"]).items():
    try:
        with open(path) as f:
            seen[name] = f.read()
    except OSError:
        seen[name] = None
with open(sys.argv[1]) as f:
    seen["argument"] = f.read()
print(json.dumps({"seen": seen, "cwd": os.getcwd()}))
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class KeptPaths(unittest.TestCase):
    def test_scratch_checkouts_under_the_replaced_folders(self):
        rows = [
            # (folder of the scratch checkout, its name prefix, TMPDIR of the run)
            ("/tmp", "pelmo-check-", "/tmp"),
            ("/var/tmp", "pelmo-check-", "/var/tmp"),
            # The run's own directory under /var/tmp: it must not be hidden
            # by the platform's /var/tmp before it has served for /tmp.
            ("/tmp", "pelmo check with spaces ", "/var/tmp"),
            ("/var/tmp", "pelmo check with spaces ", "/tmp"),
        ]
        for folder, prefix, tmpdir in rows:
            with self.subTest(folder=folder, prefix=prefix, tmpdir=tmpdir):
                base = tempfile.mkdtemp(prefix=prefix, dir=folder)
                try:
                    self.check_checkout(base, tmpdir)
                finally:
                    shutil.rmtree(base)

    def check_checkout(self, base, tmpdir):
        checkout = os.path.join(base, "checkout")
        shutil.copytree(PLATFORM_DIR, os.path.join(checkout, "tests", "e2e", "platform"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        files = {
            "project file": os.path.join(checkout, "CMakeLists.txt"),
            "build folder": os.path.join(checkout, "build", "release", "CTestTestfile.cmake"),
            "shared sibling": os.path.join(base, "shared", "testdata", "data.json"),
            "working directory": os.path.join(base, "build elsewhere", "CTestTestfile.cmake"),
            # Not kept: the platform's /tmp and /var/tmp stay its own.
            "elsewhere": os.path.join(base, "unrelated", "file"),
        }
        for name, path in files.items():
            write(path, name + " of " + base)
        argument = os.path.join(base, "named on the command line")
        write(argument, "argument of " + base)

        env = dict(os.environ, TMPDIR=tmpdir, PLATFORM_TEST_PATHS=json.dumps(files))
        done = subprocess.run(
            [os.path.join(checkout, "tests", "e2e", "platform", "run-in-platform"), "python3", "-c", LOOK,
             argument],
            cwd=os.path.dirname(files["working directory"]), env=env, capture_output=True, timeout=90,
        )
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        report = json.loads(done.stdout.decode().strip().splitlines()[-1])
        expected = {name: name + " of " + base for name in files}
        expected["elsewhere"] = None
        expected["argument"] = "argument of " + base
        self.assertEqual(report["seen"], expected)
        self.assertEqual(report["cwd"], os.path.dirname(files["working directory"]))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s PLATFORM-DIR [unittest args]" % sys.argv[0])
    PLATFORM_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
