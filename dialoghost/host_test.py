#!/usr/bin/env python3
"""Drives the real dialog host through the dialog driver: each request written as the service
writes it, the dialog's widgets read back, the person's answer typed or clicked, and the
response file read with Python's json.

Run: host_test.py [unittest arguments], with DIALOGDRIVER (the launcher) and
DIALOGHOST_UNBRANDED (the unbranded build) in the environment. The XvfbTests need a display
of 1920 x 1080 (CMake runs them under xvfb-run); the others run offscreen."""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing",
                                "dialogdriver"))
from drive import WAIT, click, drive, dump, key, type_, write_png  # noqa: E402

LAUNCHER = os.environ.get("DIALOGDRIVER", "")
UNBRANDED = os.environ.get("DIALOGHOST_UNBRANDED", "")
BRANDING = "Zavro 信息技术有限公司"
CANCEL = {"ret": -1, "message": "取消操作"}
NO_NAME = {"ret": -1, "message": "无法获取UI名称"}
RED = "color:#ff0000;"
GREEN = "color:#22b14c;"
PLAIN_TEXT = 0  # Qt::PlainText
# The dialogs draw no GL: without the GL integration, Mesa's driver is neither loaded nor
# unloaded with allocations of its own that the leak checker then cannot name.
XCB = {"QT_QPA_PLATFORM": "xcb", "QT_XCB_GL_INTEGRATION": "none"}


def run(request, steps=None, **kw):
    return drive(LAUNCHER, request, steps, **kw)


def pin_request(name="VerifyPin", **members):
    request = {"name": name, "certName": "张三", "maxRetryCount": 10, "retryCount": 5,
               "minPinLen": 4, "maxPinLen": 16}
    request.update(members)
    return request


def change_request(**members):
    request = {"name": "ChangePin", "deviceName": "SoftSKF-DEMO", "maxRetryCount": 10,
               "retryCount": 5, "minPinLen": 4, "maxPinLen": 16, "newNotEqualOld": 0,
               "rule": 0, "reason": 0, "regexp": "", "errorMessage": ""}
    request.update(members)
    return request


class Case(unittest.TestCase):
    def assertDriven(self, r, code=0):
        self.assertEqual(r.errors, [], r.stderr[-2000:])
        self.assertEqual(r.code, code, r.stdout + r.stderr[-2000:])

    def assertShowsName(self, label, name):
        """The name whole, or cut with "…" where the dialog is too narrow (the offscreen
        screen is 800 x 600), and whole in the tooltip."""
        text = label["text"]
        self.assertTrue(text == name or (text.endswith("…") and name.startswith(text[:-1])),
                        (text, name))
        self.assertEqual(label["toolTip"], name)


class ExitTests(Case):
    """The exit table: what ends with -1 and leaves the response alone, and what is answered."""

    def test_wrong_argument_count(self):
        with tempfile.TemporaryDirectory() as d:
            req, resp = os.path.join(d, "req.json"), os.path.join(d, "resp.json")
            with open(req, "w") as f:
                f.write('{"name": "MessageBox"}')
            for args in ([], [req], [req, resp, resp]):
                open(resp, "w").close()
                r = run(None, args=args)
                self.assertEqual(r.code, 255, args)
                self.assertIn("command param count not 2", r.stdout)
                with open(resp) as f:
                    self.assertEqual(f.read(), "", args)

    def test_unreadable_or_not_json(self):
        for request in (None, b"", b"{", b"null", b" null ", b'{"name": }', b"\xff\xfe{}"):
            r = run(request)
            self.assertEqual(r.code, 255, request)
            self.assertEqual(r.response_text, "", request)
        self.assertIn("read request json file failed:", run(None).stdout)

    def test_request_without_a_name_is_answered(self):
        for request in ({}, {"name": ""}, {"name": 5}, {"name": None, "title": "x"}, b"[]",
                        b'[{"name": "MessageBox"}]', b"5", b'"MessageBox"'):
            r = run(request)
            self.assertEqual(r.code, 0, request)
            self.assertEqual(r.response, NO_NAME, request)
            self.assertIn("无法获取UI名称: in json file:", r.stdout)

    def test_answer_to_a_path_without_file_is_private(self):
        r = run({}, response="absent")
        self.assertEqual(r.response, NO_NAME)
        self.assertEqual(r.response_mode, 0o600)
        # Indented, members in alphabetical order, a final line end.
        self.assertEqual(r.response_text,
                         '{\n    "message": "无法获取UI名称",\n    "ret": -1\n}\n')

    def test_unwritable_answer_without_name_fails(self):
        with tempfile.TemporaryDirectory() as d:
            req = os.path.join(d, "req.json")
            with open(req, "w") as f:
                f.write("{}")
            r = run(None, args=[req, os.path.join(d, "missing", "resp.json")])
            self.assertEqual(r.code, 255)

    def test_unknown_names_get_no_answer(self):
        for name in ("Bogus", "verifypin", "VERIFYPIN", "MessageBox ", "selectCert"):
            r = run({"name": name, "certName": "x"})
            self.assertEqual(r.code, 0, name)
            self.assertEqual(r.response_text, "", name)
            self.assertIn("requstFile:", r.stdout)
            self.assertIn(",name:" + name + "\n", r.stdout)
            self.assertTrue(r.stdout.endswith("unsupport request name\n"), r.stdout)

    def test_answer_never_written_through_a_link(self):
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "elsewhere")
            with open(target, "w") as f:
                f.write("keep")

            def link(path):
                if not os.path.lexists(path):
                    os.symlink(target, path)

            r = run({"name": "MessageBox", "title": "t", "message": "m"}, [WAIT, key("Enter")],
                    response=link, folder=d)
            self.assertDriven(r)
            r2 = run({}, response=link, folder=d)
            self.assertEqual(r2.code, 255)
            with open(target) as f:
                self.assertEqual(f.read(), "keep")

    def test_paths_outside_ascii_in_any_locale(self):
        # A temporary folder below a home folder named in Chinese.
        with tempfile.TemporaryDirectory() as d:
            folder = os.path.join(d, "用户 张三")
            os.mkdir(folder)
            for lang in ("C", "C.UTF-8"):
                r = run(pin_request(), [WAIT, type_("1234", "pinEdit"), key("Enter")],
                        folder=folder, env={"LC_ALL": lang, "LANG": lang})
                self.assertDriven(r)
                self.assertEqual(r.response, {"ret": 0, "password": "1234"}, lang)

    def test_extra_keys_and_wrong_types_are_ignored(self):
        request = pin_request(certName=7, retryCount="1", maxPinLen=4.5, minPinLen=True,
                              extra={"a": [1]}, another="x")
        r = run(request, [WAIT, dump("d"), type_("1234567890", "pinEdit"), key("Enter")])
        self.assertDriven(r)
        self.assertEqual(r.widget("d", "nameLabel")["text"], "")
        self.assertEqual(r.widget("d", "retryLabel")["text"], "剩余尝试次数:仅剩0次，请谨慎操作")
        self.assertEqual(r.widget("d", "pinEdit")["maxLength"], 8)
        self.assertEqual(r.response, {"ret": 0, "password": "12345678"})


