"""A scripted service end of the dialog host's callback link on 127.0.0.1:19211: it reads the
host's frames ("$$$$", a 4-byte big-endian length, JSON {"name","data"}) and answers with bare
JSON objects, as the service does. Start it inside a network namespace of its own."""

import json
import select
import socket
import struct
import threading
import time

PORT = 19211


def reply(name, data, ret=0, msg=""):
    return json.dumps({"ret": ret, "name": name, "msg": msg,
                       "data": json.dumps(data) if not isinstance(data, str) else data},
                      ensure_ascii=False, separators=(",", ":")).encode()


class Server:
    """The service end: records each frame {"name", "data" parsed} with the time it came and
    answers it through answer(name, data) -> list of (delay_s, bytes). Replies that fall due
    together leave in one write; a bytes object split into a tuple leaves in pieces."""

    def __init__(self, answer=None):
        self.answer = answer or (lambda name, data: [])
        self.frames = []
        self.conns = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", PORT))
        self.listener.listen(8)
        self.stop = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def names(self):
        return [f["name"] for f in self.frames]

    def push(self, data):
        for conn in self.conns:
            conn.sendall(data)

    def loop(self):
        buffers = {}
        while not self.stop:
            ready, _, _ = select.select([self.listener] + self.conns, [], [], 0.05)
            for s in ready:
                if s is self.listener:
                    conn, _ = s.accept()
                    self.conns.append(conn)
                    buffers[conn] = b""
                    continue
                chunk = s.recv(65536)
                if not chunk:
                    self.conns.remove(s)
                    s.close()
                    continue
                buffers[s] += chunk
                while len(buffers[s]) >= 8:
                    assert buffers[s][:4] == b"$$$$", buffers[s]
                    (n,) = struct.unpack(">I", buffers[s][4:8])
                    if len(buffers[s]) < 8 + n:
                        break
                    body = json.loads(buffers[s][8:8 + n])
                    buffers[s] = buffers[s][8 + n:]
                    frame = {"name": body["name"], "data": json.loads(body["data"])}
                    self.frames.append(frame)
                    for delay, data in self.answer(frame["name"], frame["data"]):
                        threading.Timer(delay, self.send, (s, data)).start()

    def send(self, conn, data):
        try:
            if isinstance(data, tuple):
                for piece in data:
                    conn.sendall(piece)
                    time.sleep(0.2)
            else:
                conn.sendall(data)
        except OSError:
            pass

    def close(self):
        if self.stop:
            return
        self.stop = True
        self.thread.join()
        for conn in self.conns:
            conn.close()
        self.listener.close()
