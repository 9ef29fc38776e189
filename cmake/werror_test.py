#!/usr/bin/env python3
"""A new warning fails the build: a compile command of the build (from its
compile_commands.json) compiles a clean source, and fails on the same source with one
warning added."""
import json
import os
import shlex
import subprocess
import sys
import tempfile

build = sys.argv[1]
with open(os.path.join(build, "compile_commands.json")) as f:
    # A C++ source of the platform layer, alone or in a unity unit of its library.
    entry = next(e for e in json.load(f)
                 if "/platform/" in e["file"] and e["file"].endswith((".cpp", ".cxx")))
argv = shlex.split(entry["command"])
if os.path.basename(argv[0]) == "ccache":
    argv = argv[1:]


def compile_ok(source, folder):
    path = os.path.join(folder, "probe.cpp")
    with open(path, "w") as f:
        f.write(source)
    cmd, skip = [], False
    for a in argv:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):  # outputs of the real object: not ours
            skip = True
        elif a not in ("-MD", "-MMD", "-c", entry["file"]):
            cmd.append(a)
    cmd += ["-c", path, "-o", os.path.join(folder, "probe.o")]
    r = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True)
    sys.stdout.write(r.stderr)
    return r.returncode == 0


with tempfile.TemporaryDirectory() as folder:
    if not compile_ok("int Probe() { return 0; }\n", folder):
        sys.exit("the build's compile command fails on a clean source")
    if compile_ok("int Probe() { int unused = 0; return 0; }\n", folder):
        sys.exit("a source with a warning (-Wunused-variable) compiles: the build does not "
                 "turn warnings into errors (configure with -DMW_WERROR=ON, as scripts/test does)")