class MessageBoxTests(Case):
    def test_message_box(self):
        message = "证书将于<b>3</b>天后过期\n请及时更新 & 续期"
        for finish in ([key("Enter")], [click("button0")], [key("Escape")], [{"close": True}]):
            r = run({"name": "MessageBox", "title": "提示", "message": message},
                    [WAIT, dump("d")] + finish)
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": 0}, finish)
        w = r.window("d")
        self.assertEqual(w["title"], "提示")
        self.assertIn("WindowStaysOnTopHint", w["flagNames"])
        self.assertTrue(w["hasIcon"])
        label = r.widget("d", "qt_msgbox_label")
        self.assertEqual((label["text"], label["textFormat"]), (message, PLAIN_TEXT))
        self.assertEqual(r.widget("d", "button0")["text"], "确定")
        self.assertTrue(r.widget("d", "button0")["default"])
        self.assertNotIn("button1", r.dumps["d"]["widgets"])

    def test_confirm_answers_the_clicked_button(self):
        cases = [
            (("是", "否", "稍后"), [click("button1")], ["是", "否", "稍后"], 1),
            (("是", "否", "稍后"), [click("button2")], ["是", "否", "稍后"], 2),
            # No escape button among several: Escape and the close box leave the box open.
            (("是", "否", "稍后"), [key("Escape"), {"close": True}, {"sleep": 100},
                                    click("button0")], ["是", "否", "稍后"], 0),
            (("是", "", ""), [key("Enter")], ["是"], 0),
            # An empty first text: the platform's "OK", as Qt's Chinese catalogue words it.
            (("", "否", ""), [click("button1")], ["确定", "否"], 1),
            (("", "", ""), [key("Enter")], ["确定"], 0),
        ]
        for buttons, steps, shown, result in cases:
            request = {"name": "Confirm", "title": "确认", "message": "继续吗?",
                       "button0": buttons[0], "button1": buttons[1], "button2": buttons[2]}
            r = run(request, [WAIT, dump("d")] + steps)
            self.assertDriven(r)
            widgets = r.dumps["d"]["widgets"]
            texts = [widgets["button%d" % i]["text"] for i in range(3) if "button%d" % i in widgets]
            self.assertEqual(texts, shown, buttons)
            self.assertTrue(widgets["button0"]["default"])
            self.assertEqual(r.response, {"ret": 0, "result": result}, (buttons, steps))

    def test_progress_is_a_busy_window_without_cancel(self):
        r = run({"name": "Progress", "title": "请稍候", "message": "正在签名<br>..."},
                [WAIT, dump("d"), {"close": True}])
        self.assertDriven(r)
        self.assertEqual(r.response, {"ret": 0})
        w = r.window("d")
        self.assertEqual(w["title"], "请稍候")
        self.assertTrue(w["modal"])
        # A title with a close button alone (Qt adds the title and menu hints that go with it).
        for hint in ("CustomizeWindowHint", "WindowCloseButtonHint", "WindowStaysOnTopHint"):
            self.assertIn(hint, w["flagNames"])
        for hint in ("WindowMinimizeButtonHint", "WindowMaximizeButtonHint",
                     "WindowContextHelpButtonHint"):
            self.assertNotIn(hint, w["flagNames"])
        label = r.widget("d", "messageLabel")
        self.assertEqual((label["text"], label["textFormat"]), ("正在签名<br>...", PLAIN_TEXT))
        bar = r.widget("d", "progressBar")
        self.assertTrue(bar["visible"])
        shown = [v for v in r.dumps["d"]["widgets"].values()
                 if v["class"] == "QPushButton" and v["visible"]]
        self.assertEqual(shown, [])


