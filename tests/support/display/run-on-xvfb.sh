#!/usr/bin/env bash
# Runs a command on a virtual X display of its own:
#   run-on-xvfb.sh [Xvfb options...] -- command [arguments...]
# Xvfb chooses a free display number itself (-displayfd) and holds it from
# the start, so test programs started side by side never pick the same one
# (as `xvfb-run -a` can). Clients need the display's cookie (XAUTHORITY), as
# under xvfb-run. The command's exit status is this script's.
#
# The display is the command's desktop: it has no session bus (an address
# that names none, so that nothing the toolkit asks for on the bus starts
# one: a bus, and what it starts, would outlive the command), keeps the
# desktop's settings in memory (the file chooser writes its own) and loads
# no accessibility bridge.
#
# Whatever the script starts ends with it, on every path, and only the
# command writes to the caller's output (CTest reads a test's output until
# the last holder of its pipe has gone, so one stray holder makes a passed
# test time out):
# - Xvfb, and what it runs itself (xkbcomp), write to Xvfb's log.
# - The command runs in a process group of its own, and it and Xvfb carry a
#   mark in their environment that whatever they start inherits. What is
#   still running once the command has ended (in its group, or anywhere with
#   the mark, as a daemon that left the group; or started since the command
#   and holding the write end of the caller's output, as a process that left
#   both its session and the mark) is named with what it holds, then ended,
#   and the run fails.
# - Xvfb is asked to end; one that has not within 10 s is shown (where it
#   waits) and killed.
# - Ended by SIGTERM, SIGINT or SIGHUP, the script ends the command and the
#   rest the same way. Killed outright (CTest ends a test past its time with
#   SIGKILL, which nothing here sees), a guard it started ends everything
#   with the mark.
set -euo pipefail
# Background jobs get process groups of their own, and keep SIGINT.
set -m

xvfb_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    xvfb_args+=("$1")
    shift
done
[ $# -gt 1 ] || { echo "usage: $0 [Xvfb options...] -- command [arguments...]" >&2; exit 2; }
shift

dir="$(mktemp -d "${TMPDIR:-/tmp}/orv-xvfb.XXXXXX")"
mark="ORV_DISPLAY_RUN=$dir"
xvfb=""
command_pid=""
command_started=""
command_running=""
status=0

# True while the process runs (a zombie has ended).
running() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    stat="${stat##*) }"
    [ "${stat%% *}" != Z ]
}

# Waits until none of the processes runs, for at most $1 seconds.
ended_within() {
    local limit="$1" pid left
    shift
    for ((tick = 0; tick < limit * 20; tick++)); do
        left=""
        for pid in "$@"; do running "$pid" && left=1; done
        [ -n "$left" ] || return 0
        sleep 0.05
    done
    return 1
}

# Every process that carries this run's mark, but this script's own.
marked() {
    local file pid
    for file in $(grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
        pid="${file#/proc/}"
        pid="${pid%/environ}"
        [ "$pid" = "$$" ] || echo "$pid"
    done
}

# Field $2 of /proc/PID/stat (1 is the pid), read past the command's name,
# which may hold anything.
stat_field() {
    local stat fields
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    read -ra fields <<<"${stat##*) }"
    echo "${fields[$2 - 3]}"
}

# The process and the processes it descends from, one a line.
lineage() {
    local pid="$1"
    while [ "${pid:-0}" -gt 1 ]; do
        echo "$pid"
        pid="$(stat_field "$pid" 4)" || return 0
    done
}

# Whether the process belongs to another display run, which may write to
# the same output: it carries another run's mark, or it descends from what
# started this script (a run started beside this one, in a loop or a
# pipeline).
another_run() {
    local marks
    # (grep reads all: under pipefail, one that stops early fails the pipe.)
    marks="$(tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep '^ORV_DISPLAY_RUN=')" &&
        [ "$marks" != "$mark" ] && return 0
    [ "$PPID" -gt 1 ] || return 1
    case " $(lineage "$1" | tr '\n' ' ') " in *" $PPID "*) return 0 ;; esac
    return 1
}

