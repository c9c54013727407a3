#!/usr/bin/env python3
"""End-to-end runs of the shared sign-in: the real program under Xvfb, a real Secret Service on a
private session bus, and the tests' own platform server over https on the platform host.

Built on run_e2e.py (imported): the same throwaway CA, private mount namespace, hosts file and
Xvfb. The platform server here plays the sign-in endpoints ("/api/auth/refresh",
"/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout"), the hand-off page
"/api/sso/session" and the panel; its pages (pages/signin.html, pages/signin.js) report each load
and carry out the steps this driver hands them, one at a time.

Runs:
- signin-start: a table of start-time cases, one start of the program each (what the store holds,
  how the platform answers; the log line, the first address, the store afterwards).
- signin-commands: the five commands from the panel page of the main window and from a window
  labelled "private-1", and how steadily the shell answers while the task commands wait for a
  slow platform (the longest gap is printed).
- signin-watchers: two instances, a third whose first page comes after its watcher's first check
  and a fourth with the shared sign-in off; "--velmo-signout" beside them (with a stored record);
  a forget-here that finds the lock taken, one in an instance, one with the switch off; a marker
  that goes down or is removed.

Without root every run is skipped (exit code 77) with the reason printed.
"""

import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_e2e as e2e  # noqa: E402

SKIP = 77
RUNS = ("signin-start", "signin-commands", "signin-watchers")
PANEL_PATH = e2e.PANEL_PATH
HANDOFF_PATH = "/api/sso/session"
PRIVATE_PATH = "/e2e/signin-page"
LOG_PREFIX = "[velmo-signin] "
ELSEWHERE_LINE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
FORGET_HERE_LINE = "forget: this app clears its cookies now"
HANDOFF_LINE = "start: shared session \u2192 ticket hand-off"
LOOKUP = ["service", "ir.velmo.desktop.signin", "username", "shared", "target", "default"]

OLD_REFRESH = "rt-old-0123456789abcdef"
NEW_REFRESH = "rt-new-fedcba9876543210"
REFRESH_ACCESS = "access-from-refresh-0001"
TICKET = "tk-e2e-0123456789abcdef"
SESSION_USER = "e2e-user"
WAIT = 20.0  # bound of every wait for a page or an answer
REACT = 1.5  # the watcher thread's interval
QUIET = 3.5  # how long nothing may happen when nothing should


def log(*parts):
    print("[signin-e2e]", *parts, flush=True)


def pct(text):
    return urllib.parse.quote(text, safe="-._~")


def old_record():
    return json.dumps({"v": 1, "user_id": "user-7", "refresh_token": OLD_REFRESH, "updated_at": 5},
                      separators=(",", ":"))


# ----------------------------------------------------------------------------------------------
# The platform server.


class Reply:
    """How the server answers one sign-in endpoint: a status and a JSON body after a delay, or the
    connection closed without an answer ("drop")."""

    def __init__(self, status=200, body=None, delay=0.0, drop=False):
        self.status, self.body, self.delay, self.drop = status, body, delay, drop


def default_replies():
    return {
        "/api/auth/refresh": Reply(200, {"token": REFRESH_ACCESS, "refreshToken": NEW_REFRESH}),
        "/api/sso/ticket": Reply(200, {"ticket": TICKET}),
        # The session's refresh token is made from the ticket, so that the store shows which
        # exchange wrote it.
        "/api/sso/client-session": Reply(200, None),
        "/api/auth/logout": Reply(204, None),
    }


