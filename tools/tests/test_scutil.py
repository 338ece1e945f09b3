#!/usr/bin/python3
"""The scutil simulator prints `scutil --dns` in the real tool's form for each prepared case and a
state file, and refuses to run without one.

Run: /usr/bin/python3 -m unittest discover -s tools/tests -v"""

import json
import os
import subprocess
import tempfile
import unittest

SCUTIL = os.path.join(os.path.dirname(__file__), "..", "scutil")


def scutil(env, *args):
    clean = {k: v for k, v in os.environ.items() if not k.startswith("VELNOR_SCUTIL")}
    return subprocess.run([SCUTIL, *(args or ("--dns",))], env=dict(clean, **env), capture_output=True, timeout=30)


class ScutilSimulatorTest(unittest.TestCase):
    def test_cases(self):
        supplemental = {"none": [], "vpn": ["corp.example"], "several": ["corp.example", "lab.example"]}
        for case, domains in supplemental.items():
            out = scutil({"VELNOR_SCUTIL_CASE": case})
            self.assertEqual(out.returncode, 0, case)
            text = out.stdout.decode()
            main, scoped = text.split("DNS configuration (for scoped queries)\n")
            self.assertTrue(main.startswith("DNS configuration\n\nresolver #1\n"), case)
            self.assertIn("  domain   : local\n  options  : mdns\n", main, case)
            found = [block.split("domain   : ")[1].split("\n")[0] for block in main.split("\n\n")
                     if "Supplemental" in block]
            self.assertEqual(found, domains, case)
            self.assertIn("flags    : Scoped, Request A records", scoped, case)
        vpn = scutil({"VELNOR_SCUTIL_CASE": "vpn"}).stdout.decode()
        self.assertIn("resolver #4\n  domain   : corp.example\n  nameserver[0] : 10.8.0.1\n"
                      "  nameserver[1] : 10.8.0.2\n  if_index : 20 (utun3)\n"
                      "  flags    : Supplemental, Request A records\n", vpn)

    def test_garbage_and_state_file(self):
        garbage = scutil({"VELNOR_SCUTIL_CASE": "garbage"})
        self.assertEqual(garbage.returncode, 0)
        self.assertIn(b"corp..example", garbage.stdout)
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump({"resolvers": [{"domain": "x.example", "nameservers": ["10.0.0.1"]}], "scoped": []}, f)
        try:
            out = scutil({"VELNOR_SCUTIL_STATE": f.name}).stdout.decode()
        finally:
            os.unlink(f.name)
        self.assertEqual(out, "DNS configuration\n\nresolver #1\n  domain   : x.example\n  nameserver[0] : 10.0.0.1\n\n"
                              "DNS configuration (for scoped queries)\n")

    def test_refuses_without_a_case_and_other_calls(self):
        self.assertEqual(scutil({}).returncode, 2)
        self.assertEqual(scutil({"VELNOR_SCUTIL_CASE": "vpn"}, "--proxy").returncode, 1)


if __name__ == "__main__":
    unittest.main()