class PinTests(Case):
    def test_three_kinds(self):
        kinds = [("VerifyPin", "certName", "数字证书登录", "数字证书:"),
                 ("VerifyDevicePin", "deviceName", "数字证书设备登录", "设备名称:"),
                 ("VerifySealPin", "sealName", "电子签章登录", "电子签章:")]
        for name, key_name, title, caption in kinds:
            request = {"name": name, key_name: "对象-" + name, "maxRetryCount": 10,
                       "retryCount": 6, "minPinLen": 4, "maxPinLen": 16}
            r = run(request, [WAIT, dump("d"), type_("1234", "pinEdit"), key("Enter")])
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": 0, "password": "1234"}, name)
            w = r.window("d")
            self.assertEqual(w["title"], title)
            self.assertIn("WindowStaysOnTopHint", w["flagNames"])
            self.assertEqual(w["focus"], "pinEdit")
            widgets = r.dumps["d"]["widgets"]
            self.assertEqual(widgets["captionLabel"]["text"], caption)
            self.assertShowsName(widgets["nameLabel"], "对象-" + name)
            self.assertEqual(widgets["headingLabel"]["text"], BRANDING + "\n数字证书")
            self.assertEqual(widgets["pinCaptionLabel"]["text"], "口令:")
            self.assertEqual(widgets["pinEdit"]["echoMode"], 2)  # QLineEdit::Password
            self.assertEqual((widgets["okButton"]["text"], widgets["okButton"]["default"],
                              widgets["okButton"]["enabled"]), ("确 定", True, False))
            self.assertEqual(widgets["cancelButton"]["text"], "取 消")
            self.assertTrue(widgets["logoLabel"]["hasPixmap"])

    def test_tries_left(self):
        plain = ("剩余尝试次数:%d次", "")
        warning = ("剩余尝试次数:仅剩%d次，请谨慎操作", RED)
        for count, (text, style) in [(3, plain), (10, plain), (2, warning), (1, warning),
                                     (0, warning), (None, warning), (-1, plain)]:
            request = pin_request()
            if count is None:
                del request["retryCount"]
            else:
                request["retryCount"] = count
            r = run(request, [WAIT, dump("d"), key("Escape")])
            self.assertDriven(r)
            label = r.widget("d", "retryLabel")
            self.assertEqual((label["text"], label["styleSheet"]), (text % (count or 0), style))
            self.assertEqual(r.response, CANCEL)

    def test_ok_follows_the_minimum_length(self):
        r = run(pin_request(minPinLen=6),
                [WAIT, type_("12345", "pinEdit"), dump("five"), type_("6", "pinEdit"),
                 dump("six"), key("Backspace", "pinEdit"), dump("back"),
                 key("Enter", "pinEdit"), dump("after enter"), type_("7", "pinEdit"),
                 key("Enter", "pinEdit")])
        self.assertDriven(r)
        states = [r.widget(d, "okButton")["enabled"] for d in ("five", "six", "back")]
        self.assertEqual(states, [False, True, False])
        self.assertIn("after enter", r.dumps)  # Enter on a disabled OK leaves the dialog open
        self.assertEqual(r.response, {"ret": 0, "password": "123457"})

    def test_minimum_zero_and_negative(self):
        r = run(pin_request(minPinLen=0),
                [WAIT, dump("start"), type_("1", "pinEdit"), dump("one"),
                 key("Backspace", "pinEdit"), dump("empty"), click("okButton")])
        self.assertDriven(r)
        states = [r.widget(d, "okButton")["enabled"] for d in ("start", "one", "empty")]
        self.assertEqual(states, [False, True, True])
        self.assertEqual(r.response, CANCEL)  # OK on an empty field is a cancel

        r = run(pin_request(minPinLen=-1),
                [WAIT, type_("12345678", "pinEdit"), dump("d"), key("Enter", "pinEdit"),
                 key("Escape")])
        self.assertDriven(r)
        self.assertFalse(r.widget("d", "okButton")["enabled"])
        self.assertEqual(r.response, CANCEL)

    def test_longest_pin(self):
        for given, longest in [(None, 8), (0, 8), (-1, 8), (33, 8), (40, 8), (1, 1), (32, 32),
                               (12, 12)]:
            request = pin_request(minPinLen=1)
            if given is None:
                del request["maxPinLen"]
            else:
                request["maxPinLen"] = given
            r = run(request, [WAIT, type_("x" * 40, "pinEdit"), dump("d"), key("Enter")])
            self.assertDriven(r)
            self.assertEqual(r.widget("d", "pinEdit")["maxLength"], longest, given)
            self.assertEqual(r.response, {"ret": 0, "password": "x" * longest}, given)

    def test_giving_up(self):
        for steps in ([click("cancelButton")], [key("Escape")], [{"close": True}]):
            r = run(pin_request(), [WAIT, type_("1234", "pinEdit")] + steps)
            self.assertDriven(r)
            self.assertEqual(r.response, CANCEL, steps)

    def test_pins_in_any_script_arrive_whole(self):
        pins = ["中文口令", "密" * 32, "ab\U0001d11ecd", " 1 2 "]
        for pin in pins:
            r = run(pin_request(maxPinLen=32, minPinLen=1),
                    [WAIT, type_(pin, "pinEdit"), key("Enter")])
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": 0, "password": pin}, pin)
        self.assertEqual(len(pins[1].encode("utf-8")), 96)

    def test_name_is_shown_as_written(self):
        name = '<img src="x"><b>CN=王五</b> & "co"'
        r = run(pin_request(certName=name), [WAIT, dump("d"), key("Escape")])
        self.assertDriven(r)
        label = r.widget("d", "nameLabel")
        self.assertShowsName(label, name)
        self.assertEqual(label["textFormat"], PLAIN_TEXT)

    def test_unbranded_heading(self):
        r = run(pin_request(), [WAIT, dump("d"), key("Escape")], host=UNBRANDED)
        self.assertDriven(r)
        self.assertEqual(r.widget("d", "headingLabel")["text"], "数字证书")


