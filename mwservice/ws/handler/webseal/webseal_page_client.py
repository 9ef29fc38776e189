#!/usr/bin/python3
"""An older sealing page on the web-seal service, written with a websocket client that no one
here wrote (the `websockets` package of the distribution). The facts file names the port, what
the fixture holds (two keys: k1 with three signing certificates, two SM2 and one RSA, in one
application and the seals GM1 of all three, GB1 of the first SM2 one and the RSA one, RS of the
RSA one alone; k2 with K2), the upload bound and the key to plug in; page_test.cpp writes it and
checks what follows."""
import asyncio
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import websockets

FACTS = json.load(open(sys.argv[1]))
URI = "ws://127.0.0.1:%d/test" % FACTS["port"]
CONTENT = "合同原文 abc"
BINARY = bytes(range(256)) * 3
NO_FIRST = '{"ret":-1,"msg":"请求分包操作未发送初始包"}'
TOO_BIG = '{"ret":-1,"msg":"分包数据超过上限"}'


def connect():
    return websockets.connect(URI, compression=None, max_size=None)


async def call(ws, method, param=None):
    """The reply text of one call on an open page."""
    text = "" if param is None else json.dumps(param, ensure_ascii=False)
    await ws.send("1|%s|%s" % (method, text))
    reply = await ws.recv()
    prefix = "1|%s|" % method
    assert reply.startswith(prefix), reply
    return reply[len(prefix):]


async def ok(ws, method, param=None):
    reply = json.loads(await call(ws, method, param))
    assert reply["ret"] == 0, (method, param, reply)
    return reply


async def once(method, param=None):
    """A call on a page of its own, as older pages open a socket per call."""
    async with connect() as ws:
        return await call(ws, method, param)


def content_of(encode):
    """The content as the page sends it and the bytes it stands for."""
    if encode == 1:
        return CONTENT, CONTENT.encode("gbk")
    return base64.b64encode(BINARY).decode(), BINARY


def openssl_verifies(cert_b64, data, signature_b64, rsa=False):
    """SM2 with SM3 and the default id, or RSA with SHA-256, by OpenSSL's command line alone."""
    with tempfile.TemporaryDirectory() as d:
        paths = {n: os.path.join(d, n) for n in ("cert.der", "pub.pem", "data", "sig")}
        for name, value in (("cert.der", base64.b64decode(cert_b64)), ("data", data),
                            ("sig", base64.b64decode(signature_b64))):
            with open(paths[name], "wb") as f:
                f.write(value)
        subprocess.run(["openssl", "x509", "-inform", "DER", "-in", paths["cert.der"], "-pubkey",
                        "-noout", "-out", paths["pub.pem"]], check=True)
        how = ["-sha256"] if rsa else ["-sm3", "-sigopt", "distid:1234567812345678"]
        r = subprocess.run(["openssl", "dgst"] + how + ["-verify", paths["pub.pem"], "-signature",
                                                        paths["sig"], paths["data"]],
                           capture_output=True, text=True)
        return r.returncode == 0 and "Verified OK" in r.stdout


# The information names of GM1 and the exact replies: ret and the name in byte order.
NAMES = [
    ("sn", '{"ret":0,"sn":"GM1"}'),
    ("name", '{"name":"合同章","ret":0}'),
    ("type", '{"ret":0,"type":1}'),
    ("beginDate", '{"beginDate":"2020-01-01 00:00:00","ret":0}'),
    ("endDate", '{"endDate":"2049-01-01 00:00:00","ret":0}'),
    ("issueTime", re.compile(r'\{"issueTime":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d","ret":0\}$')),
    ("pic.data", '{"pic.data":"iVBORw==","ret":0}'),
    ("pic.type", '{"pic.type":"png","ret":0}'),
    ("pic.width", '{"pic.width":40,"ret":0}'),
    ("pic.height", '{"pic.height":40,"ret":0}'),
    ("issuer.CN", '{"issuer.CN":"Seal Maker","ret":0}'),
    ("issuer.O", '{"issuer.O":"印章制作中心","ret":0}'),
    ("issuer.C", '{"issuer.C":"CN","ret":0}'),
    ("issuer.L", '{"issuer.L":"","ret":0}'),
    ("user.CN", '{"ret":0,"user.CN":"%s"}' % FACTS["userCn"]),
    ("user.E", '{"ret":0,"user.E":""}'),
]


async def names_table(ws, method, param):
    for name, want in NAMES:
        got = await call(ws, method, dict(param, name=name))
        if isinstance(want, str):
            assert got == want, (method, name, got, want)
        else:
            assert want.match(got), (method, name, got)


