"""The sign-out watcher and the focus check of the real shell: a sign-out
made by another process reaches the running window."""

import ctypes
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
