"""Start-up of the real shell: the one-shot scan, the start address, the web
engine's environment, the title, the boot language and the main window."""

import os
import subprocess
import time

import shell_harness as h

OTHER = "https://app.pelmo.ir/app/other?x=1"


class OneShotScan(h.ShellTestCase):
    def test_flags_anywhere_state_wins(self):
        state = "shared sign-in: signed out\n"
        signed_out = "shared sign-in: signed out (no record)\n"
        rows = [
            # (argv0, arguments, standard output)
            (None, ["--pelmo-signin-state"], state),
            (None, ["--pelmo-signout", "--pelmo-signin-state"], state),
            (None, ["--pelmo-signin-state", "--pelmo-signout"], state),
            ("--pelmo-signout", [], signed_out),
            ("--pelmo-signin-state", ["--pelmo-signout"], state),
            (None, [OTHER, "--pelmo-signout"], signed_out),
        ]
        for argv0, args, expected in rows:
            with self.subTest(argv0=argv0, args=args):
                code, out, err = h.run_one_shot(args, self.env(), argv0)
                self.assertEqual((code, out), (0, expected))
                self.assertNotIn("[pelmo-signin]", err)
        # Neither mode ever opened a window, so no page was ever asked for.
        self.assertEqual(self.standin.requests("/app/crypto-wallet"), [])

    def test_flag_like_arguments_start_the_shell(self):
        self.standin.page("/app/crypto-wallet", h.report_page())
        for args in (["--pelmo-signout=1"], ["--pelmo-signin-state ", "x"]):
            with self.subTest(args=args):
                shell = self.start(args, PELMO_SHARED_SIGNIN="0")
                self.assertEqual(self.report()["href"], h.BUILTIN)
                self.assertEqual(shell.signin_lines(), ["[pelmo-signin] start: off"])
                shell.stop()


class StartAddress(h.ShellTestCase):
    def test_first_argument_table(self):
        self.standin.page("/app/crypto-wallet", h.report_page())
        self.standin.page("/app/other", h.report_page())
        rows = [
            # (arguments, address the window shows, window.__PL_PANEL_URL)
            ([], h.BUILTIN, h.BUILTIN),
            ([OTHER], OTHER, OTHER),
            (["http://app.pelmo.ir/app/other?x=1"], h.BUILTIN, h.BUILTIN),
            (["https://app.pelmo.ir:8443/app/other?x=1"], "https://app.pelmo.ir:8443/app/other?x=1",
             "https://app.pelmo.ir:8443/app/other?x=1"),
            # Kept byte for byte: the page learns the capitals.
            (["https://APP.Pelmo.IR/app/other?x=1"], OTHER, "https://APP.Pelmo.IR/app/other?x=1"),
            (["https://deep.sub.pelmo.ir/app/other?x=1"], h.BUILTIN, h.BUILTIN),
            (["/app/other?x=1"], h.BUILTIN, h.BUILTIN),
            (["x", OTHER], h.BUILTIN, h.BUILTIN),
        ]
        for args, href, panel in rows:
            with self.subTest(args=args):
                shell = self.start(args, PELMO_SHARED_SIGNIN="0")
                seen = self.report()
                self.assertEqual((seen["href"], seen["panel"]), (href, panel))
                shell.stop()

    def test_capital_scheme_opens_the_blank_page(self):
        # Accepted as start address, but it does not begin with "http": the
        # window shows the embedded blank page and asks the network for nothing.
        self.standin.page("/app/other", h.report_page())
        shell = self.start(["HTTPS://app.pelmo.ir/app/other?x=1"], PELMO_SHARED_SIGNIN="0")
        self.assertIsNotNone(shell.main_window())
        self.assertTrue(shell.wait_line("[pelmo-signin] start: off"))
        self.assertIsNone(self.standin.next_report(timeout=3))
        self.assertEqual(self.standin.requests("/app/other"), [])


