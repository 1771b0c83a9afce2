#!/usr/bin/env bash
# Every source builds alone, not only in the units of several sources that
# the test build and the program's build compile (cmake/BuildSpeed.cmake),
# where a source sees the includes of the sources before it. A build of one
# object per file (the options' defaults) costs several times the CPU, so
# this compiles, syntax only and warnings as faults, what a change touches,
# each alone, with the test build's flags (scripts/check_alone.py says how).
# scripts/test.sh runs it after its build, so .ci/run does too.
#
#   scripts/check-alone.sh             the sources and headers changed since the
#                                      sides of the newest merge on HEAD's
#                                      first-parent line parted: that merge's
#                                      work, every commit since and the working
#                                      tree's changes (a shallow clone fetches
#                                      its history first)
#   scripts/check-alone.sh --base REV  changed since REV (or ORV_ALONE_BASE=REV)
#   scripts/check-alone.sh --all       every source and header
#   scripts/check-alone.sh --list      only names what it would compile
#
# BUILD_DIR (default build/test) is the configured build whose flags it
# takes; it is configured as scripts/test.sh does when it is not.
# ORV_BUILD_JOBS sets the parallel compilers (default: every core).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
dir="${BUILD_DIR:-$ROOT/build/test}"
if [ ! -f "$dir/compile_commands.json" ]; then
    install_packages
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${TEST_BUILD_OPTIONS[@]}" >/dev/null
fi
exec python3 "$ROOT/scripts/check_alone.py" --build "$dir" --jobs "${ORV_BUILD_JOBS:-$(nproc)}" "$@"
