"""Runs the dialog host once under the dialog driver (driver.cpp) and collects what it did:
its exit status, its standard output, the response file parsed by Python's json, and the
driver's dumps, colour counts and errors."""

import json
import os
import struct
import subprocess
import tempfile
import zlib

WAIT = {"wait": True}


def dump(label):
    return {"dump": label}


def type_(text, to):
    return {"type": text, "to": to}


def key(name, to=None):
    step = {"key": name}
    if to:
        step["to"] = to
    return step


def click(name):
    return {"click": name}


def write_png(path, width, height, color):
    """A PNG of one colour per row band: color(y) gives the (r, g, b) of row y."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + bytes(color(y)) * width for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows)))
        f.write(chunk(b"IEND", b""))


class Run:
    def __init__(self, code, stdout, stderr, response, lines, response_path):
        self.code = code
        self.stdout = stdout
        self.stderr = stderr
        self.response_text = response
        self.response = json.loads(response) if response else None
        self.lines = lines
        self.dumps = {line["dump"]: line for line in lines if "dump" in line}
        self.colors = {line["colors"]: line["counts"] for line in lines if "colors" in line}
        self.errors = [line["error"] for line in lines if "error" in line]
        self.response_path = response_path

    def widget(self, dump_label, name):
        return self.dumps[dump_label]["widgets"][name]

    def window(self, dump_label):
        return self.dumps[dump_label]["window"]


def drive(launcher, request, steps=None, *, host=None, response="empty", args=None, env=None,
          folder=None, timeout=60):
    """request: a dict (written as JSON), bytes (written as they are) or None (no file).
    response: "empty" (created empty, as the service does for a dialog it waits for),
    "absent" (the path names no file, as for a long-lived dialog) or a callable that prepares
    the path itself. args: the arguments instead of the two paths."""
    own = folder is None
    tmp = tempfile.TemporaryDirectory(prefix="dialoghost-") if own else None
    where = tmp.name if own else folder
    try:
        req = os.path.join(where, "mui-req-1.json")
        resp = os.path.join(where, "mui-resp-2.json")
        out = os.path.join(where, "driver.jsonl")
        if os.path.exists(out):
            os.unlink(out)
        if isinstance(request, dict):
            with open(req, "w", encoding="utf-8") as f:
                json.dump(request, f, ensure_ascii=False, indent=2)
        elif request is not None:
            with open(req, "wb") as f:
                f.write(request)
        if response == "empty":
            open(resp, "w").close()
        elif callable(response):
            response(resp)
        full_env = dict(os.environ)
        full_env.setdefault("QT_QPA_PLATFORM", "offscreen")
        if steps is not None:
            script = os.path.join(where, "script.json")
            with open(script, "w", encoding="utf-8") as f:
                json.dump(steps, f, ensure_ascii=False)
            full_env["DIALOGDRIVER_SCRIPT"] = script
            full_env["DIALOGDRIVER_OUT"] = out
        if host:
            full_env["DIALOGDRIVER_HOST"] = host
        full_env.update(env or {})
        argv = [launcher] + ([req, resp] if args is None else args)
        proc = subprocess.run(argv, env=full_env, capture_output=True, timeout=timeout)
        lines = []
        if os.path.exists(out):
            with open(out, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f if line.strip()]
        text, mode = None, None
        if os.path.isfile(resp) and not os.path.islink(resp):
            with open(resp, encoding="utf-8") as f:
                text = f.read()
            mode = os.stat(resp).st_mode & 0o777
        run = Run(proc.returncode, proc.stdout.decode("utf-8", "replace"),
                  proc.stderr.decode("utf-8", "replace"), text, lines, resp)
        run.response_mode = mode
        return run
    finally:
        if own:
            tmp.cleanup()
