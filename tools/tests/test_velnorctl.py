#!/usr/bin/python3
"""velnorctl against the real velnord on free loopback ports (networksetup: the simulator).

Run: VELNORD=build/service/velnord /usr/bin/python3 -m unittest discover -s tools/tests -v"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(REPO, "tools")
VELNORD = os.environ.get("VELNORD", os.path.join(REPO, "build/service/velnord"))


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class VelnorctlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(VELNORD, os.X_OK):
            raise unittest.SkipTest("velnord not built (set VELNORD)")
        cls.dir = tempfile.mkdtemp(prefix="velnorctl-")
        shutil.copy(VELNORD, os.path.join(cls.dir, "velnord"))
        ui_port = free_port(socket.SOCK_STREAM)
        cls.url = "ws://127.0.0.1:%d/ws" % ui_port
        cls.env = dict(os.environ, PATH=TOOLS + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                       VELNOR_NETWORKSETUP_STATE=os.path.join(cls.dir, "networksetup.json"),
                       VELNOR_UI_URL=cls.url, VELNOR_TOKEN_FILE=os.path.join(cls.dir, "control.token"))
        cls.proc = subprocess.Popen(
            [os.path.join(cls.dir, "velnord"), "run", "--listen-address", "127.0.0.1:%d" % free_port(socket.SOCK_DGRAM),
             "--ui-listen-address", "127.0.0.1:%d" % ui_port, "--dns-backend", "networksetup"], env=cls.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", ui_port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(15)
        shutil.rmtree(cls.dir, ignore_errors=True)

    def ctl(self, *args):
        out = subprocess.run([os.path.join(TOOLS, "velnorctl"), *args], env=self.env, capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def test_state_switches_the_simulated_services(self):
        self.assertEqual(self.ctl("setState", "on"), {"command": "setState", "enabled": True})
        with open(os.path.join(self.dir, "networksetup.json")) as f:
            dns = [s["dns"] for s in json.load(f)["services"] if s["enabled"]]
        self.assertTrue(dns and all(d == ["127.0.0.1"] for d in dns), dns)
        self.assertEqual(self.ctl("setState", "off")["enabled"], False)
        self.assertEqual(self.ctl("getState"), {"command": "getState", "enabled": False})

    def test_filters_change_only_the_named_ones(self):
        self.ctl("setFilters", "basic=on", "family=off", "media=off")
        self.assertEqual(self.ctl("setFilters", "family=on"),
                         {"command": "getFilters", "basic": True, "family": True, "media": False})

    def test_rules_add_and_remove(self):
        self.assertEqual(self.ctl("rules", "add", "*.corp.test", "10.0.0.1", "10.0.0.2"),
                         [{"domain": "*.corp.test", "dns_servers": ["10.0.0.1", "10.0.0.2"]}])
        self.assertEqual(self.ctl("rules", "remove", "*.corp.test"), [])

    def test_rules_over_the_bounds_are_refused(self):
        long_pattern = "a" * 254
        self.assertEqual(self.ctl("rules", "add", long_pattern, "10.0.0.1"), [])

    def test_lists_pause_and_resume(self):
        self.assertEqual(self.ctl("block", "add", "*.Ads.test"),
                         {"command": "setUserLists", "allow": [], "block": ["ads.test"]})
        self.assertEqual(self.ctl("block", "add", "bad name")["error"],
                         'block list: invalid domain name "bad name": character not allowed')
        self.assertEqual(self.ctl("block", "remove", "ads.test")["block"], [])
        self.assertEqual(self.ctl("recent"), [])
        self.ctl("setState", "on")
        until = self.ctl("pause", "300")["until"]
        self.assertAlmostEqual(until - time.time(), 300, delta=5)
        self.assertEqual(self.ctl("getState")["enabled"], False)
        self.assertEqual(self.ctl("resume"), {"command": "setState", "enabled": True})
        self.assertEqual(self.ctl("raw", '{"command":"getPause"}'), {"command": "getPause", "until": 0})
        self.ctl("setState", "off")

    def test_stats(self):
        self.assertIn("totalRequests", self.ctl("stats"))

    def test_strict_mode_holds_back_switching_off_without_the_admin_token(self):
        self.assertEqual(self.ctl("setStrictMode", "on"), {"command": "setStrictMode", "enabled": True})
        self.assertEqual(self.ctl("setStrictMode", "off"), {"command": "setStrictMode", "error": "strict mode"})
        self.assertEqual(self.ctl("--admin", "setStrictMode", "off"), {"command": "setStrictMode", "enabled": False})
        self.assertEqual(self.ctl("getStrictMode"), {"command": "getStrictMode", "enabled": False})

    def test_without_the_token_the_service_refuses(self):
        with tempfile.NamedTemporaryFile("w", suffix=".token") as wrong:
            wrong.write("0" * 64 + "\n")
            wrong.flush()
            out = subprocess.run([os.path.join(TOOLS, "velnorctl"), "--token", wrong.name, "getState"], env=self.env,
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 1)
        self.assertIn("401", out.stderr)

    def test_unreachable_service_fails(self):
        out = subprocess.run([os.path.join(TOOLS, "velnorctl"), "--url", "ws://127.0.0.1:1/ws", "getState"],
                             env=self.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(out.returncode, 1)
        self.assertIn("velnorctl: ws://127.0.0.1:1/ws", out.stderr)


if __name__ == "__main__":
    unittest.main()
