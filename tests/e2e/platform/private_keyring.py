"""A Secret Service of one test's own, for states that the platform's shared
one must never be left in, such as a locked collection.

    import private_keyring
    with private_keyring.PrivateKeyring() as keyring:
        keyring.secret_tool("store", "--label=x", "service", "s", input="text")
        keyring.lock()
        env = dict(os.environ, **keyring.env())   # for the program under test
        ...run the program...
        keyring.prompt_calls()                    # Unlock and Prompt calls seen

A fresh gnome-keyring-daemon, unlocked with a throwaway password, on a
session bus of its own. The bus has no service files, so nothing else can
start on it: no second keyring and no password prompter. A monitor records
every message on the bus.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

_START_TIMEOUT_S = 15
_CALL_TIMEOUT_S = 10

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# What a client does to have a locked item or collection unlocked: the
# Service's Unlock, then the Prompt of the prompt object it was given.
_PROMPT_CALL = re.compile(
    r"^method call .*interface=org\.freedesktop\.Secret\.(Service; member=Unlock|Prompt; member=Prompt)$"
)


class KeyringError(RuntimeError):
    pass


def _scratch_base():
    base = os.environ.get("PELMO_E2E_TMP") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return base


class PrivateKeyring:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="keyring-", dir=_scratch_base())
        self.address = None
        self._procs = []
        self._log = open(os.path.join(self.dir, "daemons.log"), "wb")
        self._monitor_path = os.path.join(self.dir, "monitor")
        self._marks = 0
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    # --- start and stop ---

    def _wait(self, what, condition, proc):
        deadline = time.monotonic() + _START_TIMEOUT_S
        while not condition():
            if proc.poll() is not None:
                raise KeyringError("%s exited before it was ready; see %s" % (what, self._log.name))
            if time.monotonic() > deadline:
                raise KeyringError("%s was not ready within %d s" % (what, _START_TIMEOUT_S))
            time.sleep(0.05)

    def _start(self):
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(dir=self.dir))
        address_path = os.path.join(self.dir, "address")
        with open(address_path, "wb") as address_out:
            bus = subprocess.Popen(
                ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                stdout=address_out, stderr=self._log, stdin=subprocess.DEVNULL,
            )
        self._procs.append(bus)

        def address_written():
            with open(address_path) as f:
                text = f.read()
            return text.endswith("\n")

        self._wait("dbus-daemon", address_written, bus)
        with open(address_path) as f:
            self.address = f.read().strip()

        # Before anything else talks on the bus, so that no call is missed.
        with open(self._monitor_path, "wb") as monitor_out:
            monitor = subprocess.Popen(
                ["dbus-monitor", "--address", self.address], stdout=monitor_out, stderr=self._log,
                stdin=subprocess.DEVNULL,
            )
        self._procs.append(monitor)
        self._wait("dbus-monitor", lambda: os.path.getsize(self._monitor_path) > 0, monitor)

        home = os.path.join(self.dir, "home")
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(home, mode=0o700)
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        env.pop("DISPLAY", None)
        env.pop("GNOME_KEYRING_CONTROL", None)
        keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=self._log, stderr=self._log, env=env,
        )
        self._procs.append(keyring)
        keyring.stdin.write(os.urandom(12).hex().encode())
        keyring.stdin.close()
        self._wait("gnome-keyring-daemon", lambda: self._default_path() is not None, keyring)

    def close(self):
        for proc in reversed(self._procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=5)
        self._procs = []
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # --- use ---

    def env(self):
        """The environment changes that make a program use this keyring."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def _send(self, *args):
        done = subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--print-reply=literal", "--dest=org.freedesktop.secrets"]
            + list(args),
            capture_output=True, timeout=_CALL_TIMEOUT_S,
        )
        return done.returncode, done.stdout.decode()

    def _default_path(self):
        code, out = self._send("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias",
                               "string:default")
        path = out.strip()
        return path if code == 0 and path.startswith("/org/freedesktop/secrets/collection/") else None

    def default_collection(self):
        path = self._default_path()
        if path is None:
            raise KeyringError("the keyring has no default collection")
        return path

    def lock(self):
        """Locks the default collection, as the desktop does on screen lock."""
        code, out = self._send("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                               "array:objpath:" + self.default_collection())
        if code != 0:
            raise KeyringError("Lock failed: " + out)
        if not self.locked():
            raise KeyringError("the default collection is still unlocked after Lock")

    def delete_default_collection(self):
        """Deletes the default collection with its items; the alias is then
        unset, as on a desktop whose keyring has not been made yet."""
        code, out = self._send(self.default_collection(), "org.freedesktop.Secret.Collection.Delete")
        if code != 0 or self._default_path() is not None:
            raise KeyringError("cannot delete the default collection: " + out)

    def locked(self):
        code, out = self._send(self.default_collection(), "org.freedesktop.DBus.Properties.Get",
                               "string:org.freedesktop.Secret.Collection", "string:Locked")
        if code != 0:
            raise KeyringError("cannot read Locked: " + out)
        return out.split()[-1] == "true"

    def item_paths(self, **attributes):
        """(unlocked, locked): the paths of the items that match, read
        without unlocking anything."""
        # dbus-send has no dictionary of strings to strings but this one.
        entries = ",".join("%s,%s" % (name, value) for name, value in attributes.items())
        code, out = self._send("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                               "dict:string:string:" + entries)
        if code != 0:
            raise KeyringError("SearchItems failed: " + out)
        # Two arrays of object paths, in that order.
        lists = re.findall(r"array \[([^\]]*)\]", out)
        if len(lists) != 2:
            raise KeyringError("unexpected SearchItems reply: " + out)
        return tuple(lists[i].split() for i in range(2))

    def secret_tool(self, *args, input=None):
        """secret-tool against this keyring: (exit code, standard output)."""
        env = dict(os.environ, **self.env())
        done = subprocess.run(["secret-tool"] + list(args), input=(input or "").encode(), env=env,
                              capture_output=True, timeout=_CALL_TIMEOUT_S)
        return done.returncode, done.stdout.decode()

    def prompt_calls(self):
        """The Unlock and Prompt calls that any client has made so far."""
        # A call of our own after theirs: once the monitor shows it, it has
        # shown everything the bus carried before.
        self._marks += 1
        mark = "pelmo-keyring-mark-%d" % self._marks
        subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + mark],
            capture_output=True, timeout=_CALL_TIMEOUT_S,
        )
        deadline = time.monotonic() + _CALL_TIMEOUT_S
        while True:
            with open(self._monitor_path, errors="replace") as f:
                text = f.read()
            if mark in text:
                break
            if time.monotonic() > deadline:
                raise KeyringError("the monitor did not show its mark within %d s" % _CALL_TIMEOUT_S)
            time.sleep(0.05)
        return [line for line in text.splitlines() if _PROMPT_CALL.match(line)]
