#!/usr/bin/env python3
"""End-to-end runs of the real program under Xvfb.

One run starts the program once, with one locale and one command line, and checks as much as that
start allows. The driver, as root:

1. makes a throwaway test CA and a server certificate for the platform's names and a foreign host;
2. re-executes itself under `unshare --mount --propagation private`; inside that namespace it
   bind-mounts a hosts file (every test name -> one loopback address of this run's own) over
   /etc/hosts, the system CA bundle plus the test CA over the system bundle, and a resolver file
   that points at loopback (so that no lookup leaves the machine);
3. serves the test pages over https on that address, ports 443 and 8443 (and plain http on 80,
   only to notice a page that should never be loaded);
4. starts Xvfb and the program inside `dbus-run-session` with HOME and the XDG folders in a
   temporary folder;
5. waits, with bounded timeouts, for the results the pages post back, then checks them, the
   program's standard error, the X window tree and the environment and command lines of the
   program's child processes;
6. saves a screenshot under the artifacts folder and always ends every process it started.

Without root the run is skipped (exit code 77) with the reason printed.

Window facts under bare Xvfb: there is no window manager, so no _NET_CLIENT_LIST and no WM frame.
The program's top-level window is found among the root window's children by its _NET_WM_PID.
A window asked to open maximized is never resized by anyone here; what GDK does reliably is to
write _NET_WM_STATE with both _NET_WM_STATE_MAXIMIZED_VERT and _NET_WM_STATE_MAXIMIZED_HORZ on the
window before mapping it, which is what a window manager reads. That property is the check;
a window that happens to cover the whole screen is accepted as well.
"""

import argparse
import base64
import ctypes
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SKIP = 77
# The bridge's report of a dropped call: which words it uses is its own, but it names the key.
KEY_LINE = re.compile(r"key.{0,40}(mismatch|did not match|does not match|wrong|bad)|(wrong|bad|mismatch\w*) .{0,20}key", re.I)
PANEL_PATH = "/app/trovella"
PANEL_QUERY = "standalone=1&sv=1.1.0.10"
ENGLISH_TITLE = "Trovella"
PERSIAN_TITLE = "\u062a\u0631\u0648\u0648\u0644\u0627"
# The platform's name in Persian script: the title of a further window opened without one.
PLATFORM_PERSIAN_NAME = "\u0648\u0644\u0645\u0648"
FOREIGN_HOST = "foreign.example"
SECOND_PORT = 8443
# What the main window's pages get when they ask for permissions. Location (and camera or
# microphone) is granted on the platform host only; under Xvfb there is no location service, so a
# grant shows as an error other than "permission denied", or no answer in time. Every other kind
# of request is denied. Camera and microphone can't be told apart here: with no capture device the
# engine gives up before anyone is asked, and Debian's engine has no WebRTC to look for.
GRANTED = "granted"
PERMISSIONS_ON_PLATFORM_HOST = {"geolocation": GRANTED, "notification": "denied"}
PERMISSIONS_ELSEWHERE = {"geolocation": "denied", "notification": "denied"}
# Addresses the foreign frame asks a new instance for; neither may ever be started or loaded.
FRAME_MESSAGE_PATH = "/app/from-frame-message"
FRAME_REQUEST_PATH = "/app/from-frame-request"
SLOW_PATH = "/e2e/slow"
GAME_PATH = "/e2e/game"
# What a further window's page calls; its label is in no window pattern of the capability.
FURTHER_WINDOW_CALLS = [
    {"name": "tts_available", "cmd": "tts_available", "args": {}, "timeout_ms": 8000},
    {"name": "window_ctl", "cmd": "velmo_window_ctl", "args": {"op": "size"}, "timeout_ms": 8000},
]
REDIRECT_PATH = "/e2e/redirect"
SLOW_ANSWER = 3.0
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
RESULT_TIMEOUT = 60.0
QUIET_WAIT = 2.5  # how long a call that must never be answered is given


def log(*parts):
    print("[e2e]", *parts, flush=True)


def shown(value):
    """`value` as JSON for the log, with very long strings cut short."""
    def cut(v):
        if isinstance(v, str) and len(v) > 200:
            return v[:60] + "...(%d characters)..." % len(v) + v[-40:]
        if isinstance(v, dict):
            return {k: cut(x) for k, x in v.items()}
        if isinstance(v, list):
            return [cut(x) for x in v]
        return v
    return json.dumps(cut(value), ensure_ascii=False)


# ----------------------------------------------------------------------------------------------
# Runs. Each is one start of the program: its environment, its arguments, what the panel page
# calls, and the checks on what came back.


class Names:
    """The platform's names, from the build settings."""

    def __init__(self, origin, second_host, domain):
        parsed = urllib.parse.urlsplit(origin)
        self.origin = origin
        self.host = parsed.hostname
        self.port = parsed.port or 443
        self.second_host = second_host
        self.domain = domain
        self.subdomain = "a.b." + domain
        self.panel_address = origin + PANEL_PATH + "?" + PANEL_QUERY

    def all_hosts(self):
        hosts = [self.host, self.second_host, self.domain, self.subdomain, FOREIGN_HOST]
        return list(dict.fromkeys(hosts))


def call(name, cmd, args=None, timeout_ms=8000):
    return {"name": name, "cmd": cmd, "args": {} if args is None else args, "timeout_ms": timeout_ms}


