#!/bin/sh
# Runs the page target once over every hostile page the generator makes
# (tests/admin/hostile/make_inputs.py): the deep ones and those beyond a
# page's size are megabytes, too large to keep in the corpus, which holds
# small ones of the same kinds. Made afresh in DIR each time.
#
#   replay-hostile-pages.sh FUZZ_TARGET GENERATOR DIR [libFuzzer options...]
set -eu
target=$1 generator=$2 dir=$3
shift 3
rm -rf "$dir"
mkdir -p "$dir/made" "$dir/inputs"
python3 "$generator" "$dir/made" >/dev/null
# The target's first byte chooses the page's language (0: English).
for page in "$dir"/made/*.xrc; do
    { printf '\000'; cat "$page"; } >"$dir/inputs/$(basename "$page")"
done
exec "$target" "$@" "$dir"/inputs/*
