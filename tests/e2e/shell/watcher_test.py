"""The sign-out watcher and the focus check of the real shell: a sign-out
made by another process reaches the running window."""

import ctypes
import json
import os
import select
import struct
import subprocess
import time

import shell_harness as h

IN_CLOSE_NOWRITE = 0x10
_libc = ctypes.CDLL(None, use_errno=True)


class MarkerReads:
    """The moments someone reads the sign-out marker of a directory: the
    shell's check opens it read-only, the test writes it, so a close without
    writing is a check."""

    def __init__(self, directory):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or _libc.inotify_add_watch(self.fd, directory.encode(), IN_CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def wait_read(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            data = os.read(self.fd, 4096)
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                offset += 16 + length
                if mask & IN_CLOSE_NOWRITE and name == b"signed-out-at":
                    return
        raise AssertionError("no check of the marker within %s s" % timeout)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)
        return False

LINE = "[pelmo-signin] signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
OTHER = "https://app.pelmo.ir/app/other?x=1"

# Keeps a cookie of its own, so the test sees whether the shell cleared it.
PAGE = h.report_page(
    extra_js="var had=document.cookie;document.cookie='panel=1; Path=/; Secure; Max-Age=3600';",
    fields=",had:had",
)


# Reports every load and its sign-in state (one command round trip), then
# opens the further windows "private-kid1" to "private-kidN", titled "kid1"
# to "kidN", for the N that /app/kids-wanted holds.
MAIN_WITH_KIDS = """<!doctype html><title>test panel</title><body>panel<script>
(async () => {
  const T = window.__TRELLIS__;
  let state;
  try { state = {ok: await T.core.invoke('pelmo_signin_state', {})}; } catch (e) { state = {err: String(e)}; }
  await fetch('/report', {method: 'POST', body: JSON.stringify({from: 'main', href: location.href, state})});
  const wanted = Number(await (await fetch('/app/kids-wanted', {cache: 'no-store'})).text());
  for (let n = 1; n <= wanted; n++) {
    await T.core.invoke('pelmo_open_window',
                        {url: 'https://app.pelmo.ir/app/kid?n=' + n, label: 'private-kid' + n, title: 'kid' + n});
  }
})();
</script></body>"""

# A further window that reports once loaded. Asked to, it closes itself, or
# reports which windows the shell takes for focused once it is itself.
KID = """<!doctype html><title>kid</title><body>kid<script>
(async () => {
  const T = window.__TRELLIS__;
  const n = new URLSearchParams(location.search).get('n');
  const served = async (path) => {
    try { return (await fetch(path, {cache: 'no-store'})).ok; } catch (e) { return false; }
  };
  const focused = (label) => T.core.invoke('plugin:window|is_focused', {label});
  await fetch('/report', {method: 'POST', body: JSON.stringify({from: 'kid', n})});
  let probed = false;
  for (;;) {
    if (await served('/app/kid-close-' + n)) break;
    if (!probed && await served('/app/kid-probe-' + n)) {
      probed = true;
      for (let i = 0; i < 100 && !(await focused('private-kid' + n)); i++) await new Promise((r) => setTimeout(r, 50));
      const r = {from: 'probe', n, kid: await focused('private-kid' + n), main: await focused('main')};
      await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  await T.core.invoke('pelmo_window_ctl', {op: 'close'});
})();
</script></body>"""


def x_window_named(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % name],
                           capture_output=True, timeout=5).stdout.split()
    return found[0].decode() if found else None


