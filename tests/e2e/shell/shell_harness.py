"""Runs the real pelmo-crypto-wallet inside the hermetic platform and looks
at it from outside: its output, its X window, its child processes, the
keyring and the stand-in."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import standin

BUILTIN = "https://app.pelmo.ir/app/crypto-wallet?standalone=1&sv=1.0.0.15"
PERSIAN_TITLE = "\u06a9\u06cc\u0641\u200c\u067e\u0648\u0644\u0650 \u0631\u0645\u0632\u0627\u0631\u0632"
ENGLISH_TITLE = "Crypto Wallet"
SERVICE = "ir.pelmo.desktop.signin"

# The binary comes as the first argument of every test program.
BINARY = None


def take_binary_argument():
    global BINARY
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH-TO-pelmo-crypto-wallet [unittest args]" % sys.argv[0])
    BINARY = os.path.abspath(sys.argv.pop(1))


def scratch_dir(prefix):
    base = os.environ.get("PELMO_E2E_TMP", tempfile.gettempdir())
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=base)


# A page that tells the test what it sees, on every load.
def report_page(extra_js="", fields=""):
    return (
        "<!doctype html><title>test panel</title><body>panel<script>"
        + extra_js
        + "fetch('/report',{method:'POST',body:JSON.stringify({href:location.href,"
        "panel:window.__PL_PANEL_URL,lang:window.__PL_BOOT_LANG,"
        "cookie:document.cookie" + fields + "})});</script></body>"
    )


def base_env(**overrides):
    env = dict(os.environ)
    for name in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "PELMO_SHARED_SIGNIN",
                 "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"):
        env.pop(name, None)
    for name, value in overrides.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run_one_shot(args, env, argv0=None, timeout=20):
    """A one-shot run: (exit code, stdout, stderr)."""
    done = subprocess.run(
        [argv0 or BINARY] + list(args), executable=BINARY, env=env, capture_output=True, timeout=timeout
    )
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class Shell:
    """One running shell process; its standard error is collected in a file."""

    def __init__(self, args=(), env=None, argv0=None):
        self.dir = scratch_dir("shell-")
        self.err_path = os.path.join(self.dir, "stderr")
        self.out_path = os.path.join(self.dir, "stdout")
        self._err = open(self.err_path, "wb")
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen(
            [argv0 or BINARY] + list(args), executable=BINARY, env=env if env is not None else base_env(),
            stdout=self._out, stderr=self._err, stdin=subprocess.DEVNULL
        )

    @property
    def pid(self):
        return self.proc.pid

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def signin_lines(self):
        return [line for line in self.stderr().splitlines() if line.startswith("[pelmo-signin] ")]

    def wait_line(self, line, timeout=15, count=1):
        """Waits until `line` appears `count` times among the sign-in lines."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.signin_lines().count(line) >= count:
                return True
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        return self.signin_lines().count(line) >= count

    def main_window(self, timeout=15):
        """The X window of the main window (the one with _NET_WM_STATE set by
        the window manager), or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], capture_output=True
            ).stdout.split()
            for wid in found:
                if xprop(wid.decode(), "_NET_WM_NAME") is not None:
                    return wid.decode()
            time.sleep(0.1)
        return None

    def children_named(self, name):
        """Descendants of the shell whose command name starts with `name`.

        WebKit's sandbox puts the web process a few levels down (the shell,
        then bubblewrap twice), so the whole process tree is searched."""
        parent_of, comm_of = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
                with open("/proc/%s/comm" % entry) as f:
                    comm_of[int(entry)] = f.read().strip()
            except OSError:
                continue
            parent_of[int(entry)] = int(stat.rsplit(")", 1)[1].split()[1])

        def descends_from_shell(pid):
            seen = set()
            while pid in parent_of and pid not in seen:
                seen.add(pid)
                pid = parent_of[pid]
                if pid == self.pid:
                    return True
            return False

        return [pid for pid, comm in comm_of.items()
                if comm.startswith(name[:15]) and descends_from_shell(pid)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self._err.close()
        self._out.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def xprop(wid, prop):
    # xprop writes text in its own locale's encoding (octal escapes in one it
    # cannot load), so it gets one of its own rather than the caller's.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    done = subprocess.run(["xprop", "-id", wid, prop], capture_output=True, env=env)
    text = done.stdout.decode()
    if done.returncode != 0 or "not found" in text or "=" not in text and ":" not in text:
        return None
    return text.split("=", 1)[1].strip() if "=" in text else text.split(":", 1)[1].strip()


def process_environ(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        raw = f.read()
    env = {}
    for item in raw.split(b"\0"):
        if b"=" in item:
            key, value = item.split(b"=", 1)
            env[key.decode()] = value.decode(errors="replace")
    return env


def peak_rss(pid):
    """The peak resident size of a running process so far, in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for process %d" % pid)


def wait_stream_end(standin_client, path, timeout=10):
    """The last logged request to path once the stand-in's stream of its
    reply has ended."""
    deadline = time.monotonic() + timeout
    while True:
        entries = standin_client.requests(path)
        if entries and "stream_ended" in entries[-1].get("reply", {}):
            return entries[-1]
        if time.monotonic() >= deadline:
            raise AssertionError("the stream of %s did not end within %d s" % (path, timeout))
        time.sleep(0.05)


# The shared record in the real keyring, from outside as another shell sees it.
def store_record(user_id="u1", refresh_token="old-refresh-token-0001", updated_at=1):
    text = json.dumps({"v": 1, "user_id": user_id, "refresh_token": refresh_token, "updated_at": updated_at})
    subprocess.run(
        ["secret-tool", "store", "--label=pelmo shared sign-in", "service", SERVICE, "username", "shared"],
        input=text.encode(), check=True, timeout=10
    )
    return text


def stored_record():
    done = subprocess.run(
        ["secret-tool", "lookup", "service", SERVICE, "username", "shared"], capture_output=True, timeout=10
    )
    if done.returncode != 0 or not done.stdout:
        return None
    return json.loads(done.stdout.decode())


def clear_record():
    subprocess.run(["secret-tool", "clear", "service", SERVICE, "username", "shared"], timeout=10)


class ShellTestCase(unittest.TestCase):
    """A reset stand-in, a fresh sign-in directory and no record for each test."""

    def setUp(self):
        self.standin = standin.Standin()
        self.standin.reset()
        self.signin_dir = os.path.join(scratch_dir("signin-"), "dir")
        clear_record()
        self.shells = []

    def tearDown(self):
        for shell in self.shells:
            shell.stop()
        clear_record()
        # Under the sanitizer build a fault shows only in the shell's own output.
        for shell in self.shells:
            text = shell.stderr()
            self.assertNotIn("ERROR: AddressSanitizer", text)
            self.assertNotIn("runtime error:", text)

    def env(self, **overrides):
        overrides.setdefault("PELMO_SIGNIN_DIR", self.signin_dir)
        return base_env(**overrides)

    def start(self, args=(), argv0=None, **env):
        # One shell at a time, also when an earlier row failed half-way.
        for earlier in self.shells:
            earlier.stop()
        shell = Shell(args, self.env(**env), argv0)
        self.shells.append(shell)
        return shell

    def report(self, timeout=20):
        report = self.standin.next_report(timeout=timeout)
        self.assertIsNotNone(report, "the page sent no report in time")
        return json.loads(report["body"])


def main():
    take_binary_argument()
    unittest.main(verbosity=2)
