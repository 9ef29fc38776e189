#!/usr/bin/env python3
"""A raw client of the dialog callback server, written apart from the service's code: frames
cut and malformed in the ways a host or a stranger could send them.

Usage: ui_server_client_test.py PORT. Exits 0 when every case holds, else prints the failures.
"""

import json
import os
import socket
import struct
import sys
import time

PORT = int(sys.argv[1])
failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def frame(name, data, indent=2):
    body = json.dumps({"name": name, "data": json.dumps(data)}, indent=indent,
                      ensure_ascii=False).encode()
    return b"$$$$" + struct.pack(">I", len(body)) + body


def read_message(s):
    """One whole JSON object as the server wrote it, or None when the server closed."""
    buf = b""
    dec = json.JSONDecoder()
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return "timeout"
        if not chunk:
            return None
        buf += chunk
        try:
            text = buf.decode()
            obj, end = dec.raw_decode(text)
        except ValueError:  # a partial object or character: read on
            continue
        if text[end:].strip():
            return ("more", obj, text[end:])
        return obj


def closed_without_answer(s):
    s.settimeout(5)
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


NO_DIALOG = {"ret": -1, "name": "getPasswordParam", "msg": "没有找到VQE界面id", "data": ""}

# A header and a body cut into pieces, each sent on its own.
s = connect()
whole = frame("getPasswordParam", {"id": "none", "certIndex": 1})
for piece in (whole[:3], whole[3:6], whole[6:8], whole[8:20], whole[20:]):
    s.sendall(piece)
    time.sleep(0.05)
got = read_message(s)
check("split frame", got == NO_DIALOG, got)
# Then a name nobody handles gets no answer, and the next frame is served.
s.sendall(frame("noSuchName", {"id": "none"}) + frame("getPasswordParam", {"id": "x"}))
got = read_message(s)
check("unknown name, then the next", got == NO_DIALOG, got)
# Compact JSON bodies read the same.
s.sendall(frame("getPasswordParam", {"id": "x", "certIndex": 0}, indent=None))
check("compact body", read_message(s) == NO_DIALOG)
# A hello is echoed.
s.sendall(frame("hello", {"id": "7"}))
got = read_message(s)
check("hello", got == {"ret": 0, "name": "hello", "msg": "", "data": json.dumps({"id": "7"},
                                                                               separators=(",", ":"))},
      got)
s.close()

# Frames that end their connection without an answer.
for what, data in [
    ("wrong magic", b"$$$#" + struct.pack(">I", 2) + b"{}"),
    ("zero length", b"$$$$" + struct.pack(">I", 0)),
    ("over 64 KiB", b"$$$$" + struct.pack(">I", 64 * 1024 + 1) + b"{" * 1000),
    ("4 GiB", b"$$$$" + struct.pack(">I", 0xFFFFFFFF)),
    ("body not JSON", b"$$$$" + struct.pack(">I", 3) + b"{x}"),
    ("hello without an id text", frame("hello", {"id": 7})),
]:
    s = connect()
    s.sendall(data)
    check(what, closed_without_answer(s), "still open or answered")
    s.close()

# A body cut short by the client's close.
s = connect()
s.sendall(b"$$$$" + struct.pack(">I", 100) + b"{\"name\":")
s.shutdown(socket.SHUT_WR)
check("short body", closed_without_answer(s))
s.close()

# At most 32 connections at once; an earlier one stays served.
held = []
for i in range(32):
    c = connect()
    c.sendall(frame("getPasswordParam", {"id": "n"}))
    got = read_message(c)
    check(f"connection {i}", got == NO_DIALOG, got)
    held.append(c)
extra = connect()
check("33rd connection", closed_without_answer(extra))
extra.close()
held[0].sendall(frame("getPasswordParam", {"id": "n"}))
check("first of 32 still served", read_message(held[0]) == NO_DIALOG)
for c in held:
    c.close()
time.sleep(0.3)  # the server lets the 32 go
c = connect()
c.sendall(frame("getPasswordParam", {"id": "n"}))
check("served again once they left", read_message(c) == NO_DIALOG)
c.close()

# Another user's process is closed at once.
if os.geteuid() == 0:
    pid = os.fork()
    if pid == 0:
        os.setgid(65534)
        os.setuid(65534)
        s = connect()
        s.sendall(frame("getPasswordParam", {"id": "n"}))
        os._exit(0 if closed_without_answer(s) else 1)
    _, status = os.waitpid(pid, 0)
    check("another user", os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)
else:
    print("not root: the other-user case is skipped")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