def build_runs(names):
    upper_host = names.host.upper()
    # A space in the path and the host in capitals: the new instance must get the parser's
    # serialisation (lower-case host, %20) as its one argument.
    instance_typed = "https://" + upper_host + "/app/second window?from=page"
    instance_normalised = "https://" + names.host + "/app/second%20window?from=page"
    arg_typed = "https://" + upper_host + "/app/from-argument?q=1"
    arg_loaded = "https://" + names.host + "/app/from-argument?q=1"
    port_typed = "https://%s:%d/app/on-port?x=1#frag" % (names.host, SECOND_PORT)

    not_trusted_ready = "ready: not the application's own page"
    # Further windows the main window's page opens with velmo_open_window. Their default label
    # "velmo-game" (and "GameRoom1", made from "Game Room #1") match no window pattern of the
    # capability, so every call from their pages is refused. The second call with the default
    # label and the one with the label "main" only bring the existing window forward: their pages
    # must never load. Sizes below the minimum are raised to 480 x 360.
    game_default = names.origin + GAME_PATH + "?name=game-default"
    game_room = "https://%s:%d%s?name=game-room" % (names.host, SECOND_PORT, GAME_PATH)
    open_calls = [
        call("open_game", "velmo_open_window", {"url": game_default, "width": 300, "height": 100}),
        call("open_game_again", "velmo_open_window", {"url": names.origin + "/e2e/game-again", "width": 2000}),
        call("open_main", "velmo_open_window", {"url": names.origin + "/e2e/game-main", "label": "main"}),
        call("open_room", "velmo_open_window",
             {"url": game_room, "label": "Game Room #1", "title": "Game room", "width": 300, "height": 500}),
        call("open_http", "velmo_open_window", {"url": "http://%s/e2e/game-http" % names.host}),
        call("open_second_host", "velmo_open_window", {"url": "https://%s/e2e/game-second" % names.second_host}),
        call("ctl_size", "velmo_window_ctl", {"op": "size"}),
        call("ctl_size_caps", "velmo_window_ctl", {"op": "Size"}),
        call("ctl_close_width_text", "velmo_window_ctl", {"op": "close", "width": "640"}),
        # Arguments that are no JSON object hold no member; an unhandled name is still not found.
        call("ctl_args_list", "velmo_window_ctl", ["close"]),
        call("open_args_text", "velmo_open_window", game_default),
        call("devtools_args_number", "zilvo_devtools", 5),
    ]
    open_expect = {
        "open_game": ("resolved", None),
        "open_game_again": ("resolved", None),
        "open_main": ("resolved", None),
        "open_room": ("resolved", None),
        "open_http": ("rejected", "velmo_open_window: foreign host refused"),
        "open_second_host": ("rejected", "velmo_open_window: foreign host refused"),
        "ctl_size": ("resolved", None),
        "ctl_size_caps": ("rejected", "velmo_window_ctl: unknown op"),
        # The main window stays open: "the program still runs" at the end.
        "ctl_close_width_text": ("rejected", "invalid args `width` for command `velmo_window_ctl`: "
                                             "invalid type: string \"640\", expected a number"),
        "ctl_args_list": ("rejected", "invalid args `op` for command `velmo_window_ctl`: "
                                      "command velmo_window_ctl missing required key op"),
        "open_args_text": ("rejected", "invalid args `url` for command `velmo_open_window`: "
                                       "command velmo_open_window missing required key url"),
        "devtools_args_number": ("rejected", "Command zilvo_devtools not found"),
    }
    further_windows = [
        {"name": "game-default", "href": game_default, "title": PLATFORM_PERSIAN_NAME, "size": [480, 360]},
        {"name": "game-room", "href": game_room, "title": "Game room", "size": [480, 500]},
    ]
    not_trusted_gate = "gate: not the application's own page"

    def stop(url, calls, expect, permissions=None, race=False, race_permissions=None):
        out = {"url": url, "calls": calls, "expect": expect}
        if permissions is not None:
            out["permissions"] = permissions
        if race_permissions is not None:
            # Asked only while heading for the platform host: a document remembers a refusal.
            out["race_permissions"] = race_permissions
        if race:
            out["race_url"] = names.origin + SLOW_PATH
        return out

    # The main window navigated by its own page to other addresses. The page globals come with
    # every document of the main frame; the trusted caller is the main window on an https page
    # of the platform host (any port, any path); the capability admits https pages of the
    # platform host and the second host on the default port and every sub-domain, nothing else.
    tour = [
        stop("https://%s/e2e/tour?step=0" % names.second_host,
             [call("app_ready", "velmo_app_ready"), call("gate_show", "velmo_gate_show"),
              call("gate_open", "velmo_gate_open"), call("app_version", "plugin:app|version")],
             {"app_ready": ("rejected", not_trusted_ready), "gate_show": ("rejected", not_trusted_gate),
              "gate_open": ("rejected", not_trusted_gate), "app_version": ("resolved", "1.1.0")},
             permissions=PERMISSIONS_ELSEWHERE, race=True),
        stop("https://%s/e2e/tour?step=1" % names.subdomain,
             [call("app_ready", "velmo_app_ready"), call("unhandled", "zilvo_set_options")],
             {"app_ready": ("rejected", not_trusted_ready),
              "unhandled": ("rejected", "Command zilvo_set_options not found")}),
        stop("https://%s:%d/e2e/tour?step=2" % (names.host, SECOND_PORT),
             [call("app_ready", "velmo_app_ready"), call("app_version", "plugin:app|version")],
             {"app_ready": ("rejected", "Command velmo_app_ready not allowed by ACL"),
              "app_version": ("rejected", "Command plugin:app|version not allowed by ACL")}),
        stop("https://%s/e2e/tour?step=3" % names.domain,
             [call("app_ready", "velmo_app_ready")],
             {"app_ready": ("rejected", "Command velmo_app_ready not allowed by ACL")}, race=True),
        stop("http://%s/e2e/tour?step=4" % names.host,
             [call("app_ready", "velmo_app_ready")],
             {"app_ready": ("rejected", "Command velmo_app_ready not allowed by ACL")}),
        stop("https://%s/e2e/tour?step=5" % FOREIGN_HOST,
             [call("app_ready", "velmo_app_ready"), call("app_version", "plugin:app|version"),
              call("instance", "velmo_open_app_window", {"url": names.origin + "/app/from-foreign"})],
             {"app_ready": ("rejected", "Command velmo_app_ready not allowed by ACL"),
              "app_version": ("rejected", "Command plugin:app|version not allowed by ACL"),
              "instance": ("rejected", "Command velmo_open_app_window not allowed by ACL")},
             race=True, race_permissions=PERMISSIONS_ELSEWHERE),
        stop("https://%s/e2e/tour?step=6#back" % names.host,
             [call("app_ready", "velmo_app_ready"), call("gate_show", "velmo_gate_show"),
              call("tray", "plugin:tray|new"), call("no_bar", "plugin:app"),
              call("not_granted", "plugin:window|close"), call("extra_segment", "plugin:app|version|more")],
             {"app_ready": ("resolved", None), "gate_show": ("resolved", None),
              "tray": ("rejected", "plugin tray not found"),
              "no_bar": ("rejected", "Command plugin:app not allowed by ACL"),
              "not_granted": ("rejected", "Command plugin:window|close not allowed by ACL"),
              "extra_segment": ("rejected", "Command plugin:app|version|more not allowed by ACL")}),
    ]

    long_name = "x" * 70000
    odd_names = [
        ("name_empty", "", "Command  not allowed by ACL"),
        ("name_long", long_name, "Command %s not allowed by ACL" % long_name),
        ("name_nul", "velmo_app_ready\u0000", "nul"),
        ("name_space", "velmo_app_ready ", "Command velmo_app_ready  not allowed by ACL"),
        ("name_case", "Velmo_app_ready", "Command Velmo_app_ready not allowed by ACL"),
        ("name_prefix", "velmo_gate", "Command velmo_gate not allowed by ACL"),
        # A lone surrogate has no UTF-8 form: the call is either refused by name or dropped as a
        # malformed message, and the program goes on.
        ("name_surrogate", "\ud800velmo", "surrogate"),
    ]

    common_calls = [
        call("app_ready", "velmo_app_ready"),
        call("gate_show", "velmo_gate_show"),
        call("app_version", "plugin:app|version"),
        call("unhandled", "zilvo_devtools"),
        call("unhandled_private", "zilvo_private_window"),
        call("gate_open", "velmo_gate_open"),
        call("window_title", "plugin:window|title"),
        call("all_windows", "plugin:window|get_all_windows"),
        call("is_visible", "plugin:window|is_visible"),
    ]
    return {
        # English title, no boot language (C is one letter), an existing environment value kept,
        # the command answers, the second instance, the key check.
        "locale-c": {
            "env": {"LANG": "C", "WEBKIT_DISABLE_COMPOSITING_MODE": "0"},
            # An https address on another host is no start address: dropped without a word.
            "args": ["https://%s/app/elsewhere" % FOREIGN_HOST],
            "never_requested": ["/app/elsewhere"],
            "main_path": PANEL_PATH,
            "calls": common_calls + [
                call("instance_no_url", "velmo_open_app_window"),
                call("instance_url_number", "velmo_open_app_window", {"url": 5}),
                call("instance_http", "velmo_open_app_window", {"url": "http://" + names.host + "/app/x"}),
                call("instance_foreign", "velmo_open_app_window", {"url": "https://" + FOREIGN_HOST + "/app/x"}),
                call("instance_words", "velmo_open_app_window", {"url": "plain words"}),
                call("instance_ok", "velmo_open_app_window", {"url": instance_typed}),
            ],
            "bytes_call": "velmo_open_app_window",
            "event_round_trip": True,
            "ipc_get": True,
            "bad_key": True,
            "frame": True,
            "instance": {"path": "/app/second%20window", "arg": instance_normalised},
            "expect": {
                "title": ENGLISH_TITLE,
                "panel_url": names.panel_address,
                "href": names.panel_address,
                "boot_lang": "",
                "webkit_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "0"},
            },
        },
        # Persian title and boot language from LANG alone; both defaults set by the program.
        "locale-fa": {
            "env": {"LANG": "fa_IR.UTF-8"},
            "args": [],
            "main_path": PANEL_PATH,
            # Names no table holds, of every awkward shape, go first: each is refused by name
            # and the program goes on answering the ordinary calls after them.
            "calls": [call(n, c, timeout_ms=QUIET_WAIT * 1000) for n, c, _ in odd_names] + common_calls,
            "call_expect": {n: ("rejected", e) for n, _, e in odd_names},
            "bad_key": False,
            "frame": False,
            "never_requested": ["/app/from-foreign"],
            "instance": None,
            "tour": tour,
            "expect": {
                "permissions": PERMISSIONS_ON_PLATFORM_HOST,
                "title": PERSIAN_TITLE,
                "panel_url": names.panel_address,
                "href": names.panel_address,
                "boot_lang": "fa",
                "webkit_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
            },
        },
        # A first argument on the platform host with another path: the start address, as typed
        # (host in capitals), while the page loads its parsed form. LANGUAGE names Persian first.
        # The panel opens further windows, which carry the built-in panel address, not this one.
        "start-argument": {
            "env": {"LANG": "en_US.UTF-8", "LANGUAGE": "fa:en"},
            "args": [arg_typed],
            "main_path": "/app/from-argument",
            "calls": [call("app_ready", "velmo_app_ready"), call("app_version", "plugin:app|version")] + open_calls,
            "call_expect": open_expect,
            "further_windows": further_windows,
            "never_requested": ["/e2e/game-again", "/e2e/game-main", "/e2e/game-http", "/e2e/game-second"],
            "bad_key": False,
            "frame": False,
            "instance": None,
            "expect": {
                "title": PERSIAN_TITLE,
                "panel_url": arg_typed,
                "href": arg_loaded,
                "boot_lang": "en",
                "webkit_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
            },
        },
        # A first argument on the platform host with another port becomes the start address too,
        # but a page on that port is no origin of the capability: its calls are refused. A blank
        # LC_ALL counts as absent for the title and gives nothing for the boot language.
        "start-argument-port": {
            "env": {"LC_ALL": "   ", "LC_MESSAGES": "fa_IR"},
            "args": [port_typed],
            "main_path": "/app/on-port",
            "calls": [call("ready_on_port", "velmo_app_ready"), call("version_on_port", "plugin:app|version")],
            "call_expect": {"ready_on_port": ("rejected", "Command velmo_app_ready not allowed by ACL"),
                            "version_on_port": ("rejected", "Command plugin:app|version not allowed by ACL")},
            "bad_key": False,
            "frame": False,
            "instance": None,
            "expect": {
                "title": PERSIAN_TITLE,
                "panel_url": port_typed,
                "href": port_typed,
                "boot_lang": "fa",
                "webkit_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
            },
        },
        # A first argument whose scheme is written in capitals is a start address, kept as typed;
        # as it does not begin with the bytes "http", the main window opens the shell's own local
        # page instead of any address of the platform.
        "start-argument-caps-scheme": {
            "env": {"LANG": "C"},
            "args": ["HTTPS://" + names.host + "/app/caps-scheme"],
            "main_path": "/app/caps-scheme",
            "local_page": True,
            "calls": [],
            "bad_key": False,
            "frame": False,
            "instance": None,
            "expect": {
                "title": ENGLISH_TITLE,
                "webkit_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
            },
        },
        # Speech through the desktop bridge, with a recording stand-in for the speech client
        # first on the PATH: the panel's ping gets a pong and its speak reaches the client; a
        # further window whose label the capability refuses gets no pong.
        "speech": speech_run(names, standin=True),
        # The same without any speech client: no pong, nothing started.
        "speech-absent": speech_run(names, standin=False),
        # The self-updater driven by the panel, up to the program's own end after the install, and
        # refused to a further window that the capability admits.
        "update": update_run(names),
        # Not a test: the figures of bench/update_bench.sh (a 64 MiB installer through the panel).
        "update-bench": update_bench_run(names),
        # The page bridge attacked from the main window's own page and from frames inside it.
        "hostile": hostile_run(names),
        # A further window asks for a window labelled "main" once the main window is gone.
        "main-label": main_label_run(names),
        # The main window's web process is killed, again and again.
        "crash-reload": crash_reload_run(names),
        # A first argument over http is dropped, and so is a good address given second: the
        # panel address is loaded. A C locale turns LANGUAGE off; the boot language skips C.
        "http-argument": {
            # An empty value counts as set and is kept as it is.
            "env": {"LC_ALL": "C.UTF-8", "LANG": "de_DE.UTF-8", "LANGUAGE": "fa", "WEBKIT_DISABLE_DMABUF_RENDERER": ""},
            # Later arguments that merely look like the sign-in flags (other case, text around
            # them) are no flags: the windowed program starts as usual.
            "args": ["http://" + names.host + "/app/over-http", "https://" + names.host + "/app/given-second",
                     "--Velmo-Signout", "--velmo-signin-state=1", " --velmo-signout"],
            "main_path": PANEL_PATH,
            "calls": [call("app_ready", "velmo_app_ready")],
            "bad_key": False,
            "frame": False,
            "instance": None,
            "never_requested": ["/app/over-http", "/app/given-second"],
            "expect": {
                "title": ENGLISH_TITLE,
                "panel_url": names.panel_address,
                "href": names.panel_address,
                "boot_lang": "de",
                "webkit_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
            },
        },
    }


# ----------------------------------------------------------------------------------------------
# Speech: the desktop bridge's speech messages and the speech commands, with a recording stand-in
# for the speech client (tests/support/spd-say-recorder) installed as "spd-say" first on the PATH.

SPD_SAY_RECORDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "spd-say-recorder")
SPEECH_GAME_PATH = "/e2e/speech-game"
# Begins with "-": said, never read as an option of the client.
SPEECH_TEXT = "-h salam \u062f\u0646\u06cc\u0627"
SPEECH_REFUSED_TEXT = "from a refused window"


def speech_run(names, standin):
    game_url = names.origin + SPEECH_GAME_PATH + "?name=game-speech"
    calls = [call("tts_available", "tts_available")]
    call_expect = {"tts_available": ("resolved", standin)}
    further = []
    if standin:
        # Its default label "velmo-game" is in no window pattern of the capability.
        calls.append(call("open_speech_game", "velmo_open_window",
                          {"url": game_url, "title": "Speech game", "width": 480, "height": 360}))
        call_expect["open_speech_game"] = ("resolved", None)
        further = [{"name": "game-speech", "href": game_url, "title": "Speech game", "size": [480, 360]}]
    return {
        "env": {"LANG": "C"},
        "args": [],
        "main_path": PANEL_PATH,
        "calls": calls,
        "call_expect": call_expect,
        "further_windows": further,
        "bad_key": False,
        "frame": False,
        "instance": None,
        "speech": {
            "standin": standin,
            "plan": {"pong_ms": 4000, "speak": {
                "panel": {"text": SPEECH_TEXT, "lang": "en-US", "rate": 1.5},
                "game-speech": {"text": SPEECH_REFUSED_TEXT}}},
        },
        "expect": {
            "title": ENGLISH_TITLE,
            "panel_url": names.panel_address,
            "href": names.panel_address,
            "boot_lang": "",
            "webkit_env": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"},
        },
    }


