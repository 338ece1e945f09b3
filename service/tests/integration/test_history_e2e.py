#!/usr/bin/python3
"""The query history with real parts: velnord (copied into a temporary folder, so that config.ini
and history.db lie beside it) in front of the development resolver (dnsdist over DNSCrypt), real
queries through dnspython, the sqlite3 command reading what velnord wrote, velnorctl reading it
through the control channel, and velnord killed with SIGKILL under 5,000 queries a second.

Run: VELNORD=build/service/velnord /usr/bin/python3 -m unittest service/tests/integration/test_history_e2e.py -v"""

import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

import dns.message
import dns.query
import dns.rcode

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOOLS = os.path.join(REPO, "tools")
VELNORD = os.environ.get("VELNORD", os.path.join(REPO, "build/service/velnord"))


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class HistoryEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(VELNORD, os.X_OK):
            raise unittest.SkipTest("velnord not built (set VELNORD)")
        if not shutil.which("sqlite3") or not shutil.which("dnsdist"):
            raise unittest.SkipTest("needs sqlite3 and dnsdist (scripts/packages.txt)")
        cls.dir = tempfile.mkdtemp(prefix="velnor-history-")
        info = os.path.join(cls.dir, "devresolver.json")
        cls.resolver = subprocess.Popen([os.path.join(TOOLS, "devresolver", "devresolver"), "--info-file", info],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        cls.stamp = cls.resolver.stdout.readline().strip()
        if not cls.stamp.startswith("sdns://"):
            cls.resolver.kill()
            raise unittest.SkipTest("the development resolver did not start")
        shutil.copy(VELNORD, os.path.join(cls.dir, "velnord"))
        cls.db = os.path.join(cls.dir, "history.db")
        cls.ui_port = free_port(socket.SOCK_STREAM)
        cls.dns_port = free_port(socket.SOCK_DGRAM)
        cls.env = dict(os.environ, PATH=TOOLS + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                       VELNOR_NETWORKSETUP_STATE=os.path.join(cls.dir, "networksetup.json"),
                       VELNOR_UI_URL="ws://127.0.0.1:%d/ws" % cls.ui_port,
                       VELNOR_TOKEN_FILE=os.path.join(cls.dir, "control.token"))
        cls.proc = None
        cls.start()
        cls.ctl("setFilters", "basic=on", "family=on")
        cls.ctl("block", "add", "userblocked.test")

    @classmethod
    def start(cls):
        cls.proc = subprocess.Popen(
            [os.path.join(cls.dir, "velnord"), "run", "--listen-address", "127.0.0.1:%d" % cls.dns_port,
             "--ui-listen-address", "127.0.0.1:%d" % cls.ui_port, "--dns-backend", "networksetup",
             "--default-dns-crypt-stamp", cls.stamp],
            env=cls.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def ready():
            try:
                socket.create_connection(("127.0.0.1", cls.ui_port), timeout=1).close()
                return True
            except OSError:
                return False
        assert wait_for(ready), "velnord did not start"

    @classmethod
    def stop(cls, sig=signal.SIGTERM):
        if cls.proc and cls.proc.poll() is None:
            cls.proc.send_signal(sig)
            cls.proc.wait(15)

    @classmethod
    def tearDownClass(cls):
        cls.stop()
        cls.resolver.terminate()
        cls.resolver.wait(15)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def ctl(cls, *args, admin=False):
        command = [os.path.join(TOOLS, "velnorctl")] + (["--admin"] if admin else []) + list(args)
        out = subprocess.run(command, env=cls.env, capture_output=True, text=True, timeout=30)
        assert out.returncode == 0, out.stderr
        return out.stdout

    def ask(self, name, rdtype="A"):
        return dns.query.udp(dns.message.make_query(name, rdtype), "127.0.0.1", port=self.dns_port, timeout=3)

    def sqlite(self, sql):
        out = subprocess.run(["sqlite3", "-readonly", "-json", self.db, sql], capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout or "[]")

    def rows(self, sql):
        return [tuple(r.values()) for r in self.sqlite(sql)]

    def test_1_every_road_is_written_and_read_back(self):
        self.assertEqual(self.ask("WWW.Allowed.Test").rcode(), dns.rcode.NOERROR)
        self.ask("www.allowed.test")  # the cache
        self.ask("family.blocked.test", "AAAA")
        self.ask("ads.userblocked.test")
        self.assertEqual(self.ask("printer.home.arpa").rcode(), dns.rcode.NXDOMAIN)
        self.assertTrue(wait_for(lambda: len(self.sqlite("SELECT id FROM queries")) >= 5, 5))

        # sqlite3 reads what velnord wrote: lower-case names, roads, reasons as bits, no addresses.
        self.assertEqual(self.rows("SELECT name, type, road, blocked, reasons, rcode FROM query_log ORDER BY id"), [
            ("www.allowed.test", 1, 0, 0, 0, 0),
            ("www.allowed.test", 1, 3, 0, 0, 0),
            ("family.blocked.test", 28, 0, 1, 2, 0),
            ("ads.userblocked.test", 1, 5, 1, 1024, 0),
            ("printer.home.arpa", 1, 2, 0, 0, 3),
        ])
        self.assertEqual(self.rows("PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(self.rows("PRAGMA user_version"), [(1,)])
        self.assertEqual(self.rows("PRAGMA journal_mode"), [("wal",)])
        self.assertEqual(stat.S_IMODE(os.stat(self.db).st_mode), 0o600)
        columns = [r["name"] for r in self.sqlite("PRAGMA table_info(queries)")]
        self.assertEqual(columns, ["id", "time", "name", "type", "road", "blocked", "reasons", "rcode", "latency"])
        self.assertEqual(self.rows("SELECT count(*) FROM names"), [(4,)])  # each name once

        # The control channel: the log, a search, the chart and the top names.
        log = json.loads(self.ctl("raw", '{"command":"getQueryLog","limit":3}'))
        self.assertEqual([i["name"] for i in log["items"]],
                         ["printer.home.arpa", "ads.userblocked.test", "family.blocked.test"])
        self.assertTrue(log["more"])
        family = log["items"][2]
        self.assertEqual((family["type"], family["road"], family["reasons"], family["blocked"], family["rcode"]),
                         ("AAAA", "filtered", ["family"], True, "NOERROR"))
        self.assertGreater(family["ms"], 0)
        lines = self.ctl("log", "--search", "ALLOWED").splitlines()
        self.assertEqual(len(lines), 2)
        self.assertTrue(all(" www.allowed.test A NOERROR " in line for line in lines), lines)
        blocked = self.ctl("log", "--blocked").splitlines()
        self.assertEqual([line.split()[2] for line in blocked], ["ads.userblocked.test", "family.blocked.test"])
        day = json.loads(self.ctl("raw", '{"command":"getHistory","range":"day"}'))
        self.assertIn(len(day["buckets"]), (23, 24, 25))
        self.assertEqual(sum(b["total"] for b in day["buckets"]), 5)
        self.assertEqual(sum(b["blocked"] for b in day["buckets"]), 2)
        reasons = {}
        for b in day["buckets"]:
            for key, count in b["reasons"].items():
                reasons[key] = reasons.get(key, 0) + count
        self.assertEqual(reasons, {"family": 1, "user": 1})
        self.assertIn("total=5 blocked=2", self.ctl("history", "day"))
        top = json.loads(self.ctl("top", "day"))
        self.assertEqual(top[0], {"count": 2, "name": "www.allowed.test"})

    def test_2_names_with_every_byte_value_arrive_as_presentation_text(self):
        names = [dns.name.Name([bytes(range(start, start + 43)), bytes(range(start + 43, start + 86)),
                                bytes(range(start + 86, start + 128)), b""]) for start in (0, 128)]
        before = self.rows("SELECT count(*) FROM queries")[0][0]
        for name in names:
            self.ask(name)
        self.assertTrue(wait_for(lambda: self.rows("SELECT count(*) FROM queries")[0][0] >= before + 2, 5))
        log = json.loads(self.ctl("raw", '{"command":"getQueryLog","limit":2}'))
        stored = [item["name"] for item in reversed(log["items"])]
        for text, name in zip(stored, names):
            self.assertTrue(all(32 < ord(c) < 127 for c in text), text)
            self.assertEqual([label.lower() for label in dns.name.from_text(text).labels],
                             [label.lower() for label in name.labels])

    def test_3_kill_under_load_loses_at_most_the_last_second(self):
        self.ctl("clear-history")
        self.assertEqual(self.rows("SELECT count(*) FROM queries"), [(0,)])
        query = dns.message.make_query("load.allowed.test", "A")
        self.ask("load.allowed.test")  # into the cache
        answered = []  # monotonic times of the replies
        stop = threading.Event()

        def receive(sock):
            while not stop.is_set():
                try:
                    sock.recv(2048)
                    answered.append(time.monotonic())
                except OSError:
                    pass

        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.settimeout(0.2)
        sock.connect(("127.0.0.1", self.dns_port))
        receiver = threading.Thread(target=receive, args=(sock,))
        receiver.start()
        wire = query.to_wire()
        started = time.monotonic()
        sent = 0
        while time.monotonic() - started < 3.0:  # 5,000 a second, paced in steps of 10 ms
            due = int((time.monotonic() - started) * 5000)
            while sent < due:
                sock.send(wire)
                sent += 1
            time.sleep(0.01)
        killed_at = time.monotonic()
        self.stop(signal.SIGKILL)
        stop.set()
        receiver.join(5)
        sock.close()
        rate = len(answered) / 3.0
        self.assertGreater(rate, 2500, "the load did not reach velnord")
        before_last_second = sum(1 for t in answered if t < killed_at - 1.0)
        self.start()
        # A clean start: nothing moved aside, the file whole, at most the last second missing.
        self.assertEqual([f for f in os.listdir(self.dir) if ".unreadable-" in f], [])
        self.assertEqual(self.rows("PRAGMA integrity_check"), [("ok",)])
        stored = self.rows("SELECT count(*) FROM query_log WHERE name = 'load.allowed.test'")[0][0]
        self.assertGreaterEqual(stored, before_last_second)

    def test_4_retention_off_deletes_the_rows(self):
        self.ask("before-off.allowed.test")
        self.assertTrue(wait_for(lambda: self.sqlite("SELECT count(*) AS n FROM queries")[0]["n"] > 0, 5))
        self.assertEqual(json.loads(self.ctl("history-days", "0")), {"command": "setHistorySettings", "days": 0})
        self.assertTrue(wait_for(lambda: self.sqlite("SELECT count(*) AS n FROM queries")[0]["n"] == 0, 5))
        self.ask("while-off.allowed.test")
        time.sleep(1.5)
        self.assertEqual(self.rows("SELECT count(*) FROM queries"), [(0,)])
        with open(os.path.join(self.dir, "config.ini"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["history_days"], 0)
        self.assertEqual(json.loads(self.ctl("history-days", "7"))["days"], 7)


if __name__ == "__main__":
    unittest.main()
