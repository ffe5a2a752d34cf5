#!/usr/bin/env python3
"""CPU and wake-ups per second of the launcher showing the local UI, idle, beside MiniBrowser.

A small page is served on http://127.0.0.1:3000 by this script (HTTP/1.1, connections kept alive
for 5 s as Node.js's server keeps them), in two variants: "static", a page like the stand-in's
/chat with no timer of its own, and "polling", the same page asking the server for a small JSON
answer every 2 s and writing it into the page, as a product UI does. The launcher boots straight
into it as a returning user does: its control script's `status` says "docker=up env=ok api=up",
`preflight` says api_up and ready, onboarding is done. MiniBrowser opens the same address. Both
paint the same way: the launcher paints without compositing on a machine without a GPU (README,
"Painting"), so MiniBrowser gets WEBKIT_DISABLE_COMPOSITING_MODE=1 and GSK_RENDERER=cairo there
(--peer-painting=default leaves it its own choice instead).

MiniBrowser's window is given the launcher's view size (1280 × 840 below its toolbar), since
painting costs follow the area. Both programs keep working for a while after a page loaded (its
collector, the launcher's page it left behind), so the window starts 30 s after the page was
asked for by default: what is measured is the page sitting idle.

Once the page was asked for and a settle time has passed, each program's process tree (the UI
process and what it started: WebKitWebProcess, WebKitNetworkProcess, the sandbox's helpers) is
read from /proc at the start and the end of the window: CPU is utime+stime of each process
(/proc/<pid>/stat; the UI process's reaped children's times too), wake-ups are voluntary plus
involuntary context switches summed over the process's threads (/proc/<pid>/task/*/status). Runs
alternate between the two programs; medians over the rounds are reported, with the UI process's
busiest threads. With --strace-seconds, strace then counts the UI process's system calls (all its
threads) for that long, outside the measured window.

Usage: idle.py --launcher L --peer MiniBrowser --work DIR [--seconds N] [--settle N] [--rounds N]
"""

import argparse
import http.server
import json
import os
import re
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
LOCAL_UI_PORT = 3000

PAGE = """<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>Ruvo Local</title>
<style>
body { font: 15px/1.5 system-ui, sans-serif; margin: 0; background: #f6f7f9; color: #1d2330; }
.bar { display: flex; gap: 16px; align-items: center; padding: 12px 20px; background: #1d2330;
       color: #fff; }
.bar a { color: #c9d3ff; text-decoration: none; }
.card { background: #fff; margin: 16px 20px; padding: 16px 20px; border-radius: 10px;
        box-shadow: 0 1px 3px rgba(0, 0, 0, .12); }
.muted { color: #667; }
input { display: block; width: 90%; margin: 6px 0 12px; padding: 6px; }
</style></head><body>
<header class="bar"><strong>Ruvo Local</strong><nav><a href="/chat">Chat</a>
<a href="/settings">Settings</a></nav></header>
<main><section class="card"><h1>Chat</h1><p class="muted">An idle page: nothing on it moves.</p>
<p>Status: <span id="status">ready</span></p></section>
<section class="card"><h2>Settings</h2><form><label for="key">API key</label>
<input id="key" type="password" autocomplete="off"><button type="button">Save</button></form>
</section></main>
{script}
</body></html>
"""

POLLING = """<script>
setInterval(() => {
  fetch("/api/status", { cache: "no-store" })
    .then((response) => response.json())
    .then((answer) => { document.getElementById("status").textContent = answer.time; })
    .catch(() => {});
}, 2000);
</script>"""

VARIANTS = {"static": PAGE.replace("{script}", ""), "polling": PAGE.replace("{script}", POLLING)}


