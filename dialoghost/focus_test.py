#!/usr/bin/env python3
"""The keyboard as a person at the desk meets it: real X key events (XTEST, through xdotool)
on a display with a window manager, the dialog host run as the service runs it. A
notification that appears while a PIN is typed, or a burst of them coming and going, must not
take the keyboard: every key reaches the PIN field and Enter presses OK. A click on the
notification still gives it the keyboard, and Enter then presses its close button. A window
the person clicks while a dialog opens keeps the keyboard. Names longer than a dialog is wide
are cut with "…" and shown whole in a tooltip where the mouse rests on them, on any screen
size (CMake runs the NameTests once more on a 1366 x 768 screen).

Run under xvfb-run (CMake does), with DIALOGDRIVER (the launcher) and DIALOGHOST_UNBRANDED in
the environment; starts its own openbox. The driver inside the host only reports what the
dialog shows (its widgets, a shown tooltip); every key and click comes from the X server."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing",
                                "dialogdriver"))
from callback_server import Server, reply  # noqa: E402

LAUNCHER = os.environ.get("DIALOGDRIVER", "")
HOST = os.environ.get("DIALOGHOST_UNBRANDED", "")
# Longer than any of the dialogs is wide, on either screen.
LONG_CERT = "北京市海淀区某某信息技术有限公司财务部张三 (SM2 签名证书)"
LONG_SEAL = "北京市海淀区某某信息技术有限公司第一分公司合同专用章"
LONG_KEY = "SoftSKF 国密安全认证 USB Key (序列号: SOFT5F2A91C04B7E)"
PIN = {"maxRetryCount": 10, "retryCount": 10, "minPinLen": 6, "maxPinLen": 16}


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

    def __init__(self, folder, tag, request, report=None):
        self.req = os.path.join(folder, "mui-req-%s.json" % tag)
        self.resp = os.path.join(folder, "mui-resp-%s.json" % tag)
        self.out = os.path.join(folder, "driver-%s.jsonl" % tag)
        with open(self.req, "w", encoding="utf-8") as f:
            json.dump(request, f, ensure_ascii=False, indent=2)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", DIALOGDRIVER_HOST=HOST)
        env.pop("DIALOGDRIVER_SCRIPT", None)
        if report:
            # What the driver reports; it presses nothing.
            script = os.path.join(folder, "script-%s.json" % tag)
            with open(script, "w") as f:
                json.dump(report, f)
            env.update(DIALOGDRIVER_SCRIPT=script, DIALOGDRIVER_OUT=self.out,
                       DIALOGDRIVER_TIMEOUT_MS="120000")
        self.proc = subprocess.Popen([LAUNCHER, self.req, self.resp], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def reported(self, what):
        """The driver's first line that holds `what`, once it is written."""
        def line():
            if not os.path.exists(self.out):
                return None
            with open(self.out, encoding="utf-8") as f:
                for text in f:
                    if not text.endswith("\n"):
                        break  # still being written
                    item = json.loads(text)
                    if "error" in item:
                        raise AssertionError(item["error"])
                    if what in item:
                        return item
            return None
        return until(line, what="the driver's " + what)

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
        self.proc.stderr.close()


class Desktop(unittest.TestCase):
    """A display with a window manager, and the hosts a test starts, ended after it."""

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("no display")
        for tool in ("xdotool", "openbox"):
            if shutil.which(tool) is None:
                raise AssertionError(tool + " is missing (scripts/setup installs it)")
        cls.wm_log = tempfile.TemporaryFile()
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=cls.wm_log,
                                  stderr=subprocess.STDOUT)
        # The window manager is up once it has claimed the root window.
        try:
            until(lambda: "window id" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                text=True).stdout, what="openbox")
        except AssertionError:
            cls.wm_log.seek(0)
            raise AssertionError("openbox not up on %s (exit %s): %s" % (
                os.environ["DISPLAY"], cls.wm.poll(), cls.wm_log.read().decode()[-2000:]))

    @classmethod
    def tearDownClass(cls):
        cls.wm.terminate()
        cls.wm.wait()
        cls.wm_log.close()

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="focus-")
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.end()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, tag, request, report=None):
        host = Host(self.folder, tag, request, report)
        self.hosts.append(host)
        return host

    @staticmethod
    def note_request():
        return {"name": "Notification", "title": "设备插入", "message": "检测到USBKey: SoftSKF-DEMO",
                "width": 0, "height": 0, "baseHeight": 0, "actions": ""}

    def notification(self):
        return self.start("note", self.note_request())

    def pin_dialog(self):
        pin = self.start("pin", {"name": "VerifyPin", "certName": "Demo SM2 Signer",
                                 "maxRetryCount": 10, "retryCount": 10, "minPinLen": 6,
                                 "maxPinLen": 16})
        window = pin.window()
        until(lambda: xdotool("getactivewindow") == window, what="the PIN dialog's focus")
        return pin, window


