#!/usr/bin/env bash
# The fuzz targets of the parsers of outside bytes (tests/fuzz), in a clang
# build of their own (build/fuzz), made when missing or out of date.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#       runs fuzz_TARGET for that long, starting from its corpus; new inputs
#       and any input that finds a fault go to build/fuzz/finds/TARGET, never
#       into the corpus (copy a fault's input there by hand, named after it)
#   scripts/fuzz.sh --replay   runs every target once over its corpus (ctest -L fuzz)
#   scripts/fuzz.sh --list     names the targets
#
# ORV_BUILD_JOBS sets the build's parallel jobs (default: every core).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
dir="$ROOT/build/fuzz"
corpus="$ROOT/tests/fuzz/corpus"

usage() {
    sed -n '2,/^[^#]/p' "${BASH_SOURCE[0]}" | grep '^#' | sed 's/^# \{0,1\}//'
    exit 2
}

build_fuzz() {
    install_packages
    if [ ! -f "$dir/build.ninja" ]; then
        # Optimised for speed of the runs, with line tables for the reports;
        # assertions stay on.
        CC=clang CXX=clang++ cmake -S "$ROOT" -B "$dir" -G Ninja -DORV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null
    fi
    cmake --build "$dir" -j "${ORV_BUILD_JOBS:-$(nproc)}"
}

case "${1:-}" in
    --list)
        ls "$corpus" | grep -v README
        ;;
    --replay)
        build_fuzz
        cd "$dir"
        ctest -L fuzz --output-on-failure -j "${ORV_BUILD_JOBS:-$(nproc)}"
        ;;
    ""|-h|--help)
        usage
        ;;
    *)
        target="$1"
        seconds="${2:-}"
        [ -n "$seconds" ] || usage
        shift 2
        [ -d "$corpus/$target" ] || { echo "No target $target (scripts/fuzz.sh --list)"; exit 2; }
        build_fuzz
        finds="$dir/finds/$target"
        mkdir -p "$finds"
        echo "fuzz_$target for ${seconds}s; new inputs and faults go to $finds"
        # The first folder takes what is new; the corpus is only read.
        "$dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
            -artifact_prefix="$finds/" -print_final_stats=1 "$@" "$finds" "$corpus/$target"
        ;;
esac