class ChangePinTests(Case):
    def change(self, old, new, confirm=None, **members):
        confirm = new if confirm is None else confirm
        steps = [WAIT, type_(old, "oldPinEdit"), type_(new, "newPinEdit"),
                 type_(confirm, "confirmPinEdit"), dump("d"), key("Escape")]
        r = run(change_request(**members), steps)
        self.assertDriven(r)
        self.assertEqual(r.response, CANCEL)
        hint = r.widget("d", "hintLabel")
        return hint["text"], hint["styleSheet"], r.widget("d", "okButton")["enabled"]

    def test_start(self):
        r = run(change_request(), [WAIT, dump("d"), click("cancelButton")])
        self.assertDriven(r)
        self.assertEqual(r.response, CANCEL)
        self.assertEqual(r.window("d")["title"], "修改口令")
        widgets = r.dumps["d"]["widgets"]
        self.assertEqual((widgets["hintLabel"]["text"], widgets["hintLabel"]["styleSheet"]),
                         ("提示:请输入旧口令", RED))
        self.assertFalse(widgets["okButton"]["enabled"])
        self.assertShowsName(widgets["deviceNameLabel"], "SoftSKF-DEMO")
        self.assertEqual(widgets["headingLabel"]["text"], BRANDING + "\n数字证书")
        self.assertEqual([widgets[n]["text"] for n in ("oldPinCaptionLabel", "newPinCaptionLabel",
                                                         "confirmPinCaptionLabel")],
                         ["旧口令:", "新口令:", "新口令确认:"])

    def test_field_lengths(self):
        # The current PIN's field keeps the key's own limit (a key may take 40); a limit below
        # 1 gives 8 there too, or no PIN could ever be changed.
        for given, old, new in [(40, 40, 8), (16, 16, 16), (32, 32, 32), (0, 8, 8), (-3, 8, 8),
                                (1, 1, 1)]:
            r = run(change_request(maxPinLen=given), [WAIT, dump("d"), key("Escape")])
            self.assertDriven(r)
            lengths = [r.widget("d", n)["maxLength"] for n in ("oldPinEdit", "newPinEdit",
                                                               "confirmPinEdit")]
            self.assertEqual(lengths, [old, new, new], given)

    def test_notice(self):
        for members, text, style in [
                ({"reason": 1, "retryCount": 1}, "您设备当前为默认密码，请先修改密码", RED),
                ({"reason": 0, "retryCount": 1}, "剩余尝试次数:仅剩1次，请谨慎操作", RED),
                ({"reason": 0, "retryCount": 5}, "剩余尝试次数:5次", "")]:
            r = run(change_request(**members), [WAIT, dump("d"), key("Escape")])
            self.assertDriven(r)
            notice = r.widget("d", "noticeLabel")
            self.assertEqual((notice["text"], notice["styleSheet"]), (text, style), members)

    def test_hints_while_typing(self):
        r = run(change_request(minPinLen=6, maxPinLen=40),
                [WAIT, type_("old123", "oldPinEdit"), type_("12345", "newPinEdit"), dump("short"),
                 type_("6", "newPinEdit"), dump("no confirm"), type_("123457", "confirmPinEdit"),
                 dump("differs"), key("Backspace", "confirmPinEdit"), type_("6", "confirmPinEdit"),
                 dump("good"), click("okButton")])
        self.assertDriven(r)
        hints = [(r.widget(d, "hintLabel")["text"], r.widget(d, "hintLabel")["styleSheet"],
                  r.widget(d, "okButton")["enabled"])
                 for d in ("short", "no confirm", "differs", "good")]
        self.assertEqual(hints, [("提示:请输入新口令", RED, False),
                                 ("提示:请再次输入新口令", RED, False),
                                 ("提示:两次输入的新口令不一致", RED, False),
                                 ("输入合法，请点击确定修改口令", GREEN, True)])
        self.assertEqual(r.response, {"ret": 0, "oldPassword": "old123", "newPassword": "123456"})

    def test_rules_and_patterns(self):
        ok = ("输入合法，请点击确定修改口令", GREEN, True)

        def bad(text):
            return (text, RED, False)

        simple = bad("提示:新密码为简单密码，不满足密码安全要求，请更换其它密码")
        cases = [
            # (members, old, new, expected)
            ({"rule": 1}, "0000", "12a4", bad("提示:新密码仅能包含0-9数字")),
            ({"rule": 1}, "0000", "1234", ok),
            ({"rule": 2}, "0000", "12 a", bad("提示:新密码仅能包含数字和字母")),
            ({"rule": 2}, "0000", "ab12", ok),
            ({"rule": 3}, "0000", "abcd", bad("提示:新密码必须包含数字和字母")),
            ({"rule": 3}, "0000", "ab1!", bad("提示:新密码仅能包含数字和字母")),
            ({"rule": 3}, "0000", "Ab12", ok),
            ({"rule": 4}, "0000", "ab12", bad("提示:新密码必须包含数字、字母和特殊字符")),
            ({"rule": 4}, "0000", "ab1_", ok),
            ({"rule": 4}, "0000", "a1 b", ok),
            ({"rule": 4}, "0000", "中文a1", ok),
            ({"rule": 5}, "0000", "Ab12", ok),
            ({"rule": 5}, "0000", "ab12", bad("提示:新密码必须包含数字、大写字母和小写字母")),
            ({"rule": 5}, "0000", "Ab-1", bad("提示:新密码仅能包含数字和大小写字母")),
            ({"rule": 6}, "0000", "Ab1#", ok),
            ({"rule": 6}, "0000", "Ab12",
             bad("提示:新密码必须包含数字、大写字母、小写字母和特殊字符")),
            ({"rule": 7}, "0000", "Ab1#", bad("提示:不支持的密码规则")),
            ({"rule": -1}, "0000", "Ab1#", bad("提示:不支持的密码规则")),
            ({"newNotEqualOld": 1}, "1234", "1234", bad("提示:新密码不能等于旧密码")),
            ({"newNotEqualOld": 0}, "1234", "1234", ok),
            ({"newNotEqualOld": True}, "1234", "1234", ok),  # not a number: reads as 0
            # The pattern must match the whole PIN.
            ({"regexp": r"\d{6}"}, "0000", "123456", ok),
            ({"regexp": r"\d{6}"}, "0000", "1234567", simple),
            ({"regexp": r"\d{6}"}, "0000", "a123456", simple),
            ({"regexp": r"\d{6}", "errorMessage": "%s过于简单%s"}, "0000", "12345",
             bad("新密码过于简单%s")),
            ({"regexp": r"\d{6}", "errorMessage": "口令须为6位数字"}, "0000", "12345",
             bad("口令须为6位数字")),
            # Case-sensitive; the service's own engine's syntax (look-behind, inline flags).
            ({"regexp": "[a-z]+"}, "0000", "ABCD", simple),
            ({"regexp": "(?i)[a-z]+"}, "0000", "ABCD", ok),
            ({"regexp": r"\w+(?<!1234)"}, "0000", "ab1234", simple),
            ({"regexp": r"\w+(?<!1234)"}, "0000", "ab4321", ok),
            ({"regexp": "(", "errorMessage": "坏的规则"}, "0000", "abcd", bad("坏的规则")),
            # The rule comes before the pattern.
            ({"rule": 1, "regexp": "[a-z]+"}, "0000", "abcd", bad("提示:新密码仅能包含0-9数字")),
        ]
        for members, old, new, expected in cases:
            self.assertEqual(self.change(old, new, **members), expected, (members, new))

    def test_answers(self):
        old40 = "0123456789" * 4
        r = run(change_request(maxPinLen=40, minPinLen=4),
                [WAIT, type_(old40, "oldPinEdit"), type_("新口令1234", "newPinEdit"),
                 type_("新口令1234", "confirmPinEdit"), key("Enter", "confirmPinEdit")])
        self.assertDriven(r)
        self.assertEqual(r.response, {"ret": 0, "oldPassword": old40, "newPassword": "新口令1234"})

        # With no minimum, OK can be pressed on an empty current PIN: answered as a cancel.
        r = run(change_request(minPinLen=0),
                [WAIT, type_("1", "newPinEdit"), type_("1", "confirmPinEdit"), dump("d"),
                 click("okButton")])
        self.assertDriven(r)
        self.assertTrue(r.widget("d", "okButton")["enabled"])
        self.assertEqual(r.response, CANCEL)

        for steps in ([key("Escape")], [{"close": True}], [click("cancelButton")]):
            r = run(change_request(), [WAIT, type_("1234", "oldPinEdit")] + steps)
            self.assertDriven(r)
            self.assertEqual(r.response, CANCEL)


