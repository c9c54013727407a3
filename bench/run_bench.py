#!/usr/bin/env python3
"""Side-by-side figures of velmo-trovella and the floor program (bench/README.md says how each
figure is measured). Prints one table; asserts nothing.

The start-up, memory and round-trip figures come from one run of both programs under one Xvfb,
against one https page server, in the end-to-end harness's private mount namespace with its
hosts, test CA and server (tests/e2e/run_e2e.py, imported). Needs root, like the end-to-end runs.
"""

import argparse
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import run_e2e as e2e  # noqa: E402

SKIP = 77
SLOW_PLATFORM = 2.0  # seconds the platform's /api/ endpoints take to answer
PING_INTERVAL_US = 2000
MEMORY_SETTLE = 1.0  # seconds after the load event before memory is read
REFUSED_COMMAND = "plugin:window|close"  # has no key in the access table
MIB = 1 << 20
START_TIMEOUT = 30.0


def log(*parts):
    print("[bench]", *parts, file=sys.stderr, flush=True)


# ----------------------------------------------------------------------------------------------
# What runs in the namespace.


def slow_platform(make_handler):
    """The end-to-end server's handlers, with the platform's sign-in endpoints (/api/...)
    answering only after SLOW_PLATFORM seconds."""
    def make(platform, scheme, port):
        base = make_handler(platform, scheme, port)

        class SlowPlatform(base):
            def do_POST(self):
                if self.path.startswith("/api/"):
                    time.sleep(SLOW_PLATFORM)
                base.do_POST(self)

            def do_GET(self):
                if self.path.startswith("/api/"):
                    time.sleep(SLOW_PLATFORM)
                base.do_GET(self)

        return SlowPlatform
    return make


e2e.make_handler = slow_platform(e2e.make_handler)


def cpu_ns(pid):
    """CPU time of every thread of `pid` so far, in nanoseconds (scheduler statistics)."""
    total = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


class BenchPlatform(e2e.Platform):
    """The end-to-end server's state, with each report stamped when it arrives and, at phase
    marks, the UI process's CPU time read."""

    def __init__(self, pages_dir, routes):
        super().__init__(pages_dir, {}, routes, {})
        self.ui_pid = None

    def reset(self, plan, ui_pid=None):
        with self.cond:
            self.plan = plan
            self.results = {}
            self.requests = []
            self.ui_pid = ui_pid

    def post_result(self, data):
        data["_at"] = time.monotonic()
        page = data.get("page", "")
        if (page.startswith("begin:") or page.startswith("end:")) and self.ui_pid:
            data["_cpu_ns"] = cpu_ns(self.ui_pid)
        super().post_result(data)


class Probe:
    """velmo_bench_xprobe: the first window's map time, then ping round trips."""

    def __init__(self, xprobe, display):
        self.proc = subprocess.Popen([xprobe, str(PING_INTERVAL_US)], stdout=subprocess.PIPE,
                                     env=dict(os.environ, DISPLAY=display))
        if self.proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("the X watcher did not start")
        self.map_at = None
        self.pings = []  # (sent, round trip), seconds
        self.mapped = threading.Event()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if parts[:1] == [b"map"]:
                self.map_at = int(parts[1]) / 1e9
                self.mapped.set()
            elif parts[:1] == [b"ping"]:
                self.pings.append((int(parts[1]) / 1e9, int(parts[2]) / 1e9))

    def longest(self, start, end):
        """The longest round trip of the pings sent between `start` and `end`, and their count."""
        inside = [rtt for sent, rtt in list(self.pings) if start <= sent <= end]
        return (max(inside) if inside else None), len(inside)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.thread.join(5)


def memory_of(pid):
    """(RSS, Pss, private) in bytes; private is the memory no other process maps (USS)."""
    rss = pss = None
    private = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1]) * 1024
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1]) * 1024
                elif line.startswith("Private_Clean:") or line.startswith("Private_Dirty:"):
                    private += int(line.split()[1]) * 1024
    except OSError:
        return None, None, None
    return rss, pss, private


