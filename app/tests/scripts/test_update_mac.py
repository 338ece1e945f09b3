"""update_mac.sh run for real against the hdiutil, codesign and ditto simulators of tools/:
an installed bundle is replaced and the new application started; a bad signature, another
signing team, a failed copy, a damaged image and an unsigned installed bundle leave the old
bundle untouched and say why in update.log."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
TOOLS = os.path.join(ROOT, "tools")
SCRIPT = os.path.join(ROOT, "app", "dist", "update_mac.sh")


def make_bundle(path, version):
    """A bundle whose executable records its start in <bundle>/../started."""
    macos = os.path.join(path, "Contents", "MacOS")
    os.makedirs(macos)
    os.makedirs(os.path.join(path, "Contents", "Resources"))
    with open(os.path.join(path, "Contents", "Info.plist"), "w", encoding="utf-8") as f:
        f.write(f"<plist><dict><key>CFBundleVersion</key><string>{version}</string></dict></plist>\n")
    executable = os.path.join(macos, "Velnor")
    with open(executable, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho {version} > "$(dirname "$0")/../../../started"\n')
    os.chmod(executable, 0o755)
    with open(os.path.join(macos, "velnord"), "wb") as f:
        f.write(b"\x7fELF service " + version.encode())
    os.symlink("Velnor", os.path.join(macos, "Velnor-link"))


def tree(path):
    """Every relative path and file content under path, for before/after comparisons."""
    result = {}
    for folder, dirs, files in os.walk(path):
        for name in files + dirs:
            full = os.path.join(folder, name)
            relative = os.path.relpath(full, path)
            if os.path.islink(full):
                result[relative] = "link:" + os.readlink(full)
            elif os.path.isfile(full):
                with open(full, "rb") as f:
                    result[relative] = f.read()
            else:
                result[relative] = "dir"
    return result


class UpdateScriptTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velnor update ")
        self.apps = os.path.join(self.work, "My Apps 'n' more")
        os.makedirs(self.apps)
        self.bundle = os.path.join(self.apps, "Velnor.app")
        make_bundle(self.bundle, "1.0")
        self.data = os.path.join(self.work, "Application Support", "Velnor")
        os.makedirs(self.data)
        shutil.copy(SCRIPT, os.path.join(self.data, "update_mac.sh"))
        self.calls = os.path.join(self.work, "calls.jsonl")
        self.env = dict(os.environ, PATH=TOOLS + os.pathsep + os.environ["PATH"],
                        VELNOR_TOOLSIM_LOG=self.calls, TMPDIR=self.work)
        for name in ("VELNOR_HDIUTIL_FAIL", "VELNOR_CODESIGN_FAIL", "VELNOR_DITTO_FAIL"):
            self.env.pop(name, None)
        self.sim(["codesign", "-s", "Developer ID Application: Quorbel (TEAMQ1)", self.bundle])

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def sim(self, args):
        subprocess.run(args, env=self.env, check=True, stdout=subprocess.DEVNULL)

    def make_image(self, team="TEAMQ1", tamper=False, version="2.0"):
        staging = os.path.join(self.work, "staging")
        make_bundle(os.path.join(staging, "Velnor.app"), version)
        self.sim(["codesign", "-s", f"Developer ID Application: Someone ({team})",
                  os.path.join(staging, "Velnor.app")])
        if tamper:
            with open(os.path.join(staging, "Velnor.app", "Contents", "MacOS", "velnord"), "ab") as f:
                f.write(b"patched")
        image = os.path.join(self.data, "app-2.0.dmg")
        self.sim(["hdiutil", "create", "-srcfolder", staging, "-format", "UDZO", image])
        shutil.rmtree(staging)
        return image

    def run_update(self, image, **env):
        # The application passes its executable folder with literal "/../../.." segments.
        parent = os.path.join(self.bundle, "Contents", "MacOS") + "/../../.."
        result = subprocess.run(["sh", os.path.join(self.data, "update_mac.sh"), parent, image,
                                 parent + "/Velnor.app"],
                                env=dict(self.env, **env), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                timeout=60)
        with open(os.path.join(self.data, "update.log"), encoding="utf-8") as f:
            return result.returncode, f.read()

    def leftovers(self):
        return sorted(name for name in os.listdir(self.apps) if name not in ("Velnor.app", "started"))

    def mount_points(self):
        return [name for name in os.listdir(self.work) if name.startswith("velnor-update.")]

    def test_replaces_the_bundle_and_restarts(self):
        image = self.make_image()
        code, log = self.run_update(image)
        self.assertEqual(code, 0, log)
        self.assertIn("updated", log)
        with open(os.path.join(self.bundle, "Contents", "Info.plist"), encoding="utf-8") as f:
            self.assertIn("2.0", f.read())
        self.assertEqual(os.readlink(os.path.join(self.bundle, "Contents", "MacOS", "Velnor-link")), "Velnor")
        self.assertFalse(os.path.exists(image))
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(self.mount_points(), [])
        started = os.path.join(self.apps, "started")
        deadline = time.monotonic() + 10
        while not os.path.exists(started) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(started, encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), "2.0")
        with open(self.calls, encoding="utf-8") as f:
            verbs = [json.loads(line)[:2] for line in f]
        self.assertIn(["codesign", "--verify"], verbs)
        self.assertIn(["hdiutil", "detach"], verbs)

    def test_refusals_leave_the_old_bundle(self):
        cases = [
            ("modified after signing", {"tamper": True}, {}, "does not verify"),
            ("another team", {"team": "EVIL99"}, {}, "signed by team 'EVIL99', not 'TEAMQ1'"),
            ("copy fails half-way", {}, {"VELNOR_DITTO_FAIL": "/"}, "ditto cannot copy"),
            ("image cannot be attached", {}, {"VELNOR_HDIUTIL_FAIL": "attach"}, "hdiutil cannot attach"),
        ]
        for name, image_options, env, reason in cases:
            with self.subTest(name):
                for entry in ("update.log", "app-2.0.dmg"):
                    if os.path.exists(os.path.join(self.data, entry)):
                        os.remove(os.path.join(self.data, entry))
                image = self.make_image(**image_options)
                before = tree(self.bundle)
                code, log = self.run_update(image, **env)
                self.assertNotEqual(code, 0)
                self.assertIn(reason, log)
                self.assertIn("the installed application is unchanged", log)
                self.assertEqual(tree(self.bundle), before)
                self.assertEqual(self.leftovers(), [])
                self.assertEqual(self.mount_points(), [])
                self.assertFalse(os.path.exists(os.path.join(self.apps, "started")))

    def test_damaged_image(self):
        image = os.path.join(self.data, "app-2.0.dmg")
        with open(image, "wb") as f:
            f.write(b"not a disk image")
        before = tree(self.bundle)
        code, log = self.run_update(image)
        self.assertNotEqual(code, 0)
        self.assertIn("hdiutil cannot attach", log)
        self.assertEqual(tree(self.bundle), before)

    def test_unsigned_installed_bundle(self):
        shutil.rmtree(os.path.join(self.bundle, "Contents", "_CodeSignature"))
        image = self.make_image()
        before = tree(self.bundle)
        code, log = self.run_update(image)
        self.assertNotEqual(code, 0)
        self.assertIn("the installed Velnor.app has no signing team", log)
        self.assertEqual(tree(self.bundle), before)

    def test_simulators_refuse_without_a_call_log(self):
        env = dict(self.env)
        del env["VELNOR_TOOLSIM_LOG"]
        for tool in ("hdiutil", "codesign", "ditto"):
            result = subprocess.run([os.path.join(TOOLS, tool), "--verify", self.bundle], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 2, tool)


if __name__ == "__main__":
    unittest.main()
