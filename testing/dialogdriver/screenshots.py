#!/usr/bin/env python3
"""Pictures of every dialog of the dialog host, as PNG files in one folder. Run on a display
and in a network namespace of its own, where it answers the callback port (scripts/
screenshots-dialogs runs it so, under Xvfb at 1920 x 1080):

    screenshots.py LAUNCHER UNBRANDED_HOST OUT_DIR [WIDTHxHEIGHT]

Each dialog is shown with a request as the service writes it, filled in where that shows
more, pictured, then closed. The dialogs that show names are pictured once more with long
names, labelled with the screen size; given a size (a run on another screen), only those.
Prints the files it wrote."""

import base64
import os
import shutil
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callback_server import Server, reply  # noqa: E402
from drive import WAIT, drive, key, type_, write_png  # noqa: E402

PIN = {"maxRetryCount": 10, "retryCount": 5, "minPinLen": 6, "maxPinLen": 16}
CHANGE = {"name": "ChangePin", "deviceName": "SoftSKF-DEMO", "maxRetryCount": 10,
          "retryCount": 5, "minPinLen": 6, "maxPinLen": 16, "newNotEqualOld": 1, "rule": 3,
          "reason": 0, "regexp": "", "errorMessage": ""}
CERTS = "张三 (SM2 签名证书);张三 (SM2 加密证书);Zhang San (RSA signing)"
# Two keys of one driver, and a certificate of one name on each, as the service's choosers
# list them.
TWO_KEYS = "SoftSKF (序列号: SOFT5F2A91C04B7E);SoftSKF (序列号: SOFT0D83E6A2F915)"
TWO_SIGNERS = ("Demo SM2 Signer (序列号: 126693633555815045680377680609443243187);"
               "Demo SM2 Signer (序列号: 52117820927366140823544108853612705529)")
LONG_CERT = "北京市海淀区某某信息技术有限公司财务部张三 (SM2)"
LONG_SEAL = "北京市海淀区某某信息技术有限公司第一分公司合同专用章"
LONG_KEY = "SoftSKF 国密安全认证 USB Key (序列号: SOFT5F2A91C04B7E)"


