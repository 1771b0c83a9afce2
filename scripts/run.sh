#!/usr/bin/env bash
# Installs what is missing, builds a Release client and starts it with the given options.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
# The libraries in units of several sources, as the test build has them
# (cmake/BuildSpeed.cmake): a quarter of the compile time of a file each.
build "$ROOT/build/release" Release -DORV_BUILD_TESTS=OFF -DORV_UNITY_LIBRARIES=ON
exec "$ROOT/build/release/src/orvclient" "$@"