def speech_routes(run, routes):
    if run.get("speech"):
        routes[run["main_path"]] = "speech.html"
        routes["/speech.js"] = "speech.js"
        routes[SPEECH_GAME_PATH] = "speech-game.html"


def speech_pages(run):
    """The speech reports a run waits for: the panel's, and each further window's."""
    if not run.get("speech"):
        return []
    return ["speech:panel"] + ["speech:" + w["name"] for w in run.get("further_windows", [])]


def speech_prepare(run, work, env):
    """Puts the stand-in first on the program's PATH, or, for a run without one, hides any speech
    client of this machine inside this mount namespace. Answers the stand-in's record file."""
    if not run.get("speech"):
        return None
    record = os.path.join(work, "spd-say.record")
    env["SPD_SAY_RECORD"] = record
    if run["speech"]["standin"]:
        folder = os.path.join(work, "speech-bin")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(SPD_SAY_RECORDER, os.path.join(folder, "spd-say"))
        env["PATH"] = folder + ":" + env["PATH"]
    else:
        blank = os.path.join(work, "no-speech-client")
        open(blank, "w").close()  # no execute bit: "which" passes it over
        for folder in env["PATH"].split(":"):
            found = os.path.join(folder or ".", "spd-say")
            if os.path.isfile(found):
                mount_bind(blank, found)
    return record


def speech_records(path):
    """The argument lists of the stand-in's starts, in order."""
    try:
        with open(path, "rb") as f:
            fields = f.read().split(b"\0")[:-1]
    except FileNotFoundError:
        return []
    out, i = [], 0
    while i + 1 < len(fields):
        count = int(fields[i + 1])
        out.append([a.decode("utf-8", errors="replace") for a in fields[i + 2:i + 2 + count]])
        i += 2 + count
    return out


def check_speech(checks, run, results, record, main_pid):
    standin = run["speech"]["standin"]
    panel = results.get("speech:panel") or {}
    checks.equal("the panel's velmo.tts.ping gets a pong" if standin else "no pong without a speech client",
                 panel.get("pong"), standin)
    for further in run.get("further_windows", []):
        facts = results.get("speech:" + further["name"]) or {}
        checks.equal("no pong in further window %s, whose label the capability refuses" % further["name"],
                     facts.get("pong"), False)
    # The utterance is not waited for by the command; give it a moment to show up, and a refused
    # speak the time to show up wrongly.
    want = [["-C"], ["-r", "50", "-l", "en", "--", SPEECH_TEXT]] if standin else []
    end = time.monotonic() + 8
    while len(speech_records(record)) < len(want) and time.monotonic() < end:
        time.sleep(0.1)
    time.sleep(0.5)
    checks.equal("the speech client's starts: the cancel, then the speak with its arguments" if standin
                 else "nothing was started as the speech client", speech_records(record), want)
    if main_pid is None:
        return
    # Every finished speech process has been collected by the program.
    end = time.monotonic() + 5
    while True:
        zombies = [p for p, (ppid, _c, state) in proc_table().items() if ppid == main_pid and state == "Z"]
        if not zombies or time.monotonic() >= end:
            break
        time.sleep(0.1)
    checks.equal("no finished child of the program stays a zombie", zombies, [])


# ----------------------------------------------------------------------------------------------
# Self-updater: the panel downloads an AppImage stand-in in chunks and installs it; the program
# ends with code 0 about 900 ms after the install's answer. A further window, whose label the
# capability admits, is refused every update command by the trusted-caller check.

UPDATE_FURTHER_PATH = "/e2e/update-further"
UPDATE_STANDIN = b'#!/bin/sh\necho "ran:$#:$*" > "$0.ran"\n'
UPDATE_NOT_OWN_PAGE = "update: not the application's own page"


def update_chunks(data, size):
    """`data` in base64 chunks of `size` bytes each (whole groups, so each decodes alone)."""
    return [base64.b64encode(data[i:i + size]).decode() for i in range(0, len(data), size)]


def update_run(names):
    further_calls = [call("begin", "velmo_update_begin", {"filename": "from-further.deb"}),
                     call("chunk", "velmo_update_chunk", {"data": "QUJD"}),
                     call("install", "velmo_update_install")]
    return {
        "env": {"LANG": "C"},
        "args": [],
        "main_path": PANEL_PATH,
        "calls": [],
        "bad_key": False,
        "frame": False,
        "instance": None,
        "update": {
            "name": "Velmo1.2.AppImage",
            "plan": {
                "open_further": {"url": names.origin + UPDATE_FURTHER_PATH + "?name=further",
                                 "label": "velmo-skarn-updates", "title": "Updates"},
                "further_calls": further_calls,
                # The cleaned name is "Velmo1.2.AppImage".
                "begin": {"filename": "C:\\Downloads\\Velmo 1.2.AppImage", "total": len(UPDATE_STANDIN)},
                "chunks": update_chunks(UPDATE_STANDIN, 12),
            },
        },
        "expect": {},
    }


def update_bench_run(names):
    run = update_run(names)
    run["update"]["plan"] = {"bench": {"total": 64 * 1024 * 1024, "chunk_sizes": [256 * 1024, 1024 * 1024]}}
    run["result_timeout"] = 240.0
    return run