def web_children(pid):
    out = {}
    for child, comm in e2e.descendants(pid):
        if comm.startswith("WebKitWebProces"):
            out.setdefault("web", child)
        elif comm.startswith("WebKitNetworkP"):
            out.setdefault("network", child)
    return out


class Bench:
    def __init__(self, opts, names, platform, display, bus, work):
        self.opts = opts
        self.names = names
        self.platform = platform
        self.display = display
        self.bus = bus
        self.work = work
        self.count = 0

    def argv(self, kind):
        if kind == "floor":
            return [self.opts.floor, "--refuse", REFUSED_COMMAND, self.names.panel_address]
        return [self.opts.program]

    def env(self, home, kind):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_STATE_HOME": os.path.join(home, ".local/state"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "TMPDIR": os.path.join(home, "tmp"),
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "LANG": "C.UTF-8",
            # The program sets these two when unset; the floor gets the same.
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        }
        if kind == "program-signin-off":
            env["VELMO_SHARED_SIGNIN"] = "0"
        for d in ("runtime", "tmp"):
            os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
        return env

    def start(self, kind, plan):
        """Starts `kind` on a fresh home; answers (process, probe, spawn time, stderr path)."""
        self.count += 1
        home = os.path.join(self.work, "home-%d-%s" % (self.count, kind))
        os.makedirs(home, mode=0o700)
        env = self.env(home, kind)
        self.platform.reset(plan)
        probe = Probe(self.opts.xprobe, self.display)
        stderr_path = os.path.join(home, "stderr")
        with open(stderr_path, "wb") as err:
            spawned = time.monotonic()
            proc = subprocess.Popen(self.argv(kind), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err, cwd=home)
        self.platform.ui_pid = proc.pid
        return proc, probe, spawned, stderr_path

    def fail(self, kind, what, stderr_path):
        with open(stderr_path, "rb") as f:
            tail = f.read()[-2000:].decode(errors="replace")
        raise RuntimeError("%s: %s; its standard error ends:\n%s" % (kind, what, tail))

    def start_up(self, kind):
        proc, probe, spawned, stderr_path = self.start(kind, {})
        try:
            got = self.platform.wait_results(["loaded"], START_TIMEOUT, lambda: proc.poll() is None)
            if "loaded" not in got:
                self.fail(kind, "the page reported no load event", stderr_path)
            if not probe.mapped.wait(10):
                self.fail(kind, "no window was mapped", stderr_path)
            time.sleep(MEMORY_SETTLE)
            memory = {"ui": memory_of(proc.pid)}
            if os.environ.get("VELMO_BENCH_SMAPS"):
                shutil.copyfile("/proc/%d/smaps" % proc.pid,
                                os.path.join(os.environ["VELMO_BENCH_SMAPS"], "%s.smaps" % kind))
            for role, pid in web_children(proc.pid).items():
                memory[role] = memory_of(pid)
            return {"load": got["loaded"]["_at"] - spawned, "map": probe.map_at - spawned, "memory": memory,
                    "api": got["loaded"].get("api")}
        finally:
            probe.stop()
            e2e.end_tree(proc.pid, include_root=True)

    def round_trips(self, kind):
        n = self.opts.calls
        phases = [
            {"name": "inline", "cmd": "velmo_app_ready", "args": {}, "count": n, "warmup": 200, "want": "ok"},
            {"name": "task", "cmd": "velmo_window_ctl", "args": {"op": "front"}, "count": n, "warmup": 200,
             "want": "ok"},
            {"name": "refused", "cmd": REFUSED_COMMAND, "args": {}, "count": n, "warmup": 200, "want": "failed"},
            {"name": "mib", "cmd": "velmo_app_ready", "args": {}, "string_key": "data", "string_bytes": MIB,
             "count": self.opts.big_calls, "warmup": 3, "want": "ok"},
            # Commands whose bodies block the main thread on purpose, and the four sign-in tasks
            # at once while the platform answers slowly.
            {"name": "signin_state", "cmd": "velmo_signin_state", "args": {}, "count": 20, "want": None},
            {"name": "tts_available", "cmd": "tts_available", "args": {}, "count": 20, "want": None},
            {"name": "signin_tasks", "parallel": [
                {"cmd": "velmo_signin_mint", "args": {"access": "bench-access-token"}},
                {"cmd": "velmo_signin_share", "args": {"ticket": "bench-ticket"}},
                {"cmd": "velmo_signin_forget", "args": {}},
                {"cmd": "velmo_signin_forget_here", "args": {}}], "count": 1, "want": None},
        ]
        plan = {"settle_ms": 1000, "phases": phases}
        proc, probe, _spawned, stderr_path = self.start(kind, plan)
        try:
            got = self.platform.wait_results(["loaded"], START_TIMEOUT, lambda: proc.poll() is None)
            if "loaded" not in got:
                self.fail(kind, "the page reported no load event", stderr_path)
            got = self.platform.wait_results(["done"], self.opts.phase_timeout, lambda: proc.poll() is None)
            out = {}
            for phase in phases:
                begin, end = got.get("begin:" + phase["name"]), got.get("end:" + phase["name"])
                if not begin or not end:
                    self.fail(kind, "phase %s did not finish (reports: %s)" % (phase["name"], sorted(got)),
                              stderr_path)
                stall, pings = probe.longest(begin["_at"], end["_at"])
                cpu = None
                if begin.get("_cpu_ns") is not None and end.get("_cpu_ns") is not None:
                    cpu = (end["_cpu_ns"] - begin["_cpu_ns"]) / 1e9 / phase["count"]
                out[phase["name"]] = {
                    "mean": end["ms"] / 1000.0 / phase["count"],
                    "cpu": cpu,
                    "stall": stall,
                    "pings": pings,
                    "answers_as_expected": phase["want"] is None or end[phase["want"]] == phase["count"],
                    "last": end.get("last"),
                    "ok": end["ok"], "failed": end["failed"],
                }
            return out
        finally:
            probe.stop()
            e2e.end_tree(proc.pid, include_root=True)


