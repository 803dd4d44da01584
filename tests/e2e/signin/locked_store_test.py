"""The shared record in a locked secret store, or one without a default
collection: load, save and delete fail with a text, never read as "no
record", never ask for a password or a new keyring and leave the store as it
was. Each case has a keyring of its own (private_keyring), so the platform's
shared one is never changed."""

import os
import subprocess
import sys
import unittest

import private_keyring

DRIVER = None
SERVICE = "ir.pelmo.desktop.signin"
VALID = '{"v":1,"user_id":"u1","refresh_token":"stored-refresh-token-1","updated_at":5}'
LOCKED = "error the secret store is locked\n"
NO_COLLECTION = "error the secret store has no default collection\n"


class LockedStore(unittest.TestCase):
    def setUp(self):
        self.keyring = private_keyring.PrivateKeyring()
        self.addCleanup(lambda: self.keyring.close())

    def vault(self, *op):
        env = dict(os.environ, **self.keyring.env())
        done = subprocess.run([DRIVER, "vault"] + list(op), env=env, capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        return done.stdout.decode()

    def items(self):
        return self.keyring.item_paths(service=SERVICE, username="shared")

    def test_all_three_fail_and_change_nothing(self):
        rows = [
            # (name, a record stored first?, what makes the store unreachable, the error)
            ("the record's item is locked", True, "lock", LOCKED),
            ("no item, the default collection is locked", False, "lock", LOCKED),
            ("no default collection", False, "delete_default_collection", NO_COLLECTION),
        ]
        for name, with_record, unreachable, expected in rows:
            with self.subTest(name):
                if with_record:
                    code, _ = self.keyring.secret_tool("store", "--label=other shell", "service", SERVICE,
                                                       "username", "shared", input=VALID)
                    self.assertEqual(code, 0)
                    self.assertEqual(self.vault("load"), "record u1\n")
                getattr(self.keyring, unreachable)()
                items = self.items()
                self.assertEqual(len(items[1]), 1 if with_record else 0)

                for op in (["load"], ["save", VALID.replace("u1", "u2")], ["delete"]):
                    self.assertEqual(self.vault(*op), expected, op[0])

                self.assertEqual(self.items(), items)
                self.assertEqual(self.keyring.prompt_calls(), [])
                if unreachable == "lock":
                    self.assertTrue(self.keyring.locked())
                # The next row starts on a fresh keyring.
                self.keyring.close()
                self.keyring = private_keyring.PrivateKeyring()

    def test_unlocked_store_still_works(self):
        # The same keyring, not locked: the record goes in, out and away.
        self.assertEqual(self.vault("load"), "absent\n")
        self.assertEqual(self.vault("save", VALID), "ok\n")
        self.assertEqual(self.vault("load"), "record u1\n")
        self.assertEqual(self.keyring.secret_tool("lookup", "service", SERVICE, "username", "shared"), (0, VALID))
        self.assertEqual(self.vault("save", VALID.replace("u1", "u2")), "ok\n")
        self.assertEqual(len(self.items()[0]), 1)
        self.assertEqual(self.vault("load"), "record u2\n")
        self.assertEqual(self.vault("delete"), "ok\n")
        self.assertEqual(self.vault("load"), "absent\n")
        self.assertEqual(self.items(), ([], []))
        self.assertEqual(self.keyring.prompt_calls(), [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH-TO-signin_e2e_driver [unittest args]" % sys.argv[0])
    DRIVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