class WebEngineEnvironment(h.ShellTestCase):
    # The shell sets its defaults with setenv, which /proc/<pid>/environ of the
    # shell itself does not show (it keeps the initial block); the web process
    # that WebKit starts inherits the real environment, so it is read there.
    def test_defaults_set_or_kept(self):
        self.standin.page("/app/crypto-wallet", h.report_page())
        dmabuf, compositing = "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"
        rows = [
            ({}, {dmabuf: "1", compositing: "1"}),
            ({compositing: "0"}, {dmabuf: "1", compositing: "0"}),
            ({dmabuf: ""}, {dmabuf: "", compositing: "1"}),
        ]
        for given, expected in rows:
            with self.subTest(given=given):
                shell = self.start(PELMO_SHARED_SIGNIN="0", **given)
                self.report()
                children = shell.children_named("WebKitWebProcess")
                self.assertTrue(children, "no web process found")
                env = h.process_environ(children[0])
                self.assertEqual({k: env.get(k) for k in expected}, expected)
                shell.stop()


class TitleAndBootLanguage(h.ShellTestCase):
    def test_locale_table(self):
        self.standin.page("/app/crypto-wallet", h.report_page())
        rows = [
            # (environment, title, boot language)
            ({"LANG": "fa_IR.UTF-8"}, h.PERSIAN_TITLE, "fa"),
            ({"LANG": "en_US.UTF-8"}, h.ENGLISH_TITLE, "en"),
            # LANGUAGE picks the title's language but is no part of the page's.
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "fa"}, h.PERSIAN_TITLE, "en"),
            ({"LC_ALL": "C.UTF-8", "LANG": "de_DE.UTF-8"}, h.ENGLISH_TITLE, "de"),
            ({"LANGUAGE": "fa"}, h.ENGLISH_TITLE, ""),
            ({"LANG": "sr@latin"}, h.ENGLISH_TITLE, "sr"),
        ]
        for env, title, lang in rows:
            with self.subTest(env=env):
                shell = self.start(PELMO_SHARED_SIGNIN="0", **env)
                self.assertEqual(self.report()["lang"], lang)
                wid = shell.main_window()
                self.assertIsNotNone(wid)
                self.assertEqual(h.xprop(wid, "_NET_WM_NAME"), '"%s"' % title)
                shell.stop()


class MainWindow(h.ShellTestCase):
    def test_maps_maximized_with_the_locale_title(self):
        self.standin.page("/app/crypto-wallet", h.report_page())
        shell = self.start(PELMO_SHARED_SIGNIN="0", LANG="fa_IR.UTF-8")
        self.report()
        wid = shell.main_window()
        self.assertIsNotNone(wid)
        state = h.xprop(wid, "_NET_WM_STATE") or ""
        self.assertIn("_NET_WM_STATE_MAXIMIZED_VERT", state)
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", state)
        self.assertEqual(h.xprop(wid, "_NET_WM_NAME"), '"%s"' % h.PERSIAN_TITLE)
        shot = os.path.join(h.scratch_dir("shot-"), "main.png")
        subprocess.run(["import", "-window", "root", shot], check=True, timeout=20)
        # The page paints its body text; a maximized window covers the screen,
        # so the screenshot is neither blank nor the bare root window.
        colours = subprocess.run(
            ["identify", "-format", "%k %w %h", shot], capture_output=True, check=True, timeout=20
        ).stdout.decode().split()
        self.assertEqual(colours[1:], ["1280", "800"])
        self.assertGreater(int(colours[0]), 2)
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, timeout=10
        ).stdout.decode()
        fields = dict(line.split("=", 1) for line in geometry.split())
        self.assertGreaterEqual(int(fields["WIDTH"]), 1270)
        self.assertGreaterEqual(int(fields["HEIGHT"]), 700)

    def test_closing_the_main_window_ends_the_process(self):
        # With the watcher running (switch on): the loop ends with the last
        # window and the watcher must not keep the process or crash it.
        self.standin.page("/app/crypto-wallet", h.report_page())
        shell = self.start()
        self.report()
        wid = shell.main_window()
        time.sleep(1.6)  # one watcher period has passed
        # A close request as the user makes it (openbox closes on Alt+F4).
        subprocess.run(["xdotool", "windowactivate", "--sync", wid, "key", "alt+F4"], timeout=10)
        self.assertEqual(shell.proc.wait(timeout=10), 0)


if __name__ == "__main__":
    h.main()