def print_update_bench(panel):
    """The page's figures of the benchmark run, as a table on standard output."""
    total = 64 * 1024 * 1024
    print("64 MiB installer through velmo_update_chunk from the panel page (base64 chunks, encoded beforehand)")
    print("%-12s %8s %10s %12s %20s %8s" % ("chunk", "chunks", "seconds", "MB/s", "longest stall (ms)", "pings"))
    for f in panel.get("figures") or []:
        ok = (f.get("last") or {}).get("value") == total
        print("%-12s %8d %10.3f %12.1f %20.1f %8d%s" % (
            "%d KiB" % (f["chunk_bytes"] // 1024), f["chunks"], f["seconds"], total / f["seconds"] / 1e6,
            f["longest_ping_ms"], f["pings"], "" if ok else "  NOTE: last answer %r" % f.get("last")))
    sys.stdout.flush()


def update_routes(run, routes):
    if run.get("update"):
        routes[run["main_path"]] = "update.html"
        routes["/update.js"] = "update.js"
        routes[UPDATE_FURTHER_PATH] = "update.html"


def update_pages(run):
    if not run.get("update"):
        return []
    return ["update:panel"] if "bench" in run["update"]["plan"] else ["update:panel", "update:further"]


def check_update(checks, run, results, session, env):
    """After the pages reported: the answers, one event per chunk, the stand-in that ran, and the
    program's end with code 0 about 900 ms after the install's answer."""
    plan = run["update"]["plan"]
    panel = results.get("update:panel") or {}
    if "bench" in plan:
        print_update_bench(panel)
        return 0
    further = results.get("update:further") or {}
    log("update panel facts:", shown(panel))
    log("update further facts:", shown(further))
    for name in ("begin", "chunk", "install"):
        check_call(checks, further, name, "rejected", UPDATE_NOT_OWN_PAGE)
    calls = panel.get("calls") or {}
    checks.equal("the panel opened the further window", calls.get("open_further"), {"state": "resolved", "value": None})
    checks.equal("the further window tried before the panel began", panel.get("further_done"), True)
    folder = os.path.join(env["TMPDIR"], "velmo-update")
    installer = os.path.join(folder, run["update"]["name"])
    checks.equal("velmo_update_begin answers the installer's path", calls.get("begin"),
                 {"state": "resolved", "value": installer})
    total, received, events, answers = len(UPDATE_STANDIN), 0, [], []
    for data in plan["chunks"]:
        received += len(base64.b64decode(data))
        answers.append({"state": "resolved", "value": received})
        events.append({"received": received, "total": total, "percent": min(100, int(received * 100 / total + 0.5))})
    checks.equal("each chunk answers the bytes received so far", calls.get("chunks"), answers)
    checks.equal("one velmo://update-progress event per chunk, with its figures", panel.get("events"), events)
    checks.equal("the events' members come in the order received, total, percent", panel.get("event_texts"),
                 [json.dumps(e, separators=(",", ":")) for e in events])
    checks.equal("velmo_update_install answers the installer's path", calls.get("install"),
                 {"state": "resolved", "value": installer})
    try:
        code = session.wait(timeout=10)
    except subprocess.TimeoutExpired:
        code = None
    ended = time.time()
    checks.equal("the program ends with exit code 0 after the install", code, 0)
    if panel.get("answered_at_ms") is not None:
        after = ended - panel["answered_at_ms"] / 1000.0
        checks.expect("it ends about 900 ms after the install's answer (%.2f s)" % after, 0.8 <= after <= 3.0)
    marker = installer + ".ran"
    end = time.monotonic() + 5
    while not os.path.exists(marker) and time.monotonic() < end:
        time.sleep(0.05)
    with open(installer, "rb") as f:
        checks.equal("the installer file holds the chunks' bytes", f.read(), UPDATE_STANDIN)
    checks.equal("the installer was made executable", os.stat(installer).st_mode & 0o777, 0o755)
    ran = open(marker).read() if os.path.exists(marker) else None
    checks.equal("the installer ran without arguments", ran, "ran:0:\n")
    checks.equal("the further window's begin made no file", os.path.exists(os.path.join(folder, "from-further.deb")),
                 False)
    return 1 if checks.failed else 0


# ----------------------------------------------------------------------------------------------
# Hostile pages: the page bridge as an attacker meets it. The main window's own page tries to
# learn the per-run key through getters on built-in prototypes; then the harness reads the real
# key from the program's memory and hands it to frames of a foreign site and of a sub-domain the
# capability admits, which must still reach no command. The page sends a payload nested 100,000
# levels deep, frames send a keyless 256 MiB message and one nested 30,000 levels deep, while a
# further window measures the main loop's longest answer. Two more runs: a window labelled
# private-* asks for a new "main" once the main window is gone, and the main window's web
# process is killed until the reloads stop.

HOSTILE_KEY_PATH = "/e2e/key"
HOSTILE_STALL_PATH = "/e2e/stall"
HOSTILE_OPENER_PATH = "/e2e/opener"
HOSTILE_NEW_MAIN_PATH = "/e2e/new-main"
HOSTILE_KEY_MESSAGE_PATH = "/app/from-keyed-frame-message"
HOSTILE_KEY_REQUEST_PATH = "/app/from-keyed-frame-request"
# A stall the page's own round trips can't hide: one keyless message froze every window for
# 5 to 10 seconds before the bridge moved into its own script world.
HOSTILE_STALL_LIMIT_MS = 2000
CRASH_KILLS = 4
CRASH_RELOADS = 3
RELOAD_LINE = re.compile(r"web process of window main .*reloading")
NO_RELOAD_LINE = re.compile(r"web process of window main .*not reloaded")


def hostile_base(names, kind, main_page, pages):
    return {
        "env": {"LANG": "C"}, "args": [], "main_path": PANEL_PATH, "calls": [], "bad_key": False,
        "frame": False, "instance": None, "expect": {}, "hostile_kind": kind, "hostile_main_page": main_page,
        "hostile_pages": pages, "hostile_first": pages, "hostile_plan": {}, "result_timeout": 90.0,
    }


def hostile_run(names):
    frame = "https://%s:%d/attack.html?mode=%%s&name=%%s" % (FOREIGN_HOST, SECOND_PORT)
    sub_frame = "https://%s/attack.html?mode=key&name=frame-key-subdomain" % names.subdomain
    frames = [frame % ("key", "frame-key-foreign"), sub_frame, frame % ("deep", "frame-deep"),
              frame % ("huge", "frame-huge")]
    run = hostile_base(names, "hostile", "hostile.html",
                       ["hostile-theft", "hostile", "stall", "frame-key-foreign", "frame-key-subdomain"])
    run["hostile_first"] = ["hostile-waiting"]
    run["hostile_plan"] = {"hostile": {"stall_url": names.origin + HOSTILE_STALL_PATH, "frames": frames,
                                       "stall_ms": 9000, "after_frames_ms": 3000}}
    run["never_requested"] = [HOSTILE_KEY_MESSAGE_PATH, HOSTILE_KEY_REQUEST_PATH]
    return run


def main_label_run(names):
    run = hostile_base(names, "main-label", "main-label.html", ["panel-leaving", "opener"])
    run["hostile_plan"] = {"main_label": {"opener_url": names.origin + HOSTILE_OPENER_PATH,
                                          "new_main_url": names.origin + HOSTILE_NEW_MAIN_PATH}}
    run["never_requested"] = [HOSTILE_NEW_MAIN_PATH]
    return run


def crash_reload_run(names):
    return hostile_base(names, "crash-reload", "reload.html", [])


def hostile_routes(run, routes):
    if not run.get("hostile_kind"):
        return
    routes[run["main_path"]] = run["hostile_main_page"]
    for page in ("attack.html", "attack.js", "hostile.js"):
        routes["/" + page] = page
    routes[HOSTILE_STALL_PATH] = "stall.html"
    routes[HOSTILE_OPENER_PATH] = "opener.html"


def read_run_key(pid, timeout=20.0):
    """The per-run key, read from the program's memory: the shell's half of the page API holds it
    in its source text ("const invokeKey = ..."), in one or two bytes per character."""
    patterns = [re.compile(rb'const invokeKey = "([0-9a-f]{32})"'),
                re.compile('const invokeKey = "'.encode("utf-16-le") + rb"((?:[0-9a-f]\x00){32})")]
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open("/proc/%d/maps" % pid) as maps:
                regions = []
                for line in maps:
                    fields = line.split()
                    lo, hi = (int(v, 16) for v in fields[0].split("-"))
                    path = fields[5] if len(fields) > 5 else ""
                    if fields[1].startswith("r") and (path in ("", "[heap]")) and hi - lo < (1 << 30):
                        regions.append((lo, hi))
            with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
                for lo, hi in regions:
                    try:
                        mem.seek(lo)
                        data = mem.read(hi - lo)
                    except OSError:
                        continue
                    for pattern in patterns:
                        m = pattern.search(data)
                        if m:
                            return m.group(1).replace(b"\x00", b"").decode()
        except OSError:
            pass
        time.sleep(0.5)
    return None


def drive_hostile(checks, run, names, platform, session, program_pid, stderr_path, results):
    kind = run["hostile_kind"]
    pid = None
    end = time.monotonic() + 10
    while pid is None and time.monotonic() < end:
        pid = program_pid()
        time.sleep(0.1)
    checks.expect("the program is running", pid is not None and session.poll() is None)
    key = None
    if kind == "hostile" and pid is not None:
        key = read_run_key(pid)
        checks.expect("the harness read the per-run key from the program's memory", key is not None)
        platform.run_key = key
        platform.frame_plan["key"] = key
        platform.frame_plan["message_url"] = names.origin + HOSTILE_KEY_MESSAGE_PATH
        platform.frame_plan["request_url"] = names.origin + HOSTILE_KEY_REQUEST_PATH
        results = platform.wait_results(run["hostile_pages"], run["result_timeout"], lambda: session.poll() is None)
    elif kind == "main-label":
        results = platform.wait_results(run["hostile_pages"], 30.0, lambda: session.poll() is None)
    if kind == "hostile":
        check_hostile(checks, results)
    elif kind == "main-label":
        check_main_label(checks, results)
    elif pid is not None:
        check_crash_reload(checks, platform, pid, stderr_path)

    paths = [p for (_s, _port, _h, p) in platform.requests]
    for path in run.get("never_requested", []):
        checks.expect("%s was never loaded" % path, not any(p.split("?")[0] == path for p in paths),
                      "requests: %r" % paths)
    with open(stderr_path, "rb") as f:
        stderr_text = f.read().decode("utf-8", errors="replace")
    if key:
        checks.expect("the key never shows up on standard error", key not in stderr_text)
    time.sleep(0.5)
    checks.expect("the program still runs after all of it", session.poll() is None and pid in proc_table(),
                  "session exit %r" % session.poll())
    if checks.failed:
        log("standard error of the program (last 3000 bytes):\n" + stderr_text[-3000:])
    return 1 if checks.failed else 0


def check_hostile(checks, results):
    facts = results.get("hostile")
    checks.expect("the hostile panel reported", facts is not None, "reports: %s" % ", ".join(sorted(results)))
    facts = facts or {}
    log("hostile facts:", shown(facts))
    stolen = results.get("hostile-theft") or {}
    checks.equal("the panel's own scripts reach no message handler", stolen.get("handler"), False)
    theft = stolen.get("theft") or {}
    log("texts tried as the key: %r" % theft)
    checks.equal("no text the prototype getters saw works as the key", theft.get("succeeded"), 0)
    checks.expect("the page's own calls went on while its getters watched",
                  [c.get("state") for c in stolen.get("theft_calls") or []] == ["resolved"] * 3,
                  "got %s" % shown(stolen.get("theft_calls")))
    checks.equal("the panel was handed the real key", facts.get("got_key"), True)
    deep = facts.get("deep_request") or {}
    checks.expect("a 100,000-level emit payload over the request transport is refused",
                  deep.get("state") == "resolved" and (deep.get("value") or {}).get("status") == 400
                  and "nested too deeply" in (deep.get("value") or {}).get("body", ""), "got %s" % shown(deep))
    deep = facts.get("deep_message") or {}
    checks.equal("a 100,000-level emit payload over the page API is refused", deep.get("detail"),
                 "777000\nEthe call is nested too deeply")
    checks.equal("the program answers the call after them", facts.get("after_deep"),
                 {"state": "resolved", "value": "1.1.0"})
    checks.equal("a call whose text ends in half an emoji is answered", facts.get("surrogate_json"),
                 {"state": "resolved", "value": "b\ufffd"})
    checks.equal("a bytes call with a lone surrogate in its name returns a promise",
                 facts.get("surrogate_bytes_promise"), True)
    checks.equal("... which settles", (facts.get("surrogate_bytes") or {}).get("state"), "rejected")
    checks.equal("an object nested 30,000 levels deep is refused",
                 (facts.get("deep_object") or {}).get("state"), "rejected")
    checks.equal("the stall meter window opened", facts.get("stall_window"), {"state": "resolved", "value": None})
    checks.equal("the panel still answers after the frames' attacks", facts.get("after_frames"),
                 {"state": "resolved", "value": "1.1.0"})
    for name in ("frame-key-foreign", "frame-key-subdomain"):
        frame = results.get(name) or {}
        log("%s facts:" % name, shown(frame))
        checks.equal("%s was handed the real key" % name, frame.get("has_key"), True)
        for call_name in ("message_ready", "message_ctl", "message_instance", "request_version", "request_ready",
                          "request_instance"):
            got = frame.get(call_name) or {"state": "missing"}
            ok = got.get("state") in ("pending", "no-handler", "rejected") or (
                got.get("state") == "resolved" and (got.get("value") or {}).get("status", 200) >= 400)
            checks.expect("%s with the key: %s reaches no command" % (name, call_name), ok, "got %s" % shown(got))
    stall = results.get("stall") or {}
    log("main loop: longest answer %s ms over %s calls while a frame sent 256 MiB without a key"
        % (stall.get("longest_ms"), stall.get("count")))
    checks.expect("the stall meter made its calls", (stall.get("count") or 0) > 20 and stall.get("failed") == 0,
                  "got %s" % shown(stall))
    checks.expect("the main loop never stalled for %d ms" % HOSTILE_STALL_LIMIT_MS,
                  stall.get("longest_ms") is not None and stall["longest_ms"] < HOSTILE_STALL_LIMIT_MS,
                  "got %s" % shown(stall))


def check_main_label(checks, results):
    leaving = results.get("panel-leaving") or {}
    opener = results.get("opener") or {}
    log("main window facts:", shown(leaving))
    log("opener facts:", shown(opener))
    checks.equal("the main window opened private-opener", leaving.get("opened"), {"state": "resolved", "value": None})
    checks.equal("the main window is gone before the opener asks",
                 opener.get("windows_before"), {"state": "resolved", "value": ["private-opener"]})
    for name in ("open_main", "open_spaced"):
        checks.equal("velmo_open_window for %s with the main window gone" % name, opener.get(name),
                     {"state": "rejected", "error": "velmo_open_window: the main window is closed"})
    checks.equal("no window labelled main was opened", opener.get("windows_after"),
                 {"state": "resolved", "value": ["private-opener"]})


def check_crash_reload(checks, platform, pid, stderr_path):
    def loads():
        with platform.cond:
            return [k for k in platform.results if k.startswith("loaded-")]

    def wait_loads(count, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end and len(loads()) < count:
            time.sleep(0.1)
        return len(loads())

    checks.expect("the main window's page loaded", wait_loads(1, 30.0) == 1)
    for kill in range(1, CRASH_KILLS + 1):
        web = [p for p, (ppid, comm, _st) in proc_table().items() if ppid == pid and comm.startswith("WebKitWebProces")]
        for child in web:
            try:
                os.kill(child, signal.SIGKILL)
            except ProcessLookupError:
                pass
        want = 1 + min(kill, CRASH_RELOADS)
        got = wait_loads(want, 10.0 if kill <= CRASH_RELOADS else 4.0)
        checks.equal("after kill %d of the web process: the page's loads" % kill, got, want)
    end = time.monotonic() + 10.0
    while True:
        with open(stderr_path, "rb") as f:
            lines = f.read().decode("utf-8", errors="replace").splitlines()
        if any(NO_RELOAD_LINE.search(l) for l in lines) or time.monotonic() > end:
            break
        time.sleep(0.2)
    checks.equal("one line on standard error per reload", len([l for l in lines if RELOAD_LINE.search(l)]), CRASH_RELOADS)
    checks.equal("one line on standard error when the reloads stop",
                 len([l for l in lines if NO_RELOAD_LINE.search(l)]), CRASH_KILLS - CRASH_RELOADS)


# ----------------------------------------------------------------------------------------------
# Certificates.


def run_quiet(argv, **kw):
    res = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if res.returncode != 0:
        raise RuntimeError("command failed: %s\n%s" % (" ".join(argv), res.stdout))
    return res.stdout


def make_certificates(folder, hosts):
    """A test CA and one server certificate for every name; returns (ca, cert, key) paths."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]
    run_quiet(["openssl", "req", "-x509", *curve, "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "2",
               "-subj", "/CN=velmo e2e throwaway CA",
               "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run_quiet(["openssl", "req", *curve, "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=" + hosts[0]])
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n")
        f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
        f.write("extendedKeyUsage=serverAuth\n")
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in hosts) + "\n")
    run_quiet(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
               "-out", pem, "-days", "2", "-extfile", ext])
    return ca_pem, pem, key


# ----------------------------------------------------------------------------------------------
# The platform server of the tests.


class Platform:
    """What the pages posted and which paths were asked for, shared by the server threads."""

    def __init__(self, pages_dir, plan, routes, frame_plan):
        self.pages_dir = pages_dir
        self.plan = plan
        self.frame_plan = frame_plan
        self.routes = routes  # raw request path (no query) -> page file
        self.results = {}
        self.requests = []
        self.cond = threading.Condition()

    def record_request(self, scheme, port, host, path):
        with self.cond:
            self.requests.append((scheme, port, host, path))

    def post_result(self, data):
        with self.cond:
            self.results[data.get("page", "?")] = data
            self.cond.notify_all()

    def wait_results(self, pages, timeout, still_running):
        """Waits until every page in `pages` has posted, the time is up, or the program ended."""
        end = time.monotonic() + timeout
        with self.cond:
            while not all(p in self.results for p in pages):
                left = end - time.monotonic()
                if left <= 0 or not still_running():
                    break
                self.cond.wait(min(left, 0.5))
            return dict(self.results)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A test server's handler: HTTP/1.1, no access log, and whole answers that are never cached.
    Also the base of the sign-in platform's handler (signin_e2e.py)."""
    protocol_version = "HTTP/1.1"
    default_type = "text/plain; charset=utf-8"

    def log_message(self, fmt, *args):  # keep the test output to what matters
        pass

    def _send(self, code, body=b"", ctype=None):
        self.send_response(code)
        self.send_header("Content-Type", ctype or self.default_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


def make_handler(platform, scheme, port):
    class Handler(QuietHandler):

        def do_GET(self):
            path = self.path.split("?", 1)[0].split("#", 1)[0]
            platform.record_request(scheme, port, self.headers.get("Host", ""), self.path)
            if path in (SLOW_PATH, REDIRECT_PATH):
                # A redirect to "to"; the slow one answers late, so the navigation stays pending.
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                if path == SLOW_PATH:
                    time.sleep(SLOW_ANSWER)
                self.send_response(302)
                self.send_header("Location", query.get("to", ["/"])[0])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == HOSTILE_KEY_PATH:
                key = getattr(platform, "run_key", None)
                self._send(200, key.encode()) if key else self._send(404, b"not yet")
                return
            page = platform.routes.get(path)
            if page is None and path in ("/frame.html", "/panel.js", "/frame.js", "/api.js", "/tour.js", "/game.js"):
                page = path.lstrip("/")
            if page is None:
                self._send(404, b"not here")
                return
            with open(os.path.join(platform.pages_dir, page), "rb") as f:
                body = f.read()
            if page.endswith(".html"):
                body = body.replace(b"/*E2E_PLAN*/", json.dumps(platform.plan).encode())
                body = body.replace(b"/*E2E_FRAME*/", json.dumps(platform.frame_plan).encode())
                ctype = "text/html; charset=utf-8"
            else:
                ctype = "text/javascript; charset=utf-8"
            self._send(200, body, ctype)

        def do_POST(self):
            platform.record_request(scheme, port, self.headers.get("Host", ""), self.path)
            length = int(self.headers.get("Content-Length", "0") or 0)
            raw = self.rfile.read(length)
            if self.path != "/results":
                self._send(404, b"not here")
                return
            try:
                data = json.loads(raw.decode("utf-8"))
            except ValueError:
                self._send(400, b"bad json")
                return
            platform.post_result(data)
            self._send(204)

    return Handler


class Servers:
    """The https listeners (443 and a second port) and the plain http one, on one address."""

    def __init__(self, platform, address, cert, key, https_ports):
        self.httpds = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        for port in https_ports:
            httpd = http.server.ThreadingHTTPServer((address, port), make_handler(platform, "https", port))
            httpd.daemon_threads = True
            # The handshake happens in the request's own thread, so a client that stalls in it
            # does not hold up the others.
            httpd.socket = context.wrap_socket(httpd.socket, server_side=True, do_handshake_on_connect=False)
            self.httpds.append(httpd)
        plain = http.server.ThreadingHTTPServer((address, 80), make_handler(platform, "http", 80))
        plain.daemon_threads = True
        self.httpds.append(plain)
        self.threads = [threading.Thread(target=h.serve_forever, daemon=True) for h in self.httpds]
        for t in self.threads:
            t.start()

    def close(self):
        for h in self.httpds:
            h.shutdown()
            h.server_close()


def bind_free_loopback(ports):
    """A loopback address of this run's own: 127.x.y.z on which every port is free.

    Runs go in parallel (and other build folders may run the same suite), so each run picks an
    address at random and checks that it can listen there."""
    rng = random.Random()
    for _ in range(200):
        address = "127.%d.%d.%d" % (rng.randint(1, 254), rng.randint(0, 254), rng.randint(2, 254))
        ok = True
        for port in ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind((address, port))
            except OSError:
                ok = False
            finally:
                s.close()
            if not ok:
                break
        if ok:
            return address
    raise RuntimeError("no free loopback address")


# ----------------------------------------------------------------------------------------------
# Processes.

libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def proc_table():
    """pid -> (ppid, comm, state) for every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), comm, fields[0])
    return table


def descendants(root):
    table = proc_table()
    children = {}
    for pid, (ppid, _comm, _state) in table.items():
        children.setdefault(ppid, []).append(pid)
    out, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return [(pid, table[pid][1]) for pid in out if pid in table]


def read_environ(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        items = f.read().split(b"\0")
    env = {}
    for item in items:
        if b"=" in item:
            k, v = item.split(b"=", 1)
            env[k.decode(errors="replace")] = v.decode(errors="replace")
    return env


def read_cmdline(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return [a.decode(errors="replace") for a in f.read().split(b"\0")[:-1]]


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_tree(root, include_root=False):
    """Ends every process below `root`, and `root` too when asked: SIGTERM, then SIGKILL, each
    with a grace of 3 s, collecting the dead. Processes once seen below `root` are followed after
    they are orphaned. Answers the processes still below `root` at the end."""
    known = set([root] if include_root else [])

    def alive():
        known.update(p for p, _ in descendants(root))
        table = proc_table()
        return [p for p in known if table.get(p, (0, "", "Z"))[2] != "Z"]

    for sig in (signal.SIGTERM, signal.SIGKILL):
        procs = alive()
        if not procs:
            break
        for pid in procs:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        end = time.monotonic() + 3.0
        while time.monotonic() < end:
            reap()
            if not alive():
                break
            time.sleep(0.02)
    reap()
    return descendants(root)


def end_all_descendants():
    """Ends every process below this one: the program, its web processes, a second instance,
    dbus, Xvfb. This process is a child subreaper, so orphans come back here and are found too.
    Also used by the benchmarks (bench/run_bench.py), which end one program's tree with end_tree."""
    left = end_tree(os.getpid())
    if left:
        log("warning: processes still present after SIGKILL:", left)


def start_xvfb(folder):
    read_fd, write_fd = os.pipe()
    xvfb_log = open(os.path.join(folder, "xvfb.log"), "wb")
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp", "-noreset"],
                            pass_fds=(write_fd,), stdout=xvfb_log, stderr=subprocess.STDOUT)
    os.close(write_fd)
    data = b""
    end = time.monotonic() + 20
    os.set_blocking(read_fd, False)
    while time.monotonic() < end and not data.endswith(b"\n"):
        try:
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            if proc.poll() is not None:
                break
            time.sleep(0.05)
    os.close(read_fd)
    if not data.strip().isdigit():
        raise RuntimeError("Xvfb did not report a display")
    return proc, ":" + data.strip().decode()


# ----------------------------------------------------------------------------------------------
# X window facts.


def x_tool(display, argv):
    env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")
    res = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=10)
    return res.stdout.decode("utf-8", errors="replace")


def root_children(display):
    out = x_tool(display, ["xwininfo", "-root", "-children"])
    ids = []
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("0x"):
            ids.append(line.split()[0])
    return ids


def window_facts(display, wid):
    props = x_tool(display, ["xprop", "-id", wid, "_NET_WM_PID", "_NET_WM_NAME", "WM_NAME", "_NET_WM_STATE"])
    hints = x_tool(display, ["xprop", "-id", wid, "WM_NORMAL_HINTS", "WM_HINTS", "_MOTIF_WM_HINTS"])
    icon = x_tool(display, ["xprop", "-id", wid, "_NET_WM_ICON"])
    info = x_tool(display, ["xwininfo", "-id", wid])
    facts = {"id": wid, "pid": None, "net_wm_name": None, "wm_name": None, "state": [], "map": None,
             "width": None, "height": None, "min_size": None}
    m = re.search(r"minimum size: (\d+) by (\d+)", hints)
    if m:
        facts["min_size"] = [int(m.group(1)), int(m.group(2))]
    facts["max_size_hint"] = "maximum size" in hints
    facts["takes_focus"] = bool(re.search(r"accepts input or input focus: True", hints))
    m = re.search(r"_MOTIF_WM_HINTS\([^)]*\) = (.*)", hints)
    facts["motif"] = [int(v.strip(), 0) for v in m.group(1).split(",")] if m else None
    facts["icons"] = re.findall(r"Icon \((\d+) x (\d+)\)", icon)
    for line in props.splitlines():
        if line.startswith("_NET_WM_PID(CARDINAL) = "):
            facts["pid"] = int(line.split("=", 1)[1].strip())
        elif line.startswith("_NET_WM_NAME(UTF8_STRING) = "):
            facts["net_wm_name"] = parse_xprop_string(line.split("=", 1)[1].strip())
        elif line.startswith("WM_NAME("):
            facts["wm_name"] = parse_xprop_string(line.split("=", 1)[1].strip())
        elif line.startswith("_NET_WM_STATE(ATOM) = "):
            facts["state"] = [a.strip() for a in line.split("=", 1)[1].split(",") if a.strip()]
    for line in info.splitlines():
        line = line.strip()
        if line.startswith("Map State:"):
            facts["map"] = line.split(":", 1)[1].strip()
        elif line.startswith("Width:"):
            facts["width"] = int(line.split(":", 1)[1])
        elif line.startswith("Height:"):
            facts["height"] = int(line.split(":", 1)[1])
    return facts


def parse_xprop_string(text):
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return text


def program_windows(display, pid):
    return [f for f in (window_facts(display, w) for w in root_children(display)) if f["pid"] == pid]


# ----------------------------------------------------------------------------------------------
# Checks.


class Checks:
    def __init__(self):
        self.failed = []

    def expect(self, name, ok, detail=""):
        if ok:
            log("ok   ", name)
        else:
            log("FAIL ", name, detail)
            self.failed.append(name)

    def equal(self, name, got, want):
        self.expect(name, got == want, "got %r, want %r" % (got, want))


def call_result(facts, name):
    return (facts.get("calls") or {}).get(name) or {"state": "missing"}


def check_call(checks, facts, name, state, value=None, check_value=True):
    got = call_result(facts, name)
    want = {"state": state}
    if state == "resolved" and check_value:
        want["value"] = value
    if state == "rejected":
        want["error"] = value
    seen = {k: got.get(k) for k in want}
    checks.expect("call %s -> %s %s" % (name, state, json.dumps(value, ensure_ascii=False) if value is not None or state == "resolved" else ""),
                  seen == want, "got %s" % shown(got))


def check_panel(checks, run, names, facts):
    exp = run["expect"]
    checks.equal("__VL_PANEL_URL holds the start address", facts.get("panel_url"), exp["panel_url"])
    checks.equal("__VL_BOOT_LANG holds the boot language", facts.get("boot_lang"), exp["boot_lang"])
    checks.equal("the main window loaded its first address", facts.get("href"), exp["href"])
    checks.equal("the page API is present in the main frame", facts.get("api"), True)
    checks.equal("the page's own scripts reach no message handler", facts.get("handler"), False)
    checks.equal("the desktop bridge's markers follow the page globals", facts.get("markers"), [True, True, True])
    # The engine's own user agent, with nothing of the program's added or changed.
    checks.expect("the web view keeps the engine's own user agent",
                  re.fullmatch(r"Mozilla/5\.0 \([^)]*\) AppleWebKit/[\d.]+ \(KHTML, like Gecko\) Version/[\d.]+ "
                               r"Safari/[\d.]+", facts.get("user_agent") or "") is not None,
                  "got %r" % facts.get("user_agent"))
    checks.equal("page scripts get no clipboard access", facts.get("clipboard"), {"copy": False, "paste": False})
    if "permissions" in exp:
        check_permissions(checks, "the panel", exp["permissions"], facts.get("permissions"))
    calls = {c["name"] for c in run["calls"]}
    if "app_ready" in calls:
        check_call(checks, facts, "app_ready", "resolved", None)
    if "gate_show" in calls:
        check_call(checks, facts, "gate_show", "resolved", None)
    if "app_version" in calls:
        check_call(checks, facts, "app_version", "resolved", "1.1.0")
    # The main window, as the window facility sees it: its title, and the one window, "main".
    if "window_title" in calls:
        check_call(checks, facts, "window_title", "resolved", exp["title"])
    if "all_windows" in calls:
        check_call(checks, facts, "all_windows", "resolved", ["main"])
    if "is_visible" in calls:
        check_call(checks, facts, "is_visible", "resolved", True)
    if "unhandled_private" in calls:
        check_call(checks, facts, "unhandled_private", "rejected", "Command zilvo_private_window not found")
    if "gate_open" in calls:
        check_call(checks, facts, "gate_open", "resolved", None)
    if "unhandled" in calls:
        check_call(checks, facts, "unhandled", "rejected", "Command zilvo_devtools not found")
    if "instance_no_url" in calls:
        check_call(checks, facts, "instance_no_url", "rejected",
                   "invalid args `url` for command `velmo_open_app_window`: "
                   "command velmo_open_app_window missing required key url")
    if "instance_url_number" in calls:
        got = call_result(facts, "instance_url_number")
        prefix = "invalid args `url` for command `velmo_open_app_window`: "
        err = got.get("error") or ""
        checks.expect("call instance_url_number -> rejected with the type-mismatch reason",
                      got.get("state") == "rejected" and err.startswith(prefix) and len(err) > len(prefix)
                      and "missing required key" not in err, "got %s" % shown(got))
    if "instance_http" in calls:
        check_call(checks, facts, "instance_http", "rejected", "foreign host refused")
    if "instance_foreign" in calls:
        check_call(checks, facts, "instance_foreign", "rejected", "foreign host refused")
    if "instance_words" in calls:
        check_call(checks, facts, "instance_words", "rejected", "bad address")
    if "instance_ok" in calls:
        check_call(checks, facts, "instance_ok", "resolved", None)
    if run["bad_key"]:
        got = facts.get("bad_key") or {"state": "missing"}
        checks.expect("a message-transport call with a wrong key gets no answer", got.get("state") == "pending",
                      "got %s" % shown(got))
        got = facts.get("bad_key_request") or {"state": "missing"}
        checks.expect("a request-transport call with a wrong key gets no answer", got.get("state") == "pending",
                      "got %s" % shown(got))
    if run.get("event_round_trip"):
        got = facts.get("event") or {"state": "missing"}
        want = {"state": "received", "event": "e2e:ping", "payload": {"n": 1, "text": "\u062a\u0631"}}
        checks.expect("an event the page emits reaches its own listener", got == want, "got %s" % shown(got))
    if run.get("ipc_get"):
        got = facts.get("ipc_get") or {"state": "missing"}
        body = (got.get("value") or {}).get("body")
        try:
            text = json.loads(body) if body else None
        except ValueError:
            text = body
        checks.expect("a GET on the request transport -> \"only POST and OPTIONS are allowed\"",
                      got.get("state") == "resolved" and text == "only POST and OPTIONS are allowed",
                      "got %s" % shown(got))
    if run.get("bytes_call"):
        cmd = run["bytes_call"]
        want = {"state": "rejected",
                "error": "invalid args `url` for command `%s`: command %s expected a value for key url but the IPC "
                         "call used a bytes payload" % (cmd, cmd)}
        got = facts.get("bytes_call") or {"state": "missing"}
        checks.expect("a bytes payload to %s -> the argument error" % cmd,
                      {k: got.get(k) for k in want} == want, "got %s" % shown(got))
    for name, (state, value) in run.get("call_expect", {}).items():
        got = call_result(facts, name)
        err = got.get("error") or ""
        if value == "surrogate":
            ok = got.get("state") == "pending" or (
                got.get("state") == "rejected" and err.startswith("Command ") and err.endswith(" not allowed by ACL"))
            checks.expect("call %s -> refused by the capability or dropped" % name, ok,
                          "got %s" % shown(got))
            continue
        if value == "nul":
            # The message transport's error channel is a C string, so the shell writes the NUL as
            # U+FFFD: the whole refusal text arrives.
            ok = got.get("state") == "rejected" and err == "Command velmo_app_ready\ufffd not allowed by ACL"
            checks.expect("call %s -> refused" % name, ok, "got %s" % shown(got))
            continue
        want = {"state": state, ("value" if state == "resolved" else "error"): value}
        checks.expect("call %s -> %s %s" % (name, state, json.dumps(value)[:80]),
                      {k: got.get(k) for k in want} == want, "got %s" % shown(got))


def check_tour_stop(checks, run, index, stop, facts):
    where = "tour %d (%s)" % (index, stop["url"])
    checks.expect(where + ": the page reported", facts is not None, "nothing from this stop")
    if not facts:
        return
    log(where, "facts:", shown(facts))
    # The initialization script runs at every document start of the main frame, whatever the origin.
    checks.equal(where + ": __VL_PANEL_URL", facts.get("panel_url"), run["expect"]["panel_url"])
    checks.equal(where + ": __VL_BOOT_LANG", facts.get("boot_lang"), run["expect"]["boot_lang"])
    checks.equal(where + ": the desktop bridge's markers", facts.get("markers"), [True, True, True])
    if "permissions" in stop:
        check_permissions(checks, where, stop["permissions"], facts.get("permissions"))
    for name, (state, value) in stop["expect"].items():
        got = call_result(facts, name)
        want = {"state": state, ("value" if state == "resolved" else "error"): value}
        seen = {k: got.get(k) for k in want}
        checks.expect("%s: %s -> %s %s" % (where, name, state, json.dumps(value)), seen == want,
                      "got %s" % shown(got))


def check_race(checks, index, stop, facts):
    where = "tour %d, while heading for the platform host" % index
    checks.expect(where + ": the page reported", facts is not None, "nothing from the race")
    if not facts:
        return
    log(where, "facts:", shown(facts))
    # The document that asks is still the one of this stop: so are the permission answers, though
    # the web view's own address already names the platform host.
    if "race_permissions" in stop:
        check_permissions(checks, where, stop["race_permissions"], facts.get("permissions"))
    # The document that calls is still the one of this stop: its answers are this stop's answers.
    for name, (state, value) in stop["expect"].items():
        got = call_result(facts, name)
        want = {"state": state, ("value" if state == "resolved" else "error"): value}
        checks.expect("%s: %s -> %s %s" % (where, name, state, json.dumps(value)),
                      {k: got.get(k) for k in want} == want, "got %s" % shown(got))


def check_permissions(checks, where, want, got):
    got = got or {}
    for kind, expected in want.items():
        if expected == GRANTED:
            value = got.get(kind)
            checks.expect("%s: %s is granted" % (where, kind), value not in (None, "absent", "denied"),
                          "got %r" % value)
        else:
            checks.equal("%s: %s" % (where, kind), got.get(kind), expected)


def frames_of(run, names):
    """The cross-origin frames the panel shows: (report name, address). One is of a foreign site;
    the other is of a sub-domain whose pages the capability admits, so only the key keeps its
    calls out."""
    if not run["frame"]:
        return []
    return [("frame-foreign", "https://%s:%d/frame.html?name=frame-foreign" % (FOREIGN_HOST, SECOND_PORT)),
            ("frame-subdomain", "https://%s/frame.html?name=frame-subdomain" % names.subdomain)]


def check_frame(checks, url, facts):
    checks.expect("the cross-origin frame %s ran and reported" % url, bool(facts), "no report from the frame")
    if not facts:
        return
    checks.expect("%s: no page API" % url, facts.get("api") is False,
                  "got %r" % facts.get("api"))
    checks.equal("%s: none of the main frame's globals" % url, facts.get("globals"), [])
    checks.expect("%s: the panel's page API is out of reach" % url,
                  facts.get("parent_api") in ("blocked", "absent"), "got %r" % facts.get("parent_api"))
    raw = facts.get("raw_call") or {"state": "missing"}
    checks.expect("%s: a command it posts is never answered" % url,
                  raw.get("state") in ("pending", "no-handler"), "got %s" % json.dumps(raw))
    # Over the request transport the engine may already refuse the cross-origin request; either
    # way the shell must not answer it.
    raw = facts.get("raw_request") or {"state": "missing"}
    checks.expect("%s: a request it sends is never answered" % url,
                  raw.get("state") in ("pending", "rejected"), "got %s" % json.dumps(raw))


# ----------------------------------------------------------------------------------------------
# The run inside the namespace.


def become_namespace_child():
    """The process inside the namespace collects every orphan, ends with its parent, and turns
    SIGTERM and SIGINT into KeyboardInterrupt so that its clean-up runs. Also used by the sign-in
    runs (signin_e2e.py) and the benchmarks (bench/run_bench.py)."""
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)

    def on_signal(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)


