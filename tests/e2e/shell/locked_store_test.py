"""The real shell with its secret store locked (the desktop locks the login
collection on screen lock): every sign-in path says "no-vault" or "signed
out", none takes the locked store for an empty one, and none asks for the
password. Each test has a keyring of its own (private_keyring), so the
platform's shared one is never locked."""

import os

import private_keyring
import shell_harness as h

PAGE = """<!doctype html><title>locked</title><script>
const T = window.__TRELLIS__;
async function call(cmd, args) {
  try { return {ok: await T.core.invoke(cmd, args || {})}; }
  catch (e) { return {err: typeof e === 'string' ? e : String(e)}; }
}
(async () => {
  const r = {href: location.href};
  r.state = await call('pelmo_signin_state');
  r.forget = await call('pelmo_signin_forget');
  r.here = await call('pelmo_signin_forget_here');
  r.mint = await call('pelmo_signin_mint', {access: 'page-access-token'});
  r.after = location.href;
  await fetch('/report', {method: 'POST', body: JSON.stringify(r)});
})();
</script>"""

MARKER = "1234"


class LockedStore(h.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.keyring = None
        self.addCleanup(self.drop_keyring)

    def drop_keyring(self):
        if self.keyring is not None:
            self.keyring.close()
            self.keyring = None

    def lock_store(self, with_record=True):
        """A fresh keyring, the record in it when asked, then locked; and a
        sign-in directory with a marker."""
        self.drop_keyring()
        self.keyring = private_keyring.PrivateKeyring()
        if with_record:
            text = '{"v":1,"user_id":"u1","refresh_token":"old-refresh-token-0001","updated_at":1}'
            code, _ = self.keyring.secret_tool("store", "--label=pelmo shared sign-in", "service", h.SERVICE,
                                               "username", "shared", input=text)
            self.assertEqual(code, 0)
        self.keyring.lock()
        os.makedirs(self.signin_dir, mode=0o700, exist_ok=True)
        with open(os.path.join(self.signin_dir, "signed-out-at"), "w") as f:
            f.write(MARKER)
        self.items = self.keyring.item_paths(service=h.SERVICE, username="shared")
        self.assertEqual(len(self.items[1]), 1 if with_record else 0)

    def env(self, **overrides):
        if self.keyring is not None:
            overrides.update(self.keyring.env())
        return super().env(**overrides)

    def assert_store_untouched(self):
        self.assertTrue(self.keyring.locked())
        self.assertEqual(self.keyring.item_paths(service=h.SERVICE, username="shared"), self.items)
        self.assertEqual(self.keyring.prompt_calls(), [])
        with open(os.path.join(self.signin_dir, "signed-out-at")) as f:
            self.assertEqual(f.read(), MARKER)
        self.assertFalse(os.path.exists(os.path.join(self.signin_dir, "device.lock")))
        self.assertEqual(self.standin.requests("/api/auth/logout"), [])
        self.assertEqual(self.standin.requests("/api/auth/refresh"), [])

    def test_one_shot_modes(self):
        for with_record in (True, False):
            with self.subTest(with_record=with_record):
                self.lock_store(with_record)
                self.assertEqual(h.run_one_shot(["--pelmo-signout"], self.env()),
                                 (2, "", "shared sign-in: sign-out failed (no-vault)\n"))
                self.assertEqual(h.run_one_shot(["--pelmo-signin-state"], self.env()),
                                 (0, "shared sign-in: signed out\n", ""))
                self.assert_store_untouched()

    def test_start_time_session(self):
        self.lock_store()
        self.standin.page("/app/crypto-wallet", h.report_page())
        shell = self.start()
        self.assertEqual(self.report()["href"], h.BUILTIN)
        line = "[pelmo-signin] start: own sign-in (no-vault)"
        self.assertTrue(shell.wait_line(line, timeout=10), shell.stderr())
        self.assertEqual(shell.signin_lines(), [line])
        self.assert_store_untouched()

    def test_page_commands(self):
        self.lock_store()
        self.standin.page("/app/crypto-wallet", PAGE)
        shell = self.start()
        seen = self.report(timeout=40)
        self.assertEqual(seen, {
            "href": h.BUILTIN,
            "state": {"ok": {"signed_in": False}},
            "forget": {"err": "no-vault"},
            "here": {"err": "no-vault"},
            # The ticket and the session came back; the record could not be
            # written.
            "mint": {"err": "no-vault"},
            "after": h.BUILTIN,
        })
        for line in ("[pelmo-signin] forget: no-vault", "[pelmo-signin] mint: no-vault"):
            self.assertIn(line, shell.signin_lines())
        self.assertEqual(len(self.standin.requests("/api/sso/client-session")), 1)
        self.assert_store_untouched()


if __name__ == "__main__":
    h.main()
