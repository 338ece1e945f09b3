#!/usr/bin/python3
"""Filtering backend of the development resolver: a plain DNS server (UDP and
TCP) that decides like the filtering resolver does, from the EDNS0 options 19
(filter mask) and 20 (continent mask, then a zero byte) of each query.

Names (matched case-insensitively; a name also matches every name below it):

  Filter blocks, only when the query's option 19 has the bit:
    basic.blocked.test.        basic (4)   -> reply option 19 = 04
    family.blocked.test.       family (2)  -> reply option 19 = 02
    media.blocked.test.        media (1)   -> reply option 19 = 01
  Continent blocks, only when the first byte of the query's option 20 has the bit:
    af.geo.test. 1   an.geo.test. 2   as.geo.test. 4   eu.geo.test. 8
    na.geo.test. 16  oc.geo.test. 32  sa.geo.test. 64  -> reply option 20 = that bit
  Always blocked, with awkward reasons:
    noreason.blocked.test.     HINFO, no OPT record at all
    nooptions.blocked.test.    HINFO, OPT record without options
    badlen19.blocked.test.     option 19 = 04 00 (two bytes)
    empty19.blocked.test.      option 19 with an empty payload
    reason6.blocked.test.      option 19 = 06 (basic and family)
    reason3.blocked.test.      option 19 = 03 (family and media)
    twobits20.blocked.test.    option 20 = 0c (Europe and Asia at once)
    badlen20.blocked.test.     option 20 = 08 00 (two bytes)
    mediaeu.blocked.test.      option 19 = 01, option 20 = 08
    unknownopt.blocked.test.   option 65001 = ff, then option 19 = 04
  Not blocked although they look so:
    aopt.test.                 A 192.0.2.1 with reply option 19 = 04
    hinfosecond.test.          A 192.0.2.1, then an HINFO record
  Other behaviour:
    echo.test.                 TXT (TTL 0) describing what arrived, strings in this order:
                               "19=<hex>|absent" "20=<hex>|absent" "udp=<size>|none"
                               "rd=0|1" "tcp=0|1" "opts=<code>:<hex>,..." then "q=<hex of
                               the whole query>" split over as many strings as it needs
                               (join every string from the one starting "q=" to the end)
    nxdomain.test.             NXDOMAIN
    servfail.test.             SERVFAIL
    drop.test.                 no reply at all
    slow.test.                 the normal answer, 1.5 s late
    wait.test.                 the normal answer, 0.2 s late (concurrent queries overlap)
    ttl1.test.                 the normal answer with TTL 1
    <name>.received.test.      TXT (TTL 0) "n=<count>": how many queries for <name> (any
                               type, any letter case) this backend has received so far;
                               these queries are not counted themselves
    big.test.                  40 TXT records of 100 bytes (TC over small UDP)
    kb.test.                   10 TXT records of 100 bytes (about 1 KB), 0.3 s late: many
                               askers wait for one answer that is cut for each small asker
  Every other name: A 192.0.2.1 / AAAA 2001:db8::1 (no answer for other types), TTL 60.

A blocked reply holds one HINFO record ("velnor" "blocked", owner = the query name,
TTL 60), whatever the query type. Replies keep the query ID and question, copy RD and
set RA. Queries that cannot be parsed are dropped.
"""

import argparse
import socket
import struct
import threading
import time

import dns.edns
import dns.exception
import dns.flags
import dns.message
import dns.name
import dns.rcode
import dns.rdata
import dns.rdataclass
import dns.rdatatype
import dns.rrset

OPT_FILTERS = 19
OPT_CONTINENTS = 20
TTL = 60
REPLY_UDP_SIZE = 1232

FILTER_BLOCKS = {
    "basic.blocked.test.": 4,
    "family.blocked.test.": 2,
    "media.blocked.test.": 1,
}
CONTINENT_BLOCKS = {
    "af.geo.test.": 1,
    "an.geo.test.": 2,
    "as.geo.test.": 4,
    "eu.geo.test.": 8,
    "na.geo.test.": 16,
    "oc.geo.test.": 32,
    "sa.geo.test.": 64,
}
# name -> list of (code, payload) for the reply's OPT record; None = no OPT record.
FIXED_BLOCKS = {
    "noreason.blocked.test.": None,
    "nooptions.blocked.test.": [],
    "badlen19.blocked.test.": [(OPT_FILTERS, b"\x04\x00")],
    "empty19.blocked.test.": [(OPT_FILTERS, b"")],
    "reason6.blocked.test.": [(OPT_FILTERS, b"\x06")],
    "reason3.blocked.test.": [(OPT_FILTERS, b"\x03")],
    "twobits20.blocked.test.": [(OPT_CONTINENTS, b"\x0c")],
    "badlen20.blocked.test.": [(OPT_CONTINENTS, b"\x08\x00")],
    "mediaeu.blocked.test.": [(OPT_FILTERS, b"\x01"), (OPT_CONTINENTS, b"\x08")],
    "unknownopt.blocked.test.": [(65001, b"\xff"), (OPT_FILTERS, b"\x04")],
}


