#!/usr/bin/env python3
"""Fails when a source includes a header of a module its target does not depend on.

Usage: check_layers.py LAYERS_JSON SOURCE_ROOT

LAYERS_JSON is written by CMake (cmake/layers.cmake): each target with its folder, its sources,
its header file sets, what it links and what it hands on to those that link it. A header
belongs to the targets whose header sets name it, else to the other libraries of its folder.
A target may include the headers of its own folder and of every target it links, and of what
those hand on (their public dependencies, transitively): a dependency's headers include their
own dependencies' headers. A module's tests are a target of their own and may use its test
dependencies. Headers of a target's own folder are checked for that target as its sources
include them; files no target reaches are checked for the libraries of their folder.
"""

import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
CODE = (".c", ".cc", ".cpp", ".h", ".hpp")
LIBRARIES = ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY",
             "INTERFACE_LIBRARY")


def link_names(items):
    """Target names of a link list; private links of a static library ($<LINK_ONLY:...>)
    give no headers to those that link it."""
    names = []
    for item in items:
        if item.startswith("::@") or item.startswith("$<"):
            continue
        names.append(item)
    return names


class Checker:
    def __init__(self, targets, root):
        self.targets = targets
        self.root = root
        self.modules_of_dir = {}
        self.owners_of_header = {}
        for name, t in targets.items():
            # A target that names its headers owns those alone.
            if t["type"] in LIBRARIES and not t.get("headers"):
                self.modules_of_dir.setdefault(t["dir"], []).append(name)
            for h in t.get("headers", []):
                self.owners_of_header.setdefault(h, []).append(name)
        self.errors = []
        self._texts = {}

    def reach(self, name):
        """The target and every target whose headers it may include."""
        t = self.targets[name]
        direct = t["interface"] if t["type"] == "INTERFACE_LIBRARY" else t["links"]
        seen = {name}
        todo = [n for n in link_names(direct) if n in self.targets]
        while todo:
            n = todo.pop()
            if n in seen:
                continue
            seen.add(n)
            todo.extend(m for m in link_names(self.targets[n]["interface"]) if m in self.targets)
        return seen

    def owners(self, header):
        return (self.owners_of_header.get(header)
                or self.modules_of_dir.get(os.path.dirname(header), []))

    def text(self, path):
        if path not in self._texts:
            try:
                with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
                    self._texts[path] = f.read()
            except OSError:
                self._texts[path] = None
        return self._texts[path]

    def resolve(self, includer, name, quoted):
        """The project file an include names (a quoted one beside the includer first, as the
        compiler looks), relative to the root; None for a file outside the project."""
        for base in (os.path.dirname(includer), "") if quoted else ("",):
            path = os.path.normpath(os.path.join(base, name))
            if not path.startswith("..") and os.path.isfile(os.path.join(self.root, path)):
                return path
        return None

    def check(self, path, who, reach, home, seen):
        """Checks the includes of `path` for the targets `who`, which may include the headers
        of the targets `reach` and of the folders `home`; follows the headers of `home`."""
        seen.add(path)
        text = self.text(path)
        if text is None:
            return
        for m in INCLUDE.finditer(text):
            header = self.resolve(path, m.group(2), m.group(1) == '"')
            if header is None:
                continue
            hdir = os.path.dirname(header)
            owners = self.owners(header)
            if hdir not in home and not reach.intersection(owners):
                line = text.count("\n", 0, m.start()) + 1
                whose = ("of " + ", ".join(sorted(owners))) if owners else "of no module"
                self.errors.append(
                    f"{path}:{line}: includes {header} ({whose}), which {' / '.join(who)} "
                    f"does not list as a dependency")
            elif hdir in home and header not in seen:
                self.check(header, who, reach, home, seen)

    def run(self):
        reached = set()
        for name in sorted(self.targets):
            t = self.targets[name]
            sources = [s for s in t["sources"] if s.endswith(CODE) and not s.startswith("..")]
            if not sources:
                continue
            seen = set()
            for src in sources:
                if src not in seen:
                    self.check(src, [name], self.reach(name), {t["dir"]}, seen)
            reached |= seen
        # Files that no target compiles or includes from its own folder (headers only other
        # modules include, sources of the fuzz programs) answer to their folder's libraries.
        by_dir = {}
        for name, t in self.targets.items():
            by_dir.setdefault(t["dir"], []).append(name)
        for d in sorted(by_dir):
            owners = self.modules_of_dir.get(d) or sorted(by_dir[d])
            reach = set().union(*(self.reach(n) for n in owners))
            try:
                files = sorted(os.listdir(os.path.join(self.root, d)))
            except OSError:
                continue
            for f in files:
                path = os.path.normpath(os.path.join(d, f))
                if f.endswith(CODE) and path not in reached:
                    self.check(path, sorted(owners), reach, {d}, reached)
        return self.errors


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        targets = json.load(f)
    errors = Checker(targets, argv[2]).run()
    for e in errors:
        print(e)
    if errors:
        print(f"layer check: {len(errors)} include(s) of modules not depended on")
        return 1
    print("layer check: every include is of a dependency")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
