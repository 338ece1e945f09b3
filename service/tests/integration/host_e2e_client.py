#!/usr/bin/python3
"""Peers of the velnord end-to-end tests (loopback only, every wait bounded).

  first-connect URL        connects as soon as the control channel accepts (up to 15 s), then
                           prints the networksetup simulator's services as JSON
  command URL JSON         sends one request, prints the reply and, read right after it arrived,
                           the simulator's services (two lines)
  responder ADDRESS        answers every DNS query over UDP with A 192.0.2.1 until killed

The control connections carry the token of the file VELNOR_TOKEN_FILE; when it cannot be read,
they carry none. A refused upgrade prints "refused <status>" and exits with status 3.
"""

import asyncio
import json
import os
import socket
import threading
import sys
import time


def services():
    with open(os.environ["VELNOR_NETWORKSETUP_STATE"], encoding="utf-8") as f:
        state = json.load(f)
    return {("" if s["enabled"] else "*") + s["name"]: s["dns"] for s in state["services"]}


def token_headers():
    try:
        with open(os.environ.get("VELNOR_TOKEN_FILE", ""), encoding="ascii") as f:
            return {"Authorization": "Bearer " + f.read(100).strip()}
    except OSError:
        return {}


async def first_connect(url):
    import websockets
    deadline = time.monotonic() + 15
    while True:
        try:
            async with websockets.connect(url, open_timeout=2, close_timeout=1, extra_headers=token_headers()) as ws:
                print(json.dumps(services(), sort_keys=True))
                await ws.close()
                return 0
        except (OSError, asyncio.TimeoutError, websockets.exceptions.InvalidHandshake):
            if time.monotonic() > deadline:
                print("no connection", file=sys.stderr)
                return 1
            await asyncio.sleep(0.01)


async def command(url, request):
    import websockets
    try:
        ws = await websockets.connect(url, open_timeout=5, close_timeout=1, extra_headers=token_headers())
    except websockets.exceptions.InvalidStatusCode as e:
        print(f"refused {e.status_code}")
        return 3
    try:
        await ws.send(request)
        reply = await asyncio.wait_for(ws.recv(), 30)
        state = services()
        print(reply.strip())
        print(json.dumps(state, sort_keys=True))
    finally:
        await ws.close()
    return 0


def responder(address):
    import dns.message
    import dns.rrset
    host, port = address.rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, int(port)))
    print("ready", flush=True)
    while True:
        data, peer = sock.recvfrom(4096)
        try:
            query = dns.message.from_wire(data)
        except Exception:  # a damaged query gets no answer
            continue
        reply = dns.message.make_response(query)
        if query.question:
            reply.answer.append(dns.rrset.from_text(query.question[0].name, 60, "IN", "A", "192.0.2.1"))
        if query.question and query.question[0].name.labels[0] == b"slow":
            # Answered 800 ms late, without holding up other queries.
            print("slow query", flush=True)
            threading.Timer(0.8, sock.sendto, (reply.to_wire(), peer)).start()
            continue
        sock.sendto(reply.to_wire(), peer)


def flood(address, count):
    """Sends `count` small undecodable datagrams in paced bursts; each costs velnord two log lines."""
    host, port = address.rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    payload = b"\x00" * 40
    for i in range(count):
        sock.sendto(payload, (host, int(port)))
        if i % 500 == 499:
            time.sleep(0.02)
    print("sent", count, flush=True)
    return 0


def main():
    verb = sys.argv[1]
    if verb == "flood":
        return flood(sys.argv[2], int(sys.argv[3]))
    if verb == "first-connect":
        return asyncio.run(first_connect(sys.argv[2]))
    if verb == "command":
        return asyncio.run(command(sys.argv[2], sys.argv[3]))
    if verb == "responder":
        return responder(sys.argv[2])
    return 2


if __name__ == "__main__":
    sys.exit(main())
