#!/usr/bin/env python3
"""Fails when a source includes a header of a module its target does not depend on, when a
target links or a file includes what stands above it in the layer order, and when production
code includes or links test code.

Usage: check_layers.py LAYERS_JSON SOURCE_ROOT [RANKS]

LAYERS_JSON is written by CMake (cmake/layers.cmake): each target with its folder, its sources,
its header file sets, what it links and what it hands on to those that link it. A header
belongs to the targets whose header sets name it, else to the other libraries of its folder.
A target may include the headers of its own folder and of every target it links, and of what
those hand on (their public dependencies, transitively): a dependency's headers include their
own dependencies' headers. A module's tests are a target of their own and may use its test
dependencies. Headers of a target's own folder are checked for that target as its sources
include them; files no target reaches are checked for the libraries of their folder.

RANKS (default SOURCE_ROOT/cmake/layer_ranks.txt) gives every folder its rank in the layer
order, and each deliverable beside the service its ceiling; its head says what the ranks allow.
A folder has one rank: a listed folder inside another listed one of a different rank is a fault
of the table. The methods (production sources under mwservice/ws/handler) take what the process
shares from their environment: one that names a process-wide getter is a fault.
"""

import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
# Test code by its name, in any folder: tests, what only tests include, the fuzz sources.
TEST_FILE = re.compile(r"(_test\.cpp|_test_support\.(h|cpp)|(^|_)fuzz(_\w+)?\.(h|cpp))$")
BESIDE, TEST = "beside", "test"
# The rank a "beside" folder stands at: above every numbered one.
BESIDE_RANK = 1000
CODE = (".c", ".cc", ".cpp", ".h", ".hpp")
# The methods, and the process-wide getters they must not name.
METHODS = "mwservice/ws/handler"
GETTERS = re.compile(r"\b(GetDefaultSealManager|GetDefaultConnectHandler|GetDefaultDeviceDetect|"
                     r"CurrentPmr3Service)\b")
STRING_OR_COMMENT = re.compile(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', re.DOTALL)
LIBRARIES = ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY",
             "INTERFACE_LIBRARY")


def read_ranks(path):
    """The rank table: every folder with its rank (a number, BESIDE or TEST), each beside
    folder with its ceiling, and the faults of the table (a folder given a second rank)."""
    ranks, ceilings, lines, faults = {}, {}, {}, []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) == 2 and line[1] == BESIDE:
                raise ValueError(f"{path}:{n}: a deliverable's line gives its ceiling: "
                                 f"folder beside RANK")
            beside = len(line) == 3 and line[1] == BESIDE and line[2].isdigit()
            if not beside and (len(line) != 2 or
                               not (line[1].isdigit() or line[1] == TEST)):
                raise ValueError(f"{path}:{n}: a line is a folder and a rank")
            folder = os.path.normpath(line[0])
            rank = int(line[1]) if line[1].isdigit() else line[1]
            ceiling = int(line[2]) if beside else None
            if folder in ranks and (ranks[folder], ceilings.get(folder)) != (rank, ceiling):
                faults.append(f"{path}:{n}: {folder} is given a second rank (the first on line "
                              f"{lines[folder]}): a folder has one rank")
                continue
            ranks[folder], lines[folder] = rank, n
            if beside:
                ceilings[folder] = ceiling

    def place(f):
        return (ranks[f], ceilings.get(f))

    def shown(f):
        return " ".join(str(p) for p in place(f) if p is not None)

    # A listed folder inside another listed one stands at the rank of the outer one.
    table = Ranks(ranks, ceilings)
    for folder in sorted(ranks, key=lines.get):
        outer = table.folder(os.path.dirname(folder))
        if outer is not None and place(outer) != place(folder):
            faults.append(f"{path}:{lines[folder]}: {folder} (rank {shown(folder)}) lies inside "
                          f"{outer} (rank {shown(outer)}, line {lines[outer]}): a folder has "
                          f"one rank")
    table.faults = faults
    return table


class Ranks:
    def __init__(self, table, ceilings=None):
        self.table = table
        self.ceilings = ceilings or {}
        self.faults = []

    def folder(self, path_dir):
        """The listed folder that holds path_dir (the longest one), or None."""
        d = os.path.normpath(path_dir) if path_dir else ""
        while d:
            if d in self.table:
                return d
            d = os.path.dirname(d)
        return None

    def rank(self, path_dir):
        f = self.folder(path_dir)
        return None if f is None else self.table[f]

    def order(self, path_dir):
        """A number to compare: numbered ranks as they are, beside ones above them."""
        r = self.rank(path_dir)
        return BESIDE_RANK if r == BESIDE else r

    def shown(self, path_dir):
        f = self.folder(path_dir)
        return f"{f}, rank {self.table[f]}" if f else "no rank"

    def ceiling(self, path_dir):
        """The highest numbered rank a beside folder may use; None for the other folders."""
        return self.ceilings.get(self.folder(path_dir))


