#!/usr/bin/env python3
"""The platform stand-in: the platform's web side as the end-to-end tests need it.

One process, three listeners for the platform's hosts and one for the tests:

  127.0.0.1:443   HTTPS  (the platform's hosts, certificate from the run's CA)
  127.0.0.1:80    HTTP   (for the scheme cases)
  127.0.0.1:8443  HTTPS  (for the port cases)
  127.0.0.1:9000  HTTP   control API, used only by the tests (see README.md)

All listeners share one state: the scripted replies, the registered pages,
the request log and the reports that test pages post to /report. Every
request to the first three is logged before it is answered, so a test can see
a request even while its reply is still delayed or stalled.

What a request to the platform gets, first match wins:
  1. a scripted reply for its path (and method and host, when the rule names
     them), in the order the rules were added;
  2. a registered page for its path (GET and HEAD);
  3. the built-in behaviour: the sign-in API, the hand-off page and /report;
  4. 404.

Test code only; the product knows nothing of it.
"""

import argparse
import base64
import itertools
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# A client that hangs mid-request must not pin a server thread forever.
SOCKET_TIMEOUT_S = 60
# The longest a control call may wait for a report or a request.
MAX_WAIT_S = 300
SESSION_COOKIE = "pelmo_session"
# The piece a streamed body is written in.
STREAM_PIECE = 64 * 1024


class State:
    """Everything the tests script and read, behind one lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        # Numbers the tokens the built-in API hands out; never reset, so no
        # token repeats within a run even though the keyring outlives a test.
        self.serial = itertools.count(1)
        self.reset_locked()

    def reset_locked(self):
        self.rules = []  # dicts: path, method, host, times (None: every time), reply
        self.pages = {}  # (host or "", path) -> {"html", "content_type"}
        self.log = []
        self.reports = []  # not yet taken
        self.log_seq = 0
        self.report_seq = 0

    def reset(self):
        with self.lock:
            self.reset_locked()
            self.changed.notify_all()

    def take_rule(self, method, host, path):
        with self.lock:
            for rule in self.rules:
                if rule["path"] != path:
                    continue
                if rule["method"] and rule["method"] != method:
                    continue
                if rule["host"] and rule["host"] != host:
                    continue
                if rule["times"] is not None:
                    rule["times"] -= 1
                    if rule["times"] <= 0:
                        self.rules.remove(rule)
                return rule["reply"]
        return None

    def page(self, host, path):
        with self.lock:
            return self.pages.get((host, path)) or self.pages.get(("", path))

    def add_log(self, entry):
        with self.lock:
            self.log_seq += 1
            entry["seq"] = self.log_seq
            self.log.append(entry)
            self.changed.notify_all()

    def add_report(self, report):
        with self.lock:
            self.report_seq += 1
            report["seq"] = self.report_seq
            self.reports.append(report)
            self.changed.notify_all()

    def next_report(self, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.reports:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)
            return self.reports.pop(0)

    def wait_requests(self, path, count, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                matching = [e for e in self.log if not path or e["path"] == path]
                if len(matching) >= count:
                    return matching
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)


STATE = State()


def host_of(headers):
    """The Host header without its port, lower-cased."""
    host = (headers.get("Host") or "").strip().lower()
    if host.startswith("["):
        return host.split("]")[0] + "]"
    return host.rsplit(":", 1)[0] if ":" in host else host


def read_body(handler):
    if "chunked" in (handler.headers.get("Transfer-Encoding") or "").lower():
        body = b""
        while True:
            size_line = handler.rfile.readline(1024)
            size = int(size_line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while handler.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += handler.rfile.read(size)
            handler.rfile.readline(1024)
    length = int(handler.headers.get("Content-Length") or 0)
    return handler.rfile.read(length) if length > 0 else b""


def raw_header_value(value):
    # http.server decodes header bytes as Latin-1; give tests the bytes the
    # client sent, read as UTF-8.
    return value.encode("latin-1", "replace").decode("utf-8", "replace")


def json_reply(status, value, headers=None):
    return {"status": status, "json": value, "headers": headers or {}}


def builtin_reply(handler, method, path, query, body):
    """The platform's own behaviour when no test scripted this path."""
    with STATE.lock:
        seq = next(STATE.serial)
    api = {
        "/api/sso/ticket": lambda: {"ticket": "e2e-ticket-%06d-0000" % seq},
        "/api/sso/client-session": lambda: {
            "user": {"id": "u1"},
            "token": "t",
            "refreshToken": "e2e-refresh-%06d-0000" % seq,
        },
        "/api/auth/refresh": lambda: {
            "token": "e2e-access-%06d" % seq,
            "refreshToken": "e2e-refresh-%06d-0000" % seq,
        },
        "/api/auth/logout": lambda: {},
    }
    if path in api:
        if method != "POST":
            return json_reply(405, {"error": "method not allowed"}, {"Allow": "POST"})
        return json_reply(200, api[path]())
    if path == "/api/sso/session":
        return handoff_reply(method, query)
    if path == "/report":
        return report_reply(handler, method, body)
    return {"status": 404, "body": "not found", "content_type": "text/plain; charset=utf-8"}


