"""The main window's webview settings and its answers to permission requests,
in the real window. Without a capture device the engine refuses a camera
request before it asks, so the user-media branch is covered by the unit test
of the rule; geolocation shows the decision: allowed, the page gets error 2
(no location service here), denied, error 1."""

import json

import shell_harness as h

PROBE = """
<!doctype html><title>permissions</title><script>
function geo() {
  return new Promise(function (done) {
    navigator.geolocation.getCurrentPosition(function () { done('position'); },
      function (e) { done(e.code); }, {timeout: 10000});
  });
}
async function probe() {
  var seen = {href: location.href, geo: await geo()};
  seen.notification = typeof Notification === 'undefined' ? 'absent' :
      await Notification.requestPermission();
  seen.rtc = typeof RTCPeerConnection;
  seen.media = !!(navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  await fetch('https://app.pelmo.ir/report', {method: 'POST', body: JSON.stringify(seen)});
  if (location.hostname !== 'foreign.example') location.href = 'https://foreign.example/perm';
}
probe();
</script>
"""


class Permissions(h.ShellTestCase):
    def setUp(self):
        super().setUp()
        self.standin.page("/app/crypto-wallet", PROBE)
        self.standin.page("/perm", PROBE)

    def test_own_host_allowed_foreign_host_denied(self):
        for args in ([], ["https://app.pelmo.ir:8443/app/crypto-wallet"]):
            with self.subTest(args=args):
                self.start(args, PELMO_SHARED_SIGNIN="0")
                own = self.report()
                self.assertEqual((own["geo"], own["notification"]), (2, "denied"))
                # This WebKitGTK is built without WebRTC, so the page never sees
                # RTCPeerConnection; the settings themselves are checked by
                # e2e_shell_webview_settings.
                self.assertTrue(own["media"])
                foreign = self.report()
                self.assertEqual(foreign["href"], "https://foreign.example/perm")
                self.assertEqual(foreign["geo"], 1)
                self.assertEqual(foreign["notification"], "denied")


if __name__ == "__main__":
    h.main()