def is_test_file(path):
    return bool(TEST_FILE.search(os.path.basename(path)))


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
    def __init__(self, targets, root, ranks):
        self.targets = targets
        self.root = root
        self.ranks = ranks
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

    def includes(self, path):
        """The project files that `path` includes, each with the line of its include."""
        text = self.text(path)
        for m in INCLUDE.finditer(text or ""):
            header = self.resolve(path, m.group(2), m.group(1) == '"')
            if header is not None:
                yield header, text.count("\n", 0, m.start(1)) + 1

    def check(self, path, who, reach, home, seen):
        """Checks the includes of `path` for the targets `who`, which may include the headers
        of the targets `reach` and of the folders `home`; follows the headers of `home`."""
        seen.add(path)
        for header, line in self.includes(path):
            hdir = os.path.dirname(header)
            owners = self.owners(header)
            if hdir not in home and not reach.intersection(owners):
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
        self.check_ranked_links()
        self.check_ranked_includes()
        self.check_method_getters()
        return self.ranks.faults + self.errors

    # -------------------------------------------------------------------------------------
    # The layer order

    def is_test_target(self, name):
        """Test code: a target of a test folder, or one whose own sources are all test files."""
        t = self.targets[name]
        if self.ranks.rank(t["dir"]) == TEST:
            return True
        own = [s for s in t.get("sources", []) if s.endswith(CODE) and not s.startswith("..")]
        return bool(own) and all(is_test_file(s) for s in own)

    def allowed(self, user_dir, user_is_test, used_dir, used_is_test):
        """Why a file or target of user_dir may not use one of used_dir, or None."""
        rank, used = self.ranks.rank(user_dir), self.ranks.rank(used_dir)
        if rank == TEST:
            return None
        if used is None:
            return "which has no rank"
        if user_is_test:
            if used == TEST or self.ranks.folder(used_dir) == "softskf":
                return None
        elif used == TEST or used_is_test:
            return "test code, which production code does not use"
        if self.ranks.order(used_dir) > self.ranks.order(user_dir):
            return "a higher rank"
        if used == BESIDE and self.ranks.folder(used_dir) != self.ranks.folder(user_dir):
            return "another deliverable"
        ceiling = self.ranks.ceiling(user_dir)
        if ceiling is not None and used not in (BESIDE, TEST) and used > ceiling:
            return f"above the deliverable's ceiling, rank {ceiling}"
        return None

    def check_ranked_links(self):
        for name in sorted(self.targets):
            t = self.targets[name]
            if not t["dir"]:
                continue  # the build's own helpers at the root (precompiled headers)
            if self.ranks.rank(t["dir"]) is None:
                self.errors.append(f"{name} ({t['dir']}): its folder has no rank in the layer "
                                   f"table")
                continue
            user_test = self.is_test_target(name)
            items = t.get("links", []) + t.get("interface", [])
            names = sorted({re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", i) for i in items})
            for other in names:
                if other not in self.targets or other == name or not self.targets[other]["dir"]:
                    continue
                odir = self.targets[other]["dir"]
                why = self.allowed(t["dir"], user_test, odir, self.is_test_target(other))
                if why:
                    self.errors.append(
                        f"{name} ({self.ranks.shown(t['dir'])}) links {other} "
                        f"({self.ranks.shown(odir)}): {why}")

    def check_ranked_includes(self):
        test_sources = set()
        for name, t in self.targets.items():
            if self.is_test_target(name):
                test_sources.update(t.get("sources", []))
        for top in sorted({f.split("/", 1)[0] for f in self.ranks.table}):
            for d, dirs, files in os.walk(os.path.join(self.root, top)):
                dirs[:] = sorted(x for x in dirs if not x.startswith((".", "build")))
                rel = os.path.relpath(d, self.root)
                if self.ranks.rank(rel) in (None, TEST):
                    continue
                for f in sorted(files):
                    if f.endswith(CODE):
                        path = os.path.normpath(os.path.join(rel, f))
                        self.check_file_rank(path, is_test_file(path) or path in test_sources)

    def check_file_rank(self, path, test):
        for header, line in self.includes(path):
            why = self.allowed(os.path.dirname(path), test, os.path.dirname(header),
                               is_test_file(header))
            if why:
                self.errors.append(
                    f"{path}:{line}: ({self.ranks.shown(os.path.dirname(path))}) includes "
                    f"{header} ({self.ranks.shown(os.path.dirname(header))}): {why}")

    def check_method_getters(self):
        for d, dirs, files in os.walk(os.path.join(self.root, METHODS)):
            dirs[:] = sorted(x for x in dirs if not x.startswith((".", "build")))
            for f in sorted(files):
                path = os.path.normpath(os.path.join(os.path.relpath(d, self.root), f))
                if not f.endswith(CODE) or is_test_file(path):
                    continue
                # Log lines may keep a getter's name as their tag: texts and comments do not
                # count, their lines do.
                text = STRING_OR_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"),
                                             self.text(path) or "")
                for m in GETTERS.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    self.errors.append(
                        f"{path}:{line}: names {m.group(1)}, a process-wide getter: a method "
                        f"takes what it needs from its environment")


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[4], file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        targets = json.load(f)
    table = argv[3] if len(argv) == 4 else os.path.join(argv[2], "cmake", "layer_ranks.txt")
    try:
        ranks = read_ranks(table)
    except ValueError as e:
        print(e)
        return 1
    errors = Checker(targets, argv[2], ranks).run()
    for e in errors:
        print(e)
    if errors:
        print(f"layer check: {len(errors)} fault(s) of dependency or layer order")
        return 1
    print("layer check: every include is of a dependency, every link and include in order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