def handoff_reply(method, query):
    """The web hand-off page: turns a ticket into a panel session cookie."""
    if method not in ("GET", "HEAD"):
        return json_reply(405, {"error": "method not allowed"}, {"Allow": "GET"})
    params = urllib.parse.parse_qs(query, keep_blank_values=True)
    ticket = params.get("ticket", [""])[0]
    next_path = params.get("next", [""])[0]
    if not ticket:
        return json_reply(400, {"error": "missing ticket"})
    # Only a path on this host: the hand-off must never become an open redirect.
    if not next_path.startswith("/") or next_path.startswith("//") or "\\" in next_path:
        return json_reply(400, {"error": "bad next"})
    cookie = "%s=s-%s; Path=/; Secure; HttpOnly; SameSite=Lax" % (
        SESSION_COOKIE,
        urllib.parse.quote(ticket, safe=""),
    )
    return {"status": 302, "redirect": next_path, "headers": {"Set-Cookie": cookie}}


def report_reply(handler, method, body):
    cors = {
        "Access-Control-Allow-Origin": "*",
        "Access-Control-Allow-Methods": "POST",
        "Access-Control-Allow-Headers": "Content-Type",
    }
    if method == "OPTIONS":
        return {"status": 204, "headers": cors}
    if method != "POST":
        return json_reply(405, {"error": "method not allowed"}, {"Allow": "POST"})
    STATE.add_report(
        {
            "time": time.time(),
            "host": host_of(handler.headers),
            "port": handler.server.server_address[1],
            "origin": handler.headers.get("Origin") or "",
            "referer": handler.headers.get("Referer") or "",
            "body": body.decode("utf-8", "replace"),
        }
    )
    return json_reply(200, {}, cors)


class PlatformHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "pelmo-e2e-standin"
    sys_version = ""

    def log_message(self, fmt, *args):
        sys.stderr.write("standin %s: %s\n" % (self.server.scheme_port, fmt % args))

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    def do_any(self):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, url.query
        method = self.command
        body = read_body(self)
        host = host_of(self.headers)
        self.log_entry = {
            "time": time.time(),
            "scheme": self.server.scheme,
            "port": self.server.server_address[1],
            "method": method,
            "host": host,
            "path": path,
            "query": query,
            "headers": [[k, raw_header_value(v)] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_base64": base64.b64encode(body).decode("ascii"),
        }
        STATE.add_log(self.log_entry)

        reply = STATE.take_rule(method, host, path)
        if reply is None and method in ("GET", "HEAD"):
            page = STATE.page(host, path)
            if page is not None:
                reply = {"status": 200, "body": page["html"], "content_type": page["content_type"]}
        if reply is None:
            reply = builtin_reply(self, method, path, query, body)
        self.send_scripted(reply, method)

    def send_scripted(self, reply, method):
        status = int(reply.get("status") or 0)
        headers = dict(reply.get("headers") or {})
        if reply.get("redirect") is not None:
            status = status or 302
            headers["Location"] = reply["redirect"]
        status = status or 200
        if reply.get("json") is not None or ("json" in reply and "body" not in reply):
            payload = json.dumps(reply.get("json"), separators=(",", ":")).encode()
            content_type = reply.get("content_type") or "application/json"
        else:
            payload = str(reply.get("body") or "").encode("utf-8")
            content_type = reply.get("content_type") or "text/plain; charset=utf-8"
        # What was answered goes into the log, so a test can compare what the
        # program stored with what the platform handed out.
        with STATE.lock:
            self.log_entry["reply"] = {"status": status, "body": payload.decode("utf-8", "replace")}

        delay = float(reply.get("delay") or 0)
        if delay > 0:
            time.sleep(delay)
        stream_bytes = reply.get("stream_bytes")
        self.send_response_only(status)
        self.send_header("Date", self.date_time_string())
        self.send_header("Content-Type", content_type)
        if stream_bytes is None:
            self.send_header("Content-Length", str(len(payload)))
        elif reply.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(int(stream_bytes)))
        for name, value in headers.items():
            for one in value if isinstance(value, list) else [value]:
                self.send_header(name, str(one))
        self.end_headers()
        if method == "HEAD":
            self.wfile.flush()
            return
        if stream_bytes is not None:
            self.send_stream(payload, int(stream_bytes), reply)
            return

        stall_after = reply.get("stall_after")
        if stall_after is None:
            self.wfile.write(payload)
            self.wfile.flush()
            return
        stall_after = max(0, min(int(stall_after), len(payload)))
        self.wfile.write(payload[:stall_after])
        self.wfile.flush()
        time.sleep(float(reply.get("stall_seconds") or 0))
        try:
            self.wfile.write(payload[stall_after:])
            self.wfile.flush()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            pass
        self.close_connection = True

    def send_stream(self, prefix, total, reply):
        """Sends a body of `total` bytes, `prefix` and then filler, made as it
        goes (a body of gigabytes is never held), at no more than `stream_rate`
        bytes a second when given. Stops as soon as the client has closed; the
        log then tells how much went out."""
        rate = float(reply.get("stream_rate") or 0)
        chunked = bool(reply.get("chunked"))
        filler = b"x" * STREAM_PIECE
        sent = 0
        started = time.monotonic()
        finished = False
        try:
            while sent < total:
                piece = (prefix[sent:] or filler)[: min(STREAM_PIECE, total - sent)]
                if rate > 0:
                    ahead = sent / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
                if chunked:
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                sent += len(piece)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            finished = True
        except OSError:  # the client closed, or stopped reading
            pass
        with STATE.lock:
            self.log_entry["reply"]["streamed"] = sent
            self.log_entry["reply"]["stream_finished"] = finished
            self.log_entry["reply"]["stream_ended"] = time.time()
            STATE.changed.notify_all()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_any


class PlatformServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, tls_context):
        self.scheme = "https" if tls_context else "http"
        self.scheme_port = "%s:%d" % (self.scheme, port)
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", port), PlatformHandler)

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(SOCKET_TIMEOUT_S)
        if self.tls_context:
            # The handshake happens in the request's own thread (see
            # finish_request), so one slow client cannot block accept.
            sock = self.tls_context.wrap_socket(
                sock, server_side=True, do_handshake_on_connect=False
            )
        return sock, addr

    def finish_request(self, request, client_address):
        if self.tls_context:
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError) as error:
                # A client that refuses the certificate ends up here.
                sys.stderr.write("standin %s: TLS handshake failed: %s\n" % (self.scheme_port, error))
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        sys.stderr.write("standin %s: error serving %s: %s\n" % (self.scheme_port, client_address, sys.exc_info()[1]))


