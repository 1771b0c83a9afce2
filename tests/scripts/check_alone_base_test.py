#!/usr/bin/env python3
"""Where the build-alone check (scripts/check_alone.py) counts changes from,
on the histories a clone may have: each landing must have what it brings
compiled alone, with nothing recorded by hand.

    check_alone_base_test.py <the project's scripts folder>
"""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else str(Path(__file__).resolve().parents[2] / "scripts"))
import check_alone  # noqa: E402

IDENTITY = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t",
            "GIT_COMMITTER_EMAIL": "t@t", "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"}


class History:
    """A repository built commit by commit, each commit one new source."""

    def __init__(self, path):
        self.path = path
        path.mkdir()
        self.git("init", "-q", "-b", "main")

    def git(self, *args):
        return subprocess.run(["git", "-C", str(self.path), *args], check=True, capture_output=True, text=True,
                              env={**os.environ, **IDENTITY}).stdout.strip()

    def commit(self, name):
        (self.path / "src").mkdir(exist_ok=True)
        (self.path / "src" / f"{name}.cpp").write_text(f"int {name}();\n")
        self.git("add", "-A")
        self.git("commit", "-q", "-m", name)
        return self.git("rev-parse", "HEAD")

    def branch(self, name, at="HEAD"):
        self.git("checkout", "-q", "-b", name, at)

    def checkout(self, name):
        self.git("checkout", "-q", name)

    def merge(self, other):
        self.git("merge", "-q", "--no-ff", "-m", f"merge {other}", other)
        return self.git("rev-parse", "HEAD")


class ChooseBaseTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="orv-alone-")
        self.root = Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def history(self, name):
        return History(self.root / name)

    # main: root, fork; work: w1, w2 from fork; main: m1, then work merged.
    def merged_branch(self, name="origin"):
        h = self.history(name)
        h.commit("root")
        fork = h.commit("fork")
        h.branch("work")
        h.commit("w1")
        h.commit("w2")
        h.checkout("main")
        h.commit("m1")
        merge = h.merge("work")
        return h, fork, merge

    def test_each_landing_starts_where_the_newest_merges_sides_parted(self):
        cases = []

        # A branch merged into the main line: its commits and what the main
        # line did meanwhile, and so a commit made on top of the merge.
        h, fork, _ = self.merged_branch("merged")
        cases.append(("a branch merged", h, fork))
        h, fork, _ = self.merged_branch("on-top")
        h.commit("after")
        cases.append(("a commit on top of a merge", h, fork))

        # A branch's tip, forked after the main line's last merge: that
        # merge's work as well as the branch's commits.
        h, fork, merge = self.merged_branch("tip")
        h.branch("next", merge)
        h.commit("n1")
        h.commit("n2")
        cases.append(("a branch's tip", h, fork))

        # A branch that merged the main line midway: its commits from before
        # that merge count too, not only what the main line brought.
        h = self.history("synced")
        h.commit("root")
        fork = h.commit("fork")
        h.branch("work")
        h.commit("w1")
        h.checkout("main")
        h.commit("m1")
        h.checkout("work")
        h.merge("main")
        h.commit("w2")
        cases.append(("a branch that merged the main line", h, fork))

        for name, history, expected in cases:
            with self.subTest(name):
                base, scope = check_alone.choose_base(repo=history.path)
                self.assertEqual(base, expected, scope)
                self.assertIn(expected[:12], scope)

    def test_a_history_without_a_merge_checks_every_file(self):
        h = self.history("linear")
        h.commit("root")
        h.commit("second")
        self.assertEqual(check_alone.choose_base(repo=h.path),
                         (None, "every file: no merge on HEAD's first-parent line"))

    def test_a_shallow_clone_fetches_its_history_else_checks_every_file(self):
        origin, fork, _ = self.merged_branch()
        for reachable in (True, False):
            with self.subTest("origin reachable" if reachable else "origin gone"):
                clone = self.root / ("clone" if reachable else "cut-off")
                subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{origin.path}", str(clone)], check=True)
                self.assertEqual(check_alone.git("rev-parse", "--is-shallow-repository", repo=clone).strip(), "true")
                if not reachable:
                    check_alone.git("remote", "remove", "origin", repo=clone)
                base, scope = check_alone.choose_base(repo=clone)
                if reachable:
                    self.assertEqual(base, fork, scope)
                else:
                    self.assertIsNone(base)
                    self.assertIn("shallow", scope)

    def test_a_given_commit_is_taken_when_the_clone_has_it(self):
        h, fork, merge = self.merged_branch()
        self.assertEqual(check_alone.choose_base(merge, repo=h.path), (merge, f"changed since {merge[:12]}"))
        missing = "0" * 40
        self.assertEqual(check_alone.choose_base(missing, repo=h.path),
                         (None, f"every file: {missing} is not in this clone's history"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