def start_dbus(work):
    with open(os.path.join(work, "dbus.log"), "wb") as quiet:
        proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                                stderr=quiet)
    address = proc.stdout.readline().decode().strip()
    if not address:
        raise RuntimeError("dbus-daemon gave no address")
    return proc, address


def inner(opts):
    e2e.become_namespace_child()
    names = e2e.Names(opts.origin, opts.second_host, opts.domain)
    work = opts.work
    try:
        address = e2e.bind_free_loopback([names.port, 80])
        e2e.private_names_view(work, names, address, opts.ca)
        routes = {e2e.PANEL_PATH: "bench.html", "/bench.js": "bench.js"}
        platform = BenchPlatform(os.path.join(HERE, "pages"), routes)
        servers = e2e.Servers(platform, address, opts.cert, opts.key, [names.port])
        try:
            _xvfb, display = e2e.start_xvfb(work)
            _bus, bus = start_dbus(work)
            bench = Bench(opts, names, platform, display, bus, work)
            kinds = ("floor", "program", "program-signin-off")
            figures = {kind: {"start": []} for kind in kinds}
            for i in range(opts.runs):
                # Rotate which goes first, so none always meets a warmer machine.
                order = kinds[i % 3:] + kinds[:i % 3]
                for kind in order:
                    figures[kind]["start"].append(bench.start_up(kind))
                log("start-up run %d of %d done" % (i + 1, opts.runs))
            for kind in ("floor", "program"):
                figures[kind]["calls"] = bench.round_trips(kind)
                log("round trips of the %s done" % kind)
            with open(opts.out, "w") as f:
                json.dump(figures, f)
            return 0
        finally:
            servers.close()
    except KeyboardInterrupt as e:
        log("interrupted:", e)
        return 1
    finally:
        e2e.end_all_descendants()


# ----------------------------------------------------------------------------------------------
# The table.


def ms(v):
    return "—" if v is None else "%.1f ms" % (v * 1e3)


def us(v):
    return "—" if v is None else ("%.1f µs" % (v * 1e6) if v < 1e-3 else "%.2f ms" % (v * 1e3))


def mib(v):
    return "—" if v is None else "%.1f MiB" % (v / MIB)


def ratio(floor, program):
    if floor is None or program is None or floor <= 0:
        return "—"
    return "%.2f" % (program / floor)