class SelectTests(Case):
    def test_three_kinds(self):
        kinds = [("SelectCert", "certNameList", "选择证书", "数字证书", "证书列表"),
                 ("SelectDevice", "deviceNameList", "选择设备", "数字证书设备", "设备列表"),
                 ("SelectSeal", "sealNameList", "选择印章", "数字证书", "印章列表")]
        for name, list_key, title, kind, caption in kinds:
            r = run({"name": name, list_key: "甲;乙;丙"}, [WAIT, dump("d"), key("Enter")])
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": 0, "select": 0}, name)
            self.assertEqual(r.window("d")["title"], title)
            widgets = r.dumps["d"]["widgets"]
            self.assertEqual(widgets["headingLabel"]["text"], BRANDING + "\n" + kind)
            self.assertEqual(widgets["captionLabel"]["text"], caption)
            self.assertEqual(widgets["nameList"]["items"], ["甲", "乙", "丙"])
            self.assertEqual((widgets["nameList"]["selected"], widgets["nameList"]["currentRow"]),
                             ([0], 0))
            self.assertTrue(widgets["okButton"]["default"])
            self.assertIn(",name:%s\n3" % name, r.stdout)  # the entry count, no line end

    def test_choices(self):
        cases = [([key("Enter")], 0),
                 ([click("okButton")], 0),
                 ([{"clickRow": "nameList", "row": 2}, click("okButton")], 2),
                 ([{"doubleClickRow": "nameList", "row": 2}], 2),
                 ([{"clickRow": "nameList", "row": 1}, key("Enter")], 1),
                 ([{"clickRow": "nameList", "row": 2}, click("cancelButton")], -1),
                 ([{"clickRow": "nameList", "row": 2}, key("Escape")], -1),
                 ([{"clickRow": "nameList", "row": 1}, {"close": True}], -1)]
        for steps, select in cases:
            r = run({"name": "SelectCert", "certNameList": "A;B;C"}, [WAIT] + steps)
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": 0, "select": select}, steps)

    def test_lists_split_at_every_separator(self):
        for text, items in [("", [""]), ("A;;B", ["A", "", "B"]), ("A;", ["A", ""]),
                            (";A", ["", "A"]), ("<b>印章</b>;CN=李四, O=测试", ["<b>印章</b>",
                                                                           "CN=李四, O=测试"])]:
            r = run({"name": "SelectSeal", "sealNameList": text},
                    [WAIT, dump("d"), click("okButton")])
            self.assertDriven(r)
            self.assertEqual(r.widget("d", "nameList")["items"], items, text)
            self.assertEqual(r.response, {"ret": 0, "select": 0})

    def test_unbranded_heading(self):
        r = run({"name": "SelectDevice", "deviceNameList": "K1"}, [WAIT, dump("d"),
                                                                   key("Escape")], host=UNBRANDED)
        self.assertDriven(r)
        self.assertEqual(r.widget("d", "headingLabel")["text"], "数字证书设备")
        self.assertEqual(r.response, {"ret": 0, "select": -1})


