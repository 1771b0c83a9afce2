#!/usr/bin/env python3
"""What each failed test said, in a few lines, from CTest's LastTest.log.

CTest prints a failed test's whole output in the middle of a run that goes
on for minutes after it; a reader of the run's last lines (a CI summary) sees
only the names. This prints, after them, each failed test's assertions and
the figures it printed just before them, so a failure that happens only on
another machine can be read from the end of its run.

Usage: failure-digest.py <build dir>
"""
import re
import sys
from pathlib import Path

# At most this much of one test, so a test that fails on every page of a
# table does not bury the others.
MOST_LINES_PER_TEST = 40
MOST_CHARS_PER_LINE = 300


def blocks(log: str):
    """(name, output lines, passed) of each test in the log."""
    name, output, inside = None, [], False
    for line in log.splitlines():
        start = re.match(r"\d+/\d+ Testing: (.+)", line)
        if start:
            name, output, inside = start.group(1).strip(), [], False
        elif name is None:
            continue
        elif line == "Output:":
            inside = True
        elif line.startswith("<end of output>"):
            inside = False
        elif inside:
            if not line.startswith("-" * 20) or output:
                output.append(line)
        elif line.startswith("Test Passed.") or line.startswith("Test Failed.") or "Timeout" in line:
            yield name, output, line.startswith("Test Passed.")
            name = None


def digest(lines):
    """Each failure with what it said and the lines printed around it (a
    test's figures come just before or after its assertions)."""
    out = []
    for i, line in enumerate(lines):
        if not re.search(r": Failure$|Segmentation fault|Sanitizer|terminate called|Aborted", line):
            continue
        # The message runs to a blank line, and on through the trace gtest
        # adds after one.
        end = i + 1
        while end < len(lines) and end - i <= 12:
            if not lines[end].strip():
                following = lines[end + 1] if end + 1 < len(lines) else ""
                if following != "Google Test trace:":
                    break
            end += 1
        for text in lines[max(0, i - 1) : min(len(lines), end + 1)]:
            if text.strip() and text not in out[-12:]:
                out.append(text)
    return out


def main() -> int:
    log = Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
    if not log.is_file():
        return 0
    text = log.read_text(errors="replace")
    failed = [(name, lines) for name, lines, passed in blocks(text) if not passed]
    if not failed:
        return 0
    print("What the failed tests said (CTest's log, " + str(log) + "):")
    for name, lines in failed:
        said = digest(lines) or lines[-MOST_LINES_PER_TEST:]
        print("== " + name)
        for line in said[:MOST_LINES_PER_TEST]:
            print("   " + line[:MOST_CHARS_PER_LINE])
        if len(said) > MOST_LINES_PER_TEST:
            print("   ... and %d lines more" % (len(said) - MOST_LINES_PER_TEST))
    return 0


if __name__ == "__main__":
    sys.exit(main())