def delta_mib(floor, program):
    if floor is None or program is None:
        return "—"
    return "%+.1f MiB" % ((program - floor) / MIB)


def start_rows(figures):
    rows = []
    for key, label, target in (("load", "spawn → page load event (reported to the server)", "≤ 1.05"),
                               ("map", "spawn → first window mapped (X watcher)", "≤ 1.10")):
        f = [r[key] for r in figures["floor"]["start"]]
        for kind, suffix in (("program", ""), ("program-signin-off", " [shared sign-in off]")):
            p = [r[key] for r in figures[kind]["start"]]
            for name, pick in (("min", min), ("median", statistics.median)):
                rows.append(("%s, %s of %d%s" % (label, name, len(f), suffix), ms(pick(f)), ms(pick(p)),
                             ratio(pick(f), pick(p)), target if not suffix else ""))
    for role, label in (("ui", "UI process"), ("web", "web process"), ("network", "network process")):
        for index, what in ((0, "RSS"), (1, "Pss"), (2, "private (USS)")):
            def median_of(kind):
                values = [r["memory"].get(role, (None, None, None))[index] for r in figures[kind]["start"]]
                values = [v for v in values if v is not None]
                return statistics.median(values) if values else None
            f, p = median_of("floor"), median_of("program")
            target = "≤ +2 MiB" if (role, what) == ("ui", "RSS") else ""
            rows.append(("%s %s after load, median" % (label, what), mib(f), mib(p), delta_mib(f, p), target))
            if role == "ui" and what == "RSS":
                off = median_of("program-signin-off")
                rows.append(("%s %s after load, median [shared sign-in off]" % (label, what), mib(f), mib(off),
                             delta_mib(f, off), ""))
    return rows


def call_rows(figures, calls, big_calls):
    rows = []
    labels = {
        "inline": ("inline command velmo_app_ready, %d sequential calls" % calls, "≤ 1.10"),
        "task": ("task command velmo_window_ctl \"front\", %d calls" % calls, "≤ 1.5"),
        "refused": ("refused command %s, %d calls" % (REFUSED_COMMAND, calls), ""),
        "mib": ("1 MiB string argument (velmo_app_ready), %d calls" % big_calls, "≤ 1.5"),
        "signin_state": ("velmo_signin_state (reads the secret store on the main thread), 20 calls", ""),
        "tts_available": ("tts_available (the speech probe), 20 calls", ""),
        "signin_tasks": ("the four sign-in task commands at once, platform answering after %.0f s"
                         % SLOW_PLATFORM, ""),
    }
    for name in ("inline", "task", "refused", "mib", "signin_state", "tts_available", "signin_tasks"):
        label, target = labels[name]
        f, p = figures["floor"]["calls"][name], figures["program"]["calls"][name]
        rows.append((label + ": round trip, mean", us(f["mean"]), us(p["mean"]), ratio(f["mean"], p["mean"]), target))
        rows.append(("  UI-process CPU per call (all threads)", us(f["cpu"]), us(p["cpu"]), ratio(f["cpu"], p["cpu"]),
                     ""))
        stall_target = "≤ 4 ms" if name == "mib" else ("" if name in ("signin_state", "tts_available") else "≤ 16 ms")
        rows.append(("  longest main-loop stall (_NET_WM_PING, %d pings)" % p["pings"], ms(f["stall"]),
                     ms(p["stall"]), "", stall_target))
        if name.startswith("signin") or name == "tts_available":
            rows.append(("  the program's last answer: %s" % json.dumps(p["last"])[:90], "", "", "", ""))
        for kind, fig in (("floor", f), ("program", p)):
            if not fig["answers_as_expected"]:
                rows.append(("  NOTE: the %s answered %d ok / %d errors (last: %s)"
                             % (kind, fig["ok"], fig["failed"], json.dumps(fig["last"])[:80]), "", "", "", ""))
    return rows


def google_benchmark(binary, filter_=None):
    argv = [binary, "--benchmark_format=json"]
    if filter_:
        argv.append("--benchmark_filter=" + filter_)
    res = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    return json.loads(res.stdout)["benchmarks"]