class LocalUi(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, variant):
        self.page = VARIANTS[variant].encode()
        self.requests = []  # (monotonic time, path)
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", LOCAL_UI_PORT), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 5  # an idle kept-alive connection is closed after 5 s, as Node.js does

    def do_GET(self):
        with self.server.lock:
            self.server.requests.append((time.monotonic(), self.path))
        if self.path.startswith("/api/"):
            body, kind = json.dumps({"time": time.time()}).encode(), "application/json"
        elif self.path in ("/chat", "/settings", "/"):
            body, kind = self.server.page, "text/html; charset=utf-8"
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


# --- Processes, from /proc.

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (state is [0]), or None."""
    text = read(f"/proc/{pid}/stat")
    if text is None:
        return None
    return text[text.rindex(")") + 2:].split()


def descendants(pid):
    tree = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(entry)
            if fields:
                tree.setdefault(int(fields[1]), []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in tree.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def thread_switches(pid):
    """{tid: (name, voluntary + involuntary context switches, ns on a CPU)} over the process's
    threads."""
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        text = read(f"/proc/{pid}/task/{tid}/status")
        if text is None:
            continue
        values = dict(line.split(":\t", 1) for line in text.splitlines() if ":\t" in line)
        switches = int(values.get("voluntary_ctxt_switches", 0)) + int(
            values.get("nonvoluntary_ctxt_switches", 0))
        ran = (read(f"/proc/{pid}/task/{tid}/schedstat") or "0").split()[0]
        threads[int(tid)] = (values.get("Name", "?").strip(), switches, int(ran))
    return threads


def snapshot(root):
    """{pid: {name, cpu, children_cpu, threads}} for `root` and everything it started."""
    processes = {}
    for pid in [root] + descendants(root):
        fields = stat_fields(pid)
        if fields is None or fields[0] == "Z":
            continue
        processes[pid] = {
            "name": (read(f"/proc/{pid}/comm") or "?").strip(),
            "started": int(fields[19]) / CLOCK_TICKS,
            "cpu": (int(fields[11]) + int(fields[12])) / CLOCK_TICKS,
            "children_cpu": (int(fields[13]) + int(fields[14])) / CLOCK_TICKS,
            "threads": thread_switches(pid),
        }
    return processes


def process_kind(name, pid, root):
    if pid == root:
        return "UI process"
    for prefix, kind in (("WebKitWebProces", "WebKitWebProcess"),
                         ("WebKitNetworkPr", "WebKitNetworkProcess"),
                         ("WebKitGPUProces", "WebKitGPUProcess")):
        if name.startswith(prefix):
            return kind
    return name


def difference(before, after, root, seconds):
    """Per kind of process: CPU (% of one core) and wake-ups per second; threads of the UI process."""
    kinds = {}
    threads = []
    processes = []
    for pid, now in after.items():
        then = before.get(pid)
        kind = process_kind(now["name"], pid, root)
        cpu = now["cpu"] - (then["cpu"] if then else 0)
        wakeups = 0
        ran = 0
        for tid, (name, switches, ns) in now["threads"].items():
            earlier = then["threads"].get(tid, (name, 0, 0)) if then else (name, 0, 0)
            wakeups += switches - earlier[1]
            ran += ns - earlier[2]
            if pid == root:
                threads.append((switches - earlier[1], tid, name, (ns - earlier[2]) / 1e9))
        if pid != root and wakeups / seconds >= 0.5:
            busiest = sorted(((w - (then["threads"].get(t, (n, 0, 0))[1] if then else 0), n)
                              for t, (n, w, _) in now["threads"].items()), reverse=True)[:3]
            processes.append({
                "kind": kind, "pid": pid, "wakeups": wakeups / seconds,
                "ran": ran / 1e9 / seconds * 100,
                "started_after": now["started"] - after[root]["started"],
                "threads": [(n, w / seconds) for w, n in busiest],
            })
        entry = kinds.setdefault(kind, {"cpu": 0.0, "ran": 0.0, "wakeups": 0, "count": 0})
        entry["cpu"] += cpu / seconds * 100
        entry["ran"] += ran / 1e9 / seconds * 100
        entry["wakeups"] += wakeups / seconds
        entry["count"] += 1
        if pid == root and then:
            # Children the UI process started and reaped within the window (a control script).
            reaped = now["children_cpu"] - then["children_cpu"]
            entry = kinds.setdefault("reaped children",
                                     {"cpu": 0.0, "ran": 0.0, "wakeups": 0, "count": 0})
            entry["cpu"] += reaped / seconds * 100
            entry["ran"] += reaped / seconds * 100
    threads.sort(reverse=True)
    return kinds, [(w / seconds, tid, name, tid == root, cpu / seconds * 100)
                   for w, tid, name, cpu in threads], processes


# --- strace.

STRACE_LINE = re.compile(r"^(\d+)\s+(?:\d+:\d+:\d+\.\d+\s+)?([a-z_0-9]+)\(")


def count_syscalls(pid, seconds, work, name):
    """Calls per second of the UI process (every thread), by call and by thread; files opened."""
    if not shutil.which("strace"):
        return None
    log = os.path.join(work, f"strace-{name}-{pid}.log")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-s", "64", "-o", log, "-p", str(pid)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=10)
    calls, by_thread, opened = {}, {}, {}
    with open(log, errors="replace") as f:
        for line in f:
            match = STRACE_LINE.match(line)
            if not match:
                continue
            tid, call = int(match.group(1)), match.group(2)
            calls[call] = calls.get(call, 0) + 1
            by_thread.setdefault(tid, {})
            by_thread[tid][call] = by_thread[tid].get(call, 0) + 1
            if call in ("openat", "open"):
                path = re.search(r'"([^"]*)"', line)
                if path:
                    opened[path.group(1)] = opened.get(path.group(1), 0) + 1
    names = {tid: name for tid, (name, _, _) in thread_switches(pid).items()}
    return {
        "calls": {k: v / seconds for k, v in calls.items()},
        "threads": {("main" if k == pid else f"{names.get(k, '?')} ({k})"):
                    {call: n / seconds for call, n in v.items()} for k, v in by_thread.items()},
        "opened": {k: v / seconds for k, v in opened.items()},
    }


# --- One run.

def write_fake_repo(work):
    """A returning user's stack that is up: the control script the launcher runs."""
    repo = os.path.join(work, "repo")
    os.makedirs(os.path.join(repo, "local", "scripts"), exist_ok=True)
    preflight = json.dumps({
        "api_up": True, "can_start": True, "docker_installed": True, "docker_running": True,
        "env_file_exists": True, "google_oauth_configured": False, "install_missing": False,
        "openai_key_set": False, "ready": True, "repo_root": repo,
    })
    script = os.path.join(repo, "local", "scripts", "ruvo-local.sh")
    with open(script, "w") as f:
        f.write(f"""#!/usr/bin/env bash
echo "$(date +%s.%N) $1" >> {json.dumps(os.path.join(work, "script-runs.log"))}
case "$1" in
  status) echo "docker=up env=ok api=up" ;;
  preflight) echo '{preflight}' ;;
  *) echo "done: $1" ;;
esac
""")
    os.chmod(script, 0o755)
    return repo


