# Shared by run.sh and test.sh: install what is missing, then configure and build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

install_packages() {
    local missing=()
    while read -r pkg; do
        pkg="${pkg%%#*}"; pkg="${pkg//[[:space:]]/}"
        [ -z "$pkg" ] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done < "$ROOT/packages.txt"
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

# How the test builds (test.sh, kernel-e2e.sh) configure: optimised as the
# program ships, with line tables for debug information (backtraces and
# sanitizer reports keep file and line; full debug information costs a
# quarter of the build), each test program compiled as one unit
# (cmake/BuildSpeed.cmake), the program's libraries in the same units of
# several sources as run.sh builds them, and the benchmarks built too, so that
# a change that breaks one shows.
TEST_BUILD_OPTIONS=(-DORV_BUILD_TESTS=ON -DORV_UNITY_TESTS=ON -DORV_UNITY_LIBRARIES=ON -DORV_BUILD_BENCH=ON
                    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# build DIR BUILD_TYPE [extra cmake args...]
build() {
    local dir="$1" type="$2"; shift 2
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}