class FileTests(Case):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        for name in ("a.txt", "b.txt"):
            open(os.path.join(self.dir, name), "w").close()

    def tearDown(self):
        self.tmp.cleanup()

    def file_request(self, name, **members):
        request = {"name": name, "title": "选择文件", "dir": self.dir,
                   "filter": "Text (*.txt);;All (*)"}
        request.update(members)
        return request

    def test_open_file(self):
        # Any name is taken, existing or not.
        for typed in ("a.txt", "新文件.txt"):
            r = run(self.file_request("GetOpenFileName"),
                    [WAIT, dump("d"), {"set": "fileNameEdit", "text": typed},
                     key("Enter", "fileNameEdit")])
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": 0, "fileName": os.path.join(self.dir, typed)})
        w = r.window("d")
        self.assertEqual((w["title"], w["objectName"]), ("选择文件", "fileDialog"))
        self.assertIn("WindowStaysOnTopHint", w["flagNames"])
        self.assertEqual(r.widget("d", "lookInCombo")["text"], self.dir)
        self.assertEqual(r.widget("d", "fileTypeCombo")["text"], "Text (*.txt)")

        r = run(self.file_request("GetOpenFileName"), [WAIT, key("Escape")])
        self.assertDriven(r)
        self.assertEqual(r.response, {"ret": 0, "fileName": ""})

    def test_open_files(self):
        r = run(self.file_request("GetOpenFileNames"),
                [WAIT, dump("d"), {"set": "fileNameEdit", "text": '"a.txt" "b.txt"'},
                 key("Enter", "fileNameEdit")])
        self.assertDriven(r)
        self.assertEqual(r.response, {"ret": 0, "fileNames": [os.path.join(self.dir, "a.txt"),
                                                              os.path.join(self.dir, "b.txt")]})
        self.assertIn("取消", r.widget("d", "buttonBox")["buttons"])

        # Only existing files: a missing one is refused with a warning, and the dialog stays.
        r = run(self.file_request("GetOpenFileNames"),
                [WAIT, {"set": "fileNameEdit", "text": "missing.txt"},
                 key("Enter", "fileNameEdit"), {"wait": "QMessageBox"}, dump("warning"),
                 key("Enter"), {"wait": "QFileDialog"}, dump("back"), key("Escape")])
        self.assertDriven(r)
        self.assertEqual(r.window("back")["objectName"], "fileDialog")
        self.assertEqual(r.response, {"ret": 0, "fileNames": []})

    def test_dates_are_chinese_and_shown_whole(self):
        # On a desktop whose own locale is not Chinese.
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        r = run(self.file_request("GetOpenFileName"),
                [WAIT, {"sleep": 1000}, dump("d"), key("Escape")], env=env)
        self.assertDriven(r)
        tree = r.widget("d", "treeView")
        rows = tree["rows"]
        self.assertEqual(sorted(row[0] for row in rows), ["a.txt", "b.txt"], tree)
        for row in rows:
            self.assertRegex(row[3], r"^\d{4}/\d{1,2}/\d{1,2} (上午|下午)\d{1,2}:\d{2}$", row)
        self.assertLessEqual(tree["textWidths"][3], tree["columnWidths"][3], tree)
        self.assertLessEqual(tree["headerLength"], tree["viewportWidth"], tree)

    def test_save_file(self):
        r = run(self.file_request("GetSaveFileName", selectName="签名结果.pdf"),
                [WAIT, dump("d"), key("Enter", "fileNameEdit")])
        self.assertDriven(r)
        self.assertEqual(r.widget("d", "fileNameEdit")["text"], "签名结果.pdf")
        self.assertIn("取消", r.widget("d", "buttonBox")["buttons"])
        self.assertEqual(r.response,
                         {"ret": 0, "fileName": os.path.join(self.dir, "签名结果.pdf")})

        r = run(self.file_request("GetSaveFileName", selectName="x.pdf"),
                [WAIT, {"clickButton": "取消"}])
        self.assertDriven(r)
        self.assertEqual(r.response, {"ret": 0, "fileName": ""})


