#!/usr/bin/python3
"""TCP attackers, a TCP probe and a /proc sampler for bench/tcp_attack_bench.sh.

    tcp_attack.py slowloris HOST PORT SECONDS [--conns 200] [--interval 1.0]
    tcp_attack.py churn     HOST PORT SECONDS [--attempts 10000] [--max-attempts 1000000]
    tcp_attack.py bigframes HOST PORT SECONDS [--conns 200] [--hold 1.0]
    tcp_attack.py noread    HOST PORT SECONDS [--conns 2] [--qps 5000]
    tcp_attack.py probe     HOST PORT SECONDS [--interval 0.1]
    tcp_attack.py sample    PID SECONDS [--interval 0.1] [--port PORT]

Each command runs for at most SECONDS (every loop is bounded in count and time), talks only
to HOST:PORT (loopback), and prints one line of `key=value` figures on standard output when
it ends. Each attacker drives all its connections from one loop in one process, with plain
sockets: the point is to control every byte and every pause, which no DNS client library does;
the probe, a well-behaved client, is dnspython's. Needs /usr/bin/python3 with python3-dnspython.
"""

import argparse
import os
import random
import selectors
import socket
import struct
import subprocess
import sys
import time

import dns.exception
import dns.message
import dns.query

# tcpi_state values of Linux's TCP_INFO
TCP_CLOSE = 7  # reset by the peer
TCP_CLOSE_WAIT = 8  # the peer closed its side


def query(name):
    """A DNS query message (random ID, RD set) for `name`, type A, class IN."""
    return dns.message.make_query(name, "A").to_wire()


def framed(message):
    return struct.pack("!H", len(message)) + message


def long_name(n):
    """A name of 202 bytes (wire form) under split.test, so each answer is 234 bytes."""
    pad = ".".join(["x" * 60] * 3)
    return f"q{n:05d}.{pad}.split.test"


def report(**figures):
    print(" ".join(f"{key}={value}" for key, value in figures.items()), flush=True)


class Conns:
    """Shared bookkeeping of one attacker's connections."""

    def __init__(self, host, port, deadline, max_connects):
        self.host, self.port, self.deadline = host, port, deadline
        self.max_connects = max_connects
        self.sel = selectors.DefaultSelector()
        self.opened = 0  # connect() completed
        self.failed = 0  # connect() refused, reset or timed out
        self.closed_by_server = 0
        self.connects = 0

    def connect(self, rcvbuf=None):
        """A connected non-blocking socket, or None when the connect failed or the budget or the
        time is spent."""
        if self.connects >= self.max_connects or time.monotonic() >= self.deadline:
            return None
        self.connects += 1
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(1.0)  # loopback: a connect that takes longer has failed
        try:
            s.connect((self.host, self.port))
        except OSError:
            self.failed += 1
            s.close()
            return None
        s.setblocking(False)
        self.opened += 1
        return s

    def peer_closed(self, s):
        """True when the server has closed (FIN or RST seen) without reading from the socket."""
        try:
            info = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)
        except OSError:
            return True
        return info[0] in (TCP_CLOSE, TCP_CLOSE_WAIT)

    def drop(self, s):
        try:
            self.sel.unregister(s)
        except (KeyError, ValueError):
            pass
        s.close()


def slowloris(args):
    """`conns` connections, each sending one byte of a query frame every `interval` seconds.
    A connection the server closes is opened again (at most 20 times per connection), so the
    trickle lasts the whole run."""
    deadline = time.monotonic() + args.seconds
    c = Conns(args.host, args.port, deadline, args.conns * 20)
    state = {}  # socket -> [frame, bytes sent, next send time]
    bytes_sent = 0

    def open_one(start):
        s = c.connect()
        if s is not None:
            state[s] = [framed(query(f"slow{random.getrandbits(20)}.split.test")), 0, start]

    now = time.monotonic()
    for i in range(args.conns):
        open_one(now + args.interval * i / args.conns)  # spread over one interval
    while time.monotonic() < deadline:
        now = time.monotonic()
        for s, st in list(state.items()):
            if now < st[2]:
                continue
            st[2] += args.interval
            if c.peer_closed(s):
                c.closed_by_server += 1
                del state[s]
                s.close()
                open_one(now)
                continue
            if st[1] == len(st[0]):  # a whole frame went out: begin the next one
                st[0], st[1] = framed(query(f"slow{random.getrandbits(20)}.split.test")), 0
            try:
                st[1] += s.send(st[0][st[1]:st[1] + 1])
                bytes_sent += 1
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                c.closed_by_server += 1
                del state[s]
                s.close()
                open_one(now)
        time.sleep(min(0.02, max(0.0, deadline - time.monotonic())))
    held = len(state)
    for s in state:
        s.close()
    report(connects=c.opened, closed_by_server=c.closed_by_server, connect_failed=c.failed,
           held_at_end=held, bytes_sent=bytes_sent)


