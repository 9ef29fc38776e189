#!/usr/bin/env python3
"""scripts/install and scripts/uninstall into a temporary prefix, with the programs of a build
folder: the units pass systemd-analyze, the installed mwservice run as its unit says answers
/get_mw_status (in the test's network namespace), also after a second install over the running
one, and the uninstall leaves nothing of it; a user manager (a stand-in systemctl) is told to
reload, start and stop the units. The installed libraries are loaded as outside programs load
them: the PKCS#11 module through p11-kit's proxy, an enrolment adapter with the terminal SDK
beside it, each plug-in by a host (MW_INSTALL_PROBE) over a test control registered in the
user's registry (MW_TEST_P11CONTROL, MW_TEST_SEALCONTROL, MW_TEST_PMR3CONTROL).

Usage: install_test.py BUILD_DIR
"""

import json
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
LIBRARIES = ("terminal/KEL_Unit10_Server_SDK.so", "terminal/KLCA_Unit10_Server_SDK.so",
             "terminal/QORNSignAPI.so", "terminal/QORNFPAPI.so", "plugins/KLWSMsgAPI_P11.so",
             "plugins/KLWSMsgAPI_SEALMAKER.so", "plugins/KLWSMsgAPI_PMR3.so")
# The plug-ins' controls by class, the test control of each, and one call answered through it.
PLUGINS = (
    ("KLWSMsgAPI_P11", "{59B3BFD5-6CC5-4FFA-90E8-C1E5AFCB42E9}", "MW_TEST_P11CONTROL",
     "1|GetDeviceCount|{}", '1|GetDeviceCount|{"count":1,"ret":0}\n'),
    ("KLWSMsgAPI_SEALMAKER", "{B8D5CF3F-FD13-48DA-A6C1-BA38DCE5262E}", "MW_TEST_SEALCONTROL",
     "1|GetSealCount|{}", '1|GetSealCount|{"count":0,"ret":0}\n'),
    ("KLWSMsgAPI_PMR3", "{C7616D6A-A570-4D5A-8B3D-70DD9CA11F74}", "MW_TEST_PMR3CONTROL",
     "1|GetGradeSyn|{}", '1|GetGradeSyn|{"grade":4,"ret":0}\n'),
)
NOBODY = 65534


def files_below(folder):
    out = []
    for root, dirs, files in os.walk(folder):
        out += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(out)


