"""A small X desktop for driving the application as a person would.

`Desktop` starts, in this order and each with a bounded wait until it is ready:

  Xvfb               on a free display (-displayfd), 24-bit, no TCP;
  a session D-Bus    (dbus-daemon on a socket in the desktop's own folder);
  the AT-SPI bus     (at-spi-bus-launcher; Qt finds it through org.a11y.Bus);
  openbox            as window manager (focus, raise, window decorations);
  trayer             as XEmbed system tray (owns _NET_SYSTEM_TRAY_S0).

`env()` gives the environment for programs shown on it (DISPLAY, the bus address and
QT_LINUX_ACCESSIBILITY_ALWAYS_ON, so Qt exports its accessibility tree without a screen
reader). Leaving the `with` block ends every process it started, youngest first.

Everything here is Debian's: xvfb, dbus, at-spi2-core, openbox, trayer, x11-utils,
xdotool, imagemagick (for screenshots).
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

REQUIRED_PROGRAMS = ("Xvfb", "dbus-daemon", "openbox", "trayer", "xdotool", "import")
AT_SPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class DesktopError(RuntimeError):
    pass


def missing_programs():
    """Names of the programs this desktop needs that are not installed."""
    missing = [p for p in REQUIRED_PROGRAMS if shutil.which(p) is None]
    if not os.access(AT_SPI_LAUNCHER, os.X_OK):
        missing.append(AT_SPI_LAUNCHER)
    return missing


def wait_until(what, predicate, timeout, interval=0.05):
    """Calls predicate until it returns a true value (returned) or timeout seconds pass
    (DesktopError naming `what`)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise DesktopError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


class _Xlib:
    """The three Xlib calls needed to see who owns a selection; a whole X binding would
    be a new dependency for one question."""

    def __init__(self):
        self.lib = ctypes.CDLL("libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def selection_owner(self, display, selection):
        dpy = self.lib.XOpenDisplay(display.encode())
        if not dpy:
            return 0
        try:
            atom = self.lib.XInternAtom(dpy, selection.encode(), 0)
            return self.lib.XGetSelectionOwner(dpy, atom)
        finally:
            self.lib.XCloseDisplay(dpy)


class Desktop:
    def __init__(self, width=1280, height=800, workdir=None, tray=True, wm=True):
        self.width, self.height = width, height
        self.tray, self.wm = tray, wm
        self._own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="velnor-desktop-")
        os.makedirs(self.workdir, exist_ok=True)
        self.display = None
        self.bus_address = None
        self._procs = []  # (name, Popen), oldest first
        self._xlib = _Xlib()

    # -- lifetime --------------------------------------------------------------------
    def __enter__(self):
        try:
            self._start_x()
            self._start_bus()
            self._start_atspi()
            if self.wm:
                self._start_wm()
            if self.tray:
                self._start_tray()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for name, proc in reversed(self._procs):
            _stop(proc)
        self._procs.clear()
        if self._own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env.update({
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": self._runtime_dir(),
        })
        # The tray must be the XEmbed one: no StatusNotifierItem watcher runs on this bus,
        # and GTK-style themes would only slow Qt down.
        env.pop("QT_QPA_PLATFORMTHEME", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def log_path(self, name):
        return os.path.join(self.workdir, name + ".log")

    def spawn(self, name, argv, env=None, **kwargs):
        """Starts argv on this desktop with its output in <workdir>/<name>.log; the
        process is ended with the desktop."""
        log = open(self.log_path(name), "ab")
        proc = subprocess.Popen(argv, env=env or self.env(), stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        log.close()
        self._procs.append((name, proc))
        return proc

    # -- X helpers ---------------------------------------------------------------------
    def xdotool(self, *args, check=True, timeout=10):
        out = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True,
                             timeout=timeout)
        if check and out.returncode != 0:
            raise DesktopError(f"xdotool {' '.join(args)}: {out.stderr.strip()}")
        return out.stdout

    def windows(self, name=None, pid=None, only_visible=True):
        """X window ids matching a title (regular expression) and/or a process id."""
        # Conditions are or-ed unless --all is given.
        args = ["search", "--all"]
        if only_visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            args += ["--name", name]
        elif pid is None:
            args += ["--name", "."]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def window_geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        values = {}
        for line in self.xdotool("getwindowgeometry", "--shell", str(window)).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False).strip()
        return int(out) if out else None

    def screenshot(self, path, window=None):
        """Saves the screen, or one window, as PNG (ImageMagick's import)."""
        target = "root" if window is None else str(window)
        subprocess.run(["import", "-window", target, path], env=self.env(), check=True,
                       capture_output=True, timeout=30)

    def tray_owner(self):
        return self._xlib.selection_owner(self.display, "_NET_SYSTEM_TRAY_S0")

    # -- start-up steps ------------------------------------------------------------------
    def _runtime_dir(self):
        path = os.path.join(self.workdir, "runtime")
        os.makedirs(path, mode=0o700, exist_ok=True)
        return path

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        log = open(self.log_path("xvfb"), "ab")
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp", "-noreset", "+extension", "RANDR"],
            pass_fds=(write_fd,), stdout=log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()
        os.close(write_fd)
        self._procs.append(("xvfb", proc))
        number = b""
        deadline = time.monotonic() + 15
        os.set_blocking(read_fd, False)
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or proc.poll() is not None:
                os.close(read_fd)
                raise DesktopError("Xvfb did not start: " + _tail(self.log_path("xvfb")))
            try:
                chunk = os.read(read_fd, 16)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()

    def _start_bus(self):
        bus_dir = os.path.join(self.workdir, "bus")
        os.makedirs(bus_dir, exist_ok=True)
        read_fd, write_fd = os.pipe()
        log = open(self.log_path("dbus"), "ab")
        proc = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address=unix:dir={bus_dir}",
             f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdout=log, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, start_new_session=True, env={**os.environ, "DISPLAY": self.display})
        log.close()
        os.close(write_fd)
        self._procs.append(("dbus", proc))
        ready, _, _ = select.select([read_fd], [], [], 15)
        address = os.read(read_fd, 4096).decode().strip() if ready else ""
        os.close(read_fd)
        if not address:
            raise DesktopError("dbus-daemon did not start: " + _tail(self.log_path("dbus")))
        self.bus_address = address

    def _bus_has(self, name):
        out = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            env=self.env(), capture_output=True, text=True, timeout=5)
        return "boolean true" in out.stdout

    def _start_atspi(self):
        self.spawn("atspi-bus", [AT_SPI_LAUNCHER, "--launch-immediately"])
        wait_until("the accessibility bus", lambda: self._bus_has("org.a11y.Bus"), 15, 0.1)

    def _start_wm(self):
        # Openbox's default configuration: click to focus, windows placed and decorated.
        config_dir = os.path.join(self.workdir, "config")
        os.makedirs(config_dir, exist_ok=True)
        env = self.env()
        env["XDG_CONFIG_HOME"] = config_dir
        self.spawn("openbox", ["openbox", "--sm-disable"], env=env)
        wait_until("the window manager", self._wm_running, 15, 0.1)

    def _wm_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
                             capture_output=True, text=True, timeout=5)
        return "window id" in out.stdout

    def _start_tray(self):
        self.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                              "--width", "120", "--heighttype", "pixel", "--height", "32",
                              "--SetDockType", "true", "--transparent", "false", "--tint", "0x333333"])
        wait_until("the system tray (_NET_SYSTEM_TRAY_S0)", self.tray_owner, 15, 0.1)


def _stop(proc, grace=5):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(5)


def _tail(path, lines=20):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""