def churn(args):
    """Connect and close as fast as one client goes, in passes of `attempts`, until the time is
    up or `max_attempts` were made. Every other connection ends with a reset (SO_LINGER 0)
    instead of a FIN; source addresses rotate over 127.0.1.1-100 so the ports of TIME_WAIT
    never run out."""
    deadline = time.monotonic() + args.seconds
    ok = failed = attempts = 0
    started = time.monotonic()
    linger_reset = struct.pack("ii", 1, 0)
    while attempts < args.max_attempts and time.monotonic() < deadline:
        for _ in range(min(args.attempts, args.max_attempts - attempts)):
            if time.monotonic() >= deadline:
                break
            attempts += 1
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.settimeout(1.0)
            try:
                s.setsockopt(socket.SOL_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
                s.bind((f"127.0.1.{attempts % 100 + 1}", 0))
                s.connect((args.host, args.port))
                if attempts % 2:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, linger_reset)
                ok += 1
            except OSError:
                failed += 1
            finally:
                s.close()
    took = time.monotonic() - started
    report(attempts=attempts, connected=ok, connect_failed=failed,
           per_second=f"{attempts / took:.0f}" if took > 0 else 0)


def bigframes(args):
    """`conns` connections, each sending frames of the largest size (65,535 bytes): all but the
    last byte at once, the last byte after `hold` seconds, then the next frame. Frames alternate
    between random bytes and a query header (one question) followed by random bytes. A
    connection the server closes is opened again (at most 200 times per connection)."""
    deadline = time.monotonic() + args.seconds
    c = Conns(args.host, args.port, deadline, args.conns * 200)
    junk = random.randbytes(65535)
    frames = [framed(junk), framed(struct.pack("!HHHHHH", 0x4242, 0x0100, 1, 0, 0, 0) + junk[12:])]
    state = {}  # socket -> [frame, bytes sent, time the last byte may go]
    counts = {"frames": 0, "replies": 0}

    def open_one():
        s = c.connect()
        if s is None:
            return
        state[s] = [frames[c.opened % 2], 0, 0.0]
        c.sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)

    def close_one(s, by_server):
        c.closed_by_server += by_server
        state.pop(s, None)
        c.drop(s)
        open_one()

    for _ in range(args.conns):
        open_one()
    while state and time.monotonic() < deadline:
        now = time.monotonic()
        for key, events in c.sel.select(timeout=0.05):
            s = key.fileobj
            st = state.get(s)
            if st is None:
                continue
            if events & selectors.EVENT_READ:
                try:
                    data = s.recv(65536)
                except (BlockingIOError, InterruptedError):
                    data = None
                except OSError:
                    data = b""
                if data == b"":
                    close_one(s, 1)
                    continue
                if data:
                    counts["replies"] += 1
            if events & selectors.EVENT_WRITE and st[1] < len(st[0]) - 1:
                try:
                    st[1] += s.send(st[0][st[1]:len(st[0]) - 1])
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    close_one(s, 1)
                    continue
                if st[1] == len(st[0]) - 1:
                    st[2] = now + args.hold
                    c.sel.modify(s, selectors.EVENT_READ)
        for s, st in list(state.items()):
            if st[1] == len(st[0]) - 1 and now >= st[2]:
                try:
                    s.send(st[0][-1:])
                except OSError:
                    close_one(s, 1)
                    continue
                counts["frames"] += 1
                st[0], st[1] = frames[counts["frames"] % 2], 0
                c.sel.modify(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
    held = len(state)
    for s in list(state):
        c.drop(s)
    report(connects=c.opened, closed_by_server=c.closed_by_server, connect_failed=c.failed,
           frames_sent=counts["frames"], replies_read=counts["replies"], held_at_end=held)


def noread(args):
    """`conns` connections with a 4 KiB receive buffer, each sending valid queries for long
    split.test names (answers of 234 bytes) pipelined in batches every 10 ms, `qps` in
    all (0: as fast as the server takes them), never reading a reply. While the server takes
    no more bytes, no more queries are made. A connection the server closes is opened again
    (at most 100 times per connection)."""
    deadline = time.monotonic() + args.seconds
    c = Conns(args.host, args.port, deadline, args.conns * 100)
    tick = 0.01
    batch = max(1, round(args.qps * tick / args.conns)) if args.qps else 50
    frame_len = len(framed(query(long_name(0))))
    state = {}  # socket -> [unsent bytes, time connected]
    written = 0  # bytes the kernel took
    lifetimes = []
    n = 0

    def open_one():
        s = c.connect(rcvbuf=4096)
        if s is not None:
            state[s] = [b"", time.monotonic()]

    def close_one(s):
        c.closed_by_server += 1
        lifetimes.append(time.monotonic() - state.pop(s)[1])
        s.close()
        open_one()

    for _ in range(args.conns):
        open_one()
    next_tick = time.monotonic()
    while time.monotonic() < deadline:
        for s in list(state):
            if c.peer_closed(s):
                close_one(s)
                continue
            st = state[s]
            if len(st[0]) < 16 * frame_len:
                msgs = []
                for _ in range(batch):
                    n += 1
                    msgs.append(framed(query(long_name(n % 100000))))
                st[0] += b"".join(msgs)
            try:
                took = s.send(st[0])
            except (BlockingIOError, InterruptedError):
                took = 0
            except OSError:
                close_one(s)
                continue
            written += took
            st[0] = st[0][took:]
        next_tick += tick
        time.sleep(max(0.0, min(next_tick - time.monotonic(), deadline - time.monotonic())))
    held = len(state)
    for s in state:
        s.close()
    lifetimes.sort()
    report(connects=c.opened, closed_by_server=c.closed_by_server, connect_failed=c.failed,
           queries_written=written // frame_len, held_at_end=held,
           median_life_s=f"{lifetimes[len(lifetimes) // 2]:.1f}" if lifetimes else "n/a")


def probe(args):
    """A well-behaved TCP client: every `interval` seconds a new connection, one query, its
    answer (1 s time-out), close. Prints how many were answered and the p50/max latency."""
    deadline = time.monotonic() + args.seconds
    answered = failed = 0
    lat = []
    limit = int(args.seconds / args.interval) + 1
    for i in range(limit):
        if time.monotonic() >= deadline:
            break
        t0 = time.monotonic()
        try:
            dns.query.tcp(dns.message.make_query(f"probe{i}.split.test", "A"), args.host, port=args.port,
                          timeout=1.0)
            answered += 1
            lat.append((time.monotonic() - t0) * 1000)
        except (OSError, dns.exception.DNSException):
            failed += 1
        time.sleep(max(0.0, t0 + args.interval - time.monotonic()))
    lat.sort()
    report(answered=answered, failed=failed,
           p50_ms=f"{lat[len(lat) // 2]:.2f}" if lat else "n/a", max_ms=f"{lat[-1]:.2f}" if lat else "n/a")


def sample(args):
    """VmRSS (kB) and open descriptors of PID every `interval` seconds: first, peak and last.
    With `port`, every fifth sample also reads the server side of the established TCP
    connections on that port (`ss`): their count and the bytes their send queues hold in the
    kernel (answers written by the server and not yet taken by its peer)."""
    deadline = time.monotonic() + args.seconds
    rss_peak = fds_peak = conns_peak = sendq_peak = 0
    first = last = None
    samples = 0
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{args.pid}/status") as f:
                rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            fds = len(os.listdir(f"/proc/{args.pid}/fd"))
        except (OSError, StopIteration):
            break
        if args.port and samples % 5 == 0:
            out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{args.port} )"],
                                 capture_output=True, text=True, timeout=5).stdout.splitlines()
            conns_peak = max(conns_peak, len(out))
            sendq_peak = max(sendq_peak, sum(int(line.split()[1]) for line in out if line.split()))
        samples += 1
        first = first or (rss, fds)
        last = (rss, fds)
        rss_peak, fds_peak = max(rss_peak, rss), max(fds_peak, fds)
        time.sleep(args.interval)
    report(samples=samples, rss_first=first[0] if first else 0, rss_peak=rss_peak,
           rss_last=last[0] if last else 0, fds_first=first[1] if first else 0, fds_peak=fds_peak,
           conns_peak=conns_peak, sendq_peak_kb=sendq_peak // 1024)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)

    def target(name, func):
        q = sub.add_parser(name)
        q.add_argument("host")
        q.add_argument("port", type=int)
        q.add_argument("seconds", type=float)
        q.set_defaults(func=func)
        return q

    target("slowloris", slowloris).add_argument("--conns", type=int, default=200)
    sub.choices["slowloris"].add_argument("--interval", type=float, default=1.0)
    q = target("churn", churn)
    q.add_argument("--attempts", type=int, default=10000)
    q.add_argument("--max-attempts", type=int, default=1000000)
    q = target("bigframes", bigframes)
    q.add_argument("--conns", type=int, default=200)
    q.add_argument("--hold", type=float, default=1.0)
    q = target("noread", noread)
    q.add_argument("--conns", type=int, default=2)
    q.add_argument("--qps", type=int, default=5000)
    target("probe", probe).add_argument("--interval", type=float, default=0.1)
    q = sub.add_parser("sample")
    q.add_argument("pid", type=int)
    q.add_argument("seconds", type=float)
    q.add_argument("--interval", type=float, default=0.1)
    q.add_argument("--port", type=int, default=0)
    q.set_defaults(func=sample)
    args = p.parse_args()
    args.func(args)


if __name__ == "__main__":
    sys.exit(main())
