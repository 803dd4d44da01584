"""package_fixture.py SCRIPTS_PACKAGE PATH_FILE: runs scripts/package (its
own release build) and writes the path of the .deb it made to PATH_FILE."""

import os
import subprocess
import sys

script, path_file = sys.argv[1], sys.argv[2]
if os.path.exists(path_file):
    os.remove(path_file)
done = subprocess.run([script], stdout=subprocess.PIPE, text=True, timeout=1700)
if done.returncode != 0:
    sys.exit("scripts/package failed with exit code %d" % done.returncode)
deb = done.stdout.strip().splitlines()[-1] if done.stdout.strip() else ""
if not deb.endswith(".deb") or not os.path.isfile(deb):
    sys.exit("scripts/package printed no .deb path: %r" % done.stdout)
with open(path_file, "w") as f:
    f.write(deb + "\n")
print("package:", deb)