def admission_rows(binary):
    rows = []
    for b in google_benchmark(binary):
        unit = b.get("time_unit", "ns")
        allocs = b.get("allocs/call")
        figure = "%.0f %s" % (b["cpu_time"], unit)
        if allocs is not None:
            figure += ", %.1f allocs" % allocs
        target = ""
        if b["name"].startswith("admission_hook") or b["name"].startswith("route_call"):
            target = "≤ 300 ns, 0 allocs"
        rows.append(("admission: " + b["name"], "", figure, "", target))
    return rows


def print_table(rows, out):
    widths = [max(len(r[i]) for r in rows) for i in range(5)]
    for n, row in enumerate(rows):
        out.write("| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)) + " |\n")
        if n == 0:
            out.write("|" + "|".join("-" * (w + 2) for w in widths) + "|\n")


def machine_line():
    cpu = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    webkit = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip() or "?"
    load = os.getloadavg()
    return "%s, %d cores, WebKitGTK %s, load average %.1f at the end" % (cpu, os.cpu_count(), webkit, load[0])


def outer(opts):
    if os.geteuid() != 0:
        print("SKIP: the side-by-side run needs root (a private mount namespace and a server on port 443), "
              "as the end-to-end runs do", flush=True)
        return SKIP
    missing = [t for t in ("unshare", "mount", "openssl", "Xvfb", "dbus-daemon") if shutil.which(t) is None]
    if missing:
        print("SKIP: tools missing: %s (see tools/packages.txt)" % ", ".join(missing), flush=True)
        return SKIP
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    work = tempfile.mkdtemp(prefix="velmo-bench-")
    os.chmod(work, 0o755)
    names = e2e.Names(opts.origin, opts.second_host, opts.domain)
    out = os.path.join(work, "figures.json")
    try:
        ca, cert, key = e2e.make_certificates(work, names.all_hosts())
        argv = ["unshare", "--mount", "--propagation", "private", "--", sys.executable, os.path.abspath(__file__),
                "--inner", "--work", work, "--ca", ca, "--cert", cert, "--key", key, "--out", out] + opts.passthrough
        rc = subprocess.call(argv)
        if rc != 0:
            return rc
        with open(out) as f:
            figures = json.load(f)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    rows = [("figure", "floor", "program", "ratio", "target")]
    rows += start_rows(figures)
    rows += call_rows(figures, opts.calls, opts.big_calls)
    if opts.admission_bench:
        log("admission benchmark")
        rows += admission_rows(opts.admission_bench)
    sys.stdout.write("\nvelmo-trovella beside the floor program, %s\n%s\n\n" % (started, machine_line()))
    print_table(rows, sys.stdout)
    for bench in opts.extra_bench:
        argv = shlex.split(bench)
        sys.stdout.write("\n%s (its own output):\n" % " ".join([os.path.basename(argv[0])] + argv[1:]))
        sys.stdout.flush()
        subprocess.call(argv, stderr=subprocess.STDOUT)
    return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--program", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--xprobe", required=True)
    p.add_argument("--admission-bench")
    p.add_argument("--extra-bench", action="append", default=[],
                   help="a further benchmark (a command line) whose own output is printed after the table")
    p.add_argument("--runs", type=int, default=15)
    p.add_argument("--calls", type=int, default=10000)
    p.add_argument("--big-calls", type=int, default=40)
    p.add_argument("--phase-timeout", type=float, default=600.0)
    e2e.add_namespace_arguments(p)
    p.add_argument("--out")
    opts = p.parse_args()
    for attr in ("program", "floor", "xprobe"):
        setattr(opts, attr, os.path.abspath(getattr(opts, attr)))
    opts.passthrough = ["--program", opts.program, "--floor", opts.floor, "--xprobe", opts.xprobe,
                        "--origin", opts.origin, "--second-host", opts.second_host, "--domain", opts.domain,
                        "--runs", str(opts.runs), "--calls", str(opts.calls), "--big-calls", str(opts.big_calls),
                        "--phase-timeout", str(opts.phase_timeout)]
    if opts.inner:
        return inner(opts)
    return outer(opts)


if __name__ == "__main__":
    sys.exit(main())