class SigninPlatform:
    """Requests, page loads, reports and the steps queued for the pages; shared by the server's
    threads and the driver."""

    def __init__(self, pages_dir):
        self.pages_dir = pages_dir
        self.cond = threading.Condition()
        self.replies = default_replies()
        self.requests = []  # dicts: method, path, query, headers, body, at
        self.loads = {}  # who -> how many times its page was served
        self.reports = []
        self.steps = {}  # who -> list of steps not yet taken
        self.next_id = 0

    def record(self, entry):
        with self.cond:
            entry["at"] = time.monotonic()
            self.requests.append(entry)

    def posts_to(self, path):
        with self.cond:
            return [r for r in self.requests if r["method"] == "POST" and r["path"] == path]

    def served(self, who):
        with self.cond:
            self.loads[who] = self.loads.get(who, 0) + 1
            return self.loads[who]

    def report(self, data):
        with self.cond:
            data["at"] = time.monotonic()
            self.reports.append(data)
            self.cond.notify_all()

    def take_step(self, who, load, timeout):
        """The next step for `who`, given only to its latest load (an old page never takes one)."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                queue = self.steps.get(who) or []
                if queue and self.loads.get(who) == load:
                    return queue.pop(0)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def wait_report(self, match, timeout=WAIT):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for r in self.reports:
                    if match(r):
                        return r
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def wait_load(self, who, load, timeout=WAIT):
        return self.wait_report(lambda r: r["kind"] == "load" and r["who"] == who and r["load"] == load, timeout)

    def load_count(self, who):
        with self.cond:
            return len([r for r in self.reports if r["kind"] == "load" and r["who"] == who])

    def step(self, who, op, timeout=WAIT, **fields):
        with self.cond:
            self.next_id += 1
            sid = self.next_id
            self.steps.setdefault(who, []).append(dict(fields, op=op, id=sid))
            self.cond.notify_all()
        return self.wait_report(lambda r: r.get("id") == sid and r["who"] == who, timeout)

    def call(self, who, cmd, args=None, timeout=WAIT):
        got = self.step(who, "call", timeout, cmd=cmd, args=args or {}, timeout_ms=int(timeout * 1000))
        return got["result"] if got else {"state": "no report"}


def make_handler(platform):
    class Handler(e2e.QuietHandler):
        default_type = "application/json"

        def _split(self):
            parts = urllib.parse.urlsplit(self.path)
            return parts.path, urllib.parse.parse_qs(parts.query)

        def do_GET(self):
            path, query = self._split()
            platform.record({"method": "GET", "path": path, "query": self.path, "headers": dict(self.headers),
                             "body": ""})
            if path == "/e2e/signin/next":
                step = platform.take_step(query.get("who", [""])[0], int(query.get("load", ["0"])[0]), 1.0)
                return self._send(200, json.dumps(step).encode())
            if path in ("/api.js", "/signin.js"):
                with open(os.path.join(platform.pages_dir, path.lstrip("/")), "rb") as f:
                    return self._send(200, f.read(), "text/javascript; charset=utf-8")
            if path in (PANEL_PATH, HANDOFF_PATH, PRIVATE_PATH):
                who = "handoff" if path == HANDOFF_PATH else query.get("who", ["main"])[0]
                me = {"who": who, "load": platform.served(who)}
                if me["load"] == 1 and "slow" in query:
                    # A first page that takes this long to come: the window has no document yet.
                    time.sleep(float(query["slow"][0]))
                with open(os.path.join(platform.pages_dir, "signin.html"), "rb") as f:
                    body = f.read().replace(b"/*E2E_SIGNIN*/", json.dumps(me).encode())
                return self._send(200, body, "text/html; charset=utf-8")
            self._send(404, b"not here", "text/plain")

        def do_POST(self):
            path, _query = self._split()
            raw = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0)).decode("utf-8", "replace")
            if path == "/e2e/signin/report":
                platform.report(json.loads(raw))
                return self._send(204)
            platform.record({"method": "POST", "path": path, "query": self.path, "headers": dict(self.headers),
                             "body": raw})
            reply = platform.replies.get(path)
            if reply is None:
                return self._send(404, b"{}")
            time.sleep(reply.delay)
            if reply.drop:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            body = reply.body
            if path == "/api/sso/client-session" and body is None:
                ticket = json.loads(raw).get("ticket", "")
                body = {"user": {"id": SESSION_USER}, "token": "session-access", "refreshToken": "rt-for-" + ticket}
            data = body.encode() if isinstance(body, str) else (json.dumps(body).encode() if body is not None else b"")
            self._send(reply.status, data)

    return Handler


class QuietServer(http.server.ThreadingHTTPServer):
    # Pages go away mid-answer whenever the program reloads or ends; that is no error here.
    def handle_error(self, request, client_address):
        pass


class Server:
    def __init__(self, platform, address, port, cert, key):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd = QuietServer((address, port), make_handler(platform))
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ----------------------------------------------------------------------------------------------
# The session: one bus with an unlocked keyring, shared by every program of a run.


class Session:
    def __init__(self, work, display):
        self.work = work
        self.home = os.path.join(work, "home")
        self.state_dir = os.path.join(work, "signin-state")
        runtime = os.path.join(work, "runtime")
        for d in (self.home, runtime):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local/state"),
            "XDG_RUNTIME_DIR": runtime,
            "TMPDIR": os.path.join(work, "tmp"),
            "DISPLAY": display,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "LANG": "C.UTF-8",
            "VELMO_SIGNIN_DIR": self.state_dir,
        }
        os.makedirs(self.env["TMPDIR"], exist_ok=True)
        with open(os.path.join(work, "dbus.log"), "wb") as quiet:
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stderr=quiet)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        # The password only unlocks this throwaway keyring under the run's own HOME.
        daemon = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"velmo-e2e",
                                env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
        for line in daemon.stdout.decode().splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                self.env[k] = v
        end = time.monotonic() + 10
        while time.monotonic() < end:
            probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                    "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                                   env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if b"boolean true" in probe.stdout:
                return
            time.sleep(0.05)
        raise RuntimeError("the secrets daemon did not come up")

    def secret_tool(self, *args, data=None):
        res = subprocess.run(["secret-tool", *args], input=data.encode() if data is not None else None,
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
        return res.stdout.decode()

    def store(self, text):
        self.secret_tool("store", "--label=velmo e2e", *LOOKUP, data=text)

    def stored(self):
        """The stored record as JSON, or None."""
        text = self.secret_tool("lookup", *LOOKUP)
        return json.loads(text) if text else None

    def clear(self):
        self.secret_tool("clear", *LOOKUP)

    def marker(self):
        try:
            with open(os.path.join(self.state_dir, "signed-out-at")) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def start(self, program, args, name, extra_env=None):
        env = dict(self.env)
        # Each instance keeps its web data apart; the sign-in state, bus and keyring are shared.
        for key, sub in (("XDG_DATA_HOME", ".local/share"), ("XDG_CACHE_HOME", ".cache")):
            env[key] = os.path.join(self.home, name, sub)
        env.update(extra_env or {})
        return Program(program, args, env, os.path.join(self.work, name + ".stderr"), self.work)


class Program:
    def __init__(self, program, args, env, stderr_path, cwd):
        self.stderr_path = stderr_path
        self.started = time.monotonic()
        with open(stderr_path, "wb") as err:
            self.proc = subprocess.Popen([program] + args, env=env, stdout=subprocess.DEVNULL, stderr=err,
                                         stdin=subprocess.DEVNULL, cwd=cwd)

    def signin_lines(self):
        with open(self.stderr_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        return [l[len(LOG_PREFIX):] for l in text.splitlines() if l.startswith(LOG_PREFIX)]

    def stop(self):
        for pid, _comm in e2e.descendants(self.proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.kill()
        self.proc.wait()


def run_cli(program, session, flag):
    res = subprocess.run([program, flag], env=session.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, timeout=30)
    return res.returncode, res.stdout.decode(), res.stderr.decode()


# ----------------------------------------------------------------------------------------------
# signin-start: one start of the program per case.


def start_cases(names):
    typed = names.origin + PANEL_PATH + "?standalone=1&sv=1.1.0.10&from=argument#frag"
    r = Reply
    return [
        # name, stored record, replies, lock held, the log line, first page, store afterwards
        ("rotated", True, {}, False, HANDOFF_LINE, "handoff", NEW_REFRESH, [typed]),
        ("refresh-401", True, {"/api/auth/refresh": r(401, {})}, False, "start: own sign-in (refused)", "start",
         None, []),
        ("refresh-500", True, {"/api/auth/refresh": r(500, {})}, False, "start: own sign-in (offline)", "start",
         OLD_REFRESH, []),
        ("refresh-garbage", True, {"/api/auth/refresh": r(200, "<html>not json")}, False,
         "start: own sign-in (offline)", "start", OLD_REFRESH, []),
        ("refresh-no-answer", True, {"/api/auth/refresh": r(drop=True)}, False, "start: own sign-in (offline)",
         "start", OLD_REFRESH, []),
        ("short-refresh-token", True, {"/api/auth/refresh": r(200, {"token": "a", "refreshToken": "short"})}, False,
         "start: own sign-in (no-vault)", "start", OLD_REFRESH, []),
        ("ticket-403", True, {"/api/sso/ticket": r(403, {})}, False, "start: own sign-in (refused)", "start", None,
         []),
        ("lock-held", True, {}, True, "start: own sign-in (busy)", "start", OLD_REFRESH, []),
    ]


def run_start(opts, names, platform, session, checks):
    for name, record, replies, lock_held, line, first, after, args in start_cases(names):
        where = "start %s:" % name
        platform.replies = dict(default_replies(), **replies)
        session.clear()
        if record:
            session.store(old_record())
        lock = os.path.join(session.state_dir, "device.lock")
        if lock_held:
            os.makedirs(session.state_dir, exist_ok=True)
            with open(lock, "w") as f:
                f.write("%d\n" % os.getpid())
        seen_before = len(platform.requests)
        prog = session.start(opts.program, args, "start-" + name)
        who = "handoff" if first == "handoff" else "main"
        page = platform.wait_report(lambda r, w=who: r["kind"] == "load" and r["who"] == w and r["at"] >= prog.started)
        took = (page["at"] - prog.started) if page else None
        checks.expect(where + " the first page loaded", page is not None, "no page within %ds" % WAIT)
        checks.equal(where + " the one sign-in log line", prog.signin_lines(), [line])
        start_address = args[0] if args else names.panel_address
        if page:
            if first == "handoff":
                want = "%s%s?ticket=%s&next=%s" % (names.origin, HANDOFF_PATH, pct(TICKET),
                                                   pct(start_address[len(names.origin):]))
                checks.equal(where + " the first address is the hand-off address", page["href"], want)
            else:
                checks.equal(where + " the first address is the start address", page["href"], start_address)
            checks.equal(where + " __VL_PANEL_URL holds the start address", page["panel_url"], start_address)
        stored = session.stored()
        checks.equal(where + " the refresh token stored afterwards", stored and stored["refresh_token"], after)
        posts = [r for r in platform.requests[seen_before:] if r["method"] == "POST"]
        if lock_held:
            checks.expect(where + " busy after about 3 s", took is not None and took >= 3.0, "page after %r s" % took)
            checks.equal(where + " nothing asked of the platform", [p["path"] for p in posts], [])
            checks.expect(where + " the other holder's lock stays", os.path.exists(lock))
            os.unlink(lock)
        else:
            checks.expect(where + " the lock is released", not os.path.exists(lock))
        if name == "rotated":
            checks.equal(where + " the requests", [p["path"] for p in posts], ["/api/auth/refresh", "/api/sso/ticket"])
            if len(posts) == 2:
                checks.equal(where + " the old refresh token is sent", json.loads(posts[0]["body"]),
                             {"refreshToken": OLD_REFRESH})
                checks.equal(where + " the ticket is asked with the refreshed access token",
                             posts[1]["headers"].get("Authorization"), "Bearer " + REFRESH_ACCESS)
        log(where, "first page after %.1f s" % took if took is not None else "no page")
        prog.stop()


# ----------------------------------------------------------------------------------------------
# signin-commands: the five commands from the main window and from "private-1".


def run_commands(opts, names, platform, session, checks):
    session.clear()
    prog = session.start(opts.program, [], "commands")
    checks.expect("the panel loaded", platform.wait_load("main", 1) is not None)

    def expect(who, what, cmd, args, state, value):
        got = platform.call(who, cmd, args)
        want = {"state": state, ("value" if state == "resolved" else "error"): value}
        checks.expect("%s: %s -> %s %s" % (who, what, state, json.dumps(value)),
                      {k: got.get(k) for k in want} == want, "got %s" % json.dumps(got))
        return got

    expect("main", "state, no record", "velmo_signin_state", {}, "resolved", {"signed_in": False})
    expect("main", "mint without access", "velmo_signin_mint", {}, "rejected",
           "invalid args `access` for command `velmo_signin_mint`: command velmo_signin_mint missing required key access")
    expect("main", "mint", "velmo_signin_mint", {"access": "acc-e2e-0123456789"}, "resolved", True)
    tickets = platform.posts_to("/api/sso/ticket")
    checks.equal("the platform sees the page's Bearer token", [t["headers"].get("Authorization") for t in tickets],
                 ["Bearer acc-e2e-0123456789"])
    minted = session.stored()
    checks.equal("the store holds the minted record", minted and [minted["user_id"], minted["refresh_token"]],
                 [SESSION_USER, "rt-for-" + TICKET])
    expect("main", "state, a record", "velmo_signin_state", {}, "resolved", {"signed_in": True})

    # The same calls from a window the capability admits, but which is not the main window.
    expect("main", "open private-1", "velmo_open_window",
           {"url": names.origin + PRIVATE_PATH + "?who=private-1", "label": "private-1"}, "resolved", None)
    checks.expect("private-1 loaded", platform.wait_load("private-1", 1) is not None)
    before = (session.stored(), session.marker(), len(platform.requests), prog.signin_lines())
    for what, cmd, args in (("state", "velmo_signin_state", {}), ("mint", "velmo_signin_mint", {"access": "x-token"}),
                            ("share", "velmo_signin_share", {"ticket": "tk-private-0123456789"}),
                            ("forget", "velmo_signin_forget", {}), ("forget-here", "velmo_signin_forget_here", {})):
        expect("private-1", what, cmd, args, "rejected", "no")
    expect("private-1", "mint without access", "velmo_signin_mint", {}, "rejected",
           "invalid args `access` for command `velmo_signin_mint`: command velmo_signin_mint missing required key access")
    requests_after = [r for r in platform.requests[before[2]:] if r["path"] != "/e2e/signin/next"]
    checks.equal("private-1's calls change nothing (record, marker, requests, log)",
                 (session.stored(), session.marker(), [r["path"] for r in requests_after], prog.signin_lines()),
                 (before[0], before[1], [], before[3]))

    # A slow platform from here on; private-1 keeps asking the main thread meanwhile.
    for path in ("/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout"):
        platform.replies[path].delay = 1.0
    platform.step("private-1", "watch")
    expect("main", "share", "velmo_signin_share", {"ticket": "tk-share-0123456789abcdef"}, "resolved", True)
    shared = session.stored()
    checks.equal("the store holds the shared record", shared and shared["refresh_token"], "rt-for-tk-share-0123456789abcdef")
    marker_before = session.marker()
    expect("main", "forget", "velmo_signin_forget", {}, "resolved", True)
    logouts = platform.posts_to("/api/auth/logout")
    checks.equal("the logout carries the stored refresh token", [json.loads(l["body"]) for l in logouts],
                 [{"everywhere": True, "refreshToken": "rt-for-tk-share-0123456789abcdef"}])
    checks.equal("forget removed the record", session.stored(), None)
    checks.expect("forget raised the marker", (session.marker() or 0) > (marker_before or 0),
                  "marker %r after %r" % (session.marker(), marker_before))
    # Plain forget leaves this app's watchers alone: they react to the new marker like any other
    # app's, and reload the start address.
    checks.expect("after forget this app's watcher reloads the panel",
                  platform.wait_load("main", 2, timeout=REACT + 8) is not None)
    expect("main", "mint again", "velmo_signin_mint", {"access": "acc-e2e-again-0123"}, "resolved", True)

    # forget-here: the calling web view's data cleared, the built-in panel address loaded, one line.
    marked = platform.step("main", "mark")
    checks.equal("the panel set its mark", marked and [marked["mark"], marked["cookie"]], ["set", "e2e_mark=set"])
    marker_before = session.marker()
    got = platform.call("main", "velmo_signin_forget_here", {})
    # The answer races the reload it causes: the page may be gone before it arrives.
    checks.expect("forget-here answers true (or its page is already gone)",
                  got.get("state") in ("resolved", "pending", "no report") and got.get("value", True) is True,
                  json.dumps(got))
    watched = platform.step("private-1", "unwatch")
    again = platform.wait_load("main", 3)
    checks.expect("forget-here reloaded the panel", again is not None)
    if again:
        checks.equal("forget-here loaded the built-in panel address", again["href"], names.panel_address)
        checks.equal("forget-here cleared the web view's data", [again["mark"], again["cookie"]], [None, ""])
    checks.expect("forget-here raised the marker", (session.marker() or 0) > (marker_before or 0))
    checks.equal("forget-here removed the record", session.stored(), None)
    time.sleep(QUIET)
    lines = prog.signin_lines()
    checks.equal("one forget-here line", lines.count(FORGET_HERE_LINE), 1)
    checks.equal("the watcher reacted to forget only, not to forget-here", lines.count(ELSEWHERE_LINE), 1)
    checks.equal("the panel loaded three times in all", platform.load_count("main"), 3)
    log("sign-in log:", json.dumps(lines))
    if watched and watched.get("longest_ms") is not None:
        log("responsiveness: while share, forget, mint and forget-here waited on a platform answering after 1 s, "
            "private-1 got %d answers from the main thread; the longest gap between two was %.0f ms"
            % (watched["answers"], watched["longest_ms"]))
        checks.expect("the main thread kept answering", watched["answers"] > 20 and watched["longest_ms"] < 1000,
                      json.dumps(watched))
    else:
        checks.expect("private-1 reported its watch", False, json.dumps(watched))
    prog.stop()


# ----------------------------------------------------------------------------------------------
# signin-watchers: two instances and a sign-out beside them.


def run_watchers(opts, names, platform, session, checks):
    session.clear()
    instances = {}
    starts = {who: names.panel_address + "&who=" + who for who in ("A", "B", "C")}
    # D's first page comes only after its watcher's first check: a window without a document yet
    # is no window that is gone, so its watcher goes on.
    starts["D"] = names.panel_address + "&who=D&slow=%.1f" % (REACT + 1.5)
    for who in ("A", "B", "D"):
        instances[who] = session.start(opts.program, [starts[who]], "instance-" + who)
    # A third instance with the shared sign-in switched off watches nothing.
    instances["C"] = session.start(opts.program, [starts["C"]], "instance-C",
                                   {"VELMO_SHARED_SIGNIN": "0"})
    for who in instances:
        checks.expect("instance %s loaded" % who, platform.wait_load(who, 1) is not None)

    def counts():
        return {w: (p.signin_lines().count(ELSEWHERE_LINE), platform.load_count(w)) for w, p in instances.items()}

    # The command-line sign-out, with a record stored: the platform hears of it, the record goes,
    # the marker is written, and both instances react once.
    for who in ("A", "B", "D"):
        marked = platform.step(who, "mark")
        checks.equal("instance %s set its mark" % who, marked and marked["cookie"], "e2e_mark=set")
    session.store(old_record())
    rc, out, err = run_cli(opts.program, session, "--velmo-signout")
    done = time.monotonic()
    checks.equal("--velmo-signout with a record", [rc, out, err], [0, "shared sign-in: signed out (record removed)\n", ""])
    checks.equal("the logout carries the stored refresh token",
                 [json.loads(l["body"]) for l in platform.posts_to("/api/auth/logout")],
                 [{"everywhere": True, "refreshToken": OLD_REFRESH}])
    checks.equal("the record is gone", session.stored(), None)
    checks.expect("the marker is written", session.marker() is not None)
    for who in ("A", "B", "D"):
        page = platform.wait_load(who, 2, timeout=REACT + 8)
        checks.expect("instance %s reloaded its start address" % who, page is not None)
        if page:
            # When the reload asked the server for the page: the reaction, without the page's own
            # load time.
            asked = [r["at"] for r in list(platform.requests) if r["method"] == "GET" and r["path"] == PANEL_PATH
                     and "who=" + who in r["query"] and r["at"] >= done]
            reacted = (asked[0] if asked else page["at"]) - done
            log("instance %s asked for its start address %.2f s after the sign-out" % (who, reacted))
            checks.expect("instance %s reacted within about 1.5 s" % who, reacted < REACT + 1.0, "%.2f s" % reacted)
            checks.equal("instance %s: its start address" % who, page["href"], starts[who])
            checks.equal("instance %s: its data cleared" % who, [page["mark"], page["cookie"]], [None, ""])
    time.sleep(QUIET)
    checks.equal("each reacted once, and C not at all (log lines, loads)", counts(),
                 {"A": (1, 2), "B": (1, 2), "C": (0, 1), "D": (1, 2)})

    # A forget-here in B while another process holds the device lock: "busy" after the lock wait,
    # and B is neither reset nor kept from reacting to later sign-outs (below).
    lock = os.path.join(session.state_dir, "device.lock")
    with open(lock, "w") as f:
        f.write("%d\n" % os.getpid())
    got = platform.call("B", "velmo_signin_forget_here", {})
    os.unlink(lock)
    checks.equal("B's forget-here while the lock is held", [got.get("state"), got.get("error")], ["rejected", "busy"])
    checks.equal("B's busy forget-here wrote no reset line",
                 [l for l in instances["B"].signin_lines() if l.startswith("forget:")], ["forget: busy"])
    checks.equal("B's busy forget-here did not load the panel address", platform.wait_load("main", 1, timeout=REACT),
                 None)

    # A forget-here in A: A resets itself once and does not react again; B does.
    got = platform.call("A", "velmo_signin_forget_here", {})
    checks.expect("A's forget-here answered false or left before the answer",
                  got.get("state") in ("resolved", "pending", "no report") and got.get("value", False) is False,
                  json.dumps(got))
    checks.expect("A loaded the built-in panel address", platform.wait_load("main", 1) is not None)
    for who in ("B", "D"):
        checks.expect("%s reacted to A's sign-out" % who, platform.wait_load(who, 3, timeout=REACT + 8) is not None)
    time.sleep(QUIET)
    a_lines = instances["A"].signin_lines()
    checks.equal("A: one forget-here line", a_lines.count(FORGET_HERE_LINE), 1)
    checks.equal("A, B, C and D after A's forget-here", counts(), {"A": (1, 2), "B": (2, 3), "C": (0, 1), "D": (2, 3)})

    # A marker that goes down, then one that is removed: nobody reacts.
    before = (counts(), platform.load_count("main"))
    value = session.marker() or 0
    with open(os.path.join(session.state_dir, "signed-out-at"), "w") as f:
        f.write("%d\n" % (value - 1000))
    time.sleep(QUIET)
    os.unlink(os.path.join(session.state_dir, "signed-out-at"))
    time.sleep(QUIET)
    checks.equal("a marker that went down or was removed: nobody reacted", (counts(), platform.load_count("main")),
                 before)
    # With the switch off the commands do nothing: no record is read or written.
    session.store(old_record())
    tickets = len(platform.posts_to("/api/sso/ticket"))
    got = platform.call("C", "velmo_signin_state")
    checks.equal("C: state with the switch off", [got.get("state"), got.get("value")], ["resolved", {"signed_in": False}])
    got = platform.call("C", "velmo_signin_mint", {"access": "acc-switched-off"})
    checks.equal("C: mint with the switch off", [got.get("state"), got.get("value")], ["resolved", False])
    checks.equal("C's mint asked nothing and left the record", [len(platform.posts_to("/api/sso/ticket")),
                 session.stored()], [tickets, json.loads(old_record())])
    checks.equal("C's log", instances["C"].signin_lines(), ["start: off"])
    # forget-here with the switch off: false, and still the calling web view is cleared and opens
    # the built-in panel address; the record stays.
    marked = platform.step("C", "mark")
    checks.equal("instance C set its mark", marked and marked["cookie"], "e2e_mark=set")
    main_loads = platform.load_count("main")
    # The answer races the reload it causes; a page already gone never reports, so wait briefly.
    got = platform.call("C", "velmo_signin_forget_here", {}, timeout=4.0)
    checks.expect("C: forget-here with the switch off answers false (or its page is already gone)",
                  got.get("state") in ("resolved", "pending", "no report") and got.get("value", False) is False,
                  json.dumps(got))
    page = platform.wait_load("main", main_loads + 1)
    checks.expect("C's forget-here loaded the built-in panel address", page is not None)
    if page:
        checks.equal("C's forget-here cleared the web view's data", [page["mark"], page["cookie"]], [None, ""])
    checks.equal("C's forget-here left the record", session.stored(), json.loads(old_record()))
    checks.equal("C's log after its forget-here", instances["C"].signin_lines(), ["start: off", FORGET_HERE_LINE])
    for who, p in instances.items():
        log("instance %s sign-in log: %s" % (who, json.dumps(p.signin_lines())))
        checks.expect("instance %s still runs" % who, p.proc.poll() is None)


# ----------------------------------------------------------------------------------------------
# The run inside the namespace, and the outer process.


def inner(opts):
    e2e.become_namespace_child()
    names = e2e.Names(opts.origin, opts.second_host, opts.domain)
    checks = e2e.Checks()
    work = opts.work
    try:
        address = e2e.bind_free_loopback([names.port])
        log("run", opts.run, "on", address)
        e2e.private_names_view(work, names, address, opts.ca)
        platform = SigninPlatform(opts.pages)
        server = Server(platform, address, names.port, opts.cert, opts.key)
        try:
            _xvfb, display = e2e.start_xvfb(work)
            session = Session(work, display)
            {"signin-start": run_start, "signin-commands": run_commands,
             "signin-watchers": run_watchers}[opts.run](opts, names, platform, session, checks)
        finally:
            server.close()
            for name in sorted(os.listdir(work)):
                if name.endswith(".stderr"):
                    shutil.copyfile(os.path.join(work, name),
                                    os.path.join(e2e.artifacts_dir(opts), "%s-%s" % (opts.run, name)))
    except KeyboardInterrupt as e:
        log("interrupted:", e)
        return 1
    finally:
        e2e.end_all_descendants()
    if checks.failed:
        log("failed:", ", ".join(checks.failed))
    return 1 if checks.failed else 0


def outer(opts):
    if os.geteuid() != 0:
        print("SKIP: the sign-in end-to-end run needs root (a private mount namespace, bind mounts over /etc and a "
              "server on port 443); run ctest as root to include it", flush=True)
        return SKIP
    missing = [t for t in ("unshare", "mount", "openssl", "Xvfb", "dbus-daemon", "dbus-send", "gnome-keyring-daemon",
                           "secret-tool") if shutil.which(t) is None]
    if missing:
        print("SKIP: tools missing: %s (see tools/packages.txt)" % ", ".join(missing), flush=True)
        return SKIP
    return e2e.run_in_namespace(__file__, opts)


def main():
    _parser, opts = e2e.run_arguments(__doc__.splitlines()[0], RUNS)
    return inner(opts) if opts.inner else outer(opts)


if __name__ == "__main__":
    sys.exit(main())