def sanitizer_runtime(library):
    """The sanitizer runtime a library was built with (a client must preload it), or None."""
    out = subprocess.run(["ldd", library], capture_output=True, text=True).stdout
    for line in out.splitlines():
        name = line.split(" ", 1)[0].strip()
        if name.startswith(("libasan.so", "libtsan.so")):
            return name
    return None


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
        self.module = os.path.join(self.prefix, "lib", "pkcs11", "ZavroRI2V11.so")
        self.module_file = os.path.join(self.home, ".config", "pkcs11", "modules",
                                        "ZavroRI2V11.module")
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
                  "serverPoolsConfig.json") + LIBRARIES:
            self.assertTrue(os.path.isfile(os.path.join(self.lib, f)), f)
        self.assertTrue(os.path.isfile(self.module))
        self.assertEqual(os.readlink(os.path.join(self.lib, "terminal/KLCA_Unit10_Server_SDK.so")),
                         "KEL_Unit10_Server_SDK.so")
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
        self.assertFalse(os.path.exists(self.module_file))
        self.script("uninstall", "--purge", self.prefix)
        self.assertEqual(files_below(self.prefix), [])
        self.assertEqual([f for f in files_below(self.home) if "zavro" in f.lower()], [])

    def client_env(self):
        """The command prefix and environment of an outside client of the installed module.

        p11-kit reads no user's module files for root, so as root the clients run as nobody,
        with folders of their own for the module's store and log.
        """
        client = os.path.join(self.tmp.name, "client")
        os.makedirs(client)
        env = dict(self.env, XDG_DATA_HOME=client, XDG_STATE_HOME=client, XDG_RUNTIME_DIR=client,
                   ASAN_OPTIONS="detect_leaks=0:verify_asan_link_order=0")
        runtime = sanitizer_runtime(self.module)
        if runtime:
            # libp11-kit ahead of the runtime, so that the runtime's constructor runs before
            # libp11-kit's: a runtime that starts inside libp11-kit's constructor (in p11-kit's
            # own program) breaks the locale lock and p11-kit hangs.
            env["LD_PRELOAD"] = "libp11-kit.so.0 " + runtime
        prefix = []
        if os.getuid() == 0:
            for d in (self.tmp.name, self.home, self.prefix):
                os.chmod(d, 0o755)
            os.chown(client, NOBODY, NOBODY)
            prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        return prefix, env

    def register_controls(self):
        """The test controls entered in the user's registry as a control's maker enters one,
        with their scripts; the environment the host runs in."""
        registry = os.path.join(self.home, ".config", "zavro", "registry", "HKEY_CURRENT_USER",
                                "SOFTWARE", "Classes", "CLSID")
        controls = os.path.join(self.tmp.name, "controls")
        env = dict(self.env, MW_TEST_P11CONTROL_SCRIPT=os.path.join(controls, "p11.json"),
                   MW_TEST_SEALCONTROL_DIR=os.path.join(controls, "seal"),
                   MW_TEST_PMR3CONTROL_DIR=os.path.join(controls, "pmr3"))
        for _, clsid, library, _, _ in PLUGINS:
            key = os.path.join(registry, clsid, "InprocServer32")
            os.makedirs(key)
            with open(os.path.join(key, "values.json"), "w") as f:
                json.dump({"": {"type": 1, "data": os.environ[library]}}, f)
        for d in ("seal", "pmr3"):
            os.makedirs(os.path.join(controls, d))
        one_key = {"devices": [{"name": "Key", "sn": "DEV1", "certs": []}]}
        for path, script in (("p11.json", one_key), ("seal/script.json", {}),
                             ("pmr3/script.json", {"GetGradeSyn": {"out": 4}})):
            with open(os.path.join(controls, path), "w") as f:
                json.dump(script, f)
        return env

    def run_ok(self, cmd, env):
        r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, f"{cmd}\n{r.stdout}{r.stderr}")
        return r.stdout

    def test_outside_programs_load_the_installed_libraries(self):
        self.install()
        with open(self.module_file) as f:
            self.assertIn("module: " + self.module + "\n", f.read())

        # The module through p11-kit, without its path named. Not with a module built with
        # ThreadSanitizer: its runtime, preloaded into p11-kit's programs, leaves glibc's locale
        # lock taken, and the constructor of p11-kit's own trust module then waits on it for
        # good, whatever our module does.
        runtime = sanitizer_runtime(self.module) or ""
        if not runtime.startswith("libtsan.so"):
            prefix, env = self.client_env()
            listed = self.run_ok(prefix + ["p11-kit", "list-modules"], env)
            self.assertIn("ZavroRI2V11: " + self.module + "\n", listed)
            self.assertIn("library-manufacturer: Zavro\n", listed)
            proxy = subprocess.run(["pkg-config", "--variable=proxy_module", "p11-kit-1"],
                                   capture_output=True, text=True, check=True).stdout.strip()
            slots = self.run_ok(prefix + ["pkcs11-tool", "--module", proxy, "-L"], env)
            for i in (1, 16):
                self.assertIn(f"Zavro ri2v11 slot {i}\n", slots)

        # Each adapter finds the SDK beside it.
        probe = os.environ["MW_INSTALL_PROBE"]
        sdk = os.path.join(self.lib, "terminal", "KEL_Unit10_Server_SDK.so")
        for adapter in ("QORNSignAPI.so", "QORNFPAPI.so"):
            out = self.run_ok([probe, "adapter", os.path.join(self.lib, "terminal", adapter), sdk],
                              self.env)
            self.assertEqual(out, "establish 0 handle 1 release 0 sdk mapped\n", adapter)

        # Each plug-in answers a host through its control.
        env = self.register_controls()
        for name, _, _, request, reply in PLUGINS:
            out = self.run_ok([probe, "plugin", os.path.join(self.lib, "plugins", name + ".so"),
                               request], env)
            self.assertEqual(out, reply, name)

        self.script("uninstall", self.prefix)
        self.assertEqual(files_below(self.prefix), [])
        self.assertFalse(os.path.exists(self.module_file))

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