def _under(qname, table):
    """Returns the table key that qname equals or lies below, or None."""
    for key in table:
        if qname.is_subdomain(dns.name.from_text(key)):
            return key
    return None


def _options(query):
    return [(opt.otype, opt.to_wire()) for opt in query.options] if query.edns >= 0 else []


def _first(options, code):
    for otype, data in options:
        if otype == code:
            return data
    return None


def _set_opt(reply, options):
    reply.use_edns(0, 0, REPLY_UDP_SIZE,
                   options=[dns.edns.GenericOption(c, d) for c, d in options])


def _blocked(reply, qname, options):
    rd = dns.rdata.from_text(dns.rdataclass.IN, dns.rdatatype.HINFO, '"velnor" "blocked"')
    reply.answer.append(dns.rrset.from_rdata(qname, TTL, rd))
    if options is None:
        reply.use_edns(False)
    else:
        _set_opt(reply, options)


def _echo_strings(query, wire, tcp):
    options = _options(query)

    def show(code):
        data = _first(options, code)
        return "absent" if data is None else data.hex()

    strings = [
        "19=" + show(OPT_FILTERS),
        "20=" + show(OPT_CONTINENTS),
        "udp=" + (str(query.payload) if query.edns >= 0 else "none"),
        "rd=" + ("1" if query.flags & dns.flags.RD else "0"),
        "tcp=" + ("1" if tcp else "0"),
        "opts=" + ",".join("%d:%s" % (c, d.hex()) for c, d in options),
    ]
    qhex = "q=" + wire.hex()
    strings += [qhex[i:i + 250] for i in range(0, len(qhex), 250)]
    return strings


def _txt(strings):
    return dns.rdata.from_text(dns.rdataclass.IN, dns.rdatatype.TXT,
                               " ".join('"%s"' % s for s in strings))


RECEIVED_SUFFIX = dns.name.from_text("received.test.")
_received = {}
_received_lock = threading.Lock()


def _count(qname):
    """Counts a query for qname; returns the count asked for by a <name>.received.test query."""
    if qname.is_subdomain(RECEIVED_SUFFIX) and qname != RECEIVED_SUFFIX:
        asked = qname.relativize(RECEIVED_SUFFIX).to_text().lower() + "."
        with _received_lock:
            return _received.get(asked, 0)
    with _received_lock:
        key = qname.to_text().lower()
        _received[key] = _received.get(key, 0) + 1
    return None


