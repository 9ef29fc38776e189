#!/usr/bin/env python3
"""The mobile-signing windows of the real dialog host, driven through the dialog driver,
against a scripted service end of the callback link on 127.0.0.1:19211. Run inside a network
namespace of its own (CMake runs it through scripts/netns-run).

Run: confirm_test.py [unittest arguments], with DIALOGDRIVER in the environment."""

import base64
import os
import select
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing",
                                "dialogdriver"))
from host_test import Case, run  # noqa: E402
from drive import WAIT, click, dump, key, type_, write_png  # noqa: E402
from callback_server import PORT, Server, reply  # noqa: E402

RED, BLACK = "color:red;", "color:black;"
TIMEOUT = "连接服务器超时"
NO_CERT = "没有找到证书,请插入您的USBKey后点击刷新证书"
EXPIRED = "二维码已过期，请刷新二维码"


def png_base64():
    """A small QR-like picture in base64, as the service hands it over."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "qr.png")
        write_png(path, 60, 60, lambda y: (0, 0, 0) if (y // 6) % 2 else (255, 255, 255))
        with open(path, "rb") as f:
            return base64.b64encode(f.read()).decode()


PNG = png_base64()


def step_sleep(ms):
    return {"sleep": ms}


def choose(name, index):
    return {"choose": name, "index": index}


def login(**members):
    request = {"name": "ShowCommonLoginConfirm", "id": "d1", "title": "手机登录标题",
               "transType": 0, "qrCodeMessage": "请用手机扫码", "pushMessage": "已推送到手机",
               "qrCode": PNG, "qrCodeTimeOut": 60, "app": "app", "defaultType": "ukey",
               "certList": "张三;李四"}
    request.update(members)
    return request


def vqe(**members):
    request = {"name": "ShowVQEConfirm", "id": "v1", "title": "扫码签名", "transType": 0,
               "qrCodeMessage": "请用手机扫码", "pushMessage": "已推送到手机", "qrCode": PNG,
               "qrCodeTimeOut": 60}
    request.update(members)
    return request


def pin_answer(retry=5, min_len=6, max_len=8):
    def answer(name, data):
        if name == "getPasswordParam":
            r = retry(data["certIndex"]) if callable(retry) else retry
            return [(0, reply(name, {"retryCount": r, "maxRetryCount": 10, "minPinLen": min_len,
                                     "maxPinLen": max_len}))]
        return []
    return answer


class ConfirmCase(Case):
    def serve(self, answer=None):
        """A server for the next run; the one of the run before is closed first."""
        if getattr(self, "server", None):
            self.server.close()
        self.server = Server(answer)
        self.addCleanup(self.server.close)
        return self.server


class LoginTests(ConfirmCase):
    def test_key_tab_sends_in_order_and_takes_the_fresh_list(self):
        for default in ("ukey", ""):
            # The three replies leave together in one write once the third request is in.
            held = []

            def answer(name, data):
                if name == "hello":
                    held.append(reply("hello", ""))
                elif name == "getPasswordParam" and len(held) == 1:
                    held.append(reply(name, {"retryCount": 3, "minPinLen": 4, "maxPinLen": 8}))
                elif name == "refreshCertList":
                    held.append(reply(name, {"certList": "王五;;赵六;钱七"}))
                    return [(0.6, b"".join(held))]
                return []
            server = self.serve(answer)
            r = run(login(defaultType=default, certList="A;;B"),
                    [WAIT, dump("start"), step_sleep(900), dump("fresh"), choose("cbCertList", 1),
                     step_sleep(200), key("Escape")])
            self.assertDriven(r)
            self.assertEqual(r.response, {"ret": -1})
            self.assertEqual(server.frames[:3], [{"name": "hello", "data": {"id": "d1"}},
                                                 {"name": "getPasswordParam",
                                                  "data": {"id": "d1", "certIndex": 0}},
                                                 {"name": "refreshCertList",
                                                  "data": {"id": "d1"}}])
            start = r.dumps["start"]
            self.assertEqual(start["window"]["title"], "数字证书登录")
            self.assertEqual(start["widgets"]["tabWidget"]["currentIndex"], 0)
            self.assertEqual(r.widget("start", "cbCertList")["items"], ["A", "B"])
            self.assertFalse(r.widget("start", "pbUKeyOk")["enabled"])
            self.assertEqual(r.widget("start", "lePassword")["echoMode"], 2)  # password
            self.assertEqual(r.widget("fresh", "cbCertList")["items"], ["王五", "赵六", "钱七"])
            self.assertEqual(r.widget("fresh", "lretryTimes")["text"], "剩余尝试次数：3次")
            self.assertEqual(r.widget("fresh", "lePassword")["maxLength"], 8)
            # The fresh list asked again for its first name, then the pick for its own.
            self.assertEqual(server.frames[3:], [
                {"name": "getPasswordParam", "data": {"id": "d1", "certIndex": 0}},
                {"name": "getPasswordParam", "data": {"id": "d1", "certIndex": 1}}])

    def test_other_default_type_opens_the_phone_tab_with_hello_only(self):
        for default, trans, page in (("UKEY", 0, 0), ("phone", 1, 1)):
            server = self.serve()
            r = run(login(defaultType=default, transType=trans),
                    [WAIT, dump("d"), step_sleep(300), key("Escape")])
            self.assertDriven(r)
            self.assertEqual(server.names(), ["hello"])
            self.assertEqual(r.window("d")["title"], "手机登录标题")
            self.assertEqual(r.widget("d", "tabWidget")["currentIndex"], 1)
            self.assertEqual(r.widget("d", "stackedWidget")["currentIndex"], page)
            self.assertTrue(r.widget("d", "lQrCode")["hasPixmap"])
            self.assertEqual(r.widget("d", "lQrCodeTimeOutInfo")["text"], "请在60秒内完成操作")
            self.assertFalse(r.widget("d", "pbRefreshQrCode")["enabled"])
            self.assertEqual(r.widget("d", "lPushMessage")["text"], "已推送到手机")
            self.assertFalse(r.widget("d", "pbUKeyOk")["enabled"])
            self.assertEqual(r.response, {"ret": -1})

    def test_retry_texts_and_colours(self):
        self.serve(pin_answer(retry=lambda i: (3, 2, 0)[i]))
        r = run(login(certList="A;B;C"),
                [WAIT, step_sleep(300), dump("0"), choose("cbCertList", 1), step_sleep(300),
                 dump("1"), choose("cbCertList", 2), step_sleep(300), dump("2"),
                 key("Escape")])
        self.assertDriven(r)
        for label, text, style in (("0", "剩余尝试次数：3次", BLACK),
                                   ("1", "剩余尝试次数：仅剩2次，请谨慎操作", RED),
                                   ("2", "剩余尝试次数：仅剩0次，请谨慎操作", RED)):
            self.assertEqual(r.widget(label, "lretryTimes")["text"], text)
            self.assertEqual(r.widget(label, "lretryTimes")["styleSheet"], style)

    def test_ok_follows_the_pin_length(self):
        self.serve(pin_answer(min_len=6, max_len=8))
        r = run(login(), [WAIT, step_sleep(300), type_("12345", "lePassword"), dump("5"),
                          type_("6", "lePassword"), dump("6"), key("Backspace", "lePassword"),
                          dump("back"), type_("6789", "lePassword"), dump("9"),
                          choose("cbCertList", 1), step_sleep(200), click("pbUKeyOk")])
        self.assertDriven(r)
        self.assertEqual([r.widget(d, "pbUKeyOk")["enabled"] for d in ("5", "6", "back")],
                         [False, True, False])
        self.assertEqual(r.widget("9", "lePassword")["text"], "12345678")
        self.assertEqual(r.response, {"ret": 0, "type": "ukey", "password": "12345678",
                                      "selectCert": 1})
        # A minimum of 0 still wants one character; so does the time before any reply.
        for answer in (pin_answer(min_len=0, max_len=8), None):
            self.serve(answer)
            r = run(login(), [WAIT, step_sleep(300), dump("empty"), type_("1", "lePassword"),
                              dump("one"), click("pbUKeyOk")])
            self.assertDriven(r)
            self.assertFalse(r.widget("empty", "pbUKeyOk")["enabled"])
            self.assertTrue(r.widget("one", "pbUKeyOk")["enabled"])
            self.assertEqual(r.response["password"], "1")

    def test_enter_in_the_pin_field_presses_ok(self):
        server = self.serve(pin_answer(min_len=6, max_len=8))
        r = run(login(), [WAIT, step_sleep(300), type_("12345678", "lePassword"),
                          step_sleep(200), key("Enter", "lePassword")])
        self.assertDriven(r)
        self.assertEqual(r.response, {"ret": 0, "type": "ukey", "password": "12345678",
                                      "selectCert": 0})
        self.assertEqual(server.names().count("refreshCertList"), 1, server.names())

    def test_pushed_list_keeps_the_pin_and_ok(self):
        # The push leaves on a timer of the server, while the person types.
        pushed = {"done": False}

        def answer(name, data):
            out = pin_answer(min_len=4)(name, data)
            if name == "refreshCertList" and not pushed["done"]:
                pushed["done"] = True
                out.append((1.0, reply("refreshCertList", {"certList": ""})))
            return out
        self.serve(answer)
        r = run(login(), [WAIT, step_sleep(300), type_("1234", "lePassword"), dump("typed"),
                          step_sleep(1200), dump("pushed"), click("pbUKeyOk")])
        self.assertDriven(r)
        self.assertTrue(r.widget("typed", "pbUKeyOk")["enabled"])
        w = r.dumps["pushed"]["widgets"]
        self.assertEqual(w["cbCertList"]["items"], [])
        self.assertEqual((w["lerrorMessage"]["text"], w["lerrorMessage"]["styleSheet"]),
                         (NO_CERT, RED))
        self.assertEqual(w["lretryTimes"]["text"], "")
        self.assertEqual(w["lePassword"]["text"], "1234")
        self.assertTrue(w["pbUKeyOk"]["enabled"])
        self.assertEqual(r.response, {"ret": 0, "type": "ukey", "password": "1234",
                                      "selectCert": -1})

    def test_empty_names_and_empty_list(self):
        server = self.serve()
        r = run(login(certList=";;"), [WAIT, dump("d"), key("Escape")])
        self.assertDriven(r)
        self.assertEqual(r.widget("d", "lerrorMessage")["text"], NO_CERT)
        self.assertEqual(r.widget("d", "lerrorMessage")["styleSheet"], RED)
        self.assertNotIn("getPasswordParam", server.names())

    def test_phone_tab_visits(self):
        # transType 0: the first visit fetches a code; a second one while it runs does not.
        server = self.serve(lambda name, data: [(0.3, reply(name, {
            "qrCode": PNG, "qrCodeTimeOut": 30, "qrCodeMessage": "新码"}))]
            if name == "updateQrCode" else [])
        r = run(login(qrCode=""), [WAIT, step_sleep(200), choose("tabWidget", 1), dump("asked"),
                                   step_sleep(600), dump("got"), choose("tabWidget", 0),
                                   choose("tabWidget", 1), step_sleep(200), click("pbCancel")])
        self.assertDriven(r)
        self.assertEqual(server.names().count("updateQrCode"), 1)
        self.assertEqual(r.widget("asked", "lQrCode")["text"], "二维码加载中...")
        self.assertEqual(r.widget("asked", "stackedWidget")["currentIndex"], 0)
        got = r.dumps["got"]["widgets"]
        self.assertTrue(got["lQrCode"]["hasPixmap"])
        self.assertEqual(got["lQrCodeTimeOutInfo"]["text"], "请在30秒内完成操作")
        self.assertEqual(got["lQrCodeMessage"]["text"], "新码")
        self.assertEqual(r.response, {"ret": -1})
        # transType 1: entering the phone tab sends nothing.
        server = self.serve()
        r = run(login(transType=1), [WAIT, step_sleep(200), choose("tabWidget", 1),
                                     step_sleep(200), dump("d"), click("pbPushCancel_2")])
        self.assertDriven(r)
        self.assertNotIn("updateQrCode", server.names())
        self.assertEqual(r.widget("d", "lQrCode")["text"], "二维码加载中..")
        self.assertEqual(r.response, {"ret": -1})

    def test_nothing_listening(self):
        r = run(login(), [WAIT, dump("d"), choose("tabWidget", 1), dump("phone"),
                          click("pbUKeyCancel")])
        self.assertDriven(r)
        self.assertEqual(r.widget("d", "lerrorMessage")["text"], TIMEOUT)
        self.assertEqual(r.widget("d", "lerrorMessage")["styleSheet"], RED)
        self.assertEqual(r.widget("d", "cbCertList")["items"], ["张三", "李四"])
        self.assertEqual(r.widget("phone", "lQrCodeMessage")["text"], TIMEOUT)
        self.assertEqual(r.response, {"ret": -1})


class PanelTests(ConfirmCase):
    def test_countdown_expires_and_a_refresh_restarts_it(self):
        server = self.serve(lambda name, data: [(0.5, reply(name, {
            "qrCode": "", "qrCodeTimeOut": 4, "qrCodeMessage": "换了新码"}))])
        r = run(vqe(qrCodeTimeOut=2), [
            WAIT, dump("running"), step_sleep(2300), dump("expired"), click("pbRefreshQrCode"),
            dump("requested"), step_sleep(700), dump("replied"), step_sleep(1000),
            dump("ticked"), key("Escape")])
        self.assertDriven(r)
        self.assertEqual(server.frames, [{"name": "updateQrCode", "data": {"id": "v1"}}])
        w = r.dumps["running"]["widgets"]
        self.assertEqual(r.window("running")["title"], "扫码签名")
        self.assertEqual(w["lQrCodeTimeOutInfo"]["text"], "请在2秒内完成操作")
        self.assertFalse(w["pbRefreshQrCode"]["enabled"])
        for label in ("expired", "requested"):
            w = r.dumps[label]["widgets"]
            self.assertEqual((w["lQrCodeTimeOutInfo"]["text"],
                              w["lQrCodeTimeOutInfo"]["styleSheet"]), (EXPIRED, RED), label)
            self.assertTrue(w["pbRefreshQrCode"]["enabled"], label)
        self.assertTrue(r.widget("requested", "lQrCode")["hasPixmap"])
        w = r.dumps["replied"]["widgets"]
        self.assertEqual((w["lQrCodeTimeOutInfo"]["text"], w["lQrCodeTimeOutInfo"]["styleSheet"]),
                         ("请在4秒内完成操作", BLACK))
        self.assertFalse(w["pbRefreshQrCode"]["enabled"])
        self.assertTrue(w["lQrCode"]["hasPixmap"])  # an empty code keeps the old picture
        self.assertEqual(w["lQrCodeMessage"]["text"], "换了新码")
        self.assertEqual(r.widget("ticked", "lQrCodeTimeOutInfo")["text"], "请在3秒内完成操作")
        self.assertEqual(r.response, {"ret": -1})

    def test_a_reply_while_running_replaces_the_timer(self):
        def answer(name, data):
            return [(0, reply(name, {"qrCodeTimeOut": 10})), (0.1, reply(name, {"qrCodeTimeOut": 10}))]
        self.serve(answer)
        r = run(vqe(qrCodeTimeOut=0), [WAIT, step_sleep(1300), click("pbRefreshQrCode"),
                                       step_sleep(2500), dump("d"), key("Escape")])
        self.assertDriven(r)
        # Two replies, one timer: two ticks in 2.4 s, not four.
        self.assertEqual(r.widget("d", "lQrCodeTimeOutInfo")["text"], "请在8秒内完成操作")

    def test_pages_images_and_texts(self):
        self.serve()
        r = run(vqe(transType=1, qrCode="not base64!", qrCodeMessage="<b>x</b>"),
                [WAIT, dump("push"), click("pbScan"), dump("qr"), click("pbCancel")])
        self.assertDriven(r)
        self.assertEqual(r.widget("push", "stackedWidget")["currentIndex"], 1)
        self.assertEqual(r.widget("push", "lPushMessage")["text"], "已推送到手机")
        self.assertEqual(r.widget("qr", "stackedWidget")["currentIndex"], 0)
        self.assertEqual(r.widget("qr", "lQrCode")["text"], "")
        self.assertFalse(r.widget("qr", "lQrCode")["hasPixmap"])
        self.assertEqual(r.widget("qr", "lQrCodeMessage")["textFormat"], 0)  # plain text
        self.assertEqual(r.response, {"ret": -1})
        r = run(vqe(qrCode=""), [WAIT, dump("d"), {"close": True}])
        self.assertDriven(r)
        self.assertEqual(r.widget("d", "lQrCode")["text"], "TextLabel")
        self.assertEqual(r.response, {"ret": -1})

    def test_failures_on_the_message_label(self):
        long_msg = "服务没有找到这个界面，" * 12

        def answer(name, data):
            return [(0, reply(name, "", ret=1, msg=long_msg)),
                    (0.3, (reply(name, "not json")[:20], reply(name, "not json")[20:]))]
        self.serve(answer)
        r = run(vqe(qrCodeTimeOut=0), [WAIT, step_sleep(1200), click("pbRefreshQrCode"),
                                       step_sleep(150), dump("error"), step_sleep(600),
                                       dump("notjson"), key("Escape")])
        self.assertDriven(r)
        w = r.widget("error", "lQrCodeMessage")
        self.assertEqual((w["text"], w["styleSheet"], w["wordWrap"]), (long_msg, RED, True))
        self.assertEqual(w["alignment"], 0x4 | 0x20)  # centred, at the top
        self.assertTrue(r.widget("error", "pbRefreshQrCode")["enabled"])
        w = r.widget("notjson", "lQrCodeMessage")
        self.assertEqual(w["styleSheet"], RED)
        self.assertNotEqual(w["text"], long_msg)

    def test_link_down_shows_the_timeout(self):
        r = run(vqe(qrCodeTimeOut=0), [WAIT, step_sleep(1200), click("pbRefreshQrCode"),
                                       dump("d"), key("Escape")])
        self.assertDriven(r)
        w = r.widget("d", "lQrCodeMessage")
        self.assertEqual((w["text"], w["styleSheet"]), (TIMEOUT, RED))
        self.assertTrue(r.widget("d", "pbRefreshQrCode")["enabled"])
        self.assertEqual(r.widget("d", "lQrCodeTimeOutInfo")["text"], EXPIRED)


class ForeignListenerTests(ConfirmCase):
    def test_a_listener_of_another_user_gets_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("needs to change uid")
        read_end, write_end = os.pipe()
        ready_r, ready_w = os.pipe()
        pid = os.fork()
        if pid == 0:  # the foreign listener
            try:
                os.close(read_end)
                os.setresgid(65534, 65534, 65534)
                os.setresuid(65534, 65534, 65534)
                s = socket.socket()
                s.bind(("127.0.0.1", PORT))
                s.listen(8)
                os.write(ready_w, b"1")
                got = b""
                conns = []
                end = time.time() + 8
                while time.time() < end:
                    ready, _, _ = select.select([s] + conns, [], [], 0.1)
                    for c in ready:
                        if c is s:
                            conns.append(s.accept()[0])
                        else:
                            data = c.recv(65536)
                            got += data
                            if not data:
                                conns.remove(c)
                os.write(write_end, b"%d" % len(got))
            finally:
                os._exit(0)
        os.close(write_end)
        os.read(ready_r, 1)
        try:
            r1 = run(login(), [WAIT, dump("d"), key("Escape")])
            r2 = run(vqe(qrCodeTimeOut=0), [WAIT, step_sleep(1200), click("pbRefreshQrCode"),
                                            dump("d"), key("Escape")])
        finally:
            received = os.read(read_end, 32)
            os.waitpid(pid, 0)
        self.assertDriven(r1)
        self.assertDriven(r2)
        self.assertEqual(received, b"0")
        self.assertEqual(r1.widget("d", "lerrorMessage")["text"], TIMEOUT)
        self.assertEqual(r2.widget("d", "lQrCodeMessage")["text"], TIMEOUT)


if __name__ == "__main__":
    unittest.main()