def start_side(side, args, run_dir):
    env = dict(os.environ)
    home = os.path.join(run_dir, "home")
    for sub in ("cache", "data", "config"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    env.update({
        "HOME": home,
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
    })
    if side == "launcher":
        data = os.path.join(home, "Library", "Application Support", "Ruvo")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "onboarding.json"), "w") as f:
            json.dump({"completed": True, "completed_at": "1700000000"}, f)
        env.update({"RUVO_LOCAL_DATA": data, "RUVO_LOCAL_REPO": write_fake_repo(run_dir)})
        argv = [args.launcher]
    else:
        if args.peer_painting == "cpu":
            env.update({"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "GSK_RENDERER": "cairo"})
        argv = [args.peer, f"http://127.0.0.1:{LOCAL_UI_PORT}/chat"]
    log = open(os.path.join(run_dir, f"{side}.log"), "w")
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                            start_new_session=True)


# The launcher shows the local UI at this inner size; MiniBrowser's toolbar sits above its view.
LOCAL_UI_VIEW = (1280, 840)
MINIBROWSER_TOOLBAR = 38


def match_local_ui_size(pid):
    """Gives MiniBrowser's window the launcher's view size: painting costs follow the area."""
    try:
        found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)],
                               capture_output=True, text=True, timeout=10, check=True)
        window = found.stdout.split()[-1]
        width, height = LOCAL_UI_VIEW
        subprocess.run(["xdotool", "windowsize", window, str(width),
                        str(height + MINIBROWSER_TOOLBAR)], timeout=10, check=True)
    except (subprocess.SubprocessError, IndexError, FileNotFoundError) as error:
        print(f"idle: could not size MiniBrowser's window ({error}); its view keeps its own size",
              file=sys.stderr)