class ControlHandler(BaseHTTPRequestHandler):
    """The tests' side: JSON in, JSON out."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, value):
        payload = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        params = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/health":
            return self.reply(200, {"ok": True})
        if url.path == "/log":
            with STATE.lock:
                entries = [e for e in STATE.log if "path" not in params or e["path"] == params["path"]]
                return self.reply(200, {"requests": json.loads(json.dumps(entries))})
        return self.reply(404, {"error": "no such control call: GET " + url.path})

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        try:
            length = int(self.headers.get("Content-Length") or 0)
            args = json.loads(self.rfile.read(length) or b"{}")
            if not isinstance(args, dict):
                raise ValueError("the body must be a JSON object")
            handler = CONTROL_CALLS.get(url.path)
            if handler is None:
                return self.reply(404, {"error": "no such control call: POST " + url.path})
            status, value = handler(args)
        except (ValueError, KeyError, TypeError) as error:
            return self.reply(400, {"error": "%s: %s" % (type(error).__name__, error)})
        return self.reply(status, value)


def check_path(args):
    path = args["path"]
    if not isinstance(path, str) or not path.startswith("/"):
        raise ValueError("path must be a text starting with /")
    return path


def control_reset(args):
    STATE.reset()
    return 200, {}


def control_script(args):
    path = check_path(args)
    reply = args.get("reply") or {}
    if not isinstance(reply, dict):
        raise ValueError("reply must be an object")
    times = args.get("times")
    if times is not None and (not isinstance(times, int) or times < 1):
        raise ValueError("times must be a positive integer or absent")
    rule = {
        "path": path,
        "method": (args.get("method") or "").upper(),
        "host": (args.get("host") or "").lower(),
        "times": times,
        "reply": reply,
    }
    with STATE.lock:
        STATE.rules.append(rule)
    return 200, {}


def control_page(args):
    path = check_path(args)
    html = args["html"]
    if not isinstance(html, str):
        raise ValueError("html must be a text")
    page = {"html": html, "content_type": args.get("content_type") or "text/html; charset=utf-8"}
    with STATE.lock:
        STATE.pages[((args.get("host") or "").lower(), path)] = page
    return 200, {}


def control_log_clear(args):
    with STATE.lock:
        STATE.log = []
    return 200, {}


def bounded_timeout(args):
    timeout = float(args.get("timeout", 10))
    if not 0 <= timeout <= MAX_WAIT_S:
        raise ValueError("timeout must be between 0 and %d seconds" % MAX_WAIT_S)
    return timeout


def control_next_report(args):
    report = STATE.next_report(bounded_timeout(args))
    if report is None:
        return 408, {"error": "no report within the time-out"}
    return 200, {"report": report}


def control_wait_requests(args):
    path = args.get("path") or ""
    count = int(args.get("count", 1))
    entries = STATE.wait_requests(path, count, bounded_timeout(args))
    if entries is None:
        return 408, {"error": "fewer than %d requests to %s within the time-out" % (count, path or "any path")}
    return 200, {"requests": json.loads(json.dumps(entries))}


CONTROL_CALLS = {
    "/reset": control_reset,
    "/script": control_script,
    "/page": control_page,
    "/log/clear": control_log_clear,
    "/reports/next": control_next_report,
    "/log/wait": control_wait_requests,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cert", required=True, help="server certificate (PEM)")
    parser.add_argument("--key", required=True, help="server key (PEM)")
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--alt-https-port", type=int, default=8443)
    parser.add_argument("--control-port", type=int, default=9000)
    parser.add_argument("--ready-file", help="written once every port listens")
    options = parser.parse_args()

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(options.cert, options.key)
    tls.set_alpn_protocols(["http/1.1"])

    servers = [
        PlatformServer(options.https_port, tls),
        PlatformServer(options.http_port, None),
        PlatformServer(options.alt_https_port, tls),
    ]
    control = ThreadingHTTPServer(("127.0.0.1", options.control_port), ControlHandler)
    control.daemon_threads = True
    servers.append(control)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    if options.ready_file:
        with open(options.ready_file + ".part", "w") as ready:
            ready.write("%d\n" % os.getpid())
        os.rename(options.ready_file + ".part", options.ready_file)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()


if __name__ == "__main__":
    main()