class FocusTests(Desktop):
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

    def test_notices_coming_and_going_leave_the_keys_to_the_pin(self):
        # A burst of plug events: notices shown one after another, most of them ended from
        # outside at the end of their time, while the PIN is typed.
        pin, window = self.pin_dialog()
        for i, ch in enumerate("12345678"):
            note = self.start("note%d" % i, self.note_request())
            note.window()
            xdotool("type", ch)
            if i % 3:
                note.end()
        self.assertEqual(xdotool("getactivewindow"), window)
        xdotool("key", "Return")
        self.assertEqual(pin.answer(), {"ret": 0, "password": "12345678"})

    def test_a_window_clicked_while_a_dialog_opens_keeps_the_keyboard(self):
        for request in ({"name": "VerifyPin", "certName": "Demo SM2 Signer", **PIN},
                        {"name": "MessageBox", "title": "提示", "message": "证书将要过期"},
                        {"name": "GetOpenFileName", "title": "选择文件", "dir": self.folder,
                         "filter": ""}):
            with self.subTest(request["name"]):
                note = self.start("note-" + request["name"], self.note_request())
                note_window = note.window()
                time.sleep(1.0)  # the notification is settled: raised, and never active
                dialog = self.start(request["name"], request)
                window = dialog.window()
                until(lambda: xdotool("getactivewindow") == window, what="the dialog's focus")
                # At once, well inside the dialog's first 0.7 s: the person turns to the
                # notification. (Were this late, the test would pass without having tried
                # what it tries.)
                xdotool("mousemove", "--window", note_window, "120", "14", "click", "1")
                until(lambda: xdotool("getactivewindow") == note_window,
                      what="the notification's focus")
                time.sleep(1.5)
                self.assertEqual(xdotool("getactivewindow"), note_window)
                xdotool("key", "Return")
                self.assertEqual(note.answer(), {"ret": 0, "buttonClicked": 0})
                self.assertIsNone(dialog.proc.poll(), "the dialog is still open")
                dialog.end()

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