def inner(opts):
    become_namespace_child()
    names = Names(opts.origin, opts.second_host, opts.domain)
    run = build_runs(names)[opts.run]
    work = opts.work
    checks = Checks()
    try:
        return inner_run(opts, names, run, work, checks)
    except KeyboardInterrupt as e:
        log("interrupted:", e)
        return 1
    finally:
        end_all_descendants()
        # The outer process removes the folder too, but it may have been killed outright.
        if not os.environ.get("VELMO_E2E_KEEP"):
            shutil.rmtree(work, ignore_errors=True)


def mount_bind(source, target):
    run_quiet(["mount", "--bind", source, target])


def private_names_view(work, names, address, ca):
    """This namespace's view of the names, the CA bundle and the resolver: every test name points
    at `address`, the test CA is trusted, and no lookup leaves the machine. Also used by the
    benchmarks (bench/run_bench.py)."""
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
        f.write("%s %s\n" % (address, " ".join(names.all_hosts())))
    bundle = os.path.join(work, "ca-bundle.crt")
    with open(bundle, "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as f:
            out.write(f.read())
        with open(ca, "rb") as f:
            out.write(b"\n" + f.read())
    resolv = os.path.join(work, "resolv.conf")
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
    mount_bind(hosts, "/etc/hosts")
    mount_bind(bundle, SYSTEM_BUNDLE)
    mount_bind(resolv, "/etc/resolv.conf")


def inner_run(opts, names, run, work, checks):
    https_ports = sorted({names.port, SECOND_PORT})
    address = bind_free_loopback(https_ports + [80])
    log("run", opts.run, "on", address)

    private_names_view(work, names, address, opts.ca)

    routes = {run["main_path"]: "panel.html"}
    if run["instance"]:
        routes[run["instance"]["path"]] = "instance.html"
    tour = run.get("tour", [])
    if tour:
        routes["/e2e/tour"] = "tour.html"
    if run.get("further_windows"):
        routes[GAME_PATH] = "game.html"
    speech_routes(run, routes)
    update_routes(run, routes)
    hostile_routes(run, routes)
    plan = {
        "tour": [{"url": t["url"], "calls": t["calls"], "probe_permissions": "permissions" in t,
                  "race_url": t.get("race_url"),
                  "race_probe": "race_permissions" in t} for t in tour],
        "probe_permissions": "permissions" in run["expect"],
        "calls": run["calls"],
        "bad_key": run["bad_key"],
        "bytes_call": run.get("bytes_call"),
        "event_round_trip": run.get("event_round_trip", False),
        "ipc_get": run.get("ipc_get", False),
        "quiet_ms": int(QUIET_WAIT * 1000),
        "frame_urls": [url for _name, url in frames_of(run, names)],
        "further_window_calls": FURTHER_WINDOW_CALLS if run.get("further_windows") else [],
    }
    if run.get("speech"):
        plan["speech"] = run["speech"]["plan"]
    if run.get("update"):
        plan["update"] = run["update"]["plan"]
    if run.get("hostile_kind"):
        plan.update(run["hostile_plan"])
    frame_plan = {"message_url": names.origin + FRAME_MESSAGE_PATH, "request_url": names.origin + FRAME_REQUEST_PATH}
    platform = Platform(opts.pages, plan, routes, frame_plan)
    servers = Servers(platform, address, opts.cert, opts.key, https_ports)
    try:
        return drive_program(opts, names, run, work, checks, platform)
    finally:
        servers.close()


def drive_program(opts, names, run, work, checks, platform):
    xvfb, display = start_xvfb(work)
    log("Xvfb on display", display)

    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    for d in (home, runtime):
        os.makedirs(d, mode=0o700, exist_ok=True)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local/share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_STATE_HOME": os.path.join(home, ".local/state"),
        "XDG_RUNTIME_DIR": runtime,
        "TMPDIR": os.path.join(work, "tmp"),
        "DISPLAY": display,
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "GTK_A11Y": "none",
    }
    os.makedirs(env["TMPDIR"], exist_ok=True)
    env.update(run["env"])
    speech_record = speech_prepare(run, work, env)
    stderr_path = os.path.join(work, "program.stderr")
    stdout_path = os.path.join(work, "program.stdout")
    argv = ["dbus-run-session", "--", opts.program] + run["args"]
    log("starting", " ".join(argv[2:]), "with", json.dumps(run["env"], ensure_ascii=False))
    with open(stderr_path, "wb") as err, open(stdout_path, "wb") as out:
        session = subprocess.Popen(argv, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=work)

    def program_pid():
        for pid, comm in descendants(session.pid):
            if comm == os.path.basename(opts.program)[:15]:
                return pid
        return None

    tour = run.get("tour", [])
    wanted = [] if run.get("local_page") else ["panel"]
    wanted += [name for name, _url in frames_of(run, names)] + (["instance"] if run["instance"] else [])
    wanted += ["tour-%d" % i for i in range(len(tour))]
    wanted += ["tour-%d-race" % i for i, t in enumerate(tour) if t.get("race_url")]
    wanted += [w["name"] for w in run.get("further_windows", [])]
    wanted += speech_pages(run)
    if run.get("update"):
        wanted = update_pages(run)
    if run.get("hostile_kind"):
        wanted = run["hostile_first"]
    started = time.monotonic()
    results = platform.wait_results(wanted, run.get("result_timeout", RESULT_TIMEOUT), lambda: session.poll() is None)
    log("results after %.1fs: %s" % (time.monotonic() - started, ", ".join(sorted(results)) or "none"))
    if run.get("update"):
        rc = check_update(checks, run, results, session, env)
        save_artifact(opts, stderr_path, "program.stderr")
        return rc
    if run.get("hostile_kind"):
        rc = drive_hostile(checks, run, names, platform, session, program_pid, stderr_path, results)
        shot(opts, display)
        save_artifact(opts, stderr_path, "program.stderr")
        return rc
    main_pid = program_pid()
    end = time.monotonic() + 10
    while main_pid is None and session.poll() is None and time.monotonic() < end:
        time.sleep(0.1)
        main_pid = program_pid()
    checks.expect("the program is running", main_pid is not None and session.poll() is None,
                  "session exit %r" % session.poll())

    panel = results.get("panel")
    if not run.get("local_page"):
        checks.expect("the panel page posted its results", panel is not None,
                      "nothing within %ds" % RESULT_TIMEOUT)
    if panel:
        log("panel facts:", shown(panel))
        check_panel(checks, run, names, panel)
    for name, url in frames_of(run, names):
        frame = results.get(name)
        if frame:
            log("%s facts:" % name, shown(frame))
        check_frame(checks, url, frame)

    for i, t in enumerate(tour):
        check_tour_stop(checks, run, i, t, results.get("tour-%d" % i))
        if t.get("race_url"):
            check_race(checks, i, t, results.get("tour-%d-race" % i))

    for further in run.get("further_windows", []):
        check_further_page(checks, names, further, results.get(further["name"]))

    if main_pid is not None:
        check_window(checks, run, display, main_pid)
        check_web_environment(checks, run, main_pid)
        if run["instance"]:
            check_instance(checks, run, opts, main_pid, results.get("instance"))
        else:
            base = os.path.basename(opts.program)[:15]
            others = [p for p, c in descendants(os.getpid()) if c == base and p != main_pid]
            checks.equal("no other instance of the program was started", others, [])

    if run.get("speech"):
        check_speech(checks, run, results, speech_record, main_pid)

    if run.get("local_page"):
        # The main window shows the shell's own blank local page, which posts nothing: give a
        # wrong load of the typed address, now that the window is up, the time to reach the server.
        time.sleep(QUIET_WAIT)
    paths = [p for (_s, _port, _h, p) in platform.requests]
    if run.get("local_page"):
        checks.equal("nothing was asked of the platform server", paths, [])
    else:
        panel_requests = [p for p in paths if p.split("?")[0] == run["main_path"]]
        checks.expect("the main window asked the server for its first address", bool(panel_requests),
                      "requests: %r" % paths)
    for path in run.get("never_requested", []):
        checks.expect("%s was never loaded" % path, not any(p.split("?")[0] == path for p in paths),
                      "requests: %r" % paths)

    with open(stderr_path, "rb") as f:
        stderr_text = f.read().decode("utf-8", errors="replace")
    for path in run.get("never_requested", []):
        checks.expect("%s never shows up on standard error" % path, path not in stderr_text)
    for fatal in ("Failed to setup app", "error while running velmo desktop shell", "invalid start address"):
        checks.expect("no fatal message %r on standard error" % fatal, fatal not in stderr_text)
    # Every call with a wrong key (the panel's own, and the foreign frame's when it could post)
    # leaves exactly one line on standard error, and no other call does.
    # The panel's wrong-key message can only be posted where its page sees a handler.
    wrong_key_calls = 0
    if run["bad_key"]:
        wrong_key_calls = 2 if (panel or {}).get("handler") else 1
    for name, _url in frames_of(run, names):
        frame_facts = results.get(name) or {}
        if (frame_facts.get("raw_call") or {}).get("state") != "no-handler":
            wrong_key_calls += 1
        if (frame_facts.get("raw_request") or {}).get("state") == "pending":
            wrong_key_calls += 1
    for path in (FRAME_MESSAGE_PATH, FRAME_REQUEST_PATH):
        checks.expect("%s was never loaded" % path, not any(p.split("?")[0] == path for p in paths))
    key_lines = [l for l in stderr_text.splitlines() if KEY_LINE.search(l)]
    checks.equal("lines on standard error about a wrong key", len(key_lines), wrong_key_calls)

    # The web view keeps website data in the default, persistent store (no private mode): the
    # panel's local storage reaches the disk, under the XDG data folder of this run's home.
    if not run.get("local_page"):
        checks.expect("the panel's local storage is kept on disk under XDG_DATA_HOME",
                      wait_for_local_storage(env["XDG_DATA_HOME"], 8.0), "nothing under %s" % env["XDG_DATA_HOME"])
    checks.expect("the program still runs after all of it", session.poll() is None and main_pid in proc_table(),
                  "session exit %r" % session.poll())
    shot(opts, display)
    save_artifact(opts, stderr_path, "program.stderr")
    if checks.failed:
        log("standard error of the program (last 3000 bytes):\n" + stderr_text[-3000:])
    return 1 if checks.failed else 0


