#!/usr/bin/env python3
"""The keyboard as a person at the desk meets it: real X key events (XTEST, through xdotool)
on a display with a window manager, the dialog host run as the service runs it, no driver
inside it. A notification that appears while a PIN is typed must not take the keyboard: every
key reaches the PIN field and Enter presses OK. A click on the notification still gives it the
keyboard, and Enter then presses its close button.

Run under xvfb-run (CMake does), with DIALOGDRIVER (the launcher, used without a script) and
DIALOGHOST_UNBRANDED in the environment; starts its own openbox."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LAUNCHER = os.environ.get("DIALOGDRIVER", "")
HOST = os.environ.get("DIALOGHOST_UNBRANDED", "")


def until(check, timeout=20.0, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def xdotool(*args):
    r = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return r.stdout.strip() if r.returncode == 0 else ""


class Host:
    """One dialog host run on its two files, as the service starts it."""

    def __init__(self, folder, tag, request):
        self.req = os.path.join(folder, "mui-req-%s.json" % tag)
        self.resp = os.path.join(folder, "mui-resp-%s.json" % tag)
        with open(self.req, "w", encoding="utf-8") as f:
            json.dump(request, f, ensure_ascii=False, indent=2)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", DIALOGDRIVER_HOST=HOST)
        env.pop("DIALOGDRIVER_SCRIPT", None)
        self.proc = subprocess.Popen([LAUNCHER, self.req, self.resp], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def window(self):
        """The id of the host's shown window, once it is mapped."""
        def shown():
            ids = xdotool("search", "--onlyvisible", "--pid", str(self.proc.pid))
            return ids.split()[-1] if ids else None
        return until(shown, what="the window of host %d" % self.proc.pid)

    def answer(self, timeout=20):
        self.proc.wait(timeout=timeout)
        with open(self.resp, encoding="utf-8") as f:
            return json.load(f)

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class FocusTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("no display")
        for tool in ("xdotool", "openbox"):
            if shutil.which(tool) is None:
                raise AssertionError(tool + " is missing (scripts/setup installs it)")
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        # The window manager is up once it has claimed the root window.
        until(lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
            text=True).stdout, what="openbox")

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="focus-")
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.end()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, tag, request):
        host = Host(self.folder, tag, request)
        self.hosts.append(host)
        return host

    def notification(self):
        return self.start("note", {"name": "Notification", "title": "设备插入",
                                   "message": "检测到USBKey: SoftSKF-DEMO", "width": 0,
                                   "height": 0, "baseHeight": 0, "actions": ""})

    def pin_dialog(self):
        pin = self.start("pin", {"name": "VerifyPin", "certName": "Demo SM2 Signer",
                                 "maxRetryCount": 10, "retryCount": 10, "minPinLen": 6,
                                 "maxPinLen": 16})
        window = pin.window()
        until(lambda: xdotool("getactivewindow") == window, what="the PIN dialog's focus")
        return pin, window

    def test_a_notification_while_a_pin_is_typed_leaves_the_keys_to_the_pin(self):
        pin, window = self.pin_dialog()
        xdotool("type", "--delay", "40", "1234")
        note = self.notification()
        note.window()
        # Past the bring-to-front 700 ms after it is shown, typing on all along.
        for ch in "5678":
            time.sleep(0.3)
            xdotool("type", ch)
        self.assertEqual(xdotool("getactivewindow"), window)
        xdotool("key", "Return")
        self.assertEqual(pin.answer(), {"ret": 0, "password": "12345678"})
        self.assertIsNone(note.proc.poll(), "the notification stays until it is closed")

    def test_a_click_gives_the_notification_the_keyboard(self):
        pin, _ = self.pin_dialog()
        note = self.notification()
        window = note.window()
        time.sleep(1.0)
        # The title row, away from the buttons and the text.
        xdotool("mousemove", "--window", window, "120", "14", "click", "1")
        until(lambda: xdotool("getactivewindow") == window, what="the notification's focus")
        xdotool("key", "Return")
        self.assertEqual(note.answer(), {"ret": 0, "buttonClicked": 0})
        self.assertIsNone(pin.proc.poll(), "the PIN dialog is still open")


if __name__ == "__main__":
    if not LAUNCHER or not HOST:
        sys.exit("DIALOGDRIVER and DIALOGHOST_UNBRANDED must be set")
    unittest.main()
