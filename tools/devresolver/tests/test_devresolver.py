#!/usr/bin/python3
"""Starts the real devresolver (dnsdist + filtering backend) and talks DNSCrypt to it.

Run: /usr/bin/python3 -m unittest discover -s tools/devresolver/tests -v"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TOOL_DIR = os.path.dirname(HERE)
sys.path.insert(0, TOOL_DIR)

import dns.edns  # noqa: E402
import dns.flags  # noqa: E402
import dns.message  # noqa: E402
import dns.query  # noqa: E402
import dns.rdatatype  # noqa: E402

import dnscryptclient as dc  # noqa: E402

DEVRESOLVER = os.path.join(TOOL_DIR, "devresolver")


def start(*args):
    """Starts a devresolver; returns (process, info dict, stamp line)."""
    info_file = tempfile.mktemp(prefix="devresolver-info-", suffix=".json")
    proc = subprocess.Popen([DEVRESOLVER, "--info-file", info_file, *args],
                            stdout=subprocess.PIPE, text=True)
    stamp = proc.stdout.readline().strip()
    proc.stdout.close()
    if not stamp:
        proc.kill()
        raise RuntimeError("devresolver printed no stamp")
    with open(info_file) as f:
        info = json.load(f)
    info["info_file"] = info_file
    return proc, info, stamp


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    return proc.wait(timeout=5)


def query(name, options=(), rdtype="A", edns=True, payload=1232):
    return dns.message.make_query(
        name, rdtype, use_edns=0 if edns else None, payload=payload if edns else None,
        options=[dns.edns.GenericOption(code, data) for code, data in options] or None)


def reply_options(msg):
    return [(o.otype, o.to_wire()) for o in msg.options] if msg.edns >= 0 else None


class DevResolverTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.info, cls.stamp = start()
        cls.host, cls.port, cls.session = dc.session_for(cls.stamp)

    @classmethod
    def tearDownClass(cls):
        stop(cls.proc)

    def exchange(self, msg, tcp=False, session=None):
        wire = (session or self.session).exchange(self.host, self.port, msg.to_wire(), tcp=tcp)
        return dns.message.from_wire(wire)

    def test_stamp_names_the_server(self):
        host, port, pk, name, props = dc.parse_stamp(self.stamp)
        self.assertEqual((host, port), ("127.0.0.1", self.info["dnscrypt_port"]))
        self.assertEqual(pk.hex(), self.info["provider_public_key"])
        self.assertEqual(name, "2.dnscrypt-cert.velnor.test")
        self.assertEqual(props, 3)
        self.assertEqual(self.stamp, self.info["stamp"])

    def test_stamp_encoder_matches_worked_example(self):
        launcher = {"__name__": "devresolver_main", "__file__": DEVRESOLVER}
        with open(DEVRESOLVER) as f:
            exec(compile(f.read(), DEVRESOLVER, "exec"), launcher)
        self.assertEqual(
            launcher["make_stamp"]("127.0.0.1:8443", bytes(range(32)), "2.dnscrypt-cert.velnor.test"),
            "sdns://AQMAAAAAAAAADjEyNy4wLjAuMTo4NDQzIAABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f"
            "GzIuZG5zY3J5cHQtY2VydC52ZWxub3IudGVzdA")

    def test_certificate_is_signed_by_the_provider_key(self):
        # dnsdist 1.7 serves certificates over UDP only.
        certs = dc.fetch_certs(self.host, self.port, self.info["provider_name"],
                               bytes.fromhex(self.info["provider_public_key"]))
        self.assertEqual(len(certs), 1)
        c = certs[0]
        self.assertTrue(c.signature_ok)
        self.assertEqual((c.es_version, c.serial), (2, 1))
        self.assertLessEqual(c.ts_start, time.time())
        self.assertGreater(c.ts_end, time.time() + 3600)
        # One flipped bit in the signed part breaks the signature.
        raw = bytearray(c.raw)
        raw[80] ^= 1
        self.assertFalse(dc.Cert(bytes(raw), bytes.fromhex(self.info["provider_public_key"]))
                         .signature_ok)

    def test_filtering_table_over_dnscrypt(self):
        f, c = 19, 20
        none = [(f, b"\x00"), (c, b"")]
        cases = [
            # name, query options, blocked, reply options (None = no OPT record)
            ("basic.blocked.test", [(f, b"\x04"), (c, b"")], True, [(f, b"\x04")]),
            ("www.basic.blocked.test", [(f, b"\x07"), (c, b"")], True, [(f, b"\x04")]),
            ("basic.blocked.test", [(f, b"\x03"), (c, b"")], False, []),
            ("family.blocked.test", [(f, b"\x02"), (c, b"")], True, [(f, b"\x02")]),
            ("media.blocked.test", [(f, b"\x05"), (c, b"")], True, [(f, b"\x01")]),
            ("media.blocked.test", none, False, []),
            ("eu.geo.test", [(f, b"\x00"), (c, b"\x0c\x00")], True, [(c, b"\x08")]),
            ("as.geo.test", [(f, b"\x00"), (c, b"\x0c\x00")], True, [(c, b"\x04")]),
            ("sa.geo.test", [(f, b"\x00"), (c, b"\x0c\x00")], False, []),
            ("eu.geo.test", none, False, []),
            ("noreason.blocked.test", none, True, None),
            ("nooptions.blocked.test", none, True, []),
            ("badlen19.blocked.test", none, True, [(f, b"\x04\x00")]),
            ("empty19.blocked.test", none, True, [(f, b"")]),
            ("reason6.blocked.test", none, True, [(f, b"\x06")]),
            ("twobits20.blocked.test", none, True, [(c, b"\x0c")]),
            ("badlen20.blocked.test", none, True, [(c, b"\x08\x00")]),
            ("mediaeu.blocked.test", none, True, [(f, b"\x01"), (c, b"\x08")]),
            ("unknownopt.blocked.test", none, True, [(65001, b"\xff"), (f, b"\x04")]),
            ("aopt.test", none, False, [(f, b"\x04")]),
            ("example.org", none, False, []),
        ]
        for name, opts, blocked, want_opts in cases:
            with self.subTest(name=name, opts=opts):
                q = query(name, opts)
                r = self.exchange(q)
                self.assertEqual(r.id, q.id)
                self.assertEqual(r.question, q.question)
                self.assertTrue(r.flags & dns.flags.RA and r.flags & dns.flags.RD)
                first = r.answer[0]
                if blocked:
                    self.assertEqual(len(r.answer), 1)
                    self.assertEqual(first.rdtype, dns.rdatatype.HINFO)
                    self.assertEqual(first.name, q.question[0].name)
                else:
                    self.assertEqual(first.rdtype, dns.rdatatype.A)
                    self.assertEqual(first[0].address, "192.0.2.1")
                    self.assertEqual(first.ttl, 60)
                self.assertEqual(reply_options(r), want_opts)

    def test_other_answers(self):
        r = self.exchange(query("hinfosecond.test"))
        self.assertEqual([a.rdtype for a in r.answer], [dns.rdatatype.A, dns.rdatatype.HINFO])
        r = self.exchange(query("v6.example.org", rdtype="AAAA"))
        self.assertEqual(r.answer[0][0].address, "2001:db8::1")
        self.assertEqual(self.exchange(query("x.nxdomain.test")).rcode(), dns.rcode.NXDOMAIN)
        self.assertEqual(self.exchange(query("servfail.test")).rcode(), dns.rcode.SERVFAIL)

    def test_echo_shows_what_the_backend_received(self):
        for tcp in (False, True):
            q = query("a.echo.test", [(19, b"\x05"), (20, b"\x0c\x00")], rdtype="TXT",
                      payload=1400)
            r = self.exchange(q, tcp=tcp)
            strings = [s.decode() for s in r.answer[0][0].strings]
            qpos = next(i for i, s in enumerate(strings) if s.startswith("q="))
            self.assertEqual(strings[:qpos], ["19=05", "20=0c00", "udp=1400", "rd=1",
                                              "tcp=%d" % tcp, "opts=19:05,20:0c00"])
            received = bytes.fromhex("".join(strings[qpos:])[2:])
            # dnsdist picks its own ID towards the backend; the rest passes unchanged.
            self.assertEqual(received[2:], q.to_wire()[2:])
        q = query("echo.test", edns=False, rdtype="TXT")
        q.flags &= ~dns.flags.RD
        strings = [s.decode() for s in self.exchange(q).answer[0][0].strings]
        self.assertEqual(strings[:4], ["19=absent", "20=absent", "udp=none", "rd=0"])

    def test_large_answer_truncated_on_udp_complete_on_tcp(self):
        r = self.exchange(query("big.test", rdtype="TXT"))
        self.assertTrue(r.flags & dns.flags.TC)
        r = self.exchange(query("big.test", rdtype="TXT"), tcp=True)
        self.assertEqual(len(r.answer[0]), 40)

    def test_backend_drops_garbage_and_keeps_serving(self):
        port = self.info["backend_port"]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(0.3)
            for junk in (b"", b"\x00", b"\x12\x34\x01\x00\x00\x01", os.urandom(40)):
                s.sendto(junk, ("127.0.0.1", port))
                with self.assertRaises(socket.timeout):
                    s.recv(4096)
        r = dns.query.udp(query("example.org"), "127.0.0.1", port=port, timeout=2)
        self.assertEqual(r.answer[0][0].address, "192.0.2.1")
        with self.assertRaises(dns.exception.Timeout):
            dns.query.udp(query("drop.test"), "127.0.0.1", port=port, timeout=0.3)


class CountAndDelayTest(unittest.TestCase):
    def test_backend_counts_what_it_receives_and_answers_are_delayed(self):
        proc, info, stamp = start("--delay-ms", "150")
        try:
            host, port, session = dc.session_for(stamp)
            backend = ("127.0.0.1", info["backend_port"])

            def received(name):
                r = dns.query.udp(query(name + ".received.test", rdtype="TXT", edns=False),
                                  backend[0], port=backend[1], timeout=2)
                return r.answer[0][0].strings[0].decode()

            self.assertEqual(received("counted.test"), "n=0")
            for name in ("counted.test", "COUNTED.Test"):
                began = time.monotonic()
                wire = session.exchange(host, port, query(name).to_wire())
                self.assertGreaterEqual(time.monotonic() - began, 0.14)  # the delay, not a bound
                self.assertEqual(dns.message.from_wire(wire).answer[0][0].address, "192.0.2.1")
            self.assertEqual(received("counted.test"), "n=2")
            self.assertEqual(received("other.test"), "n=0")
        finally:
            stop(proc)


class RotationTest(unittest.TestCase):
    def test_rotate_then_drop_old(self):
        proc, info, stamp = start("--es-version", "1")
        try:
            host, port, old = dc.session_for(stamp)
            self.assertEqual(old.cert.es_version, 1)
            pk = bytes.fromhex(info["provider_public_key"])

            def rotate(*extra):
                out = subprocess.run([DEVRESOLVER, "--rotate", "--info-file", info["info_file"],
                                      *extra], capture_output=True, text=True, timeout=15)
                self.assertEqual(out.returncode, 0, out.stderr)
                return int(out.stdout)

            self.assertEqual(rotate(), 2)
            certs = dc.fetch_certs(host, port, info["provider_name"], pk)
            self.assertEqual(sorted(c.serial for c in certs), [1, 2])
            new = dc.Session(dc.best_cert(certs))
            self.assertEqual(new.cert.serial, 2)
            self.assertNotEqual(new.cert.resolver_pk, old.cert.resolver_pk)
            for s in (old, new):  # both keys work while both certificates are loaded
                wire = s.exchange(host, port, query("example.org").to_wire())
                self.assertEqual(dns.message.from_wire(wire).answer[0][0].address, "192.0.2.1")

            self.assertEqual(rotate("--valid-for", "30", "--drop-old"), 3)
            certs = dc.fetch_certs(host, port, info["provider_name"], pk)
            self.assertEqual([c.serial for c in certs], [3])
            self.assertAlmostEqual(certs[0].ts_end, time.time() + 30, delta=5)
            with self.assertRaises(socket.timeout):
                old.exchange(host, port, query("example.org").to_wire(), timeout=0.5)
            latest = dc.Session(certs[0])
            wire = latest.exchange(host, port, query("example.org").to_wire())
            self.assertEqual(dns.message.from_wire(wire).answer[0][0].address, "192.0.2.1")
        finally:
            self.assertEqual(stop(proc), 0)
        # SIGTERM cleans up: dnsdist gone, state and info files removed.
        self.assertFalse(os.path.exists(info["state_dir"]))
        self.assertFalse(os.path.exists(info["info_file"]))
        with self.assertRaises(ProcessLookupError):
            os.kill(info["dnsdist_pid"], 0)


if __name__ == "__main__":
    unittest.main()