async def upload(result, content, encode, count=3):
    """The signature in count pieces, each on a new connection; the replies."""
    size = -(-len(result) // count)
    replies = []
    for i in range(count):
        piece = {"subPacketCnt": str(count), "curPacketIndex": str(i), "content": content,
                 "encode": encode, "result": result[i * size:(i + 1) * size]}
        replies.append(await once("VerifyAndShowSealWithResult", piece))
    return replies


async def outcome():
    return (await once("GetVerifyResult", {"type": 1}), await once("GetVerifyResultMessage", {}))


async def listing_and_signing(ws):
    assert await call(ws, "GetSealCount") == '{"ret":0,"count":%d}' % FACTS["count"]
    sns = [(await ok(ws, "GetSealSn", {"index": i}))["sn"] for i in range(FACTS["count"])]
    # Each seal under the certificates it names, and only those.
    assert sorted(sns) == sorted(["GM1"] * 3 + ["GB1"] * 2 + ["RS", "K2"]), sns
    assert await call(ws, "GetCert", {"sn": "GM1"}) == json.dumps(
        {"ret": 0, "cert": FACTS["cert"]}, separators=(",", ":"))
    assert await call(ws, "GetCert", {"sn": "RS"}) == json.dumps(
        {"ret": 0, "cert": FACTS["rsaCert"]}, separators=(",", ":"))
    content, data = content_of(2)
    sig = (await ok(ws, "Sign", {"sn": "RS", "content": content, "encode": 2}))["signature"]
    assert openssl_verifies(FACTS["rsaCert"], data, sig, rsa=True)
    assert not openssl_verifies(FACTS["rsaCert"], data + b"!", sig, rsa=True)
    await ok(ws, "SignAndSealForResult", {"sn": "RS", "content": content, "encode": 2})
    await names_table(ws, "GetSealInfo", {"sn": "GM1"})

    seals = {}
    for encode in (1, 2):
        content, data = content_of(encode)
        sig = (await ok(ws, "Sign", {"sn": "GM1", "content": content, "encode": encode}))
        assert openssl_verifies(FACTS["cert"], data, sig["signature"]), encode
        assert not openssl_verifies(FACTS["cert"], data + b"!", sig["signature"]), encode
        seals[encode] = (await ok(ws, "SignAndSealForResult",
                                  {"sn": "GM1", "content": content, "encode": encode, "attach": 1,
                                   "isshow": 1, "type": 1}))["result"]
    # A GBK seal signature checks against the GBK text, which VerifyHandSign always takes.
    assert await call(ws, "VerifyHandSign",
                      {"content": CONTENT, "sealresult": seals[1]}) == '{"ret":0}'
    assert (await call(ws, "VerifyHandSign", {"content": CONTENT + "!", "sealresult": seals[1]}))
    return seals


async def verifying(seals):
    # Three pieces, each on a page of its own: the first carries content and encode.
    content, _ = content_of(2)
    assert await upload(seals[2], content, 2) == ['{"ret":0}'] * 3
    assert await outcome() == ('{"ret":0,"result":0}', '{"ret":0,"msg":""}')
    assert await once("GetVerifySealPic") == '{"ret":0,"verifysealpic":"iVBORw=="}'
    async with connect() as ws:
        await names_table(ws, "GetCurrentSealInfo", {})

    # The upload ended with its last piece: a stray piece finds none.
    stray = {"subPacketCnt": "3", "curPacketIndex": "1", "content": "x", "encode": 2,
             "result": "QUJD"}
    assert await once("VerifyAndShowSealWithResult", stray) == NO_FIRST

    # The GBK signature over other bytes: verified and kept as failed.
    assert await upload(seals[1], content, 2, count=2) == ['{"ret":0}'] * 2
    result, message = await outcome()
    assert result == '{"ret":0,"result":-1}', result
    assert json.loads(message)["msg"], message

    # Past the bound nothing is kept; a new upload then verifies.
    bound = FACTS["bound"]
    assert len(seals[2]) < bound
    first = {"subPacketCnt": "3", "curPacketIndex": "0", "content": content, "encode": 2,
             "result": "A" * (bound - 100)}
    assert await once("VerifyAndShowSealWithResult", first) == '{"ret":0}'
    assert await once("VerifyAndShowSealWithResult",
                      dict(first, curPacketIndex="1", result="A" * 200)) == TOO_BIG
    assert await once("VerifyAndShowSealWithResult",
                      dict(first, curPacketIndex="2", result="A")) == NO_FIRST
    assert await upload(seals[2], content, 2) == ['{"ret":0}'] * 3
    assert await outcome() == ('{"ret":0,"result":0}', '{"ret":0,"msg":""}')


async def plugging():
    async with connect() as ws:
        assert await call(ws, "GetSealCount") == '{"ret":0,"count":%d}' % FACTS["count"]
        # The kept list answers until a key arrives.
        assert await call(ws, "GetCert", {"sn": "K3"}) == '{"ret":-1,"msg":"找不到印章"}'
        os.rename(FACTS["plugFrom"], FACTS["plugTo"])
        deadline = time.monotonic() + 20
        while True:
            reply = json.loads(await call(ws, "GetCert", {"sn": "K3"}))
            if reply["ret"] == 0:
                break
            assert time.monotonic() < deadline, reply
            await asyncio.sleep(0.05)
        assert reply["cert"]
        assert await call(ws, "Reset") == '{"ret":0}'


async def page():
    async with connect() as ws:
        seals = await listing_and_signing(ws)
    await verifying(seals)
    await plugging()


def main():
    asyncio.run(asyncio.wait_for(page(), 150))
    print("web-seal page: ok")


if __name__ == "__main__":
    main()