def answer(wire, tcp=False):
    """Builds the reply for one query message.

    Returns (reply bytes or None to stay silent, delay in seconds)."""
    try:
        query = dns.message.from_wire(wire)
    except Exception:
        return None, 0.0
    if query.flags & dns.flags.QR or len(query.question) != 1:
        return None, 0.0
    q = query.question[0]
    qname = q.name
    received = _count(qname)
    options = _options(query)
    reply = dns.message.make_response(query, our_payload=REPLY_UDP_SIZE)
    reply.flags |= dns.flags.RA
    delay = 0.0

    filters = _first(options, OPT_FILTERS)
    filter_mask = filters[0] if filters is not None and len(filters) >= 1 else 0
    continents = _first(options, OPT_CONTINENTS)
    continent_mask = continents[0] if continents else 0

    key = _under(qname, FIXED_BLOCKS)
    fkey = _under(qname, FILTER_BLOCKS)
    ckey = _under(qname, CONTINENT_BLOCKS)
    if received is not None:
        reply.answer.append(dns.rrset.from_rdata(qname, 0, _txt(["n=%d" % received])))
    elif key is not None:
        _blocked(reply, qname, FIXED_BLOCKS[key])
    elif fkey is not None and filter_mask & FILTER_BLOCKS[fkey]:
        _blocked(reply, qname, [(OPT_FILTERS, bytes([FILTER_BLOCKS[fkey]]))])
    elif ckey is not None and continent_mask & CONTINENT_BLOCKS[ckey]:
        _blocked(reply, qname, [(OPT_CONTINENTS, bytes([CONTINENT_BLOCKS[ckey]]))])
    elif _under(qname, {"echo.test.": 0}):
        reply.answer.append(dns.rrset.from_rdata(qname, 0, _txt(_echo_strings(query, wire, tcp))))
    elif _under(qname, {"drop.test.": 0}):
        return None, 0.0
    elif _under(qname, {"nxdomain.test.": 0}):
        reply.set_rcode(dns.rcode.NXDOMAIN)
    elif _under(qname, {"servfail.test.": 0}):
        reply.set_rcode(dns.rcode.SERVFAIL)
    elif _under(qname, {"big.test.": 0, "kb.test.": 0}):
        rrset = dns.rrset.RRset(qname, dns.rdataclass.IN, dns.rdatatype.TXT)
        rrset.ttl = TTL
        for i in range(40 if _under(qname, {"big.test.": 0}) else 10):
            rrset.add(_txt(["%02d" % i + "x" * 98]))
        reply.answer.append(rrset)
        if _under(qname, {"kb.test.": 0}):
            delay = 0.3
    else:
        if _under(qname, {"slow.test.": 0}):
            delay = 1.5
        elif _under(qname, {"wait.test.": 0}):
            delay = 0.2
        ttl = 1 if _under(qname, {"ttl1.test.": 0}) else TTL
        address = {dns.rdatatype.A: "192.0.2.1", dns.rdatatype.AAAA: "2001:db8::1"}.get(q.rdtype)
        if address is not None:
            rd = dns.rdata.from_text(dns.rdataclass.IN, q.rdtype, address)
            reply.answer.append(dns.rrset.from_rdata(qname, ttl, rd))
        if _under(qname, {"aopt.test.": 0}):
            _set_opt(reply, [(OPT_FILTERS, b"\x04")])
        elif _under(qname, {"hinfosecond.test.": 0}):
            rd = dns.rdata.from_text(dns.rdataclass.IN, dns.rdatatype.HINFO, '"velnor" "blocked"')
            reply.answer.append(dns.rrset.from_rdata(qname, TTL, rd))

    limit = 65535
    if not tcp:
        limit = max(512, query.payload) if query.edns >= 0 else 512
    try:
        out = reply.to_wire(max_size=limit)
    except dns.exception.TooBig:
        reply.answer = []
        reply.flags |= dns.flags.TC
        out = reply.to_wire(max_size=limit)
    return out, delay


class FilterBackend:
    """The backend's UDP and TCP listeners on one host:port, served by daemon threads."""

    def __init__(self, host="127.0.0.1", port=0):
        self.udp, self.tcp = _bind_pair(host, port)
        self.port = self.udp.getsockname()[1]
        self.host = host
        self._stop = threading.Event()
        self._threads = []

    def start(self):
        for target in (self._serve_udp, self._serve_tcp):
            t = threading.Thread(target=target, daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        self._stop.set()
        for s in (self.udp, self.tcp):
            try:
                s.close()
            except OSError:
                pass

    def _serve_udp(self):
        self.udp.settimeout(0.5)
        while not self._stop.is_set():
            try:
                wire, peer = self.udp.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            out, delay = answer(wire)
            if out is None:
                continue
            if delay:
                threading.Timer(delay, self._send_udp, (out, peer)).start()
            else:
                self._send_udp(out, peer)

    def _send_udp(self, out, peer):
        try:
            self.udp.sendto(out, peer)
        except OSError:
            pass

    def _serve_tcp(self):
        self.tcp.settimeout(0.5)
        while not self._stop.is_set():
            try:
                conn, _ = self.tcp.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._serve_conn, args=(conn,), daemon=True).start()

    def _serve_conn(self, conn):
        conn.settimeout(10.0)
        try:
            for _ in range(10000):
                head = _recv_exact(conn, 2)
                if head is None:
                    return
                wire = _recv_exact(conn, struct.unpack("!H", head)[0])
                if wire is None:
                    return
                out, delay = answer(wire, tcp=True)
                if out is None:
                    continue
                if delay:
                    time.sleep(delay)
                conn.sendall(struct.pack("!H", len(out)) + out)
        except OSError:
            pass
        finally:
            conn.close()


def _recv_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return buf


def _bind_pair(host, port):
    """Binds a UDP and a TCP socket on the same port; port 0 picks a free one."""
    for _ in range(50):
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            udp.bind((host, port))
            tcp.bind((host, udp.getsockname()[1]))
            tcp.listen(64)
            return udp, tcp
        except OSError:
            udp.close()
            tcp.close()
            if port:
                raise
    raise OSError("no free port pair for the filtering backend")


def main():
    parser = argparse.ArgumentParser(description="development filtering backend (plain DNS)")
    parser.add_argument("--listen", default="127.0.0.1:0", help="HOST:PORT (port 0 = free port)")
    args = parser.parse_args()
    host, _, port = args.listen.rpartition(":")
    backend = FilterBackend(host, int(port)).start()
    print("%s:%d" % (backend.host, backend.port), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        backend.stop()


if __name__ == "__main__":
    main()
