#!/usr/bin/python3
"""Speaks to the test server with a websocket client that no one here wrote (the
`websockets` package of the distribution), in both protocol versions."""
import asyncio
import json
import subprocess
import sys

import websockets

PANIC = '{"ret":-535822329,"msg":"执行请求出现异常"}'


async def talk(port):
    uri = "ws://127.0.0.1:%d/middleware" % port
    async with websockets.connect(uri, compression=None, max_size=None) as ws:
        async def call(frame):
            await ws.send(frame)
            return await ws.recv()

        welcome = '0|{"name":"py","time":1700000000000,"version":1}'
        assert await call(welcome) == "0|Welcome " + welcome[2:]
        assert await call("1|Echo|a|b") == "1|Echo|a|b"
        assert await call("1|Throw") == "1|Throw|" + PANIC
        # Binary frames are frames too.
        await ws.send("1|Echo|bytes".encode())
        assert await ws.recv() == "1|Echo|bytes"
        reply = await call('0|{"name":"py","time":1,"version":2}')
        assert reply.startswith("0|Welcome ")
        answer = json.loads(reply[len("0|Welcome "):])
        assert answer == {"name": "py", "time": 1, "version": 2, "acceptVersion": 2,
                          "error": ""}, answer
        assert await call('1|Echo|{"id":"x1"}|p|q') == '1|Echo|{"id":"x1"}|p|q'
        assert await call('1|Progress|{"id":"x2"}') == '3|Progress|{"id":"x2"}|{"percent":50}'
        assert (await call('3|Progress|{"id":"x2"}|go') ==
                '1|Progress|{"id":"x2"}|{"ret":0,"answer":"go"}')
        big = "z" * (3 << 20)
        assert await call('1|Echo|{"id":"x3"}|' + big) == '1|Echo|{"id":"x3"}|' + big
        await ws.ping(b"hi")
        await ws.close(code=4002)
        assert ws.close_code == 4002, ws.close_code


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        asyncio.run(asyncio.wait_for(talk(port), 30))
    finally:
        server.stdin.close()
        server.wait(10)
    print("independent client: ok")


if __name__ == "__main__":
    main()
