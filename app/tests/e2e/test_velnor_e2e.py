#!/usr/bin/python3
"""The installed product as a person uses it: Velnor on a small X desktop (openbox, an XEmbed
tray) starts the installed velnord, which answers DNS on 127.0.0.1:53 of a private network
namespace, filters through the development resolver (dnsdist DNSCrypt) and switches the
networksetup simulator's services. The test reads and drives the window through its
accessibility tree (AT-SPI) and mouse and keyboard events (xdotool), and watches the
results where a person's machine would show them: the simulated network services, DNS
answers, the resolver's view of each query and the processes.

  test_velnor_e2e.py --build-dir BUILD      (root; exits 77, "skipped", otherwise)

Every wait is bounded; a run takes about a minute.
"""

import argparse
import contextlib
import json
import os
import re
import shutil
import sqlite3
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import product  # noqa: E402
from desktop import Desktop, missing_programs  # noqa: E402
from product import ORIGINAL_SERVICES, SWITCHED_SERVICES  # noqa: E402
from ui import Accessibility, UiError  # noqa: E402

SKIP = 77
ARGS = None

EXPLANATION = re.compile(r"^(\d+) of (\d+) (?:request has|requests have) been blocked by the filters you selected\.$")
BASIC_FILTER_COLOR = "#6BA8E3"  # the pie slice and table marker of "Basic Filter"
EUROPE, ASIA = 8, 4  # bits of the continent mask (option 20)


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


class Velnor:
    """One run of the installed application on the test desktop."""

    def __init__(self, test, name, *args, desktop=None, env=None):
        self.test = test
        self.name = name
        self.desktop = desktop or test.desktop
        env = env or test.env
        env = env if desktop is None else desktop.env(env)
        self.proc = self.desktop.spawn(name, [test.velnor, *args], env=env)

    @property
    def output(self):
        with open(self.desktop.log_path(self.name), errors="replace") as f:
            return f.read()

    def accessible(self):
        """The application's accessible object, looked up anew at each call."""
        return self.test.ui.application(self.proc.pid, timeout=20)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.test.fail(f"{self.name} did not end within {timeout} s:\n{self.output[-3000:]}")

    def main_windows(self):
        """Visible X windows of this process titled Velnor."""
        return self.desktop.windows(name="^Velnor$", pid=self.proc.pid)

    def tray_icon(self, timeout=15):
        """The X window of this process's tray icon (embedded in trayer)."""
        desktop = self.test.desktop

        def icon():
            for window in desktop.windows(pid=self.proc.pid):
                try:
                    _, _, w, h = desktop.window_geometry(window)
                except Exception:
                    continue
                if w <= 64 and h <= 64:
                    return window
            return None
        return self.test.ui.wait_for(f"the tray icon of {self.name}", icon, timeout)

    def choose_in_tray_menu(self, keys):
        """Opens the tray icon's menu with the context-menu gesture and picks an entry with
        the keyboard, as a person may: `keys` walk the menu (Down from the top, Up from the
        bottom), Return triggers the entry. The menu is a widget popup that Qt does not
        export to the accessibility tree, so it is found as the new small window of the
        process."""
        desktop, ui = self.test.desktop, self.test.ui
        icon = self.tray_icon()
        before = set(desktop.windows(pid=self.proc.pid))
        desktop.xdotool("mousemove", "--window", str(icon), "8", "8")
        desktop.xdotool("click", "3")

        def menu():
            for window in set(desktop.windows(pid=self.proc.pid)) - before:
                x, y, w, h = desktop.window_geometry(window)
                if 20 <= h <= 400:
                    return window
            return None
        ui.wait_for("the tray menu", menu, 10)
        time.sleep(0.3)  # the popup takes the keyboard once it is shown
        desktop.xdotool("key", "--delay", "80", *keys, "Return")

    def quit_from_tray(self):
        """Quit: the last entry of the tray menu."""
        self.choose_in_tray_menu(["Up"])


class VelnorEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = product.temp_root("velnor-app-e2e-")
        log(f"work folder {cls.root}")
        bindir = product.install_tree(ARGS.build_dir, os.path.join(cls.root, "install"))
        cls.velnor = os.path.join(bindir, "Velnor")
        cls.velnord = os.path.join(bindir, "velnord")
        cls.desktop = Desktop(workdir=os.path.join(cls.root, "desktop")).__enter__()
        cls.addClassCleanup(cls.desktop.close)
        cls.ui = Accessibility(cls.desktop)
        cls.resolver = product.DevResolver(cls.root).__enter__()
        cls.addClassCleanup(cls.resolver.__exit__)
        cls.split = product.SplitDnsServer().__enter__()
        cls.addClassCleanup(cls.split.__exit__)
        cls.home, cls.tmp, cls.run_dir = product.make_dirs(cls.root, "home", "tmp", "run")
        product.seed_service_config(bindir, cls.resolver.stamp)
        cls.env = cls.desktop.env(product.product_env(os.environ, cls.home, cls.tmp, cls.run_dir))
        cls.networksetup_state = cls.env["VELNOR_NETWORKSETUP_STATE"]
        cls.addClassCleanup(cls.kill_services)

    @classmethod
    def kill_services(cls):
        for pid in product.processes_of(cls.velnord):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass

    def tearDown(self):
        # What the screen showed at the end, for a look after a failure.
        self.desktop.screenshot(os.path.join(self.root, self._testMethodName + ".png"))

    # -- helpers ---------------------------------------------------------------------------
    def service_pid(self, timeout=15):
        return self.ui.wait_for("velnord started by Velnor",
                                lambda: (product.processes_of(self.velnord) or [None])[0], timeout)

    def velnord_config(self):
        with open(os.path.join(os.path.dirname(self.velnord), "config.ini")) as f:
            return json.load(f)

    def in_history(self, name):
        db = os.path.join(os.path.dirname(self.velnord), "history.db")
        try:
            with contextlib.closing(sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=1)) as c:
                return c.execute("SELECT 1 FROM query_log WHERE name LIKE ?", (name + "%",)).fetchone() is not None
        except sqlite3.Error:
            return False

    def services(self):
        return product.services(self.networksetup_state)

    def wait_services(self, expected, timeout=15):
        try:
            self.ui.wait_for(f"network services {expected}", lambda: self.services() == expected, timeout)
        except UiError:
            self.assertEqual(self.services(), expected)

    def name_showing(self, app, name, role=None, timeout=15):
        return self.ui.find(app, name, role, showing=True, timeout=timeout)

    def menu(self, app, name):
        self.ui.press(self.name_showing(app, name, "push button"))

    def color_pixels(self, window, color):
        """How many pixels of the window have exactly this colour."""
        shot = os.path.join(self.root, "shot.png")
        self.desktop.screenshot(shot, window)
        out = subprocess.run(["convert", shot, "-format", "%c", "histogram:info:-"], capture_output=True,
                             text=True, timeout=30, check=True).stdout
        for line in out.splitlines():
            if color.upper() in line.upper():
                return int(line.split(":")[0].strip())
        return 0

    # -- the tests ---------------------------------------------------------------------------
    def test_1_a_person_uses_the_product(self):
        desktop, ui = self.desktop, self.ui

        log("first start: Velnor makes the installed velnord set-user-ID root and starts it")
        first = Velnor(self, "velnor-first")
        first.accessible()
        app = first.accessible  # looked up at every wait
        service = self.service_pid()
        mode = os.stat(self.velnord)
        self.assertTrue(mode.st_mode & stat.S_ISUID, oct(mode.st_mode))
        self.assertEqual((mode.st_uid, mode.st_gid), (0, 0))
        self.assertIn("Is system tray icon available true", first.output)
        self.assertIn("Loaded translation", first.output)
        self.assertTrue(os.path.isfile(os.path.join(self.home, ".config", "autostart", "velnor.desktop")),
                        "the first run switches start at login on")

        log("protection on from the start screen")
        self.name_showing(app, "Velnor inactive")
        ui.press(self.name_showing(app, "Activate", "push button"))
        self.wait_services(SWITCHED_SERVICES)
        self.name_showing(app, "Velnor active")
        self.name_showing(app, "Deactivate", "push button")

        log("the family filter switched on; blocked requests reach the explanation line, the percentage and the pie chart")
        window = ui.wait_for("the main window", lambda: (first.main_windows() or [None])[0])
        pie_before = self.color_pixels(window, BASIC_FILTER_COLOR)
        self.menu(app, "Filters")
        family = self.name_showing(app, "Family Filter", "check box")
        self.assertFalse(ui.is_checked(family))
        ui.press(family)  # the toggle a screen reader sends; the continents below get mouse clicks
        ui.wait_for("the family filter on", lambda: ui.is_checked(family), 10)
        ui.wait_for("the filters saved by velnord", lambda: self.velnord_config()["filters"] ==
                    {"basic": True, "family": True, "media": False}, 10)
        for name in ("basic.blocked.test", "basic.blocked.test", "family.blocked.test"):
            self.assertTrue(product.answers(product.query(name))[0].startswith("HINFO"), name)
        self.assertEqual(product.answers(product.query("example.com")), ["A 192.0.2.1"])
        self.menu(app, "Start")
        line = ui.find(app, lambda n: bool(EXPLANATION.match(n)) and int(EXPLANATION.match(n)[1]) >= 3,
                       showing=True, timeout=10)
        blocked, total = map(int, EXPLANATION.match(line.name).groups())
        self.name_showing(app, f"{(blocked * 100 + total // 2) // total}%")
        self.name_showing(app, "Basic Filter")
        pie_after = ui.wait_for("the pie chart's Basic Filter slice",
                                lambda: (lambda n: n if n > pie_before + 2000 else None)(
                                    self.color_pixels(window, BASIC_FILTER_COLOR)), 10)
        log(f"  {blocked} of {total} blocked; pie slice {pie_before} -> {pie_after} pixels")

        log("two continents ticked in the region window reach the resolver about 10 s later")
        self.menu(app, "Filters")
        ui.press(self.name_showing(app, "Add Region", "push button"))
        regions = ui.wait_for("the region window", lambda: desktop.windows(name="^Add Region$", pid=first.proc.pid), 10)
        ui.wait_for("the region window active", lambda: desktop.active_window() in regions, 10)
        for continent in ("Europe", "Asia"):
            box = self.name_showing(app, continent, "check box")
            ui.click(box)
            ui.wait_for(f"{continent} ticked", lambda: ui.is_checked(box), 5)
        ticked = time.monotonic()
        self.name_showing(app, "Remove Europe")
        self.name_showing(app, "Remove Asia")

        def mask_at_resolver():
            value = product.echo_option(20)
            return value if value and value != "absent" and int(value, 16) else None
        self.assertIsNone(mask_at_resolver())
        mask = ui.wait_for("the continent mask at the resolver", mask_at_resolver, 25)
        delay = time.monotonic() - ticked
        self.assertEqual(int(mask[:2], 16), EUROPE | ASIA, mask)
        self.assertGreater(delay, 8.0)
        self.assertLess(delay, 16.0)  # 10 s, plus a loaded machine's slack
        self.assertTrue(product.answers(product.query("eu.geo.test"))[0].startswith("HINFO"))
        log(f"  mask {mask} after {delay:.1f} s")
        subprocess.run(["wmctrl", "-i", "-c", str(regions[0])], env=desktop.env(), check=True, timeout=10)
        ui.wait_for("the region window closed", lambda: not desktop.windows(name="^Add Region$"), 10)

        log("a split-DNS rule added through the two inputs answers through its server")
        self.menu(app, "Settings")
        ui.type_into(self.name_showing(app, "Network", "text"), "*.corp.test")
        ui.type_into(self.name_showing(app, "IP-Address", "text"), "127.0.0.2")
        add = self.name_showing(app, "Add", "push button")
        ui.wait_for("the Add button enabled", lambda: ui.is_enabled(add), 5)
        ui.press(add)
        rules = self.name_showing(app, "Split DNS", "table")
        for cell in ("*.corp.test", "127.0.0.2"):
            ui.find(rules, lambda n, cell=cell: n == cell or n.endswith(": " + cell), showing=True)
        self.assertEqual(product.answers(product.query("host.corp.test")), ["A 198.51.100.7"])
        self.assertIn("host.corp.test.", self.split.asked)
        self.menu(app, "Start")
        self.name_showing(app, "Split DNS")

        log("a name typed into the block list is answered 0.0.0.0 by velnord itself")
        self.menu(app, "Your lists")
        ui.type_into(self.name_showing(app, "Name to block", "text"), "ads.userlist.test", finish=None)
        add = self.name_showing(app, "Add to the block list", "push button")
        ui.wait_for("the block list's Add enabled", lambda: ui.is_enabled(add), 5)
        ui.press(add)
        ui.wait_for("the block list saved by velnord",
                    lambda: self.velnord_config().get("block_list") == ["ads.userlist.test"], 10)
        self.name_showing(app, "ads.userlist.test", "list item")
        self.assertEqual(product.answers(product.query("www.ads.userlist.test")), ["A 0.0.0.0"])
        dig = subprocess.run(["dig", "@127.0.0.1", "+short", "+tries=1", "+time=2", "ads.userlist.test"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(dig.stdout.strip(), "0.0.0.0")

        log("the family-blocked name shows in Recently blocked; Allow lets it through")
        ui.find(app, lambda n: n.startswith("family.blocked.test, blocked by Family filter at "), "list item",
                showing=True, timeout=10)
        ui.press(self.name_showing(app, "Allow family.blocked.test", "push button"))
        ui.wait_for("the allow list saved by velnord",
                    lambda: self.velnord_config().get("allow_list") == ["family.blocked.test"], 10)
        self.assertEqual(product.answers(product.query("family.blocked.test")), ["A 192.0.2.1"])
        self.name_showing(app, "family.blocked.test", "list item")

        log("Activity: the lookups are in the query log, a search narrows it, Allow from a row unblocks the "
            "name, the chart's text gives the blocked share")
        # velnord's history writer takes its rows about once a second, and the screen shows the history
        # as it is when it opens: wait for the last lookup to be written first.
        ui.wait_for("the lookups written to velnord's history",
                    lambda: self.in_history("www.ads.userlist.test"), 10)
        self.menu(app, "Activity")
        row = re.compile(r"^\d\d:\d\d:\d\d (\S+) \S+: ([^,]+), (.+)$")

        def log_rows():
            names = [n.name or "" for n in ui.find_all(app(), None, "list item", showing=True)]
            return [m.groups() for m in map(row.match, names) if m]  # a name is read once: rows change
        ui.wait_for("the newest lookups at the top of the query log",
                    lambda: ("www.ads.userlist.test", "Blocked", "Your block list") in log_rows(), 10)
        ui.type_into(self.name_showing(app, "Search names", "text"), "BASIC.blocked", finish=None)
        ui.wait_for("the log narrowed to the search",
                    lambda: (lambda rows: rows and all(r == ("basic.blocked.test", "Blocked", "Basic filter")
                                                       for r in rows))(log_rows()), 10)
        ui.press(self.name_showing(app, "Allow basic.blocked.test", "push button"))
        ui.wait_for("basic.blocked.test on the allow list saved by velnord",
                    lambda: "basic.blocked.test" in self.velnord_config().get("allow_list", []), 10)
        self.assertEqual(product.answers(product.query("basic.blocked.test")), ["A 192.0.2.1"])
        chart = self.name_showing(app, "Allowed and blocked lookups", "chart")
        share = re.search(r"(\d+) lookups? in this range, (\d+) blocked \((\d+) %\)", chart.description or "")
        self.assertTrue(share, chart.description)
        total, blocked, percent = map(int, share.groups())
        self.assertGreaterEqual(blocked, 4)  # two basic, one family, one continent, one of the user's list
        self.assertEqual(percent, blocked * 100 // total)
        log(f"  {blocked} of {total} blocked in the chart")

        log("Pause for 5 minutes from the tray: the services switched back and the notice; Resume")
        self.menu(app, "Start")
        first.choose_in_tray_menu(["Down", "Down"])  # Open, then the first pause entry
        self.wait_services(ORIGINAL_SERVICES)
        notice = ui.find(app, lambda n: re.fullmatch(r"Paused until \d\d:\d\d", n) is not None, showing=True,
                         timeout=10)
        until = self.velnord_config()["paused_until"]
        self.assertAlmostEqual(until - time.time(), 300, delta=30)
        self.assertEqual(notice.name, time.strftime("Paused until %H:%M", time.localtime(until)))
        ui.press(self.name_showing(app, "Resume", "push button"))
        self.wait_services(SWITCHED_SERVICES)
        self.name_showing(app, "Velnor active")
        self.assertEqual(self.velnord_config()["paused_until"], 0)

        log("a second start brings the hidden window forward and ends")
        subprocess.run(["wmctrl", "-i", "-c", str(window)], env=desktop.env(), check=True, timeout=10)
        ui.wait_for("the main window hidden", lambda: not first.main_windows(), 10)
        started = time.monotonic()
        second = Velnor(self, "velnor-second")
        self.assertEqual(second.wait_exit(15), 1)
        log(f"  second start ended after {time.monotonic() - started:.2f} s")
        shown = ui.wait_for("the main window shown again", first.main_windows, 10)
        ui.wait_for("the main window active", lambda: desktop.active_window() in shown, 10)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "velnor_new_inst.lock")))
        self.assertEqual(product.processes_of(self.velnord), [service], "the second start starts no service")

        log("Quit in the tray menu ends Velnor, then velnord, which restores the services")
        first.quit_from_tray()
        self.assertEqual(first.wait_exit(15), 0, first.output[-3000:])
        product.wait_gone(service, 15)
        self.assertEqual(self.services(), ORIGINAL_SERVICES)
        self.assertNotIn("QThread: Destroyed", first.output)

    def test_2_startup_starts_hidden_in_the_tray(self):
        desktop, ui = self.desktop, self.ui
        log("-startup after Qt's own options: no window, the tray icon, the service started without asking again")
        mode_before = os.stat(self.velnord).st_mode
        hidden = Velnor(self, "velnor-startup", "-style", "Fusion", "-startup")
        icon = hidden.tray_icon()
        service = self.service_pid()
        self.assertEqual(os.stat(self.velnord).st_mode, mode_before)
        self.assertEqual(hidden.main_windows(), [])
        time.sleep(1.0)  # a window that showed late would be a fault too
        self.assertEqual(hidden.main_windows(), [])

        log("a left click on the tray icon shows the window")
        desktop.xdotool("mousemove", "--window", str(icon), "8", "8")
        desktop.xdotool("click", "1")
        ui.wait_for("the main window shown", hidden.main_windows, 10)

        hidden.quit_from_tray()
        self.assertEqual(hidden.wait_exit(15), 0, hidden.output[-3000:])
        product.wait_gone(service, 15)

    def test_3_without_a_tray_closing_the_window_ends_the_program(self):
        log("no tray: '-Startup' is not -startup, and closing the window ends Velnor and then velnord")
        with Desktop(workdir=os.path.join(self.root, "desktop-without-tray"), tray=False) as bare:
            velnor = Velnor(self, "velnor-without-tray", "-Startup", desktop=bare)
            window = self.ui.wait_for("the main window", lambda: (velnor.main_windows() or [None])[0], 20)
            service = self.service_pid()
            self.wait_services(SWITCHED_SERVICES)  # protection stayed on since the first test
            self.assertIn("Is system tray icon available false", velnor.output)
            subprocess.run(["wmctrl", "-i", "-c", str(window)], env=bare.env(), check=True, timeout=10)
            self.assertEqual(velnor.wait_exit(15), 0, velnor.output[-3000:])
            product.wait_gone(service, 15)
            self.assertEqual(self.services(), ORIGINAL_SERVICES)


    def test_4_a_main_document_that_fails_ends_with_minus_one(self):
        log("a main window that cannot be created: exit code -1, and the service started for it ends")
        # A module of the same name earlier on the import path, whose plugin does not exist,
        # makes the main document's import fail.
        imports = os.path.join(self.root, "broken-imports")
        os.makedirs(os.path.join(imports, "Qt", "labs", "platform"))
        with open(os.path.join(imports, "Qt", "labs", "platform", "qmldir"), "w") as f:
            f.write("module Qt.labs.platform\nplugin velnor_missing_plugin\n")
        env = dict(self.env, QML2_IMPORT_PATH=imports)
        broken = self.desktop.spawn("velnor-broken", [self.velnor], env=env)
        try:
            code = broken.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("Velnor with a broken main document did not end")
        self.assertEqual(code, 255)
        for pid in product.processes_of(self.velnord):
            product.wait_gone(pid, 15)
        with open(self.desktop.log_path("velnor-broken"), errors="replace") as f:
            output = f.read()  # velnord writes to the standard output it got from Velnor
        self.assertIn("velnor_missing_plugin", output)
        self.assertIn("Listening for DNS queries", output)
        self.assertIn("msg=stop module=program", output, "velnord got SIGTERM and took its stop path")
        self.assertEqual(self.services(), ORIGINAL_SERVICES)

    def test_5_strict_mode_needs_an_administrator_to_lower_protection(self):
        ui = self.ui
        answer = os.path.join(self.run_dir, "pkexec-answer")
        asked = os.path.join(self.run_dir, "pkexec.log")
        env = dict(self.env, VELNOR_PKEXEC_STATE=answer, VELNOR_PKEXEC_LOG=asked)

        def pkexec_calls():
            try:
                with open(asked) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        log("strict mode switched on in the settings: no administrator asked")
        velnor = Velnor(self, "velnor-strict", env=env)
        app = velnor.accessible
        service = self.service_pid()
        self.menu(app, "Settings")
        strict = self.switch(app, "Activate strict mode")
        ui.wait_for("the screens enabled once connected", lambda: ui.is_enabled(strict), 15)
        # A connection made while velnord is still coming up has been seen to drop at once
        # (the screens are then disabled); it must have lasted a moment.
        time.sleep(1.5)
        self.assertTrue(ui.is_enabled(strict), velnor.output[-2000:])
        self.assertFalse(ui.is_checked(strict))
        ui.press(strict)
        ui.wait_for("strict mode stored by velnord", lambda: self.velnord_config().get("strict_mode") is True, 10)
        ui.wait_for("the strict switch on", lambda: ui.is_checked(strict), 10)
        self.assertEqual(pkexec_calls(), [])

        log("switching protection off, denied: nothing changes and the start screen still says active")
        self.menu(app, "Start")
        if ui.find_all(app(), "Activate", "push button", True):
            ui.press(self.name_showing(app, "Activate", "push button"))  # raising needs nobody
        self.wait_services(SWITCHED_SERVICES)
        with open(answer, "w") as f:
            f.write("deny\n")
        ui.press(self.name_showing(app, "Deactivate", "push button"))
        ui.wait_for("the administrator asked", lambda: len(pkexec_calls()) == 1, 15)
        self.assertRegex(pkexec_calls()[0], r"^deny .*/Permission --admin-token .*/velnord$")
        self.name_showing(app, "Velnor active")
        time.sleep(1.0)
        self.assertEqual(self.services(), SWITCHED_SERVICES)
        self.assertTrue(self.velnord_config()["is_enabled"])

        log("approved: the change goes through with the admin token")
        with open(answer, "w") as f:
            f.write("approve\n")
        ui.press(self.name_showing(app, "Deactivate", "push button"))
        self.wait_services(ORIGINAL_SERVICES)
        self.name_showing(app, "Velnor inactive")
        self.assertEqual(len(pkexec_calls()), 2)
        self.assertTrue(pkexec_calls()[1].startswith("approve "))

        log("Quit in strict mode ends Velnor and leaves velnord protecting")
        ui.press(self.name_showing(app, "Activate", "push button"))
        self.wait_services(SWITCHED_SERVICES)
        velnor.quit_from_tray()
        self.assertEqual(velnor.wait_exit(15), 0, velnor.output[-3000:])
        time.sleep(1.0)
        self.assertTrue(product.pid_alive(service), "velnord ended with the application in strict mode")
        self.assertEqual(self.services(), SWITCHED_SERVICES)
        self.assertTrue(product.answers(product.query("example.com")))

    def switch(self, app, name):
        """The switch (not its label) with this accessible name."""
        def node():
            hits = [n for n in self.ui.find_all(app(), name, None, True) if n.getRoleName() in ("check box", "toggle button")]
            return hits[0] if hits else None
        return self.ui.wait_for(f"the switch {name!r}", node, 15)


def print_logs(root, lines=40):
    """The ends of every log of a failed run: CI keeps nothing else."""
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith(".log"):
                path = os.path.join(folder, name)
                with open(path, errors="replace") as f:
                    tail = f.readlines()[-lines:]
                print(f"----- {os.path.relpath(path, root)} (last {len(tail)} lines)")
                print("".join(tail), end="")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        print("SKIP: needs root (private network namespace, velnord on port 53)")
        return SKIP
    missing = missing_programs()
    if missing:
        print("FAIL: missing programs (scripts/setup installs them): " + ", ".join(missing))
        return 1
    product.enter_private_network([os.path.abspath(__file__), *sys.argv[1:]])
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False, failfast=True, warnings="ignore").result
    root = getattr(VelnorEndToEnd, "root", None)
    if result.wasSuccessful() and root:
        shutil.rmtree(root, ignore_errors=True)
    elif root:
        print_logs(root)
        print(f"kept {root} for inspection (logs, screenshots)")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
