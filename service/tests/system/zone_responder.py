#!/usr/bin/python3
"""A DNS responder for the system tests: every A question gets ADDRESS (TTL 5), other types an
empty NOERROR answer; each question's name is appended to LOG. Ends after --max-seconds.

  zone_responder.py --listen 10.8.0.1 --answer 10.8.0.80 --log /run/corp.log [--max-seconds 300]
"""

import argparse
import socket
import time

import dns.message
import dns.rdatatype
import dns.rrset


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--answer", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--max-seconds", type=float, default=300)
    args = parser.parse_args()
    family = socket.AF_INET6 if ":" in args.listen else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((args.listen, args.port))
    sock.settimeout(0.5)
    end = time.monotonic() + args.max_seconds
    while time.monotonic() < end:
        try:
            data, peer = sock.recvfrom(4096)
        except socket.timeout:
            continue
        try:
            query = dns.message.from_wire(data)
        except Exception:
            continue
        reply = dns.message.make_response(query)
        for question in query.question:
            with open(args.log, "a", encoding="utf-8") as log:
                log.write(question.name.to_text().lower() + "\n")
            if question.rdtype == dns.rdatatype.A:
                reply.answer.append(dns.rrset.from_text(question.name, 5, "IN", "A", args.answer))
        sock.sendto(reply.to_wire(), peer)


if __name__ == "__main__":
    main()
