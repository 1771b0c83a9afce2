#!/usr/bin/env bash
# Installs what is missing, builds the client with its tests and runs every test.
# ORV_SANITIZE=address|thread builds and runs the suite under that sanitizer instead.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
san="${ORV_SANITIZE:-}"
dir="$ROOT/build/test${san:+-$san}"
# A sanitizer's build leaves the benchmarks out: their figures mean nothing there.
build "$dir" RelWithDebInfo "${TEST_BUILD_OPTIONS[@]}" -DORV_SANITIZE="$san" ${san:+-DORV_BUILD_BENCH=OFF}
# The build compiles units of several sources, which lend each source the
# includes of the ones before it: what the newest merge and the commits since
# changed is compiled alone too (scripts/check-alone.sh), in the plain pass.
[ -n "$san" ] || BUILD_DIR="$dir" bash "$ROOT/scripts/check-alone.sh"
cd "$dir"
# Every test runs once: a failure counts, on a loaded machine too.
status=0
# ORV_CTEST_ARGS: more CTest options, such as a label to leave out (-LE e2e).
# shellcheck disable=SC2086
ctest --output-on-failure -j "$(nproc)" --timeout 300 ${ORV_CTEST_ARGS:-} || status=$?
# The real-kernel test's verdict, case by case, as the guest printed it.
if [ -f kernel-e2e/guest.log ]; then
    echo "Real vhci_hcd under qemu (label e2e), guest result lines:"
    grep '^RESULT: ' kernel-e2e/guest.log || echo "(none)"
fi
# A run's last lines are what a reader of its summary sees: what each failed
# test said comes last, not only in the middle of the run.
[ "$status" -eq 0 ] || python3 "$ROOT/scripts/failure-digest.py" "$dir" || true
exit $status