def qr_like_png():
    """A picture in the look of a QR code (modules of 8 px, three finder squares), base64."""
    n, m = 29, 8

    def dark(x, y):
        for fx, fy in ((0, 0), (n - 7, 0), (0, n - 7)):
            if fx <= x < fx + 7 and fy <= y < fy + 7:
                dx, dy = x - fx, y - fy
                return dx in (0, 6) or dy in (0, 6) or (2 <= dx <= 4 and 2 <= dy <= 4)
        return (x * 7 + y * 13 + x * y) % 5 < 2

    size = n * m
    rows = b"".join(b"\0" + b"".join(b"\0\0\0" if dark(x // m, y // m) else b"\xff\xff\xff"
                                     for x in range(size)) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return base64.b64encode(png).decode()


def answer_confirm(name, data):
    """The service's answers to the login's requests: two tries left on the key."""
    if name == "refreshCertList":
        return [(0, reply(name, {"certList": CERTS}))]
    if name == "getPasswordParam":
        return [(0, reply(name, {"retryCount": 2, "maxRetryCount": 10, "minPinLen": 6,
                                 "maxPinLen": 16}))]
    return []


def confirm_shots():
    qr = qr_like_png()
    mobile = {"id": "shot", "title": "手机扫码登录", "qrCodeMessage": "请使用手机App扫描二维码",
              "pushMessage": "签名请求已推送到您的手机，请在手机上确认", "qrCode": qr,
              "qrCodeTimeOut": 180, "transType": 0}
    login = dict(mobile, name="ShowCommonLoginConfirm", app="demo", defaultType="ukey",
                 certList=CERTS)
    vqe = dict(mobile, name="ShowVQEConfirm", title="手机扫码签名")
    return [
        ("ShowCommonLoginConfirm-retry-warning", login, [type_("123456", "lePassword")], None),
        ("ShowCommonLoginConfirm-phone", dict(login, defaultType="phone"), [{"sleep": 2000}],
         None),
        ("ShowVQEConfirm-expired", dict(vqe, qrCodeTimeOut=1), [{"sleep": 1200}], None),
        ("ShowVQEConfirm-push", dict(vqe, transType=1), [], None),
    ]


def shots(files):
    typed_pin = [type_("123456", "pinEdit")]
    change_typed = [type_("12345678", "oldPinEdit"), type_("abc123", "newPinEdit"),
                    type_("abc123", "confirmPinEdit")]
    file_request = {"title": "选择要签名的文件", "dir": files,
                    "filter": "文档 (*.pdf *.txt);;证书 (*.cer);;所有文件 (*)"}
    return [
        ("MessageBox", {"name": "MessageBox", "title": "提示",
                        "message": "证书 张三 将于 30 天后过期，请及时更新。"}, [], None),
        ("Confirm", {"name": "Confirm", "title": "确认", "message": "是否使用该证书签名？",
                     "button0": "签名", "button1": "取消", "button2": "查看证书"}, [], None,
         [{"click": "button1"}]),
        ("Progress", {"name": "Progress", "title": "请稍候", "message": "正在签名，请不要拔出设备…"},
         [], None),
        ("VerifyPin", dict(name="VerifyPin", certName="张三 (SM2 签名证书)", **PIN), typed_pin,
         None),
        ("VerifyPin-retry-warning",
         dict(PIN, name="VerifyPin", certName="张三 (SM2 签名证书)", retryCount=2), [], None),
        ("VerifyDevicePin", dict(name="VerifyDevicePin", deviceName="SoftSKF-DEMO", **PIN), [],
         None),
        ("VerifySealPin", dict(name="VerifySealPin", sealName="测试单位合同专用章", **PIN), [],
         None),
        ("ChangePin", CHANGE, [], None),
        ("ChangePin-valid", CHANGE, change_typed, None),
        ("ChangePin-rule", CHANGE, change_typed[:1] + [type_("abcdef", "newPinEdit"),
                                                       type_("abcdef", "confirmPinEdit")], None),
        ("ChangePin-default-pin", dict(CHANGE, reason=1), [], None),
        ("SelectCert", {"name": "SelectCert", "certNameList": CERTS}, [], None),
        ("SelectDevice", {"name": "SelectDevice", "deviceNameList": TWO_KEYS}, [], None),
        ("SelectCert-two-keys", {"name": "SelectCert", "certNameList": TWO_SIGNERS}, [], None),
        ("SelectSeal", {"name": "SelectSeal", "sealNameList": "测试单位合同专用章;测试单位公章"},
         [], None),
        ("GetOpenFileName", dict(file_request, name="GetOpenFileName"), [], None),
        # Two files chosen, as the name field writes a multi-selection.
        ("GetOpenFileNames", dict(file_request, name="GetOpenFileNames"),
         [{"set": "fileNameEdit", "text": '"合同.pdf" "报告.txt"'}, {"sleep": 200}], None),
        ("GetSaveFileName", dict(file_request, name="GetSaveFileName", title="保存签名结果",
                                 selectName="合同-已签名.pdf"), [], None),
        ("Notification", {"name": "Notification", "title": "设备插入",
                          "message": "证书: 张三 (SM2 签名证书)", "width": 0, "height": 0,
                          "baseHeight": 0,
                          "actions": "查看证书:https://ca.example/cert;续期:https://ca.example/renew;"
                                     "帮助:https://ca.example/help"}, [], None),
        ("Notification-cert-expiry",
         {"name": "Notification", "title": "证书将要过期",
          "message": "您的证书\"张三\"即将在2027-01-15过期，请及时办理延期", "width": 0,
          "height": 0, "baseHeight": 0, "actions": "立即续期:https://ca.example/renew"}, [], None),
        ("ImageNotification", {"name": "ImageNotification", "title": "新版本发布",
                               "imagePath": os.path.join(files, "banner.png"), "imageWidth": 300,
                               "imageHeight": 120, "height": 0, "baseHeight": 0,
                               "actions": "了解详情:https://ca.example/news"}, [], None),
        ("VerifyPin-unbranded", dict(name="VerifyPin", certName="张三 (SM2 签名证书)", **PIN),
         typed_pin, "unbranded"),
        ("SelectCert-unbranded", {"name": "SelectCert", "certNameList": CERTS}, [], "unbranded"),
    ]


def long_name_shots(size):
    """The dialogs that show a name, with names longer than the dialog is wide."""
    def answer_long(name, data):
        if name == "refreshCertList" and data.get("id") == "long":
            return [(0, reply(name, {"certList": LONG_CERT + ";" + CERTS}))]
        return answer_confirm(name, data)
    login = {"name": "ShowCommonLoginConfirm", "id": "long", "app": "demo",
             "defaultType": "ukey", "certList": LONG_CERT, "title": "登录", "qrCode": "",
             "qrCodeMessage": "", "pushMessage": "", "qrCodeTimeOut": 180, "transType": 0}
    shots = [
        ("VerifyPin-long-name", dict(name="VerifyPin", certName=LONG_CERT, **PIN)),
        ("VerifyDevicePin-long-name", dict(name="VerifyDevicePin", deviceName=LONG_KEY, **PIN)),
        ("VerifySealPin-long-name", dict(name="VerifySealPin", sealName=LONG_SEAL, **PIN)),
        ("ChangePin-long-name", dict(CHANGE, deviceName=LONG_KEY)),
        ("SelectCert-long-names",
         {"name": "SelectCert", "certNameList": LONG_CERT + ";" + TWO_SIGNERS}),
        ("SelectSeal-long-names",
         {"name": "SelectSeal", "sealNameList": LONG_SEAL + ";测试单位公章"}),
        ("ShowCommonLoginConfirm-long-name", login),
    ]
    return answer_long, [("%s-%s" % (label, size), request, [], None)
                         for label, request in shots]


def main():
    launcher, unbranded, out = sys.argv[1:4]
    size = sys.argv[4] if len(sys.argv) > 4 else "1920x1080"
    answer_long, long_shots = long_name_shots(size)
    everything = len(sys.argv) <= 4
    os.makedirs(out, exist_ok=True)
    failed = []
    # A folder of the same name each run, so that the pictures show the same path.
    tmp = os.path.join(tempfile.gettempdir(), "dialoghost-screenshots")
    shutil.rmtree(tmp, ignore_errors=True)
    try:
        files = os.path.join(tmp, "签名文件")
        os.makedirs(files)
        for name in ("合同.pdf", "报告.txt", "张三.cer"):
            open(os.path.join(files, name), "w").close()
        # A banner of three bands for the picture notification.
        write_png(os.path.join(files, "banner.png"), 280, 100,
                  lambda y: (30, 90, 180) if y < 40 else (240, 240, 240) if y < 60
                  else (200, 40, 40))
        # The mobile-signing windows talk to the service on the callback port.
        server = Server(answer_long)
        all_shots = shots(files) + confirm_shots() if everything else []
        for label, request, steps, host, *finish in all_shots + long_shots:
            # Escape, or the close box, ends every dialog but a box of several buttons.
            finish = finish[0] if finish else [key("Escape"), {"close": True}]
            path = os.path.join(os.path.abspath(out), "dialog-%s.png" % label)
            # The pause lets the file dialogs list their folder before the picture.
            run = drive(launcher, request,
                        [WAIT, {"sleep": 300}] + steps + [{"grab": path}] + finish,
                        host=unbranded if host else None, env={"QT_QPA_PLATFORM": "xcb"})
            if run.errors or not os.path.exists(path):
                failed.append(label)
                print("failed: %s %s %s" % (label, run.errors, run.stderr[-500:]), file=sys.stderr)
            else:
                print(path)
        server.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