def notification(actions="", **members):
    request = {"name": "Notification", "title": "设备插入", "message": "证书: 张三",
               "width": 0, "height": 0, "baseHeight": 0, "actions": actions}
    request.update(members)
    return request


def image_notification(path, **members):
    request = {"name": "ImageNotification", "title": "新版本", "imagePath": path,
               "imageWidth": 120, "imageHeight": 60, "height": 0, "baseHeight": 0,
               "actions": "详情:https://a.example/news"}
    request.update(members)
    return request


def url_buttons(r, label="d"):
    widgets = r.dumps[label]["widgets"]
    return [widgets["urlButton%d" % i]["text"] for i in (1, 2, 3) if "urlButton%d" % i in widgets]


class NotificationTests(Case):
    def test_actions_give_buttons_after_the_close_button(self):
        cases = [
            ("续期:https://ca.example/renew;帮助:https://ca.example:8443/a:b", ["续期", "帮助"]),
            (";;甲:http://a.example;;", ["甲"]),
            (";a:1;b:2;c:3;d:4;e:5;", ["a", "b", "c"]),
            ("无冒号;b:http://b.example", ["", "b"]),
            ("", []),
            # Texts are cut at 255 bytes, never inside a character.
            ("a" + "长" * 100 + ":http://x.example", ["a" + "长" * 84]),
        ]
        for actions, texts in cases:
            r = run(notification(actions), [WAIT, dump("d"), key("Escape")])
            self.assertDriven(r)
            self.assertEqual(url_buttons(r), texts, actions)
            widgets = r.dumps["d"]["widgets"]
            self.assertTrue(widgets["closeButton"]["default"])
            self.assertEqual(widgets["closeButton"]["text"], "关 闭")
            self.assertFalse(any(widgets["urlButton%d" % (i + 1)]["default"]
                                 for i in range(len(texts))))
            # The close button comes first, the action buttons to its right in order.
            xs = [widgets[n]["geometry"][0] for n in
                  ["closeButton"] + ["urlButton%d" % (i + 1) for i in range(len(texts))]]
            self.assertEqual(xs, sorted(xs))

    def test_enter_escape_and_buttons_answer_their_code(self):
        for steps, code in (([key("Enter")], 0), ([key("Escape")], -1),
                            ([click("closeButton")], 0), ([click("urlButton2")], 2)):
            r = run(notification("a:file:///etc/passwd;b:mailto:x@example.com"),
                    [WAIT] + steps, response="absent")
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": 0, "buttonClicked": code}, steps)

    def test_text_window(self):
        message = "<b>粗体</b> & <a href='https://x.example'>链接</a>"
        r = run(notification(message=message), [WAIT, dump("d"), key("Escape")])
        self.assertDriven(r)
        w = r.window("d")
        self.assertEqual(w["title"], BRANDING)
        self.assertEqual(w["objectName"], "notificationDialog")
        names = set(w["flagNames"])
        # Until it is clicked, a notification leaves the keyboard where it was.
        self.assertEqual(names, {"FramelessWindowHint", "WindowStaysOnTopHint",
                                 "WindowDoesNotAcceptFocus"})
        content = r.widget("d", "contentEdit")
        self.assertEqual(content["text"], message)  # shown as written, no markup
        self.assertTrue(content["readOnly"])
        self.assertEqual(r.widget("d", "titleLabel")["text"], "设备插入")
        self.assertTrue(r.widget("d", "logoLabel")["hasPixmap"])
        unbranded = run(notification(), [WAIT, dump("d"), key("Escape")], host=UNBRANDED)
        self.assertEqual(unbranded.window("d")["title"], "")

    def test_image_window(self):
        with tempfile.TemporaryDirectory() as d:
            png = os.path.join(d, "a.png")
            write_png(png, 40, 20, lambda y: (200, 0, 0))
            broken = os.path.join(d, "broken.png")
            with open(broken, "wb") as f:
                f.write(b"\x89PNG not really")
            for path, shown in ((png, True), (broken, False), (os.path.join(d, "none"), False)):
                r = run(image_notification(path), [WAIT, dump("d"), click("urlButton1")],
                        response="absent")
                self.assertDriven(r)
                self.assertEqual(r.response, {"ret": 0, "buttonClicked": 1})
                label = r.widget("d", "imageLabel")
                self.assertEqual(label["hasPixmap"], shown, path)
                w = r.window("d")
                self.assertEqual(set(w["flagNames"]), {"FramelessWindowHint",
                                                       "WindowStaysOnTopHint",
                                                       "WindowDoesNotAcceptFocus"})
                self.assertIn("\n1\n", r.stdout)
                self.assertTrue(r.stdout.endswith("\n1\n2\n"), r.stdout[-200:])


