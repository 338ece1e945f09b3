"""The rest of the product around the application under test: a private network namespace,
the installed tree, the development filtering resolver, a split-DNS server, DNS queries
and the state of the networksetup simulator.

Inside the private namespace (`enter_private_network`) velnord can take its real
addresses, 127.0.0.1:53 and 127.0.0.1:5353, and the split-DNS server its port 53 on
127.0.0.2, without touching the machine's own DNS.
"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

from desktop import DesktopError, wait_until

SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
TOOLS_DIR = os.path.join(SOURCE_DIR, "tools")
NETNS_MARK = "VELNOR_E2E_PRIVATE_NETWORK"

# The networksetup simulator's default services, as "name" (a leading "*" marks a
# disabled one) -> manual DNS servers; and the same once velnord has switched them.
ORIGINAL_SERVICES = {"Wi-Fi": [], "Ethernet": ["192.0.2.53", "192.0.2.54"],
                     "*Bluetooth PAN": ["192.0.2.99"], "Thunderbolt Bridge": []}
SWITCHED_SERVICES = {"Wi-Fi": ["127.0.0.1"], "Ethernet": ["127.0.0.1"],
                     "*Bluetooth PAN": ["192.0.2.99"], "Thunderbolt Bridge": ["127.0.0.1"]}


def enter_private_network(argv):
    """Re-runs this program in a new network and mount namespace with only loopback (once);
    returns in the new namespaces with lo up, a /etc/resolv.conf of their own bound over the
    real one and the system bus hidden, so that a velnord whose backend is not the networksetup
    simulator switches only the namespace's copy. Needs root."""
    if os.environ.get(NETNS_MARK) != str(os.getpid()):
        env = dict(os.environ)
        # The mark holds the pid the program will have: unshare execs, keeping its pid.
        proc = subprocess.Popen(["unshare", "--net", "--mount", "--propagation", "private", "--", "sh", "-c",
                                 f'export {NETNS_MARK}=$$; exec "$@"', "sh", sys.executable, *argv], env=env)
        sys.exit(proc.wait())
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if os.path.exists("/etc/resolv.conf"):
        fd, path = tempfile.mkstemp(prefix="velnor-resolv-")
        with os.fdopen(fd, "w") as f:
            f.write("nameserver 192.0.2.53\n")
        os.chmod(path, 0o644)
        subprocess.run(["mount", "--bind", path, "/etc/resolv.conf"], check=True)
    if os.path.isdir("/run/dbus"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", "/run/dbus"], check=True)


def install_tree(build_dir, prefix):
    """`cmake --install` of the build into prefix; returns the folder holding Velnor."""
    subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    for folder, _, files in os.walk(prefix):
        if "Velnor" in files and "velnord" in files:
            return folder
    raise DesktopError(f"no folder under {prefix} holds Velnor and velnord after the install")


def processes_of(executable):
    """Process ids whose executable is the given file."""
    target = os.path.realpath(executable)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe")
        except OSError:
            continue
        if exe == target:
            pids.append(int(entry))
    return pids


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class DevResolver:
    """tools/devresolver: dnsdist as DNSCrypt server in front of the filtering backend."""

    def __init__(self, workdir):
        self.info_file = os.path.join(workdir, "devresolver.json")
        self.log = os.path.join(workdir, "devresolver.log")
        self.proc = None
        self.stamp = None

    def __enter__(self):
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen([os.path.join(TOOLS_DIR, "devresolver", "devresolver"),
                                          "--info-file", self.info_file],
                                         stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

        def ready():
            if self.proc.poll() is not None:
                raise DesktopError("devresolver ended: " + open(self.log, errors="replace").read())
            try:
                with open(self.info_file) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None
        self.stamp = wait_until("the development resolver", ready, 20, 0.1)["stamp"]
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


class SplitDnsServer:
    """A plain DNS server on UDP (address, 53) that answers every A query with `answer`
    and records the names it was asked, for split-DNS rules to point at."""

    def __init__(self, address="127.0.0.2", answer="198.51.100.7"):
        import dns.message
        import dns.rrset
        self._dns_message, self._dns_rrset = dns.message, dns.rrset
        self.address, self.answer = address, answer
        self.asked = []
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((address, 53))
        self._sock.settimeout(0.2)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(5)
        self._sock.close()

    def _serve(self):
        while not self._stop.is_set():
            try:
                data, peer = self._sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                query = self._dns_message.from_wire(data)
            except Exception:
                continue
            reply = self._dns_message.make_response(query)
            question = query.question[0]
            self.asked.append(question.name.to_text())
            if question.rdtype == 1:
                reply.answer.append(self._dns_rrset.from_text(question.name, 60, "IN", "A", self.answer))
            self._sock.sendto(reply.to_wire(), peer)


def query(name, rdtype="A", server="127.0.0.1", port=53, timeout=2.0):
    """One DNS query over UDP; the reply (dnspython message) or None on a time-out."""
    import dns.exception
    import dns.message
    import dns.query
    try:
        return dns.query.udp(dns.message.make_query(name, rdtype), server, timeout=timeout, port=port)
    except dns.exception.Timeout:
        return None


def answers(reply):
    """The answer records of a reply as presentation text, e.g. ["A 192.0.2.1"]."""
    if reply is None:
        return []
    import dns.rdatatype
    return [f"{dns.rdatatype.to_text(rrset.rdtype)} {rd.to_text()}" for rrset in reply.answer for rd in rrset]


def echo_option(option, server="127.0.0.1"):
    """The EDNS0 option (19 or 20) as the filtering resolver received it for one query of
    echo.test through `server` ("absent" when the query carried none), or None."""
    reply = query("echo.test", "TXT", server)
    for text in answers(reply):
        for part in text.split('"'):
            if part.startswith(f"{option}="):
                return part.split("=", 1)[1]
    return None


def services(state_file):
    """The networksetup simulator's services, in the form of ORIGINAL_SERVICES."""
    try:
        with open(state_file) as f:
            state = json.load(f)
    except (OSError, ValueError):
        return {}
    return {("" if s["enabled"] else "*") + s["name"]: s["dns"] for s in state.get("services", [])}


def seed_service_config(service_dir, stamp):
    """Points the velnord in service_dir at the development resolver. Started without
    arguments, as the application starts it, velnord takes its stamp from config.ini beside
    it (the command line and the environment only count for `velnord run`)."""
    path = os.path.join(service_dir, "config.ini")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump({"dns_crypt_stamp": stamp}, f)


def product_env(base, home, tmp, run_dir, lang="en_US.UTF-8"):
    """The environment of Velnor (and so of the velnord it starts): private HOME and
    temporary folder, the tool simulators first on PATH with their state in run_dir, and
    the locale whose catalogue Velnor loads."""
    env = dict(base)
    for key in [k for k in env if k.startswith("VELNOR_") or k.startswith("LC_") or k == "LANGUAGE"]:
        del env[key]
    env["LANG"] = lang
    env.update({
        "HOME": home,
        "TMPDIR": tmp,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "PATH": TOOLS_DIR + ":" + base.get("PATH", "/usr/bin:/bin"),
        "VELNOR_NETWORKSETUP_STATE": os.path.join(run_dir, "networksetup.json"),
        "VELNOR_LAUNCHCTL_STATE": os.path.join(run_dir, "launchctl.json"),
    })
    env.pop("SERVICE_HOST", None)
    env.pop("SERVICE_PORT", None)
    return env


def make_dirs(root, *names):
    paths = []
    for name in names:
        path = os.path.join(root, name)
        os.makedirs(path, exist_ok=True)
        paths.append(path)
    return paths


# Permission and a set-user-ID velnord refuse a folder that anyone but root may write, or one
# below such a folder (/tmp, being world-writable, included): a product tree of the tests lies in
# a root-owned folder of its own under /run.
TRUSTED_BASE = "/run/velnor-tests"


def temp_root(prefix):
    # Shared with other test runs: everything of one run lies in one folder.
    os.makedirs(TRUSTED_BASE, mode=0o755, exist_ok=True)
    os.chmod(TRUSTED_BASE, 0o755)
    return tempfile.mkdtemp(prefix=prefix, dir=TRUSTED_BASE)


def wait_gone(pid, timeout):
    return wait_until(f"the end of process {pid}", lambda: not pid_alive(pid), timeout, 0.05)


def elapsed_since(start):
    return time.monotonic() - start
