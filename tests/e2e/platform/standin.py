"""Drives the platform stand-in from Python tests (see tests/e2e/README.md).

    import standin
    s = standin.Standin()                      # from PELMO_E2E_CONTROL
    s.script("/api/auth/refresh", {"status": 401}, times=1)
    s.page("/app/t", "<script>fetch('/report', {method: 'POST', body: 'ok'})</script>")
    ...run the program...
    report = s.next_report(timeout=20)         # None when none came in time
    refreshes = s.requests("/api/auth/refresh")

Every failure of the control API itself raises StandinError.
"""

import json
import os
import urllib.error
import urllib.parse
import urllib.request

# On top of the wait a call asks the stand-in for, so a slow answer is not
# mistaken for a dead stand-in.
_HTTP_MARGIN_S = 10


class StandinError(RuntimeError):
    pass


def control_address():
    address = os.environ.get("PELMO_E2E_CONTROL", "")
    if not address:
        raise StandinError(
            "PELMO_E2E_CONTROL is not set: end-to-end tests run only inside "
            "tests/e2e/platform/run-in-platform"
        )
    return address.rstrip("/")


class Standin:
    def __init__(self, address=None):
        self.address = (address or control_address()).rstrip("/")

    def _call(self, method, path, args=None, wait_s=0, accept=(200,)):
        data = None if args is None else json.dumps(args).encode()
        request = urllib.request.Request(
            self.address + path, data=data, method=method, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(request, timeout=wait_s + _HTTP_MARGIN_S) as response:
                status, body = response.status, response.read()
        except urllib.error.HTTPError as error:
            status, body = error.code, error.read()
        except OSError as error:
            raise StandinError("the stand-in's control API at %s is unreachable: %s" % (self.address, error))
        value = json.loads(body or b"{}")
        if status not in accept:
            raise StandinError("%s %s: %d %s" % (method, path, status, value.get("error", "")))
        return status, value

    def reset(self):
        """Forgets every scripted reply, page, logged request and report."""
        self._call("POST", "/reset", {})

    def script(self, path, reply, times=None, method=None, host=None):
        """Answers requests to path with reply, a dict of: status, json, body,
        content_type, headers, delay, stall_after, stall_seconds, redirect,
        stream_bytes (+ stream_rate, chunked).
        times=None: every matching request; otherwise the next `times` ones."""
        args = {"path": path, "reply": reply}
        if times is not None:
            args["times"] = times
        if method:
            args["method"] = method
        if host:
            args["host"] = host
        self._call("POST", "/script", args)

    def page(self, path, html, host=None, content_type=None):
        """Serves html at path (GET), on every host or only on `host`."""
        args = {"path": path, "html": html}
        if host:
            args["host"] = host
        if content_type:
            args["content_type"] = content_type
        self._call("POST", "/page", args)

    def requests(self, path=None):
        """The logged requests, oldest first, optionally only those to path."""
        query = "" if path is None else "?" + urllib.parse.urlencode({"path": path})
        return self._call("GET", "/log" + query)[1]["requests"]

    def clear_log(self):
        self._call("POST", "/log/clear", {})

    def wait_requests(self, path, count=1, timeout=10):
        """Waits until at least count requests to path (None: any) are logged;
        returns them, or None when the time-out passed first."""
        status, value = self._call(
            "POST", "/log/wait", {"path": path or "", "count": count, "timeout": timeout}, timeout, (200, 408)
        )
        return value["requests"] if status == 200 else None

    def next_report(self, timeout=10):
        """Takes the oldest report not yet taken, waiting up to timeout seconds;
        None when none came."""
        status, value = self._call("POST", "/reports/next", {"timeout": timeout}, timeout, (200, 408))
        return value["report"] if status == 200 else None


def header(entry, name):
    """The first value of a header of a logged request, or None."""
    for key, value in entry["headers"]:
        if key.lower() == name.lower():
            return value
    return None
