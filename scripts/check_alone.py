#!/usr/bin/env python3
"""Compiles sources and headers one at a time, each alone (scripts/check-alone.sh).

The test build and the program's build compile units of several sources
(cmake/BuildSpeed.cmake), in which a source sees every include of the sources
before it: an include a source lacks shows only where it is compiled alone,
as a build with the options' defaults does. This compiles, with the flags of
a configured build (its compile_commands.json) and syntax only, each source a
change touches alone, and each header a change touches in a unit that holds
only that header. A header that lost one of its own includes also has every
source that includes it, directly or through other headers, compiled alone:
such a source may have leaned on what it no longer brings. Warnings count as
faults, so one that only a source alone draws shows too.

What changed is counted from where the two sides of the newest merge on
HEAD's first-parent line went apart (their merge base), with every commit
since on that line and the working tree's changes. Two trees that each
passed make a merge that passes once the files changed on either side since
they parted compile alone: every other file is one both sides compiled, and
a header that lost an include brings the sources that lean on it. So each
landing is checked with what it brings, from nothing anybody has to keep:
a branch merged (its commits and what the other side did meanwhile),
commits on top of the merge, a branch's tip with its own commits (and what
a merge of the main line into it brought). $ORV_ALONE_BASE or --base starts
from a commit a CI knows it checked instead.

A shallow clone (a CI's checkout) may not hold that merge or its sides'
parting: it fetches its whole history first (small), and checks every file
when it cannot, saying why.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# Where the sources of the builds scripts/ make live; tests/fuzz has a build
# of its own (clang, one object per file already).
TREES = ("src", "tests", "bench")
LEFT_OUT = ("tests/fuzz/",)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# A fetch of a shallow clone's history that takes longer is given up.
FETCH_SECONDS = 120


def git(*args, repo=ROOT):
    return subprocess.run(["git", "-C", str(repo), *args], check=True, capture_output=True, text=True).stdout


def git_ok(*args, repo=ROOT, timeout=None):
    """Whether a git command succeeds (its output dropped)."""
    try:
        return subprocess.run(["git", "-C", str(repo), *args], capture_output=True, timeout=timeout,
                              env={**os.environ, "GIT_TERMINAL_PROMPT": "0"}).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def ours(path):
    return path.startswith(tuple(t + "/" for t in TREES)) and not path.startswith(LEFT_OUT) and \
        path.endswith((".cpp", ".h"))


def project_files():
    files = git("ls-files", "--cached", "--others", "--exclude-standard", *TREES).split()
    return sorted(f for f in files if ours(f) and (ROOT / f).exists())


def includes_of(text):
    return {Path(name).name for name in INCLUDE.findall(text)}


def is_commit(rev, repo=ROOT):
    return git_ok("cat-file", "-e", rev + "^{commit}", repo=repo)


def parting_of_newest_merge(repo=ROOT):
    """(where the sides of the newest merge on HEAD's first-parent line
    parted, that merge); None for what history does not show."""
    merge = git("rev-list", "--first-parent", "--merges", "-n1", "HEAD", repo=repo).strip() or None
    if merge is None:
        return None, None
    parents = git("rev-list", "--parents", "-n1", merge, repo=repo).split()[1:]
    found = subprocess.run(["git", "-C", str(repo), "merge-base", "--octopus", *parents], capture_output=True,
                           text=True)
    return (found.stdout.strip() or None) if found.returncode == 0 else None, merge


def fetch_history(repo=ROOT):
    """A shallow clone's whole history from where it was cloned from; False
    when it is not shallow or the fetch failed."""
    if git("rev-parse", "--is-shallow-repository", repo=repo).strip() != "true":
        return False
    print("check-alone: a shallow clone: fetching its history", flush=True)
    return git_ok("fetch", "--quiet", "--unshallow", repo=repo, timeout=FETCH_SECONDS)


def choose_base(given=None, repo=ROOT):
    """(the commit the check counts changes from, or None for every file;
    what the check says it compiles)."""
    if given:
        if is_commit(given, repo) or (fetch_history(repo) and is_commit(given, repo)):
            return given, f"changed since {given[:12]}"
        return None, f"every file: {given} is not in this clone's history"
    base, merge = parting_of_newest_merge(repo)
    if base is None and fetch_history(repo):
        base, merge = parting_of_newest_merge(repo)
    if base is not None:
        return base, f"changed since {base[:12]}, where the sides of the merge {merge[:12]} parted"
    if git("rev-parse", "--is-shallow-repository", repo=repo).strip() == "true":
        return None, ("every file: this shallow clone holds no merge whose sides' parting it shows, and its history "
                      "could not be fetched (git fetch --unshallow, or ORV_ALONE_BASE=<a commit that passed>)")
    if merge is None:
        return None, "every file: no merge on HEAD's first-parent line"
    return None, f"every file: the sides of the merge {merge[:12]} share no commit"


def changed_since(base):
    """Files of ours changed between base and the working tree, untracked ones included."""
    changed = git("diff", "--name-only", "--no-renames", base, "--", *TREES).split()
    changed += git("ls-files", "--others", "--exclude-standard", *TREES).split()
    return sorted({f for f in changed if ours(f)})


def lost_an_include(path, base):
    try:
        before = git("show", f"{base}:{path}")
    except subprocess.CalledProcessError:
        return False  # new: nothing leaned on it yet
    now = (ROOT / path).read_text(errors="replace") if (ROOT / path).exists() else ""
    return bool(set(re.findall(r'^\s*#\s*include\s*[<"][^>"]+[>"]', before, re.M)) -
                set(re.findall(r'^\s*#\s*include\s*[<"][^>"]+[>"]', now, re.M)))


def compile_commands(build):
    """Source path (relative to ROOT) -> (directory, argument list) of the
    command that compiles it, whether alone or in a unit of several sources."""
    database = build / "compile_commands.json"
    if not database.exists():
        sys.exit(f"{database} is missing: configure {build} first")
    commands = {}
    for entry in json.loads(database.read_text()):
        args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        unit = Path(entry["file"])
        sources = [unit]
        if "/Unity/unity_" in str(unit):
            sources = [Path(p) for p in re.findall(r'^#include "([^"]+)"', unit.read_text(), re.M)]
        for source in sources:
            try:
                relative = str(source.resolve().relative_to(ROOT))
            except ValueError:
                continue  # generated in the build folder
            commands[relative] = (entry["directory"], args, str(unit))
    return commands


def syntax_only(args, unit, source):
    """The compile command of `unit`, turned into a syntax check of `source`
    ("-" for standard input), warnings as errors."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        if a == unit:
            continue
        out.append(a)
    if source == "-":
        return out + ["-fsyntax-only", "-Werror", "-x", "c++", "-"]
    return out + ["-fsyntax-only", "-Werror", source]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path, help="a configured build folder")
    parser.add_argument("--base", default=os.environ.get("ORV_ALONE_BASE") or None,
                        help="what changed since this commit (default: $ORV_ALONE_BASE, else where the sides of "
                             "the newest merge on HEAD's first-parent line parted)")
    parser.add_argument("--all", action="store_true", help="every source and header")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--list", action="store_true", help="only name what would be compiled")
    opts = parser.parse_args()
    build = opts.build.resolve()

    files = project_files()
    commands = compile_commands(build)
    # Which files include which, by name: the project's header names are unique.
    by_name = {Path(f).name: f for f in files if f.endswith(".h")}
    included_by = {}
    for f in files:
        for name in includes_of((ROOT / f).read_text(errors="replace")):
            if name in by_name:
                included_by.setdefault(by_name[name], set()).add(f)

    if opts.all:
        base, scope = None, "every file"
    else:
        base, scope = choose_base(opts.base)
    changed = files if base is None else changed_since(base)

    sources, headers = set(), set()
    for f in changed:
        if not (ROOT / f).exists():
            continue
        if f.endswith(".cpp"):
            sources.add(f)
            continue
        headers.add(f)
        if base and lost_an_include(f, base):
            seen, todo = set(), [f]
            while todo:
                for user in included_by.get(todo.pop(), ()):
                    if user not in seen:
                        seen.add(user)
                        todo.append(user)
            sources |= {s for s in seen if s.endswith(".cpp")}

    jobs = []
    for s in sorted(sources):
        if s not in commands:
            print(f"check-alone: {s} is not built in {build}; left out")
            continue
        directory, args, unit = commands[s]
        jobs.append((s, directory, syntax_only(args, unit, str(ROOT / s)), None))
    for h in sorted(headers):
        # The flags of the nearest source that includes it, directly or
        # through other headers (its include folders reach it), else of a
        # source beside it.
        donor, level, seen = None, {h}, {h}
        while level and donor is None:
            users = sorted(u for f in level for u in included_by.get(f, ()) if u in commands)
            donor = users[0] if users else None
            level = {u for f in level for u in included_by.get(f, ())} - seen
            seen |= level
        if donor is None:
            donor = next(iter(sorted(c for c in commands if Path(c).parent == Path(h).parent)), None)
        if donor is None:
            print(f"check-alone: no source built in {build} reaches {h}; left out")
            continue
        directory, args, unit = commands[donor]
        jobs.append((h, directory, syntax_only(args, unit, "-"), f'#include "{ROOT / h}"\n'))

    print(f"check-alone: {len(jobs)} files alone ({len([j for j in jobs if j[3] is None])} sources), "
          f"{scope}, {opts.jobs} jobs")
    if opts.list:
        for j in jobs:
            print("  " + j[0])
        return 0

    def run(job):
        name, directory, args, stdin = job
        started = time.monotonic()
        result = subprocess.run(args, cwd=directory, input=stdin, capture_output=True, text=True)
        return name, result.returncode, result.stdout + result.stderr, time.monotonic() - started

    started = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max(1, opts.jobs)) as pool:
        for name, code, output, _ in pool.map(run, jobs):
            if code != 0 or output.strip():
                failed.append(name)
                print(f"check-alone: {name} does not build alone:\n{output}", end="" if output.endswith("\n") else "\n")
    print(f"check-alone: {len(jobs) - len(failed)} of {len(jobs)} build alone ({time.monotonic() - started:.0f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        sys.exit(0)