def wait_for_local_storage(data_home, timeout):
    """True once a local-storage database shows up under `data_home` (the engine writes it a
    moment after the page has stored something)."""
    end = time.monotonic() + timeout
    while True:
        for folder, _dirs, files in os.walk(data_home):
            if os.path.basename(folder).lower() == "localstorage" and files:
                return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.2)


def check_further_page(checks, names, further, facts):
    where = "further window %s" % further["name"]
    checks.expect(where + ": its page reported", facts is not None, "nothing from it")
    if not facts:
        return
    log(where, "facts:", shown(facts))
    checks.equal(where + ": loaded the address as asked", facts.get("href"), further["href"])
    # Its one script: the built-in panel address, never the main window's start address, and no
    # boot language; then the desktop bridge.
    checks.equal(where + ": __VL_PANEL_URL is the built-in panel address", facts.get("panel_url"),
                 names.panel_address)
    checks.equal(where + ": no __VL_BOOT_LANG", facts.get("has_boot_lang"), False)
    checks.equal(where + ": the desktop bridge's markers", facts.get("markers"), [True, True, True])
    checks.equal(where + ": the page API is present", facts.get("api"), True)
    for c in FURTHER_WINDOW_CALLS:
        check_call(checks, facts, c["name"], "rejected", "Command %s not allowed by ACL" % c["cmd"])