def shell_windows(shell):
    """The shell's visible X windows that the window manager manages."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(shell.pid)],
                           capture_output=True, timeout=5).stdout.split()
    return [wid.decode() for wid in found if h.xprop(wid.decode(), "_NET_WM_NAME") is not None]


class Watcher(h.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.standin.page("/app/crypto-wallet", PAGE)
        self.standin.page("/app/other", PAGE)
        self.standin.page("/app/elsewhere", PAGE)

    def marker(self):
        with open(os.path.join(self.signin_dir, "signed-out-at")) as f:
            return int(f.read().strip())

    def write_marker(self, value):
        with open(os.path.join(self.signin_dir, "signed-out-at"), "w") as f:
            f.write(str(value))

    def sign_out_elsewhere(self):
        code, out, _ = h.run_one_shot(["--pelmo-signout"], self.env())
        self.assertEqual((code, out), (0, "shared sign-in: signed out (no record)\n"))

    def test_signout_in_another_process(self):
        for args, start in (([], h.BUILTIN), ([OTHER], OTHER)):
            with self.subTest(args=args):
                shell = self.start(args)
                self.assertEqual(self.report()["had"], "")
                self.assertTrue(shell.wait_line("[pelmo-signin] start: own sign-in (no-record)"))
                self.sign_out_elsewhere()
                # One watcher period is 1.5 s; the wait is bounded well above it.
                self.assertTrue(shell.wait_line(LINE, timeout=5), shell.stderr())
                seen = self.report(timeout=5)
                # Back on the start address (the command-line one when given),
                # with the cookie the page had set gone.
                self.assertEqual((seen["href"], seen["had"]), (start, ""))
                self.assertEqual(shell.signin_lines().count(LINE), 1)
                shell.stop()

    def test_smaller_or_equal_marker_does_nothing(self):
        shell = self.start()
        self.report()
        self.sign_out_elsewhere()
        self.assertTrue(shell.wait_line(LINE, timeout=5))
        self.report(timeout=5)
        seen = self.marker()
        for value in (seen, seen - 1000, 0):
            self.write_marker(value)
            time.sleep(1.6)  # one watcher period
        wid = shell.main_window()
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10)
        time.sleep(0.5)
        self.assertEqual(shell.signin_lines().count(LINE), 1)
        self.assertIsNone(self.standin.next_report(timeout=0.5))
        # A larger value is still noticed afterwards.
        self.write_marker(seen + 1)
        self.assertTrue(shell.wait_line(LINE, timeout=5, count=2))

    def test_focus_gain_checks_at_once(self):
        # Both triggers run the same check, so the focus check shows in its
        # timing alone: the test waits for a watcher check (seen as the
        # marker file being read), signs out right after it and gives focus
        # back to the window. The focus check must act well before the
        # watcher's next check, 1.5 s after the one seen.
        shell = self.start()
        self.report()
        wid = shell.main_window()
        self.write_marker(0)
        helper = subprocess.Popen(["xmessage", "-center", "another window"])
        try:
            deadline = time.monotonic() + 5
            while self.active_window() == wid and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertNotEqual(self.active_window(), wid)
            with MarkerReads(self.signin_dir) as reads:
                reads.wait_read(timeout=5)  # a watcher check has just run
                seen_at = time.monotonic()
                self.write_marker(int(time.time() * 1000))
                subprocess.run(["xdotool", "windowactivate", wid], timeout=5)
                self.assertTrue(shell.wait_line(LINE, timeout=max(0.0, seen_at + 1.2 - time.monotonic())),
                                "no reaction before the watcher's next check")
            self.assertEqual(self.report(timeout=5)["href"], h.BUILTIN)
        finally:
            helper.kill()
            helper.wait()

    def active_window(self):
        done = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, timeout=5)
        return done.stdout.decode().strip()

    def test_focus_check_and_watcher_at_once_while_a_further_window_closes(self):
        # Each round closes a further window while a sign-out is noticed
        # twice over: once by the focus the main window gets back, which the
        # user moves on at once to the next further window, and once by the
        # watcher, while the first clearing and navigation may still be under
        # way. The focus check must leave the shell's own view of the focus
        # as the window manager has it.
        rounds = 3
        self.standin.page("/app/crypto-wallet", MAIN_WITH_KIDS)
        self.standin.page("/app/kid", KID)
        self.standin.page("/app/kids-wanted", str(rounds + 1))
        shell = self.start()
        self.last_main = None
        kids = set()
        while len(kids) < rounds + 1:
            kids.add(self.report_from("kid")["n"])
        self.assertEqual(kids, {str(n) for n in range(1, rounds + 2)})
        self.standin.page("/app/kids-wanted", "0")
        wid = shell.main_window()
        self.assertIsNotNone(wid)
        stamp = int(time.time() * 1000)
        for n in range(1, rounds + 1):
            with self.subTest(round=n):
                following = x_window_named("kid%d" % (n + 1))
                self.assertIsNotNone(following)
                acted = shell.signin_lines().count(LINE)
                stamp += 10
                self.write_marker(stamp)
                self.standin.page("/app/kid-close-%d" % n, "close")
                subprocess.run(["xdotool", "windowactivate", wid], timeout=5)
                subprocess.run(["xdotool", "windowactivate", following], timeout=5)
                self.assertTrue(shell.wait_line(LINE, timeout=5, count=acted + 1), shell.stderr())
                stamp += 10
                self.write_marker(stamp)
                self.assertTrue(shell.wait_line(LINE, timeout=5, count=acted + 2), shell.stderr())
                self.standin.page("/app/kid-probe-%d" % (n + 1), "probe")
                probe = self.report_from("probe")
                self.assertEqual((probe["kid"], probe["main"]), (True, False), probe)
                self.assertIsNone(shell.proc.poll(), shell.stderr())
        # The closed windows are gone, and the main window is back on its
        # start address with its commands answered.
        self.standin.page("/app/kid-close-%d" % (rounds + 1), "close")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and len(shell_windows(shell)) > 1:
            time.sleep(0.1)
        self.assertEqual(shell_windows(shell), [wid])
        while True:
            seen = self.standin.next_report(timeout=2)
            if seen is None:
                break
            self.note_main(json.loads(seen["body"]))
        self.assertEqual(self.last_main, {"from": "main", "href": h.BUILTIN, "state": {"ok": {"signed_in": False}}})
        self.assertIsNone(shell.proc.poll(), shell.stderr())

    def note_main(self, seen):
        if seen.get("from") == "main":
            self.last_main = seen

    def report_from(self, sender, timeout=20):
        """The next report from `sender`; the main window's on the way are noted."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            seen = self.report(timeout=max(0.1, deadline - time.monotonic()))
            if seen.get("from") == sender:
                return seen
            self.note_main(seen)
        self.fail("no report from %s" % sender)

    def test_switch_off_has_no_watcher(self):
        shell = self.start(PELMO_SHARED_SIGNIN="0")
        self.report()
        os.makedirs(self.signin_dir, mode=0o700, exist_ok=True)
        self.write_marker(int(time.time() * 1000))
        wid = shell.main_window()
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=10)
        time.sleep(2)
        self.assertNotIn(LINE, shell.signin_lines())
        self.assertIsNone(self.standin.next_report(timeout=0.5))


if __name__ == "__main__":
    h.main()