def stop(process):
    family = [process.pid] + descendants(process.pid)
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(stat_fields(p) not in (None,) and
                                              stat_fields(p)[0] != "Z" for p in family):
        time.sleep(0.05)
    for p in family:
        fields = stat_fields(p)
        if fields and fields[0] != "Z":
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


def measure_once(side, variant, args, run, strace=False):
    run_dir = os.path.join(args.work, f"idle-{variant}-{side}-{run}")
    os.makedirs(run_dir)
    server = LocalUi(variant)
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    process = start_side(side, args, run_dir)
    try:
        deadline = time.monotonic() + args.timeout
        while not any(path == "/chat" for _, path in server.requests):
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError(f"idle: {side} did not ask for /chat within {args.timeout} s "
                                   f"(its output: {run_dir}/{side}.log)")
            time.sleep(0.05)
        if side != "launcher":
            match_local_ui_size(process.pid)
        time.sleep(args.settle)
        before = snapshot(process.pid)
        asked_before = len(server.requests)
        time.sleep(args.seconds)
        after = snapshot(process.pid)
        asked = len(server.requests) - asked_before
        kinds, threads, busy = difference(before, after, process.pid, args.seconds)
        result = {"kinds": kinds, "threads": threads[:6], "processes": busy, "requests": asked}
        if strace and args.strace_seconds > 0:
            result["strace"] = count_syscalls(process.pid, args.strace_seconds, args.work, side)
        if process.poll() is not None:
            raise RuntimeError(f"idle: {side} ended during the window ({run_dir}/{side}.log)")
        return result
    finally:
        stop(process)
        server.shutdown()
        server.server_close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--peer", required=True, help="MiniBrowser")
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--timeout", type=float, default=40.0)
    parser.add_argument("--variants", default="static,polling")
    parser.add_argument("--peer-painting", choices=("cpu", "default"), default="cpu")
    parser.add_argument("--strace-seconds", type=float, default=10.0)
    parser.add_argument("--label", default="", help="named in the heading (e.g. a commit)")
    parser.add_argument("--json", help="also write every run here")
    args = parser.parse_args()

    sides = ("launcher", "MiniBrowser")
    results = {}
    for variant in args.variants.split(","):
        for run in range(args.rounds):
            order = sides if run % 2 == 0 else sides[::-1]
            for side in order:
                last = run == args.rounds - 1
                results.setdefault((variant, side), []).append(
                    measure_once(side, variant, args, run, strace=last))

    heading = f" ({args.label})" if args.label else ""
    print(f"idle{heading}: the local UI shown and idle, {args.seconds:g} s windows after "
          f"{args.settle:g} s settling, {args.rounds} alternating runs each, medians; CPU in % of "
          f"one core, wake-ups = context switches per second; MiniBrowser painting: "
          f"{'without compositing, cairo' if args.peer_painting == 'cpu' else 'its own choice'}")
    for variant in args.variants.split(","):
        mine, peer = results[(variant, "launcher")], results[(variant, "MiniBrowser")]

        def median(runs, kind, key):
            return statistics.median(r["kinds"].get(kind, {}).get(key, 0) for r in runs)

        def total(runs, key):
            return statistics.median(sum(k[key] for k in r["kinds"].values()) for r in runs)

        requests = statistics.median(r["requests"] for r in mine)
        print(f"  {variant} page ({requests:g} requests to port 3000 per window in the launcher, "
              f"{statistics.median(r['requests'] for r in peer):g} in MiniBrowser)")
        print(f"    {'':34}{'launcher':>10}{'MiniBr.':>10}{'ratio':>8}  target")
        rows = [("CPU, all processes (%)", lambda r: total(r, "cpu"), 1.2),
                ("CPU, all, schedstat (%)", lambda r: total(r, "ran"), 1.2),
                ("wake-ups, all processes (/s)", lambda r: total(r, "wakeups"), 1.5)]
        kinds = sorted({k for r in mine + peer for k in r["kinds"]} - {"UI process"})
        for kind in ["UI process"] + kinds:
            rows.append((f"CPU, {kind} (%)", lambda r, k=kind: median(r, k, "cpu"), None))
            rows.append((f"CPU, {kind}, schedstat (%)", lambda r, k=kind: median(r, k, "ran"),
                         None))
            if kind != "reaped children":
                rows.append((f"wake-ups, {kind} (/s)", lambda r, k=kind: median(r, k, "wakeups"),
                             None))
        for label, value, target in rows:
            a, b = value(mine), value(peer)
            if not target and a < 0.005 and b < 0.005:
                continue  # nothing either way: a helper that sleeps throughout
            ratio = f"{a / b:8.2f}" if b else f"{'–':>8}"
            goal = ""
            if target:
                goal = f"≤ {target}: {'meets' if b and a / b <= target else 'MISSES'}"
            print(f"    {label:34}{a:10.2f}{b:10.2f}{ratio}  {goal}")
        for side, runs in (("launcher", mine), ("MiniBrowser", peer)):
            busiest = ", ".join(f"{'main' if main else f'{name} ({tid})'} {rate:.1f}/s "
                                f"{cpu:.2f}%"
                                for rate, tid, name, main, cpu in runs[-1]["threads"][:4])
            print(f"    {side} UI process's busiest threads (last run; wake-ups, CPU): {busiest}")
            for helper in runs[-1]["processes"]:
                print(f"    {side} {helper['kind']} started {helper['started_after']:.1f} s after "
                      f"the UI process (last run): {helper['wakeups']:.1f}/s, "
                      f"{helper['ran']:.2f}%; threads "
                      + ", ".join(f"{n} {w:.1f}/s" for n, w in helper["threads"]))
            traced = runs[-1].get("strace")
            if traced:
                calls = sorted(traced["calls"].items(), key=lambda kv: -kv[1])[:8]
                opened = sorted(traced["opened"].items(), key=lambda kv: -kv[1])[:3]
                print(f"    {side} UI process's system calls over {args.strace_seconds:g} s "
                      f"(per s, all threads): {sum(traced['calls'].values()):.1f}: "
                      + ", ".join(f"{k} {v:.1f}" for k, v in calls))
                threads = sorted(traced["threads"].items(), key=lambda kv: -sum(kv[1].values()))
                for thread, thread_calls in threads[:3]:
                    top = sorted(thread_calls.items(), key=lambda kv: -kv[1])[:5]
                    print(f"      {thread}: {sum(thread_calls.values()):.1f}/s ("
                          + ", ".join(f"{k} {v:.1f}" for k, v in top) + ")")
                if opened:
                    print(f"      files opened per s: "
                          + ", ".join(f"{k} {v:.1f}" for k, v in opened))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({f"{v}/{s}": runs for (v, s), runs in results.items()}, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
