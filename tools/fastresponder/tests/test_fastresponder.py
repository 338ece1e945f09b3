#!/usr/bin/python3
"""Checks velnor_fastresponder's replies on the wire.

Run: FASTRESPONDER=build-tools/fr/velnor_fastresponder \
     /usr/bin/python3 -m unittest discover -s tools/fastresponder/tests -v"""

import os
import socket
import struct
import subprocess
import unittest

import dns.flags
import dns.message
import dns.opcode
import dns.rdatatype

REPO = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BINARY = os.environ.get("FASTRESPONDER",
                        os.path.join(REPO, "build-tools/fr/velnor_fastresponder"))


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FastResponderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(BINARY, os.X_OK):
            raise unittest.SkipTest("velnor_fastresponder not built (set FASTRESPONDER)")
        cls.port = free_udp_port()
        cls.proc = subprocess.Popen([BINARY, "127.0.0.1:%d" % cls.port, "-t", "2"],
                                    stderr=subprocess.PIPE, text=True)
        cls.proc.stderr.readline()  # "listening on ..."

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=5)
        cls.proc.stderr.close()

    def roundtrip(self, wire, timeout=1.0):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(timeout)
            s.sendto(wire, ("127.0.0.1", self.port))
            return s.recv(4096)

    def test_answers_with_one_a_record(self):
        cases = [
            # query, expected RD in the reply
            (dns.message.make_query("q1.bench.test", "A"), True),
            (dns.message.make_query("Mixed.Case.example", "AAAA", use_edns=0), True),
            (dns.message.make_query(".", "NS"), True),
        ]
        no_rd = dns.message.make_query("norecurse.test", "A")
        no_rd.flags &= ~dns.flags.RD
        cases.append((no_rd, False))
        for q, rd in cases:
            with self.subTest(q=str(q.question[0])):
                r = dns.message.from_wire(self.roundtrip(q.to_wire()))
                self.assertEqual(r.id, q.id)
                self.assertEqual(r.question, q.question)
                self.assertTrue(r.flags & dns.flags.QR and r.flags & dns.flags.RA)
                self.assertEqual(bool(r.flags & dns.flags.RD), rd)
                self.assertEqual(r.opcode(), dns.opcode.QUERY)
                self.assertEqual(r.rcode(), 0)
                self.assertEqual(len(r.answer), 1)
                self.assertEqual(r.answer[0].rdtype, dns.rdatatype.A)
                self.assertEqual((r.answer[0].ttl, r.answer[0][0].address), (60, "192.0.2.1"))
                self.assertEqual(r.answer[0].name, q.question[0].name)
                self.assertEqual((r.additional, r.edns), ([], -1))

    def test_drops_what_is_not_a_one_question_query(self):
        valid = dns.message.make_query("ok.test", "A").to_wire()
        header = bytearray(valid[:12])
        two_questions = bytearray(valid)
        two_questions[5] = 2
        as_response = bytearray(valid)
        as_response[2] |= 0x80
        pointer_name = bytes(header) + b"\xc0\x0c\x00\x01\x00\x01"
        for junk in (b"", b"\x00" * 11, bytes(header), valid[:-1], bytes(two_questions),
                     bytes(as_response), pointer_name, b"\x12\x34\x01\x00\x00\x01" + b"\x3f" * 80):
            with self.subTest(junk=junk.hex()):
                with self.assertRaises(socket.timeout):
                    self.roundtrip(junk, timeout=0.2)
        self.assertEqual(self.roundtrip(valid)[:2], valid[:2])


if __name__ == "__main__":
    unittest.main()
