#!/usr/bin/env python3
"""Start-up time and memory footprint of the launcher beside its floor and WebKitGTK's MiniBrowser.

Three programs show the launcher's page: the launcher itself; the floor (bench/floor), a bare GTK
window holding a web view that serves the page from a custom scheme as the launcher does, with
nothing else of the launcher in it; and MiniBrowser, the engine's own reference browser, loading
the page from a plain local web server.

How start-up is measured, identically for both sides: this script spawns the program itself (the
clock starts just before the spawn), finds its top-level X window by _NET_WM_PID and then grabs
the web view's rectangle from the root window every few milliseconds until the rectangle holds
more than one colour. A blank window, or a web view that has only painted its background, is a
single colour; the first grab with anything else in it is the first frame with content on the
display. The launcher's window is its web view; MiniBrowser's web view is the rectangle below its
toolbar, so the rectangle grabbed is the bottom `view_width` × `view_height` of each window. The
display is sized (by scripts/bench.sh) so that MiniBrowser's window is clamped to the same web view
size the launcher and the floor open with. Neither side is driven through automation and nothing is injected
into either page, so neither pays for the measurement differently: the grabbing costs both the same
share of the shared CPUs. The resolution is the grab interval plus one grab (a few milliseconds).

Memory: once the first frame is up and a settle time has passed, the proportional set size (PSS,
from /proc/<pid>/smaps_rollup) of the UI process alone, and of the UI process plus every process it
started (WebKit's web and network processes and the sandbox helpers around them), the same way for
both sides.

Runs alternate (launcher, floor, MiniBrowser, launcher, ...) after one unmeasured warm-up of each;
medians are reported.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import signal
import statistics
import subprocess
import sys
import time

# --- X11 through ctypes: just enough to find a window and read pixels back from the root window.

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("border_width", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong),
        ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int),
        ("colormaps_installed", ctypes.c_int),
        ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)

xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
    ctypes.POINTER(ctypes.c_uint),
]
xlib.XGetWindowAttributes.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.POINTER(XWindowAttributes),
]
xlib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.c_ulong,
    ctypes.c_long,
    ctypes.c_long,
    ctypes.c_int,
    ctypes.c_ulong,
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_void_p),
]
xlib.XGetImage.restype = ctypes.POINTER(XImage)
xlib.XGetImage.argtypes = [
    ctypes.c_void_p,
    ctypes.c_ulong,
    ctypes.c_int,
    ctypes.c_int,
    ctypes.c_uint,
    ctypes.c_uint,
    ctypes.c_ulong,
    ctypes.c_int,
]
xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# A window can vanish between the query and the read; the default handler would end the script.
X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
xlib.XSetErrorHandler(X_ERROR_HANDLER)


class Display:
    def __init__(self):
        self.handle = xlib.XOpenDisplay(None)
        if not self.handle:
            sys.exit("startup: cannot open the X display (DISPLAY=%s)" % os.environ.get("DISPLAY"))
        self.root = xlib.XDefaultRootWindow(self.handle)
        self.pid_atom = xlib.XInternAtom(self.handle, b"_NET_WM_PID", 0)

    def _pid_of(self, window):
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        count = ctypes.c_ulong()
        remaining = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = xlib.XGetWindowProperty(
            self.handle, window, self.pid_atom, 0, 1, 0, 0,
            ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(count),
            ctypes.byref(remaining), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        xlib.XFree(data)
        return pid

    def viewable_window_of(self, pid, min_width, min_height):
        """(x, y, width, height) of a mapped top-level window of `pid` at least the given size."""
        root = ctypes.c_ulong()
        parent = ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not xlib.XQueryTree(self.handle, self.root, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return None
        try:
            for i in range(count.value):
                window = children[i]
                attributes = XWindowAttributes()
                if not xlib.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)):
                    continue
                if (attributes.map_state != IS_VIEWABLE or attributes.width < min_width
                        or attributes.height < min_height):
                    continue
                if self._pid_of(window) == pid:
                    return attributes.x, attributes.y, attributes.width, attributes.height
        finally:
            if children:
                xlib.XFree(children)
        return None

    def has_content(self, x, y, width, height):
        """True once the rectangle of the root window holds more than one colour."""
        image = xlib.XGetImage(self.handle, self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return False
        try:
            img = image.contents
            size = img.bytes_per_line * img.height
            pixels = ctypes.string_at(img.data, size)
            step = img.bits_per_pixel // 8
            # Padding bytes at the end of rows are the same in every row, so comparing the whole
            # buffer with its first pixel repeated is exact when the row length is a whole number
            # of pixels (true for 32-bit pixels, the only depth these displays use).
            return pixels != pixels[:step] * (size // step)
        finally:
            xlib.XDestroyImage(image)


# --- Processes.

def children_of():
    """Map of parent pid -> [child pids] over the whole system, read from /proc."""
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(entry))
    return tree


def descendants(pid):
    tree = children_of()
    found, queue = [], [pid]
    while queue:
        for child in tree.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def stop(process):
    """Ends the program started for one run with everything it started, and waits for all of it."""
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
    while time.monotonic() < deadline and not all(_gone(p) for p in family):
        time.sleep(0.05)
    for p in family:
        if not _gone(p):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass


def _gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2] == "Z"
    except OSError:
        return True


# --- One run.

def measure_once(display, side, args, shot=None):
    env = dict(os.environ)
    env.update(side.get("env", {}))
    # A fresh cache and data home for every run: neither side starts from what an earlier run left.
    run_home = os.path.join(args.work, f"xdg-{side['name']}-{time.monotonic_ns()}")
    for sub in ("cache", "data", "config"):
        os.makedirs(os.path.join(run_home, sub))
    env["XDG_CACHE_HOME"] = os.path.join(run_home, "cache")
    env["XDG_DATA_HOME"] = os.path.join(run_home, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(run_home, "config")

    started = time.monotonic()
    process = subprocess.Popen(side["argv"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        deadline = started + args.timeout
        mapped_at = None
        geometry = None
        while geometry is None:
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError(f"{side['name']}: no window within {args.timeout} s")
            geometry = display.viewable_window_of(process.pid, args.view_width, args.view_height)
            if geometry is None:
                time.sleep(args.interval)
        mapped_at = time.monotonic()
        x, y, width, height = geometry
        view = (x + width - args.view_width, y + height - args.view_height, args.view_width,
                args.view_height)
        while not display.has_content(*view):
            if time.monotonic() > deadline or process.poll() is not None:
                raise RuntimeError(f"{side['name']}: no content within {args.timeout} s")
            time.sleep(args.interval)
        painted_at = time.monotonic()

        time.sleep(args.settle)
        if shot:
            subprocess.run(["import", "-window", "root", shot], check=False)
        family = descendants(process.pid)
        ui_pss = pss_kib(process.pid)
        helpers = {}
        for pid in family:
            helpers[comm(pid)] = helpers.get(comm(pid), 0) + pss_kib(pid)
        return {
            "window_ms": (mapped_at - started) * 1000,
            "first_frame_ms": (painted_at - started) * 1000,
            "map_to_content_ms": (painted_at - mapped_at) * 1000,
            "window_size": [width, height],
            "ui_pss_kib": ui_pss,
            "total_pss_kib": ui_pss + sum(helpers.values()),
            "helpers_kib": helpers,
        }
    finally:
        stop(process)


def stripped_size(binary, work):
    # On Linux the executable loads the rest of the launcher from lib/ruvo-launcher beside bin/;
    # both are the launcher.
    library_dir = os.path.join(os.path.dirname(binary), "..", "lib", "ruvo-launcher")
    parts = [binary]
    if os.path.isdir(library_dir):
        parts += sorted(os.path.join(library_dir, name) for name in os.listdir(library_dir)
                        if name.endswith(".so"))
    size = 0
    for part in parts:
        copy = os.path.join(work, os.path.basename(part) + ".stripped")
        subprocess.run(["strip", "-o", copy, part], check=True)
        size += os.path.getsize(copy)
    return size


def verdict(ratio, target):
    return "meets" if ratio <= target else "MISSES"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--peer", required=True, help="MiniBrowser")
    parser.add_argument("--floor", required=True, help="bench/floor's startup_floor")
    parser.add_argument("--floor-root", required=True, help="the directory the floor serves")
    parser.add_argument("--peer-url", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--view-width", type=int, default=508)
    parser.add_argument("--view-height", type=int, default=680)
    parser.add_argument("--interval", type=float, default=0.004)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--json", help="also write every run here")
    parser.add_argument("--shots", help="save each side's display after its last run here")
    args = parser.parse_args()

    display = Display()
    sides = [
        {"name": "launcher", "argv": [args.launcher]},
        {"name": "floor", "argv": [args.floor, args.floor_root]},
        {"name": "MiniBrowser", "argv": [args.peer, args.peer_url]},
    ]
    results = {side["name"]: [] for side in sides}
    for side in sides:
        measure_once(display, side, args)  # warm-up: disk caches, font caches, shader caches
    for run in range(args.runs):
        for side in sides:
            shot = None
            if args.shots and run == args.runs - 1:
                os.makedirs(args.shots, exist_ok=True)
                shot = os.path.join(args.shots, f"startup-{side['name']}.png")
            results[side["name"]].append(measure_once(display, side, args, shot))

    def median(name, key):
        return statistics.median(run[key] for run in results[name])

    names = [side["name"] for side in sides]
    print(f"start-up and footprint: {args.runs} alternating runs each, medians "
          f"(web view {args.view_width}×{args.view_height}, display {os.environ.get('DISPLAY')})")
    print(f"  {'':34}{'launcher':>10}{'floor':>10}{'MiniBrowser':>13}"
          f"{'÷ floor':>10}{'÷ MiniBr.':>11}  targets")
    rows = [
        ("window mapped (ms)", "window_ms", None),
        ("first frame with content (ms)", "first_frame_ms", (1.05, 0.9)),
        ("map to content (ms)", "map_to_content_ms", None),
        ("PSS, UI process (MiB)", "ui_pss_kib", None),
        ("PSS, UI + WebKit processes (MiB)", "total_pss_kib", (None, 1.2)),
    ]
    for label, key, targets in rows:
        launcher, floor, peer = (median(name, key) for name in names)
        scale = 1024 if key.endswith("kib") else 1
        ratios = (launcher / floor, launcher / peer)
        goals = []
        for against, ratio, target in zip(("floor", "MiniBrowser"), ratios, targets or (None, None)):
            if target:
                goals.append(f"÷ {against} ≤ {target}: {verdict(ratio, target)}")
        print(f"  {label:34}{launcher / scale:10.1f}{floor / scale:10.1f}{peer / scale:13.1f}"
              f"{ratios[0]:10.2f}{ratios[1]:11.2f}  {'; '.join(goals) or '(info)'}")
    for name in names:
        last = results[name][-1]
        parts = ", ".join(f"{k} {v / 1024:.1f}" for k, v in sorted(last["helpers_kib"].items()))
        print(f"  {name} window {last['window_size'][0]}×{last['window_size'][1]}; "
              f"processes it started (PSS MiB, last run): {parts or 'none'}")
    size = stripped_size(args.launcher, args.work)
    print(f"  stripped launcher (executable and library): {size / 1e6:.2f} MB ({size} bytes); "
          f"target ≤ 2 MB: {'meets' if size <= 2_000_000 else 'MISSES'}")
    if args.shots:
        print(f"  what each side showed after its last run: {args.shots}/startup-*.png")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": results, "stripped_bytes": size}, f, indent=1)


if __name__ == "__main__":
    main()