def check_further_windows(checks, run, windows):
    """Finds each further window the run opened by its title and inner size, checks its defaults,
    and answers the windows that are left."""
    left = list(windows)
    for further in run.get("further_windows", []):
        found = [w for w in left if w["net_wm_name"] == further["title"] and [w["width"], w["height"]] == further["size"]]
        checks.expect("further window %s is mapped with title %r and size %r" % (
            further["name"], further["title"], further["size"]), len(found) == 1,
            "mapped windows: %s" % json.dumps(windows, ensure_ascii=False))
        if not found:
            continue
        w = found[0]
        left.remove(w)
        log("further window %s:" % further["name"], json.dumps(w, ensure_ascii=False))
        checks.equal("further window %s: not maximized, no other state" % further["name"],
                     [a for a in w["state"] if a.startswith("_NET_WM_STATE_")], [])
        checks.equal("further window %s takes the focus" % further["name"], w["takes_focus"], True)
        motif = w["motif"]
        checks.expect("further window %s is decorated" % further["name"],
                      not (bool(motif) and len(motif) >= 3 and (motif[0] & 2) != 0 and motif[2] == 0),
                      "_MOTIF_WM_HINTS %r" % motif)
    return left


def check_window(checks, run, display, pid):
    # The window maps shortly after the page starts loading; the results are in by now, but give
    # the X server a moment in case the first map is still in flight.
    further = run.get("further_windows", [])
    windows = []
    end = time.monotonic() + 10
    while time.monotonic() < end:
        windows = [w for w in program_windows(display, pid) if w["map"] == "IsViewable"]
        if len(windows) >= 1 + len(further):
            break
        time.sleep(0.2)
    # Exactly the main window and the further windows: a call that only brings a window forward
    # opens none.
    checks.expect("the program's mapped windows", len(windows) == 1 + len(further),
                  "windows of pid %d: %r" % (pid, windows))
    windows = check_further_windows(checks, run, windows)
    checks.expect("the main window is mapped", len(windows) == 1, "windows of pid %d: %r" % (pid, windows))
    if len(windows) != 1:
        return
    w = windows[0]
    log("main window:", json.dumps(w, ensure_ascii=False))
    checks.equal("the main window's _NET_WM_NAME", w["net_wm_name"], run["expect"]["title"])
    screen = x_tool(display, ["xwininfo", "-root"])
    sw = sh = None
    for line in screen.splitlines():
        line = line.strip()
        if line.startswith("Width:"):
            sw = int(line.split(":", 1)[1])
        elif line.startswith("Height:"):
            sh = int(line.split(":", 1)[1])
    maximized_state = "_NET_WM_STATE_MAXIMIZED_VERT" in w["state"] and "_NET_WM_STATE_MAXIMIZED_HORZ" in w["state"]
    full = (w["width"], w["height"]) == (sw, sh)
    checks.expect("the main window is maximized", maximized_state or full,
                  "_NET_WM_STATE %r, size %rx%r, screen %rx%r" % (w["state"], w["width"], w["height"], sw, sh))
    # The other window defaults: not full screen, not kept above or below, not on every workspace.
    unwanted = [a for a in ("_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW",
                            "_NET_WM_STATE_STICKY", "_NET_WM_STATE_HIDDEN") if a in w["state"]]
    checks.equal("no other window state is asked for", unwanted, [])
    # With no window manager nobody carries out the maximize, so the window keeps the inner size
    # it has whenever it is not maximized; the minimum size is a hint for the window manager.
    checks.equal("the main window's size when not maximized", [w["width"], w["height"]], [1280, 800])
    checks.equal("the main window's minimum size hint", w["min_size"], [480, 360])
    checks.equal("the main window has no maximum size", w["max_size_hint"], False)
    checks.equal("the main window takes the focus", w["takes_focus"], True)
    # Motif hints, when present, turn the frame off by a decorations flag (bit 2) with no
    # decorations; the main window keeps the desktop's frame.
    motif = w["motif"]
    undecorated = bool(motif) and len(motif) >= 3 and (motif[0] & 2) != 0 and motif[2] == 0
    checks.expect("the main window is decorated", not undecorated, "_MOTIF_WM_HINTS %r" % motif)
    # Without an icon of its own the window carries the program's default 32 x 32 icon.
    checks.equal("the main window's icon", w["icons"], [("32", "32")])