class XvfbTests(Case):
    """On a 1920 x 1080 display: the layout at scale 1 and the warning colours as drawn."""

    def colors(self, request, steps, widget):
        r = run(request, [WAIT] + steps + [dump("d"), {"colors": widget, "label": widget},
                                           key("Escape")],
                env=XCB)
        self.assertDriven(r)
        return r, r.colors[widget]

    def test_sizes_at_scale_one(self):
        r, _ = self.colors(pin_request(), [], "retryLabel")
        self.assertEqual(r.window("d")["geometry"][2], 380)
        self.assertEqual(r.widget("d", "logoLabel")["geometry"][2:], [65, 38])

    @staticmethod
    def tinted(counts, main):
        """Pixels whose colour leans to channel `main` (0 red, 1 green) by a wide margin:
        the text's own colour and its anti-aliased edges."""
        total = 0
        for name, n in counts.items():
            rgb = [int(name[i:i + 2], 16) for i in (1, 3, 5)]
            if all(rgb[main] - rgb[i] > 60 for i in range(3) if i != main):
                total += n
        return total

    def test_warning_red_and_passed_green(self):
        _, red = self.colors(pin_request(retryCount=1), [], "retryLabel")
        self.assertGreater(red.get("#ff0000", 0), 0)
        self.assertGreater(self.tinted(red, 0), 50)
        _, plain = self.colors(pin_request(retryCount=5), [], "retryLabel")
        self.assertEqual(self.tinted(plain, 0), 0)
        _, green = self.colors(change_request(),
                               [type_("1234", "oldPinEdit"), type_("5678", "newPinEdit"),
                                type_("5678", "confirmPinEdit")], "hintLabel")
        self.assertGreater(green.get("#22b14c", 0), 0)
        self.assertGreater(self.tinted(green, 1), 50)
        self.assertEqual(self.tinted(green, 0), 0)


    def test_notification_at_the_corner(self):
        cases = [({}, [1554, 834, 360, 240]),
                 ({"width": 500, "height": 300}, [1414, 774, 500, 300]),
                 ({"width": 500}, [1554, 834, 360, 240]),
                 ({"baseHeight": 100}, [1554, 734, 360, 240])]
        for members, geometry in cases:
            r = run(notification(**members), [WAIT, {"sleep": 100}, dump("d"), key("Escape")],
                    env=XCB)
            self.assertDriven(r)
            self.assertEqual(r.window("d")["geometry"], geometry, members)

    def test_image_notification_sizes(self):
        with tempfile.TemporaryDirectory() as d:
            png = os.path.join(d, "a.png")
            write_png(png, 40, 20, lambda y: (200, 0, 0))
            for members, label, height in (({}, [120, 60], None),
                                           ({"imageWidth": 0, "height": 200}, [0, 60], 200)):
                r = run(image_notification(png, **members),
                        [WAIT, {"sleep": 100}, dump("d"), key("Escape")],
                        env=XCB)
                self.assertDriven(r)
                self.assertEqual(r.response, {"ret": 0, "buttonClicked": -1})
                self.assertEqual(r.widget("d", "imageLabel")["geometry"][2:], label)
                g = r.window("d")["geometry"]
                if height:
                    self.assertEqual(g[3], height)
                # At the corner, whatever its own size.
                self.assertEqual((g[0] + g[2], g[1] + g[3]), (1920 - 6, 1080 - 6))

    def test_action_buttons_open_web_urls_only(self):
        with tempfile.TemporaryDirectory() as d:
            opened = os.path.join(d, "opened")
            fake = os.path.join(d, "xdg-open")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> %s\n" % opened)
            os.chmod(fake, 0o755)
            env = dict(XCB, PATH=d + os.pathsep + os.environ["PATH"])
            actions = "本地:file:///etc/passwd;网页:https://ca.example:8443/renew?a=1;启动:foo:bar"
            for button, code in (("urlButton1", 1), ("urlButton3", 3), ("urlButton2", 2)):
                r = run(notification(actions), [WAIT, click(button)], env=env, response="absent")
                self.assertDriven(r)
                self.assertEqual(r.response, {"ret": 0, "buttonClicked": code})
            for _ in range(100):
                if os.path.exists(opened):
                    break
                time.sleep(0.05)
            time.sleep(0.2)
            with open(opened) as f:
                self.assertEqual(f.read(), "https://ca.example:8443/renew?a=1\n")


if __name__ == "__main__":
    unittest.main()
