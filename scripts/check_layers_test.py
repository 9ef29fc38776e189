#!/usr/bin/env python3
"""The layer check on a copy of the tree: it passes as the tree is, and fails on each planted
include of a module that the including target does not depend on, on links and includes
against the layer order or above a deliverable's ceiling, on production code that uses test
code, on a folder given a second rank, and on a method that names a process-wide getter.

Usage: check_layers_test.py LAYERS_JSON SOURCE_ROOT
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LAYERS = ROOT = None
CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# (file, planted include, whether the check must fail, a word its report must name)
PLANTS = [
    # Upward from a source of a low module.
    ("mwservice/common/json.cpp", "mwservice/ws/handler/handler_map.h", True, "mw_ws_handler"),
    # Upward from a header, which its module's sources include.
    ("mwservice/middleware/device_list.h", "mwservice/ws/service/service.h", True,
     "mwservice/middleware/device_list.h"),
    # A test dependency serves the tests, not the module.
    ("mwservice/ws/handler/errors_test.cpp", "testing/wsclient/ws_client.h", False, ""),
    ("mwservice/ws/handler/errors.cpp", "testing/wsclient/ws_client.h", True, "mw_wsclient"),
    # A header of the same folder that another target names as its own stays its own: the
    # error type alone does not bring the rest of common.
    ("mwservice/crypto/digest.cpp", "mwservice/common/error.h", False, ""),
    ("mwservice/crypto/digest.cpp", "mwservice/common/log.h", True, "mw_common"),
    # A header named relative to the including file, or in angle brackets.
    ("mwservice/crypto/digest.cpp", "../ws/websocket.h", True, "mw_ws"),
    ("platform/clock.cpp", "<mwservice/common/log.h>", True, "mw_common"),
    # Test-only headers: production code may not include them, even of its own folder; tests
    # may, and they may use testing/ and softskf/ besides.
    ("mwservice/middleware/device.cpp", "mwservice/middleware/login_test_support.h", True,
     "test code"),
    ("mwservice/middleware/login_hooks.h", "mwservice/middleware/tree_test_support.h", True,
     "test code"),
    ("mwservice/middleware/device_test.cpp", "mwservice/middleware/login_test_support.h", False,
     ""),
    # A test of a low rank may not reach up either.
    ("mwservice/common/json_test.cpp", "mwservice/ws/log.h", True, "mw_ws"),
    # A deliverable includes nothing above its ceiling.
    ("p11-module/front/module.cpp", "mwservice/ws/websocket.h", True,
     "above the deliverable's ceiling"),
]

# (target, what it is made to link, file, planted include, words its report must name): a
# DEPS line planted into the build's map with an include of the linked module's header.
LINK_PLANTS = [
    # Upward: the middleware linking the dispatch of the websocket services.
    ("mw_middleware", "mw_ws_handler", "mwservice/middleware/device_list.h",
     "mwservice/ws/handler/handler_map.h",
     ["mw_middleware (mwservice/middleware, rank 3) links mw_ws_handler "
      "(mwservice/ws, rank 6): a higher rank",
      "mwservice/middleware/device_list.h:", "a higher rank"]),
    # Nothing of the service links a deliverable beside it.
    ("mw_main", "softskf_store", "mwservice/main/startup.cpp", "softskf/store.h",
     ["mw_main (mwservice/main, rank 8) links softskf_store (softskf, rank beside): "
      "a higher rank"]),
    # Deliverables link the ranks below them, not each other.
    ("dialoghost_core", "softskf_store", "dialoghost/host.cpp", "softskf/store.h",
     ["another deliverable"]),
    # Production code links no test code, whatever its rank.
    ("mw_ws_handler_mwapi", "mw_ws_context_fake", "mwservice/ws/handler/mwapi/methods.cpp",
     "mwservice/ws/context/fake/fake_contexts_test_support.h", ["test code"]),
    # A deliverable links nothing above its ceiling: not the websocket server into the PKCS#11
    # module, not the service's basics into one that needs the platform alone.
    ("p11_front", "mw_ws", "p11-module/front/module.cpp", "mwservice/ws/websocket.h",
     ["p11_front (p11-module, rank beside) links mw_ws (mwservice/ws, rank 6): above the "
      "deliverable's ceiling, rank 0",
      "p11-module/front/module.cpp:", "above the deliverable's ceiling"]),
    ("klws_guardian", "mw_common", "guardian/guardian.cpp", "mwservice/common/log.h",
     ["klws_guardian (guardian, rank beside) links mw_common (mwservice/common, rank 1): above "
      "the deliverable's ceiling, rank 0"]),
]

# (line added to the rank table, whether the check must fail, words its report must name)
TABLE_PLANTS = [
    # A folder inside a listed one, at another rank.
    ("mwservice/seal/manager 6", True,
     ["mwservice/seal/manager (rank 6) lies inside mwservice/seal (rank 5", "one rank"]),
    ("p11-module/skf beside 2", True,
     ["p11-module/skf (rank beside 2) lies inside p11-module (rank beside 0", "one rank"]),
    # A listed folder listed again at another rank.
    ("mwservice/seal 4", True, ["mwservice/seal is given a second rank", "one rank"]),
    ("guardian beside 2", True, ["guardian is given a second rank"]),
    # The same rank again says nothing new, and breaks nothing.
    ("mwservice/seal/manager 5", False, []),
    # A deliverable names its ceiling.
    ("guardian beside", True, ["gives its ceiling"]),
]

# (file, planted text, whether the check must fail, a word its report must name)
GETTER_PLANTS = [
    ("mwservice/ws/handler/sealapi/contexts.cpp", "auto* m = seal::GetDefaultSealManager();", True,
     "names GetDefaultSealManager"),
    ("mwservice/ws/handler/webpdf/methods.h", "auto s = pmr3::CurrentPmr3Service();", True,
     "names CurrentPmr3Service"),
    # A log line may keep the name as its tag; a comment may tell of it.
    ("mwservice/ws/handler/sealapi/contexts.cpp",
     'const char* tag = "pmr3 GetDefaultDeviceDetect"; // not CurrentPmr3Service()', False, ""),
    # Tests and the sources below the methods may name them.
    ("mwservice/ws/handler/sealapi/contexts_test.cpp", "auto* m = seal::GetDefaultSealManager();",
     False, ""),
    ("mwservice/seal/manager/seal_manager.cpp", "auto* m = GetDefaultSealManager();", False, ""),
]


class LayerCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="layers-")
        cls.root = os.path.join(cls.tmp, "src")
        skip = shutil.ignore_patterns(".git", "build", "build-*", "demo", "*.der", "*.pem")
        shutil.copytree(ROOT, cls.root, ignore=skip)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_check(self, layers=None, ranks=None):
        p = subprocess.run([sys.executable, CHECKER, layers or LAYERS, self.root] +
                           ([ranks] if ranks else []), capture_output=True, text=True,
                           check=False)
        return p.returncode, p.stdout + p.stderr

    def run_planted(self, path, text, layers=None):
        """The check with text added at the end of the file, which is put back after."""
        full = os.path.join(self.root, path)
        with open(full, encoding="utf-8") as f:
            before = f.read()
        try:
            with open(full, "a", encoding="utf-8") as f:
                f.write(f"\n{text}\n")
            return self.run_check(layers)
        finally:
            with open(full, "w", encoding="utf-8") as f:
                f.write(before)

    def test_tree_as_it_is_passes(self):
        rc, out = self.run_check()
        self.assertEqual(rc, 0, out)

    def check_plants(self, plants):
        """Each (file, planted text, fails, word): the check fails naming the file and the
        word, or passes."""
        for path, text, fails, word in plants:
            with self.subTest(path=path, text=text):
                rc, out = self.run_planted(path, text)
                if fails:
                    self.assertEqual(rc, 1, out)
                    self.assertIn(path + ":", out)
                    self.assertIn(word, out)
                else:
                    self.assertEqual(rc, 0, out)

    def test_planted_includes(self):
        self.check_plants([
            (path, "#include " + (header if header.startswith("<") else f'"{header}"'), fails,
             word) for path, header, fails, word in PLANTS])

    def test_planted_links(self):
        with open(LAYERS, encoding="utf-8") as f:
            targets = json.load(f)
        for target, linked, path, header, words in LINK_PLANTS:
            with self.subTest(target=target, linked=linked):
                self.assertIn(target, targets)
                self.assertIn(linked, targets)
                planted = json.loads(json.dumps(targets))
                planted[target]["links"].append(linked)
                planted[target]["interface"].append(linked)
                layers = os.path.join(self.tmp, "planted.json")
                with open(layers, "w", encoding="utf-8") as f:
                    json.dump(planted, f)
                rc, out = self.run_planted(path, f'#include "{header}"', layers)
                self.assertEqual(rc, 1, out)
                for w in words:
                    self.assertIn(w, out)
                # The planted line is the only fault: the include is of a linked module.
                self.assertNotIn("does not list as a dependency", out)

    def test_planted_rank_lines(self):
        with open(os.path.join(self.root, "cmake", "layer_ranks.txt"), encoding="utf-8") as f:
            table = f.read()
        for line, fails, words in TABLE_PLANTS:
            with self.subTest(line=line):
                ranks = os.path.join(self.tmp, "planted_ranks.txt")
                with open(ranks, "w", encoding="utf-8") as f:
                    f.write(f"{table}{line}\n")
                rc, out = self.run_check(ranks=ranks)
                self.assertEqual(rc, 1 if fails else 0, out)
                for w in words:
                    self.assertIn(w, out)

    def test_planted_getters(self):
        self.check_plants(GETTER_PLANTS)


class TransitiveLinksTest(unittest.TestCase):
    """What a dependency links publicly is handed on; what it links privately is not."""

    def test_public_links_reach_private_ones_do_not(self):
        def lib(links, interface):
            return {"type": "STATIC_LIBRARY", "links": links, "interface": interface}

        # top links mid, which links low publicly and hidden privately.
        targets = {"top": lib(["mid"], ["mid"]),
                   "mid": lib(["low", "hidden"], ["low", "$<LINK_ONLY:hidden>"]),
                   "low": lib([], []), "hidden": lib([], [])}
        for name, t in targets.items():
            t.update(dir=name, sources=[f"{name}/{name}.cpp"], headers=[])
        for include, fails in [("low/low.h", False), ("hidden/hidden.h", True)]:
            with self.subTest(include=include), tempfile.TemporaryDirectory() as tmp:
                for name in targets:
                    os.makedirs(os.path.join(tmp, name))
                    for f in (f"{name}.h", f"{name}.cpp"):
                        with open(os.path.join(tmp, name, f), "w", encoding="utf-8") as out:
                            out.write(f'#include "{name}/{name}.h"\n' if f.endswith("cpp") else "")
                with open(os.path.join(tmp, "top", "top.cpp"), "a", encoding="utf-8") as out:
                    out.write(f'#include "{include}"\n')
                layers = os.path.join(tmp, "layers.json")
                with open(layers, "w", encoding="utf-8") as out:
                    json.dump(targets, out)
                os.makedirs(os.path.join(tmp, "cmake"))
                with open(os.path.join(tmp, "cmake", "layer_ranks.txt"), "w",
                          encoding="utf-8") as out:
                    out.write("".join(f"{name} 0\n" for name in targets))
                p = subprocess.run([sys.executable, CHECKER, layers, tmp], capture_output=True,
                                   text=True, check=False)
                self.assertEqual(p.returncode, 1 if fails else 0, p.stdout)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    LAYERS, ROOT = sys.argv[1], os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
