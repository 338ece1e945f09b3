"""A small DNSCrypt v2 client for the devresolver's own tests (libsodium through ctypes).

Not for production use: no retries, no certificate refresh."""

import base64
import ctypes
import ctypes.util
import os
import socket
import struct
import time

import dns.message
import dns.query
import dns.rdatatype

CERT_MAGIC = b"DNSC"
RESOLVER_MAGIC = b"r6fnvWj8"

_lib = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
if _lib.sodium_init() < 0:
    raise RuntimeError("sodium_init failed")


def parse_stamp(stamp):
    """Returns (host, port, provider_pk, provider_name, props) of a DNSCrypt stamp."""
    if not stamp.startswith("sdns://"):
        raise ValueError("not a stamp")
    text = stamp[len("sdns://"):]
    raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    if raw[0] != 1:
        raise ValueError("not a DNSCrypt stamp")
    props = int.from_bytes(raw[1:9], "little")
    pos = 9
    fields = []
    for _ in range(3):
        n = raw[pos]
        fields.append(raw[pos + 1:pos + 1 + n])
        pos += 1 + n
    if pos != len(raw):
        raise ValueError("trailing bytes")
    host, _, port = fields[0].decode().rpartition(":")
    return host, int(port), fields[1], fields[2].decode(), props


class Cert:
    def __init__(self, raw, provider_pk):
        if len(raw) < 124 or raw[:4] != CERT_MAGIC:
            raise ValueError("bad certificate")
        self.raw = raw
        self.es_version = struct.unpack("!H", raw[4:6])[0]
        self.signature_ok = _lib.crypto_sign_verify_detached(
            raw[8:72], raw[72:], ctypes.c_ulonglong(len(raw) - 72), provider_pk) == 0
        self.resolver_pk = raw[72:104]
        self.client_magic = raw[104:112]
        self.serial, self.ts_start, self.ts_end = struct.unpack("!III", raw[112:124])


def fetch_certs(host, port, provider_name, provider_pk, tcp=False):
    """All certificate records served for provider_name, signature checked but not filtered."""
    q = dns.message.make_query(provider_name, dns.rdatatype.TXT, use_edns=0, payload=4096)
    r = (dns.query.tcp if tcp else dns.query.udp)(q, host, timeout=2.0, port=port)
    certs = []
    for rrset in r.answer:
        if rrset.rdtype == dns.rdatatype.TXT:
            for rd in rrset:
                certs.append(Cert(b"".join(rd.strings), provider_pk))
    return certs


def best_cert(certs, now=None):
    now = int(time.time()) if now is None else now
    good = [c for c in certs if c.signature_ok and c.es_version in (1, 2)
            and c.ts_start <= now <= c.ts_end]
    if not good:
        raise ValueError("no valid certificate")
    return max(good, key=lambda c: (c.serial, c.es_version))


class Session:
    """One client key pair bound to one resolver certificate."""

    def __init__(self, cert):
        self.cert = cert
        self.pk = ctypes.create_string_buffer(32)
        sk = ctypes.create_string_buffer(32)
        _lib.crypto_box_keypair(self.pk, sk)
        self.key = ctypes.create_string_buffer(32)
        before = (_lib.crypto_box_beforenm if cert.es_version == 1
                  else _lib.crypto_box_curve25519xchacha20poly1305_beforenm)
        if before(self.key, cert.resolver_pk, sk) != 0:
            raise ValueError("shared key")

    def _seal(self, plain, nonce):
        out = ctypes.create_string_buffer(len(plain) + 16)
        f = (_lib.crypto_box_easy_afternm if self.cert.es_version == 1
             else _lib.crypto_box_curve25519xchacha20poly1305_easy_afternm)
        f(out, plain, ctypes.c_ulonglong(len(plain)), nonce, self.key)
        return out.raw

    def _open(self, box, nonce):
        out = ctypes.create_string_buffer(max(len(box) - 16, 1))
        f = (_lib.crypto_box_open_easy_afternm if self.cert.es_version == 1
             else _lib.crypto_box_curve25519xchacha20poly1305_open_easy_afternm)
        if f(out, box, ctypes.c_ulonglong(len(box)), nonce, self.key) != 0:
            raise ValueError("decryption failed")
        return out.raw[:len(box) - 16]

    def encrypt(self, wire, tcp=False):
        """Returns (packet, client nonce)."""
        size = max(256, (len(wire) + 1 + 63) // 64 * 64)
        if tcp:
            size = (len(wire) + 1 + 63) // 64 * 64
        padded = wire + b"\x80" + b"\x00" * (size - len(wire) - 1)
        cn = os.urandom(12)
        box = self._seal(padded, cn + b"\x00" * 12)
        return self.cert.client_magic + self.pk.raw + cn + box, cn

    def decrypt(self, packet, cn):
        if len(packet) < 48 + 12 or packet[:8] != RESOLVER_MAGIC or packet[8:20] != cn:
            raise ValueError("not our reply")
        plain = self._open(packet[32:], packet[8:32]).rstrip(b"\x00")
        if not plain.endswith(b"\x80"):
            raise ValueError("bad padding")
        return plain[:-1]

    def exchange(self, host, port, wire, tcp=False, timeout=2.0):
        packet, cn = self.encrypt(wire, tcp)
        if tcp:
            with socket.create_connection((host, port), timeout=timeout) as s:
                s.sendall(struct.pack("!H", len(packet)) + packet)
                n = struct.unpack("!H", _recv_exact(s, 2))[0]
                return self.decrypt(_recv_exact(s, n), cn)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(timeout)
            s.sendto(packet, (host, port))
            return self.decrypt(s.recv(65535), cn)


def _recv_exact(s, n):
    buf = b""
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            raise ConnectionError("connection closed")
        buf += chunk
    return buf


def session_for(stamp):
    """Fetches the certificates named by the stamp; returns (host, port, Session)."""
    host, port, pk, name, _ = parse_stamp(stamp)
    return host, port, Session(best_cert(fetch_certs(host, port, name, pk)))
