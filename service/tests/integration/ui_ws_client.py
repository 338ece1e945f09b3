#!/usr/bin/python3
"""An independent client of the control channel (Debian's python3-websockets).

Usage: ui_ws_client.py <port> <token>
Sends a fixed set of requests and writes every reply to standard output exactly as received
(each reply ends with its own newline). Then tries an upgrade with an Origin header and prints
"refused <status>" for the answer. Every wait is bounded.
"""
import asyncio
import sys

import websockets

REQUESTS = [
    '{"command":"getState"}',
    '{"command":"setFilters","basic":true,"family":true}',  # never answered
    '{"command":"getFilters"}',
    '{"command":"setDohServerUrl","url":"https://x.test/?a=<1>&b"}',
    b'{"command":"getDNSCryptStamp"}',  # a binary frame
    '{"command":"setExtraDnsServersConfiguration","data":"[{\\"domain\\":\\"*.corp\\",\\"dns_servers\\":[\\"10.0.0.1:53\\"]}]"}',
    '{"command":"getStatistic"}',
]


async def main(port: int, token: str) -> None:
    uri = f"ws://127.0.0.1:{port}/ws"
    headers = {"Authorization": "Bearer " + token}
    async with websockets.connect(uri, compression=None, open_timeout=5, close_timeout=5, extra_headers=headers) as ws:
        for request in REQUESTS:
            await ws.send(request)
            if "setFilters" in str(request):
                continue
            reply = await asyncio.wait_for(ws.recv(), 5)
            if not isinstance(reply, str):
                raise SystemExit("reply is not a text message")
            sys.stdout.write(reply)
    try:
        async with websockets.connect(uri, origin="http://page.example", open_timeout=5, extra_headers=headers):
            sys.stdout.write("accepted\n")
    except websockets.exceptions.InvalidStatusCode as e:
        sys.stdout.write(f"refused {e.status_code}\n")


asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