class NameTests(Desktop):
    """Long names in every dialog that shows one: cut with "…" inside the dialog, whole in the
    tooltip where the mouse rests, the dialog still answered by keys and clicks."""

    REPORT = [{"wait": True}, {"dump": "shown"}, {"toolTip": True}]

    def hover(self, host, window, widget):
        """Rests the mouse on the middle of the widget; the tooltip's text."""
        x, y, w, h = host.reported("dump")["widgets"][widget]["inWindow"]
        return self.hover_at(host, window, x + w // 2, y + h // 2)

    def hover_at(self, host, window, x, y):
        xdotool("mousemove", "--window", window, str(x), str(y))
        return host.reported("toolTip")["toolTip"]

    def assertCut(self, host, widget, name):
        d = host.reported("dump")
        label = d["widgets"][widget]
        self.assertTrue(label["text"].endswith("…"), label["text"])
        self.assertTrue(name.startswith(label["text"][:-1]), label["text"])
        self.assertEqual(label["toolTip"], name)
        x, _, w, _ = label["inWindow"]
        self.assertLessEqual(x + w, d["window"]["geometry"][2])

    def test_pin_dialogs_cut_the_name_and_show_it_whole(self):
        for request, label in (
                (dict(name="VerifyPin", certName=LONG_CERT, **PIN), "nameLabel"),
                (dict(name="VerifySealPin", sealName=LONG_SEAL, **PIN), "nameLabel"),
                (dict(name="VerifyDevicePin", deviceName=LONG_KEY, **PIN), "nameLabel")):
            with self.subTest(request["name"]):
                name = request.get("certName") or request.get("sealName") or request["deviceName"]
                host = self.start(request["name"], request, self.REPORT)
                window = host.window()
                until(lambda: xdotool("getactivewindow") == window, what="the dialog's focus")
                self.assertCut(host, label, name)
                self.assertEqual(self.hover(host, window, label), name)
                xdotool("type", "--delay", "30", "12345678")
                xdotool("key", "Return")
                self.assertEqual(host.answer(), {"ret": 0, "password": "12345678"})

    def test_names_that_fit_are_shown_whole(self):
        change = {"name": "ChangePin", "deviceName": "SoftSKF-DEMO", **PIN, "newNotEqualOld": 1,
                  "rule": 3, "reason": 0, "regexp": "", "errorMessage": ""}
        for request, label, name in (
                (dict(name="VerifyPin", certName="Demo SM2 Signer", **PIN), "nameLabel",
                 "Demo SM2 Signer"),
                (dict(name="VerifySealPin", sealName="测试单位合同专用章", **PIN), "nameLabel",
                 "测试单位合同专用章"),
                (change, "deviceNameLabel", "SoftSKF-DEMO")):
            with self.subTest(request["name"]):
                host = self.start("fit-" + request["name"], request, [{"wait": True},
                                                                      {"dump": "shown"}])
                window = host.window()
                until(lambda: xdotool("getactivewindow") == window, what="the dialog's focus")
                shown = host.reported("dump")["widgets"][label]
                self.assertEqual((shown["text"], shown["toolTip"]), (name, name))
                xdotool("key", "Escape")
                self.assertEqual(host.answer(), {"ret": -1, "message": "取消操作"})

    def test_pin_change_cuts_the_key_name_and_shows_it_whole(self):
        host = self.start("change", {"name": "ChangePin", "deviceName": LONG_KEY, **PIN,
                                     "newNotEqualOld": 1, "rule": 3, "reason": 0, "regexp": "",
                                     "errorMessage": ""}, self.REPORT)
        window = host.window()
        until(lambda: xdotool("getactivewindow") == window, what="the dialog's focus")
        self.assertCut(host, "deviceNameLabel", LONG_KEY)
        self.assertEqual(self.hover(host, window, "deviceNameLabel"), LONG_KEY)
        for text in ("12345678", "abc12345", "abc12345"):
            xdotool("type", "--delay", "30", text)
            xdotool("key", "Tab")
        xdotool("key", "Return")
        self.assertEqual(host.answer(), {"ret": 0, "oldPassword": "12345678",
                                         "newPassword": "abc12345"})

    def test_choosers_cut_long_rows_and_show_them_whole(self):
        rows = [LONG_CERT, "Demo SM2 Signer (序列号: 126693633555815045680377680609443243187)",
                "张三"]
        host = self.start("select", {"name": "SelectCert", "certNameList": ";".join(rows)},
                          self.REPORT)
        window = host.window()
        until(lambda: xdotool("getactivewindow") == window, what="the dialog's focus")
        d = host.reported("dump")["widgets"]["nameList"]
        self.assertEqual(d["items"], rows)
        # No row drawn wider than the list: the long ones are cut, the short one is whole.
        for rect in d["rowRects"]:
            self.assertLessEqual(rect[2], d["viewportWidth"])
        self.assertGreater(d["textWidths"][0], d["viewportWidth"])
        x, y, w, h = d["rowRects"][1]
        self.assertEqual(self.hover_at(host, window, x + w // 2, y + h // 2), rows[1])
        xdotool("click", "--repeat", "2", "1")
        self.assertEqual(host.answer(), {"ret": 0, "select": 1})

    def test_login_cuts_the_chosen_certificate_and_shows_it_whole(self):
        def answer(name, data):
            if name == "refreshCertList":
                return [(0, reply(name, {"certList": LONG_CERT + ";张三"}))]
            if name == "getPasswordParam":
                return [(0, reply(name, {"retryCount": 5, "maxRetryCount": 10, "minPinLen": 6,
                                         "maxPinLen": 16}))]
            return []
        server = Server(answer)
        self.addCleanup(server.close)
        host = self.start("login", {"name": "ShowCommonLoginConfirm", "id": "n", "app": "demo",
                                    "defaultType": "ukey", "certList": LONG_CERT + ";张三",
                                    "title": "登录", "qrCode": "", "qrCodeMessage": "",
                                    "pushMessage": "", "qrCodeTimeOut": 180, "transType": 0},
                          self.REPORT)
        window = host.window()
        until(lambda: xdotool("getactivewindow") == window, what="the dialog's focus")
        combo = host.reported("dump")["widgets"]["cbCertList"]
        self.assertEqual(combo["text"], LONG_CERT)
        self.assertEqual(combo["toolTip"], LONG_CERT)
        self.assertEqual(self.hover(host, window, "cbCertList"), LONG_CERT)
        xdotool("type", "--delay", "30", "12345678")
        xdotool("key", "Return")
        self.assertEqual(host.answer(), {"ret": 0, "type": "ukey", "password": "12345678",
                                         "selectCert": 0})

if __name__ == "__main__":
    if not LAUNCHER or not HOST:
        sys.exit("DIALOGDRIVER and DIALOGHOST_UNBRANDED must be set")
    unittest.main()
