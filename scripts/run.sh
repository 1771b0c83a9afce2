#!/usr/bin/env bash
# Installs what is missing, builds a Release client and starts it with the given options.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build "$ROOT/build/release" Release -DORV_BUILD_TESTS=OFF
exec "$ROOT/build/release/src/orvclient" "$@"
