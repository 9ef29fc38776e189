#!/usr/bin/env python3
"""scripts/install and scripts/uninstall into a temporary prefix, with the programs of a build
folder: the units pass systemd-analyze, the installed mwservice run as its unit says answers
/get_mw_status (in the test's network namespace), also after a second install over the running
one, and the uninstall leaves nothing of it; a user manager (a stand-in systemctl) is told to
reload, start and stop the units.

Usage: install_test.py BUILD_DIR
"""

import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
UNITS = ("zavro-mwservice.service", "zavro-guardian.service")
STATUS_URL = "http://127.0.0.1:18215/get_mw_status"


def files_below(folder):
    out = []
    for root, dirs, files in os.walk(folder):
        out += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(out)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="mwinstall")
        root = self.tmp.name
        self.prefix = os.path.join(root, "prefix")
        self.home = os.path.join(root, "home")
        run = os.path.join(root, "run")
        for d in (self.prefix, self.home, run):
            os.makedirs(d, mode=0o700)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_RUNTIME_DIR=run)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.user_units = os.path.join(self.home, ".config", "systemd", "user")
        self.lib = os.path.join(self.prefix, "lib", "zavro")
        self.units = os.path.join(self.prefix, "lib", "systemd", "user")
        self.services = []

    def tearDown(self):
        for p in self.services:
            self.stop(p)
        self.tmp.cleanup()

    def script(self, *args, env=None):
        r = subprocess.run([os.path.join(HERE, args[0]), *args[1:]], env=env or self.env,
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def install(self, env=None):
        return self.script("install", "--from", BUILD, self.prefix, env=env)

    def start_as_unit_says(self):
        """mwservice started with the command line of its unit's ExecStart."""
        with open(os.path.join(self.units, UNITS[0])) as f:
            lines = [l.strip() for l in f]
        exec_start = [l.split("=", 1)[1] for l in lines if l.startswith("ExecStart=")]
        self.assertEqual(len(exec_start), 1)
        log = open(os.path.join(self.home, "service.log"), "ab")
        p = subprocess.Popen(shlex.split(exec_start[0]), cwd=self.home, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        self.services.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def assert_answers(self, p):
        end = time.monotonic() + 60
        last = None
        while time.monotonic() < end:
            self.assertIsNone(p.poll(), self.service_log())
            try:
                with urllib.request.urlopen(STATUS_URL, timeout=20) as r:
                    self.assertEqual(r.read(), b'{"ret":0,"msg":""}')
                    return
            except OSError as e:
                last = e
                time.sleep(0.1)
        self.fail(f"{STATUS_URL}: {last}\n{self.service_log()}")

    def service_log(self):
        with open(os.path.join(self.home, "service.log"), errors="replace") as f:
            return f.read()

    def test_install_run_reinstall_uninstall(self):
        self.install()
        for f in ("mwservice", "ui/dialoghost", "KLWSGuardian", "svcinstaller", "wsConfig.json",
                  "serverPoolsConfig.json"):
            self.assertTrue(os.path.isfile(os.path.join(self.lib, f)), f)
        for unit in UNITS:
            self.assertEqual(os.readlink(os.path.join(self.user_units, "default.target.wants", unit)),
                             os.path.join(self.units, unit))
        verify = subprocess.run(["systemd-analyze", "--user", "verify"] +
                                [os.path.join(self.units, u) for u in UNITS],
                                env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))

        first = self.start_as_unit_says()
        self.assert_answers(first)
        # A second install over the running service: the old program stays whole for it.
        self.install()
        self.assert_answers(first)
        self.stop(first)
        self.assertEqual(first.returncode, 0, self.service_log())
        second = self.start_as_unit_says()
        self.assert_answers(second)
        self.stop(second)
        self.assertTrue(os.path.isdir(os.path.join(self.prefix, "config")),
                        "the service makes its configuration folder")

        # The user's own files stay until --purge.
        own = [os.path.join(self.prefix, "config", "middleware", "wsConfig.json"),
               os.path.join(self.lib, "skf", "vendor", "skf.json"),
               os.path.join(self.lib, "ZavroP11Service")]
        for path in own:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        os.makedirs(os.path.join(self.lib, "log"))
        open(os.path.join(self.lib, "log", "zavro-midddlware-2026-01-01.log"), "w").close()
        self.script("uninstall", self.prefix)
        self.assertEqual(files_below(self.prefix), sorted(
            ["config", "config/middleware", "config/middleware/wsConfig.json", "lib", "lib/zavro",
             "lib/zavro/skf", "lib/zavro/skf/vendor", "lib/zavro/skf/vendor/skf.json",
             "lib/zavro/ZavroP11Service"]))
        self.script("uninstall", "--purge", self.prefix)
        self.assertEqual(files_below(self.prefix), [])
        self.assertEqual([f for f in files_below(self.home) if "zavro" in f], [])

    def test_a_running_user_manager_is_told(self):
        fake = os.path.join(self.home, "bin")
        os.makedirs(fake)
        calls = os.path.join(self.home, "systemctl-calls")
        with open(os.path.join(fake, "systemctl"), "w") as f:
            f.write(f'#!/bin/sh\necho "$@" >>{shlex.quote(calls)}\n')
        os.chmod(os.path.join(fake, "systemctl"), 0o755)
        env = dict(self.env, PATH=fake + os.pathsep + self.env["PATH"])
        self.install(env)
        self.script("uninstall", self.prefix, env=env)
        with open(calls) as f:
            told = [l.strip() for l in f if "show-environment" not in l]
        self.assertEqual(told, ["--user daemon-reload", "--user restart " + " ".join(UNITS),
                                "--user stop " + " ".join(reversed(UNITS)),
                                "--user daemon-reload"])
        self.assertEqual(files_below(self.prefix), [])


if __name__ == "__main__":
    if BUILD is None:
        sys.exit(__doc__)
    unittest.main()