# Every process that holds the write end of this script's output or error
# output (a pipe, or a named one) and was started since the command was, but
# another run's: the reader (CTest) holds the other end, and this script and
# what it descends from (a shell that runs it in a pipeline holds its output
# too, and waits for it) started before.
output_holders() {
    local fd file pid flags started
    [ -n "$command_started" ] || return 0
    for fd in 1 2; do
        [ -p "/proc/$$/fd/$fd" ] || continue
        for file in $(find -L /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -samefile "/proc/$$/fd/$fd" 2>/dev/null); do
            pid="${file#/proc/}"
            pid="${pid%%/*}"
            # The descriptor's access mode: 0 reads only.
            flags="$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$pid/fdinfo/${file##*/}" 2>/dev/null)"
            [ -n "$flags" ] && (((8#$flags & 3) != 0)) || continue
            started="$(stat_field "$pid" 22)" || continue
            ((started >= command_started)) || continue
            another_run "$pid" || echo "$pid"
        done
    done
}

# What the command left running: its process group, the marked processes
# outside Xvfb's group, and what it started that writes to this script's
# output.
leftovers() {
    {
        [ -z "$command_pid" ] || pgrep -g "$command_pid" || true
        local pid
        for pid in $(marked); do
            [ "$(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$xvfb" ] || echo "$pid"
        done
        output_holders
    } | sort -un | while read -r pid; do
        if running "$pid"; then echo "$pid"; fi
    done
}

# One line per process: who it is, and which of its descriptors lead where.
describe() {
    local pid fd
    for pid in "$@"; do
        ps -o pid=,ppid=,pgid=,sid=,stat=,wchan:24=,etimes=,args= -p "$pid" 2>/dev/null | sed 's/^/    /' || continue
        for fd in /proc/"$pid"/fd/*; do
            printf '      fd %s -> %s\n' "${fd##*/}" "$(readlink "$fd" 2>/dev/null)"
        done 2>/dev/null
    done
}

# Ends the processes: SIGTERM, then SIGKILL for any still running 5 s later.
end_processes() {
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    ended_within 5 "$@" && return 0
    kill -KILL "$@" 2>/dev/null || true
    ended_within 5 "$@" || true
}

# Xvfb looks for a SIGTERM only just before it waits for its clients: one
# that comes in between is missed, and with no client left the server sleeps
# until its screen saver's timer, ten minutes on. The signal is sent again
# each second, and after 10 s the server is killed.
stop_xvfb() {
    [ -n "$xvfb" ] || return 0
    local second ended=""
    for ((second = 0; second < 10; second++)); do
        kill -TERM "$xvfb" 2>/dev/null || true
        if ended_within 1 "$xvfb"; then
            ended=1
            break
        fi
    done
    if [ -z "$ended" ]; then
        echo "run-on-xvfb: Xvfb (pid $xvfb) had not ended 10 s after SIGTERM; it is killed. It waited in:" >&2
        describe "$xvfb" >&2
        sed 's/^/      /' "/proc/$xvfb/stack" >&2 2>/dev/null || true
        kill -KILL -- "-$xvfb" 2>/dev/null || true
    fi
    wait "$xvfb" 2>/dev/null || true
    xvfb=""
}

finish() {
    trap '' TERM INT HUP
    # Every step is tried whatever the one before it gave, and the jobs it
    # ends are not reported as jobs.
    set +e +m
    if [ -n "$command_running" ]; then
        end_processes $(pgrep -g "$command_pid" || true)
        wait "$command_pid" 2>/dev/null || true
    fi
    # (The scan's own processes write their errors elsewhere: they would
    # hold the output they look for. A redirection of the function's call
    # would keep a copy of the error output open in them.)
    local left
    left="$(
        exec 2>/dev/null
        leftovers
    )"
    if [ -n "$left" ]; then
        {
            echo "run-on-xvfb: the command has ended, and left these running (they are ended now):"
            describe $left
        } >&2
        end_processes $left
        [ "$status" -ne 0 ] || status=1
    fi
    stop_xvfb
    # Anything else with the mark (what Xvfb ran) goes too.
    end_processes $(marked 2>/dev/null)
    rm -rf "$dir"
    # The guard is not needed any more.
    [ -z "${guard:-}" ] || { echo done >&"$guard"; exec {guard}>&-; } 2>/dev/null || true
}

# The guard waits for a line on a pipe whose other end this script alone
# holds. At its end with no "done" the script was killed before it could end
# what it started: the guard ends everything with the mark, Xvfb included.
exec {guard}> >(
    exec >/dev/null 2>&1
    read -r said || true
    [ "$said" = done ] && exit 0
    end_processes $(marked)
    rm -rf "$dir"
)

trap 'finish; exit $status' EXIT
trap 'status=143; exit' TERM
trap 'status=130; exit' INT
trap 'status=129; exit' HUP

# The server takes every cookie of its file whatever display it names; the
# client looks for its display's number, which is known only once Xvfb runs.
cookie="$(mcookie)"
touch "$dir/auth"
xauth -q -f "$dir/auth" add :0 . "$cookie"
mkfifo "$dir/ready"
env "$mark" Xvfb -displayfd 3 -auth "$dir/auth" "${xvfb_args[@]}" 3>"$dir/ready" >"$dir/xvfb.log" 2>&1 {guard}>&- &
xvfb=$!
display=""
read -r display <"$dir/ready" || true
if [ -z "$display" ]; then
    echo "run-on-xvfb: Xvfb did not start:" >&2
    tail -n 5 "$dir/xvfb.log" >&2
    status=1
    exit
fi
xauth -q -f "$dir/auth" add ":$display" . "$cookie"

# The command's standard input is the caller's (a background job's would be
# /dev/null otherwise).
env "$mark" DISPLAY=":$display" XAUTHORITY="$dir/auth" GDK_BACKEND=x11 DBUS_SESSION_BUS_ADDRESS=disabled: \
    GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 "$@" <&0 {guard}>&- &
command_pid=$!
# (In clock ticks since the machine started, as /proc gives every process's;
# unknown, no holder of the output is taken for the command's.)
command_started="$(stat_field "$command_pid" 22)" || command_started=""
command_running=1
wait -f "$command_pid" || status=$?
command_running=""
exit