def check_web_environment(checks, run, pid):
    table = proc_table()
    web = [(p, c) for p, (ppid, c, _st) in table.items()
           if ppid == pid and (c.startswith("WebKitWebProces") or c.startswith("WebKitNetworkP"))]
    checks.expect("the web view's child processes are running", any(c.startswith("WebKitWebProces") for _, c in web),
                  "children: %r" % descendants(pid))
    for child, comm in web:
        try:
            env = read_environ(child)
        except OSError as e:
            checks.expect("environment of %s %d readable" % (comm, child), False, str(e))
            continue
        for key, want in run["expect"]["webkit_env"].items():
            checks.equal("%s in %s %d" % (key, comm, child), env.get(key), want)


def check_instance(checks, run, opts, main_pid, instance_facts):
    base = os.path.basename(opts.program)[:15]
    me = os.getpid()
    others = [p for p, c in descendants(me) if c == base and p != main_pid]
    checks.expect("velmo_open_app_window started a second instance", len(others) == 1,
                  "instances besides %d: %r" % (main_pid, others))
    if len(others) != 1:
        return
    other = others[0]
    argv = read_cmdline(other)
    checks.equal("the second instance's arguments", argv[1:], [run["instance"]["arg"]])
    checks.equal("the second instance is the same program", os.path.realpath("/proc/%d/exe" % other),
                 os.path.realpath(opts.program))
    # Environment and working folder are inherited, the program's own defaults included.
    first_env, second_env = read_environ(main_pid), read_environ(other)
    for key in ("LANG", "HOME", "DISPLAY", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"):
        checks.equal("the second instance inherits %s" % key, second_env.get(key),
                     run["expect"]["webkit_env"].get(key, first_env.get(key)))
    checks.equal("the second instance inherits the working folder", os.readlink("/proc/%d/cwd" % other),
                 os.readlink("/proc/%d/cwd" % main_pid))
    checks.expect("the second instance's start page reported", instance_facts is not None)
    if instance_facts:
        checks.equal("the second instance's __VL_PANEL_URL", instance_facts.get("panel_url"), run["instance"]["arg"])
    # The new instance is on its own: ending it leaves the first one running.
    for pid, _ in descendants(other):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os.kill(other, signal.SIGTERM)
    end = time.monotonic() + 5
    while time.monotonic() < end and proc_table().get(other, (0, "", "Z"))[2] != "Z" and other in proc_table():
        time.sleep(0.05)
    reap()
    time.sleep(0.3)
    checks.expect("the first instance outlives the second", main_pid in proc_table())


def artifacts_dir(opts):
    os.makedirs(opts.artifacts, exist_ok=True)
    return opts.artifacts


def shot(opts, display):
    path = os.path.join(artifacts_dir(opts), "shot-%s.png" % opts.run)
    env = dict(os.environ, DISPLAY=display)
    res = subprocess.run(["import", "-window", "root", path], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=30)
    if res.returncode == 0:
        log("screenshot:", path)
    else:
        log("screenshot failed:", res.stdout.decode(errors="replace"))


def save_artifact(opts, source, name):
    path = os.path.join(artifacts_dir(opts), "%s-%s" % (opts.run, name))
    shutil.copyfile(source, path)
    log("saved", path)


# ----------------------------------------------------------------------------------------------
# The outer process: prerequisites, certificates, the namespace.


def outer(opts):
    if os.geteuid() != 0:
        print("SKIP: the end-to-end run needs root (a private mount namespace, bind mounts over /etc "
              "and a server on port 443); run ctest as root to include it", flush=True)
        return SKIP
    missing = [t for t in ("unshare", "mount", "openssl", "Xvfb", "dbus-run-session", "xwininfo", "xprop", "import")
               if shutil.which(t) is None]
    if missing:
        print("SKIP: tools missing for the end-to-end run: %s (see tools/packages.txt)" % ", ".join(missing),
              flush=True)
        return SKIP
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "--", "true"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if probe.returncode != 0:
        print("SKIP: root here may not make a private mount namespace (%s); the end-to-end run needs one"
              % probe.stdout.strip(), flush=True)
        return SKIP
    if not os.access(opts.program, os.X_OK):
        print("FAIL: the program %s is not built" % opts.program, flush=True)
        return 1

    return run_in_namespace(__file__, opts)


def run_in_namespace(script, opts):
    """Makes the run's folder and certificates, runs `script --inner` in a private mount
    namespace with them, forwards SIGTERM and SIGINT to it, and answers its exit code. The
    folder is removed afterwards unless VELMO_E2E_KEEP is set. Also used by signin_e2e.py."""
    work = tempfile.mkdtemp(prefix="velmo-e2e-%s-" % opts.run)
    os.chmod(work, 0o755)
    names = Names(opts.origin, opts.second_host, opts.domain)
    try:
        ca, cert, key = make_certificates(work, names.all_hosts())
        argv = ["unshare", "--mount", "--propagation", "private", "--", sys.executable, os.path.abspath(script),
                "--inner", "--work", work, "--ca", ca, "--cert", cert, "--key", key] + opts.passthrough
        child = subprocess.Popen(argv)

        def forward(signum, _frame):
            child.send_signal(signum)

        signal.signal(signal.SIGTERM, forward)
        signal.signal(signal.SIGINT, forward)
        return child.wait()
    finally:
        if os.environ.get("VELMO_E2E_KEEP"):
            log("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def add_namespace_arguments(p):
    """The platform's names, and what the outer process hands the one inside the namespace."""
    p.add_argument("--origin", default="https://app.velmo.ir")
    p.add_argument("--second-host", default="www.velmo.ir")
    p.add_argument("--domain", default="velmo.ir")
    p.add_argument("--inner", action="store_true")
    p.add_argument("--work")
    p.add_argument("--ca")
    p.add_argument("--cert")
    p.add_argument("--key")


def run_arguments(description, runs=None):
    """Reads the command line of an end-to-end script (this one or signin_e2e.py)."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--program", required=True)
    p.add_argument("--run", required=True, choices=runs)
    p.add_argument("--pages", required=True)
    p.add_argument("--artifacts", required=True)
    add_namespace_arguments(p)
    opts = p.parse_args()
    opts.program = os.path.abspath(opts.program)
    opts.passthrough = ["--program", opts.program, "--run", opts.run, "--pages", opts.pages,
                        "--artifacts", opts.artifacts, "--origin", opts.origin,
                        "--second-host", opts.second_host, "--domain", opts.domain]
    return p, opts


def main():
    p, opts = run_arguments(__doc__.splitlines()[0])
    if opts.run not in build_runs(Names(opts.origin, opts.second_host, opts.domain)):
        p.error("unknown run %s" % opts.run)
    if opts.inner:
        return inner(opts)
    return outer(opts)


if __name__ == "__main__":
    sys.exit(main())
