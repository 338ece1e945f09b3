#!/usr/bin/python3
"""Velnor's start-up, memory, idle CPU and screen switching on an Xvfb desktop, with the real
velnord it starts (installed tree, private network namespace, development resolver).

  app/bench/velnor_app_bench.py [--build-dir build-release] [--starts 5] [--idle-seconds 60]
                                [--switch-rounds 10]                           (as root)

Figures, each against its target:
  start to first frame   spawn of Velnor -> the first frame the software scene graph renders for
                         the main window (Qt's own render-loop timing line, read as it is written);
                         the first start of a new user each time (fresh HOME), files in the page cache
  RSS after start        VmRSS of Velnor 3 s after its first frame, connected to velnord; once more
                         with Qt's X11 OpenGL integration loaded (QT_XCB_GL_INTEGRATION=xcb_glx),
                         which Velnor otherwise leaves out under the software scene graph
  idle CPU               Velnor's user+system CPU over --idle-seconds with the window open, protection
                         on and the statistics poll (one request a second) running; velnord's too
  screen switch          a menu button pressed through the accessibility interface (the action a
                         screen reader sends: no pointer, no pressed-look frame in between) -> the
                         next frame rendered, for each of the four screens, --switch-rounds times
The first three run as for a user without assistive technology (accessibility off; the on/off
button is clicked where the layout puts it); the switches need it on, in a start of their own.
Build with -DCMAKE_BUILD_TYPE=Release for figures worth comparing.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e"))

import product  # noqa: E402
from desktop import Desktop, missing_programs  # noqa: E402

FRAME = re.compile(r"Frame rendered with '(\w+)' renderloop in (\d+)ms")
TICKS = os.sysconf("SC_CLK_TCK")
SCREENS = ["Filters", "Settings", "Help", "Start"]
ON_OFF_BUTTON = (800, 36)  # in window coordinates: 16 from the right edge, in the 72 high header


class FrameLog:
    """Velnor's standard output read line by line as it is written, with the arrival time of
    every render-loop timing line."""

    def __init__(self, proc):
        self.frames = []  # (monotonic time, render-loop name, ms)
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(proc.stdout,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            now = time.monotonic()
            line = raw.decode(errors="replace").rstrip("\n")
            with self._lock:
                self.lines.append(line)
                match = FRAME.search(line)
                if match:
                    self.frames.append((now, match[1], int(match[2])))

    def frames_after(self, t):
        with self._lock:
            return [f for f in self.frames if f[0] >= t]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def rss_parts(pid):
    """Resident anonymous and file-backed memory in MB (smaps_rollup)."""
    parts = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Anonymous", "Rss", "Pss"):
                parts[key] = int(rest.split()[0]) / 1024
    return parts


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def start_velnor(desktop, bindir, root, index, accessible=False, extra_env=None):
    home, tmp, run_dir = product.make_dirs(root, f"home{index}", f"tmp{index}", f"run{index}")
    env = desktop.env(product.product_env(os.environ, home, tmp, run_dir))
    env.update(extra_env or {})
    if not accessible:
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    env["QT_LOGGING_RULES"] = "qt.scenegraph.time.renderloop=true"
    started = time.monotonic()
    proc = subprocess.Popen([os.path.join(bindir, "Velnor")], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
    return proc, FrameLog(proc), started, os.path.join(run_dir, "networksetup.json")


def stop_velnor(proc, velnord):
    proc.terminate()  # no quit handlers: velnord is ended here
    proc.wait(15)
    for pid in product.processes_of(velnord):
        os.kill(pid, 15)
        product.wait_gone(pid, 15)


def wait_first_frame(log, started, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        frames = log.frames_after(started)
        if frames:
            return frames[0]
        time.sleep(0.002)
    raise RuntimeError("no frame rendered within %d s:\n%s" % (timeout, "\n".join(log.lines[-30:])))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(product.SOURCE_DIR, "build-release"))
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    parser.add_argument("--switch-rounds", type=int, default=10)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench: needs root (a private network namespace for velnord)")
    missing = missing_programs()
    if missing:
        sys.exit("bench: missing programs (scripts/setup installs them): " + ", ".join(missing))
    product.enter_private_network([os.path.realpath(__file__), *sys.argv[1:]])

    root = product.temp_root("velnor-app-bench-")
    bindir = product.install_tree(args.build_dir, os.path.join(root, "install"))
    velnord = os.path.join(bindir, "velnord")
    try:
        with Desktop(workdir=os.path.join(root, "desktop")) as desktop, product.DevResolver(root) as resolver:
            product.seed_service_config(bindir, resolver.stamp)
            run(args, desktop, bindir, velnord, root)
    finally:
        for pid in product.processes_of(velnord):
            os.kill(pid, 9)
        subprocess.run(["rm", "-rf", root], check=False)


def click(desktop, window, x, y):
    wx, wy, _, _ = desktop.window_geometry(window)
    desktop.xdotool("mousemove", "--sync", str(wx + x), str(wy + y))
    desktop.xdotool("click", "1")
    desktop.xdotool("mousemove", "0", "0")


def run(args, desktop, bindir, velnord, root):
    # Start-up, each time a new user's first start.
    first_frames, rss = [], []
    for i in range(args.starts):
        proc, log, started, services = start_velnor(desktop, bindir, root, i)
        t, loop, _ = wait_first_frame(log, started)
        first_frames.append((t - started) * 1000)
        time.sleep(3)
        rss.append(rss_mb(proc.pid))
        parts = rss_parts(proc.pid)
        stop_velnor(proc, velnord)
    gl_proc, gl_log, gl_started, _ = start_velnor(desktop, bindir, root, "gl",
                                                  extra_env={"QT_XCB_GL_INTEGRATION": "xcb_glx"})
    wait_first_frame(gl_log, gl_started)
    time.sleep(3)
    gl_rss = rss_mb(gl_proc.pid)
    stop_velnor(gl_proc, velnord)
    proc, log, started, services = start_velnor(desktop, bindir, root, "idle")
    wait_first_frame(log, started)
    print(f"render loop: {loop}")
    print(f"start to first frame: median {statistics.median(first_frames):.0f} ms, "
          f"min {min(first_frames):.0f}, max {max(first_frames):.0f} over {args.starts} starts "
          f"(target < 1000 ms: {'met' if max(first_frames) < 1000 else 'missed'})")
    print(f"RSS 3 s after the first frame: median {statistics.median(rss):.1f} MB, max {max(rss):.1f} "
          f"(target < 120 MB: {'met' if max(rss) < 120 else 'missed'}); of the last: anonymous "
          f"{parts.get('Anonymous', 0):.1f} MB, file-backed {parts.get('Rss', 0) - parts.get('Anonymous', 0):.1f} MB, "
          f"proportional set {parts.get('Pss', 0):.1f} MB; with the OpenGL integration loaded {gl_rss:.1f} MB")

    # Idle: window open, protection on, the statistics poll running.
    window = desktop.windows(name="^Velnor$", pid=proc.pid)[0]
    click(desktop, window, *ON_OFF_BUTTON)
    deadline = time.monotonic() + 15
    while product.services(services) != product.SWITCHED_SERVICES:
        if time.monotonic() > deadline:
            raise RuntimeError("protection did not come on")
        time.sleep(0.1)
    time.sleep(2)
    service = product.processes_of(velnord)[0]
    polls_before = len(log.frames_after(0))
    app_cpu, svc_cpu, t0 = cpu_seconds(proc.pid), cpu_seconds(service), time.monotonic()
    time.sleep(args.idle_seconds)
    elapsed = time.monotonic() - t0
    app_pct = (cpu_seconds(proc.pid) - app_cpu) / elapsed * 100
    svc_pct = (cpu_seconds(service) - svc_cpu) / elapsed * 100
    frames = len(log.frames_after(0)) - polls_before
    print(f"idle CPU over {elapsed:.0f} s: Velnor {app_pct:.2f} % of a core ({frames} frames rendered), "
          f"velnord {svc_pct:.2f} % (target Velnor < 1 %: {'met' if app_pct < 1 else 'missed'}); "
          f"RSS now {rss_mb(proc.pid):.1f} MB")

    stop_velnor(proc, velnord)

    # Screen switches: press -> next rendered frame.
    from ui import Accessibility
    ui = Accessibility(desktop)
    proc, log, started, _ = start_velnor(desktop, bindir, root, args.starts, accessible=True)
    app = ui.application(proc.pid)
    accessible_rss = rss_mb(proc.pid)
    buttons = {name: ui.find(app, name, "push button", timeout=15) for name in SCREENS}
    switches, render_ms = [], []
    for _ in range(args.switch_rounds):
        for name in SCREENS:
            time.sleep(0.15)  # let the previous frame and the poll settle
            pressed = time.monotonic()
            ui.press(buttons[name])
            deadline = pressed + 5
            while time.monotonic() < deadline:
                frames = log.frames_after(pressed)
                if frames:
                    switches.append((frames[0][0] - pressed) * 1000)
                    render_ms.append(frames[0][2])
                    break
                time.sleep(0.001)
    ordered = sorted(switches)
    p90 = ordered[int(len(ordered) * 0.9) - 1] if ordered else float("nan")
    print(f"screen switch, press to next frame: median {statistics.median(switches):.1f} ms, p90 {p90:.1f}, "
          f"max {max(switches):.1f} over {len(switches)} switches; the frame itself took median "
          f"{statistics.median(render_ms)} ms (target < 50 ms: {'met' if p90 < 50 else 'missed'}); "
          f"RSS with accessibility on {accessible_rss:.1f} MB")
    stop_velnor(proc, velnord)


if __name__ == "__main__":
    main()
