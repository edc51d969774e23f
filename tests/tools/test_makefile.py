#!/usr/bin/env python3
"""The Makefile's everyday commands on a tree with and without a configured plain build:
`make run` configures CMake only when build/ has no configuration yet (make -n shows the
commands a run would give, without running them)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def planned(tree, target):
    r = subprocess.run(["make", "-n", "-C", tree, target, "JOBS=2"], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("make -n %s failed: %s" % (target, r.stderr))
    return r.stdout


class MakefileRun(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="vorl-make-")
        shutil.copy(os.path.join(ROOT, "Makefile"), self.tree)

    def tearDown(self):
        shutil.rmtree(self.tree, ignore_errors=True)

    def test_run_configures_only_a_build_without_configuration(self):
        for target in ("run", "build-program", "build", "configure-plain"):
            with self.subTest(target=target, configured=False):
                self.assertIn("cmake -S . -B build", planned(self.tree, target))
        os.makedirs(os.path.join(self.tree, "build"))
        open(os.path.join(self.tree, "build", "build.ninja"), "w").close()
        for target in ("run", "build-program", "build", "configure-plain"):
            with self.subTest(target=target, configured=True):
                self.assertNotIn("cmake -S", planned(self.tree, target))
        plan = planned(self.tree, "run")
        self.assertIn("cmake --build build -j2 --target vorl", plan)
        self.assertIn("./build/vorl", plan)


if __name__ == "__main__":
    unittest.main()
