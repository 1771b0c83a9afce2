#!/usr/bin/env bash
# Runs a command on a virtual X display of its own:
#   run-on-xvfb.sh [Xvfb options...] -- command [arguments...]
# Xvfb chooses a free display number itself (-displayfd) and holds it from
# the start, so test programs started side by side never pick the same one
# (as `xvfb-run -a` can). Clients need the display's cookie (XAUTHORITY), as
# under xvfb-run. The command's exit status is this script's.
set -euo pipefail

xvfb_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    xvfb_args+=("$1")
    shift
done
[ $# -gt 1 ] || { echo "usage: $0 [Xvfb options...] -- command [arguments...]" >&2; exit 2; }
shift

dir="$(mktemp -d "${TMPDIR:-/tmp}/orv-xvfb.XXXXXX")"
pid=""
finish() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap finish EXIT
trap "exit 143" TERM INT HUP

# The server takes every cookie of its file whatever display it names; the
# client looks for its display's number, which is known only once Xvfb runs.
cookie="$(mcookie)"
touch "$dir/auth"
xauth -q -f "$dir/auth" add :0 . "$cookie"
mkfifo "$dir/ready"
Xvfb -displayfd 3 -auth "$dir/auth" "${xvfb_args[@]}" 3>"$dir/ready" 2>"$dir/xvfb.log" &
pid=$!
display=""
read -r display <"$dir/ready" || true
if [ -z "$display" ]; then
    echo "run-on-xvfb: Xvfb did not start:" >&2
    tail -n 5 "$dir/xvfb.log" >&2
    exit 1
fi
xauth -q -f "$dir/auth" add ":$display" . "$cookie"

status=0
DISPLAY=":$display" XAUTHORITY="$dir/auth" "$@" || status=$?
exit $status
