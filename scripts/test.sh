#!/usr/bin/env bash
# Installs what is missing, builds the client with its tests and runs every test.
# ORV_SANITIZE=address|thread builds and runs the suite under that sanitizer instead.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
san="${ORV_SANITIZE:-}"
dir="$ROOT/build/test${san:+-$san}"
build "$dir" RelWithDebInfo -DORV_BUILD_TESTS=ON -DORV_SANITIZE="$san"
cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 300
