"""What the bundle tests share: the application's identity as its users see
it, and readers for the files of the bundle."""

import os
import shutil
import struct
import subprocess

IDENTIFIER = "io.pelmo.desktop.crypto-wallet"
PROGRAM = "pelmo-crypto-wallet"
PACKAGE = "pelmo-crypto-wallet"
ENGLISH_TITLE = "Crypto Wallet"
PERSIAN_TITLE = "\u06a9\u06cc\u0641\u200c\u067e\u0648\u0644\u0650 \u0631\u0645\u0632\u0627\u0631\u0632"
DESCRIPTION = "Pelmo desktop standalone \u2014 crypto-wallet"
AUTHORS = "Pelmo"
DESKTOP_ENTRY = "share/applications/%s.desktop" % IDENTIFIER
METAINFO = "share/metainfo/%s.metainfo.xml" % IDENTIFIER

# Each bundle icon, the hicolor folder it belongs in and its size in pixels.
ICONS = [
    ("32x32", 32),
    ("128x128", 128),
    ("128x128@2", 256),
    ("512x512", 512),
]


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def test_env():
    """A fixed, minimal environment for the tools the tests run."""
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8", "HOME": os.environ.get("HOME", "/")}


def run(argv, **kwargs):
    kwargs.setdefault("env", test_env())
    return subprocess.run(argv, capture_output=True, text=True, timeout=kwargs.pop("timeout", 300), **kwargs)


def read_desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]":
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is no PNG file" % path)
    return struct.unpack(">II", head[16:24])


def validation_errors(tool_output):
    """The error lines of desktop-file-validate or appstreamcli."""
    return [line for line in tool_output.splitlines()
            if ": error:" in line or line.startswith("E:") or " E: " in line]
