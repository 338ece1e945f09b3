#!/usr/bin/python3
"""Velnor's start to first frame and idle CPU against a scripted control service on loopback, for
one or more Velnor binaries side by side (say, before and after a change).

  app/bench/app_idle_bench.py VELNOR [VELNOR ...] [--starts 5] [--idle-seconds 30] [--rounds 2]

Each binary is copied into a folder of its own, so it starts no velnord; the application runs
offscreen (software scene graph) and connects to a WebSocket service on a free loopback port that
answers as velnord does with protection on: the state, the filters, a statistic that changes every
second (so the start screen and its table repaint at each poll), the user's lists, the recently
blocked names. The binaries take turns, round by round, so that a loaded machine weighs on all.

Figures, per binary:
  start to first frame   spawn -> the first frame rendered (Qt's render-loop timing line); median
  idle CPU               user+system CPU of Velnor over --idle-seconds, 5 s after the first frame,
                         window open, statistics poll running; target < 0.5 % of a core
"""

import argparse
import asyncio
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import websockets

FRAME = re.compile(r"Frame rendered with '(\w+)' renderloop in (\d+)ms")
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Service:
    """A control channel that answers the application's questions; one thread, its own loop."""

    def __init__(self, port):
        self.port = port
        self.ticks = 0
        self.loop = asyncio.new_event_loop()
        threading.Thread(target=self._run, daemon=True).start()

    def _answer(self, request):
        command = request.get("command", "")
        reply = {"command": command}
        if command in ("getState", "setState"):
            reply["enabled"] = True
        elif command == "getFilters":
            reply.update(basic=True, family=True, media=False)
        elif command == "getStatistic":
            self.ticks += 1
            reply["statistic"] = {"totalRequests": 40 + self.ticks, "blockedRequests": 6 + self.ticks // 3,
                                  "blockedByBasic": 2 + self.ticks // 3, "blockedByFamily": 1, "blockedByMedia": 0,
                                  "blockedByGeo": {"Asia": 1, "Europe": 1}, "processedByExtraDNS": {"*.corp": 2}}
        elif command == "getUserLists":
            reply.update(allow=["shop.example.org"], block=["ads.example.test"])
        elif command == "getRecentlyBlocked":
            reply["items"] = [{"name": "ads%d.example.test" % i, "count": 1, "last": 1781006400, "reasons": ["basic"]}
                              for i in range(5)]
        elif command == "getPause":
            reply["until"] = 0
        elif command == "getNetworkLogin":
            reply["active"] = False
        elif command == "getHistorySettings":
            reply["days"] = 0
        elif command == "getStrictMode":
            reply["enabled"] = False
        elif command in ("getExtraDnsServersConfiguration", "getRegionsConfiguration"):
            reply["data"] = "[]"
        elif command == "getDohServerUrl":
            reply["url"] = ""
        elif command == "getDNSCryptStamp":
            reply["stamp"] = "sdns://AQ"
        else:
            return None
        return reply

    async def _serve(self, websocket, path=None):
        try:
            async for message in websocket:
                reply = self._answer(json.loads(message))
                if reply is not None:
                    await websocket.send(json.dumps(reply))
        except websockets.ConnectionClosed:
            pass  # the application ended

    def _run(self):
        asyncio.set_event_loop(self.loop)
        self.loop.run_until_complete(websockets.serve(self._serve, "127.0.0.1", self.port))
        self.loop.run_forever()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def one_start(binary, port, work, idle_seconds):
    """Starts `binary`; returns (ms to first frame, idle CPU % or None)."""
    home = tempfile.mkdtemp(dir=work)
    service_folder = os.path.join(home, "service")
    os.makedirs(service_folder)
    with open(os.path.join(service_folder, "control.token"), "w") as f:
        f.write("7" * 64 + "\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), TMPDIR=home,
               XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software",
               SERVICE_HOST="127.0.0.1", SERVICE_PORT=str(port), SERVICE_FOLDER=service_folder,
               QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true", LANG="en_US.UTF-8")
    started = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    first = None
    frames = [0]

    def read():
        nonlocal first
        for raw in proc.stdout:
            if FRAME.search(raw.decode("utf-8", "replace")):
                frames[0] += 1
                if first is None:
                    first = time.monotonic()

    threading.Thread(target=read, daemon=True).start()
    deadline = started + 30
    while first is None and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.005)
    try:
        if first is None:
            raise RuntimeError(f"{binary}: no frame within 30 s")
        cpu = None
        if idle_seconds:
            time.sleep(5)
            before, frames_before, t0 = cpu_seconds(proc.pid), frames[0], time.monotonic()
            time.sleep(idle_seconds)
            elapsed = time.monotonic() - t0
            cpu = ((cpu_seconds(proc.pid) - before) / elapsed * 100, frames[0] - frames_before)
        return (first - started) * 1000, cpu
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+")
    parser.add_argument("--starts", type=int, default=5)
    parser.add_argument("--idle-seconds", type=float, default=30.0)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()

    port = free_port()
    Service(port)
    work = tempfile.mkdtemp(prefix="velnor-idle-bench-")
    try:
        copies = []
        for i, binary in enumerate(args.binaries):
            folder = os.path.join(work, f"app{i}", "bin")
            os.makedirs(folder)
            shutil.copy2(binary, folder)
            copies.append(os.path.join(folder, os.path.basename(binary)))
        starts = {b: [] for b in args.binaries}
        idle = {b: [] for b in args.binaries}
        for _ in range(args.rounds):
            for binary, copy in zip(args.binaries, copies):
                for _ in range(args.starts):
                    starts[binary].append(one_start(copy, port, work, 0)[0])
                ms, cpu = one_start(copy, port, work, args.idle_seconds)
                starts[binary].append(ms)
                idle[binary].append(cpu)
        for binary in args.binaries:
            pcts = [c[0] for c in idle[binary]]
            frames = [c[1] for c in idle[binary]]
            print(f"{binary}: start to first frame median {statistics.median(starts[binary]):.0f} ms, "
                  f"min {min(starts[binary]):.0f}, max {max(starts[binary]):.0f} over {len(starts[binary])} starts; "
                  f"idle CPU {', '.join(f'{p:.2f}' for p in pcts)} % of a core over {args.idle_seconds:.0f} s "
                  f"({', '.join(str(f) for f in frames)} frames) "
                  f"(target < 0.5 %: {'met' if max(pcts) < 0.5 else 'missed'})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
