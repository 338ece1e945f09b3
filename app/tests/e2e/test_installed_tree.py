"""The installed tree (`cmake --install` into a folder whose name holds a blank and a quote):
the three programs side by side, the resources where the application looks for them, and the
platform start-up run from that folder as root in a private network namespace with a private
home: the first start makes velnord set-user-ID root and starts it, writes the autostart entry
naming the installed Velnor; the second start finds the bit and starts velnord again without
the tool. Needs root and `unshare`; skipped (exit 77) otherwise."""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.environ.get("VELNOR_BUILD_DIR", "")
HELPER = os.environ.get("PLATFORM_STARTUP_HELPER", "")
# Permission refuses a tree below a folder that others may write (/tmp): a root-owned one instead.
TRUSTED_BASE = "/run/velnor-tests"


def wait_gone(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.05)
    return False


def alive(pid):
    try:
        os.kill(pid, 0)
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except (ProcessLookupError, FileNotFoundError):
        return False


class InstalledTreeTest(unittest.TestCase):
    def setUp(self):
        os.makedirs(TRUSTED_BASE, mode=0o755, exist_ok=True)
        os.chmod(TRUSTED_BASE, 0o755)
        self.work = tempfile.mkdtemp(prefix="velnor install ", dir=TRUSTED_BASE)
        self.prefix = os.path.join(self.work, "Velnor's tree")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.pids = []
        result = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.bin = os.path.join(self.prefix, "bin")
        shutil.copy(HELPER, os.path.join(self.bin, "platform_startup_helper"))

    def tearDown(self):
        for pid in self.pids:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
                wait_gone(pid, 5)
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"), QT_QPA_PLATFORM="offscreen")
        helper = os.path.join(self.bin, "platform_startup_helper")
        # Files, not pipes: the detached service inherits them and keeps them open.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            result = subprocess.run(["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$0"', helper],
                                    env=env, stdout=out, stderr=err, timeout=60)
            out.seek(0)
            err.seek(0)
            output, errors = out.read(), err.read()
        self.assertEqual(result.returncode, 0, errors)
        values = dict(line.split(" ", 1) for line in output.splitlines() if line.startswith(("pid ", "autorun ")))
        pid = int(values["pid"])
        if pid > 0:
            self.pids.append(pid)
        return pid, values["autorun"] == "1"

    def test_layout_and_first_two_starts(self):
        for name in ("Velnor", "velnord", "Permission"):
            self.assertTrue(os.access(os.path.join(self.bin, name), os.X_OK), name)
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, "Resources", "Translations")))
        entry = os.path.join(self.prefix, "Resources", "velnor.desktop")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        self.assertIn('Exec="%s" -startup\n' % os.path.join(self.bin, "Velnor"), text)
        service = os.path.join(self.bin, "velnord")
        self.assertFalse(os.stat(service).st_mode & stat.S_ISUID)

        pid, autorun = self.start()
        self.assertGreater(pid, 0)
        self.assertTrue(autorun)
        st = os.stat(service)
        self.assertEqual((st.st_uid, st.st_gid), (0, 0))
        self.assertTrue(st.st_mode & stat.S_ISUID)
        time.sleep(0.5)
        self.assertTrue(alive(pid), "velnord ended right after its start")
        with open(os.path.join(self.home, ".config", "autostart", "velnor.desktop"), encoding="utf-8") as f:
            self.assertEqual(f.read(), text)

        os.kill(pid, signal.SIGTERM)
        self.assertTrue(wait_gone(pid, 10), "velnord did not end on SIGTERM")

        # The bit is in place: started at once; not the first run: the entry is left alone.
        os.remove(os.path.join(self.bin, "Permission"))
        pid, autorun = self.start()
        self.assertGreater(pid, 0)
        self.assertFalse(autorun)
        time.sleep(0.5)
        self.assertTrue(alive(pid))
        os.kill(pid, signal.SIGTERM)
        self.assertTrue(wait_gone(pid, 10))


if __name__ == "__main__":
    if os.geteuid() != 0 or shutil.which("unshare") is None or not BUILD or not HELPER:
        print("skipped: needs root, unshare, VELNOR_BUILD_DIR and PLATFORM_STARTUP_HELPER")
        sys.exit(77)
    unittest.main()
