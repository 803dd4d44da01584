"""The start-time shared session of the real shell against the stand-in's
sign-in API and the platform's real keyring."""

import os

import shell_harness as h

OLD_TOKEN = "old-refresh-token-0001"
OTHER = "https://app.pelmo.ir/app/other?x=1"


def start_line(reason=None):
    if reason is None:
        return "[pelmo-signin] start: shared session \u2192 ticket hand-off"
    return "[pelmo-signin] start: own sign-in (%s)" % reason


class StartSession(h.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.standin.page("/app/crypto-wallet", h.report_page())
        self.standin.page("/app/other", h.report_page())

    def start_and_settle(self, line, args=(), **env):
        """Starts a shell, waits for its page and checks its one start line."""
        shell = self.start(args, **env)
        seen = self.report()
        self.assertTrue(shell.wait_line(line, timeout=10), shell.stderr())
        self.assertEqual(shell.signin_lines(), [line])
        return shell, seen

    def assert_no_secret_in_output(self, shell):
        secrets = [OLD_TOKEN]
        for entry in self.standin.requests("/api/sso/session"):
            secrets.append(entry["query"])
        record = h.stored_record()
        if record:
            secrets.append(record["refresh_token"])
        for path in ("/api/auth/refresh", "/api/sso/ticket"):
            for entry in self.standin.requests(path):
                auth = h.standin.header(entry, "Authorization")
                if auth:
                    secrets.append(auth.split(" ", 1)[-1])
        output = shell.stderr() + shell.stdout()
        for secret in secrets:
            self.assertNotIn(secret, output)
        self.assertNotIn("e2e-ticket-", output)
        self.assertNotIn("e2e-access-", output)
        self.assertNotIn("e2e-refresh-", output)

    def test_off(self):
        for value in ("0", " 0", "0\n"):
            with self.subTest(value=value):
                h.store_record(refresh_token=OLD_TOKEN)
                shell, seen = self.start_and_settle("[pelmo-signin] start: off", PELMO_SHARED_SIGNIN=value)
                self.assertEqual(seen["href"], h.BUILTIN)
                self.assertFalse(os.path.exists(self.signin_dir))
                self.assertEqual(self.standin.requests("/api/auth/refresh"), [])
                self.assertEqual(h.stored_record()["refresh_token"], OLD_TOKEN)
                shell.stop()
                self.standin.clear_log()

    def test_success_hands_off_to_the_start_address(self):
        rows = [([], "/app/crypto-wallet?standalone=1&sv=1.0.0.15", h.BUILTIN), ([OTHER], "/app/other?x=1", OTHER)]
        for args, next_path, href in rows:
            with self.subTest(args=args):
                h.store_record(refresh_token=OLD_TOKEN)
                shell, seen = self.start_and_settle(start_line(), args, PELMO_SHARED_SIGNIN="1")
                # The hand-off page set its session and sent the window on.
                self.assertEqual((seen["href"], seen["panel"]), (href, href))
                handoffs = self.standin.requests("/api/sso/session")
                self.assertEqual(len(handoffs), 1)
                self.assertIn("next=" + next_path.replace("/", "%2F").replace("?", "%3F")
                              .replace("=", "%3D").replace("&", "%26"), handoffs[0]["query"])
                ticket = handoffs[0]["query"].split("ticket=", 1)[1].split("&", 1)[0]
                # The window's first load is the hand-off: the page at the start
                # address is asked for once, after it, never before.
                loads = [e["path"] for e in self.standin.requests() if e["method"] == "GET"]
                self.assertEqual(loads[0], "/api/sso/session", loads)
                self.assertEqual(loads.count(next_path.split("?", 1)[0]), 1, loads)
                landed = self.standin.requests(next_path.split("?", 1)[0])
                self.assertIn("pelmo_session=s-" + ticket, h.standin.header(landed[-1], "Cookie") or "")
                # The refresh used the stored token; the ticket the new access token.
                refresh = self.standin.requests("/api/auth/refresh")
                self.assertIn(OLD_TOKEN, refresh[0]["body"])
                minted = self.standin.requests("/api/sso/ticket")
                self.assertTrue(h.standin.header(minted[0], "Authorization").startswith("Bearer e2e-access-"))
                record = h.stored_record()
                self.assertEqual(record["user_id"], "u1")
                self.assertTrue(record["refresh_token"].startswith("e2e-refresh-"))
                self.assert_no_secret_in_output(shell)
                shell.stop()
                self.standin.clear_log()

    def test_own_signin_rows(self):
        rotated = "rotated"
        rows = [
            # (name, store a record?, scripts, reason, record afterwards, ticket asked?)
            ("no-record", False, [], "no-record", None, False),
            ("refused at refresh", True, [("/api/auth/refresh", {"status": 401})], "refused", None, False),
            ("refused at refresh 403", True, [("/api/auth/refresh", {"status": 403})], "refused", None, False),
            ("offline at refresh", True, [("/api/auth/refresh", {"status": 500})], "offline", OLD_TOKEN, False),
            ("bad reply at refresh", True, [("/api/auth/refresh", {"json": {"token": "x"}})], "offline",
             OLD_TOKEN, False),
            ("refused at ticket", True, [("/api/sso/ticket", {"status": 403})], "refused", None, True),
            ("offline at ticket", True, [("/api/sso/ticket", {"status": 500})], "offline", rotated, True),
            ("token breaks the record rules", True,
             [("/api/auth/refresh", {"json": {"token": "a", "refreshToken": "short"}})], "no-vault", OLD_TOKEN,
             False),
        ]
        for name, with_record, scripts, reason, after, ticket_asked in rows:
            with self.subTest(name):
                if with_record:
                    h.store_record(refresh_token=OLD_TOKEN)
                for path, reply in scripts:
                    self.standin.script(path, reply)
                shell, seen = self.start_and_settle(start_line(reason))
                self.assertEqual(seen["href"], h.BUILTIN)
                self.assertEqual(self.standin.requests("/api/sso/session"), [])
                self.assertEqual(bool(self.standin.requests("/api/sso/ticket")), ticket_asked)
                record = h.stored_record()
                if after is None:
                    self.assertIsNone(record)
                elif after == rotated:
                    self.assertTrue(record["refresh_token"].startswith("e2e-refresh-"), record)
                else:
                    self.assertEqual(record["refresh_token"], after)
                self.assert_no_secret_in_output(shell)
                # The lock was given back on this path too.
                self.assertFalse(os.path.exists(os.path.join(self.signin_dir, "device.lock")))
                shell.stop()
                h.clear_record()
                self.standin.reset()
                self.standin.page("/app/crypto-wallet", h.report_page())

    def test_endless_reply_is_offline_without_the_memory(self):
        # The body runs on far past any valid reply; throttled, so that a shell
        # without a bound holds some hundred MiB by its body time-out rather
        # than gigabytes.
        endless = {"body": '{"token":"', "content_type": "application/json",
                   "stream_bytes": 3 << 30, "stream_rate": 32 << 20}
        # A normal start that falls back for the same reason.
        h.store_record(refresh_token=OLD_TOKEN)
        self.standin.script("/api/auth/refresh", {"status": 500}, times=1)
        shell, _ = self.start_and_settle(start_line("offline"))
        normal = h.peak_rss(shell.pid)
        shell.stop()
        for path, rotated in (("/api/auth/refresh", False), ("/api/sso/ticket", True)):
            for chunked in (False, True):
                with self.subTest(path=path, chunked=chunked):
                    h.store_record(refresh_token=OLD_TOKEN)
                    self.standin.clear_log()
                    self.standin.script(path, dict(endless, chunked=chunked), times=1)
                    shell, seen = self.start_and_settle(start_line("offline"))
                    self.assertEqual(seen["href"], h.BUILTIN)
                    self.assertLess(h.peak_rss(shell.pid) - normal, 8 << 20)
                    entry = h.wait_stream_end(self.standin, path)
                    self.assertFalse(entry["reply"]["stream_finished"])
                    # Ended at the limit, long before the 8 s for a body.
                    self.assertLess(entry["reply"]["stream_ended"] - entry["time"], 3)
                    self.assertEqual(self.standin.requests("/api/sso/session"), [])
                    record = h.stored_record()
                    if rotated:
                        # The refresh before it went through and was stored.
                        self.assertTrue(record["refresh_token"].startswith("e2e-refresh-"), record)
                    else:
                        self.assertEqual(record["refresh_token"], OLD_TOKEN)
                    shell.stop()

    def test_busy_while_another_process_holds_the_lock(self):
        h.store_record(refresh_token=OLD_TOKEN)
        os.makedirs(self.signin_dir, mode=0o700)
        with open(os.path.join(self.signin_dir, "signed-out-at"), "w") as f:
            f.write("1234")
        holder = h.subprocess.Popen(["sleep", "30"])
        try:
            with open(os.path.join(self.signin_dir, "device.lock"), "w") as f:
                f.write("%d\n" % holder.pid)
            shell, seen = self.start_and_settle(start_line("busy"))
            self.assertEqual(seen["href"], h.BUILTIN)
            self.assertEqual(self.standin.requests("/api/auth/refresh"), [])
            self.assertEqual(h.stored_record()["refresh_token"], OLD_TOKEN)
            # The holder's lock file is not touched.
            self.assertTrue(os.path.exists(os.path.join(self.signin_dir, "device.lock")))
        finally:
            holder.kill()
            holder.wait()

    def test_no_vault(self):
        # A bus that nothing listens on: the secret store cannot be reached.
        shell, seen = self.start_and_settle(start_line("no-vault"),
                                            DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        self.assertEqual(seen["href"], h.BUILTIN)
        self.assertEqual(self.standin.requests("/api/auth/refresh"), [])


if __name__ == "__main__":
    h.main()
