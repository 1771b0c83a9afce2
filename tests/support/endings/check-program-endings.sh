#!/usr/bin/env bash
# Checks that a test program which has run its tests but does not end, or
# leaves something running that holds its output, ends anyway with what held
# it printed, and leaves nothing behind, its output read through a pipe as
# CTest reads it (and through a named one); that a window program which uses
# the desktop's services as the toolkit does leaves nothing on the display
# wrapper's desktop; that the wrapper ends an Xvfb that does not end on
# SIGTERM, and lets one that misses a SIGTERM end on the next; and that it
# leaves nothing behind when it is itself ended or killed while its command
# runs.
#   check-program-endings.sh <console program> <window program> <run-on-xvfb.sh>
# The programs are UnendingPrograms.cpp built with each test main.
set -uo pipefail
console="$1"
window="$2"
wrapper="$3"
display_args=(-screen 0 640x480x24 -nolisten tcp --)
# Generous: a program ends here in seconds (the stacks take the longest to
# print), and without what is checked it would never end.
limit=90
export ORV_TEST_EXIT_LIMIT=2

work="$(mktemp -d "${TMPDIR:-/tmp}/orv-endings.XXXXXX")"
mark="ORV_ENDING_CHECK=$work"
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

running() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
    stat="${stat##*) }"
    [ "${stat%% *}" != Z ]
}

# Every running process started for this check (they inherit the mark).
marked() {
    local file pid
    for file in $(grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null); do
        pid="${file#/proc/}"
        pid="${pid%/environ}"
        if running "$pid"; then echo "$pid"; fi
    done
}

# What is left of a case once whatever ends it has had its time: named as a
# failure, then ended.
left_behind() {
    local left tick
    for ((tick = 0; tick < limit * 10; tick++)); do
        left="$(marked)"
        [ -n "$left" ] || return 0
        sleep 0.1
    done
    fail "$1: left running: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)" | tr '\n' ';')"
    kill -KILL $left 2>/dev/null || true
}

# Starts "$@" (with the mark) in the background, its output and errors on a
# pipe read into $work/out as CTest reads a test's (a named pipe when `via`
# is "fifo"); `pid` is its process. Nothing else writes to the pipe.
via=pipe
start() {
    rm -f "$work/pipe" "$work/out"
    if [ "$via" = fifo ]; then
        mkfifo "$work/pipe"
        cat <"$work/pipe" >"$work/out" &
        reader=$!
        env "$mark" "$@" >"$work/pipe" 2>&1 &
        pid=$!
        return
    fi
    local to_reader
    exec {to_reader}> >(exec cat >"$work/out")
    reader=$!
    env "$mark" "$@" >&"$to_reader" 2>&1 {to_reader}>&- &
    pid=$!
    exec {to_reader}>&-
}

# Every process that holds the case's pipe, but its reader.
pipe_holders() {
    local file holder
    for file in $(find -L /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -samefile "/proc/$reader/fd/0" 2>/dev/null); do
        holder="${file#/proc/}"
        holder="${holder%%/*}"
        [ "$holder" = "$reader" ] || echo "$holder"
    done
}

# Waits until the last holder of the pipe has let it go (the reader ends),
# for at most $limit s; then the command's exit status is in `status`.
# Returns 1, having ended everything of the case (what holds the pipe too,
# with no mark), when the pipe was still held at the limit.
finished() {
    local tick
    for ((tick = 0; tick < limit * 10; tick++)); do
        running "$reader" || break
        sleep 0.1
    done
    if running "$reader"; then
        kill -KILL $(marked) $(pipe_holders) "$reader" 2>/dev/null
        wait "$pid" 2>/dev/null
        status=none
        return 1
    fi
    wait "$reader"
    wait "$pid"
    status=$?
    return 0
}

# Waits, for at most $limit s, until the case's output holds `text`.
shows() {
    local tick
    for ((tick = 0; tick < limit * 10; tick++)); do
        grep -qF -- "$1" "$work/out" && return 0
        sleep 0.1
    done
    return 1
}

expect_output() {
    local name="$1" text
    shift
    for text in "$@"; do
        grep -qF -- "$text" "$work/out" || fail "$name: the output does not show \"$text\""
    done
}

# What the stacks show of the thread the exit waits for: its function where
# gdb prints stacks, else where the kernel has it wait.
if command -v gdb >/dev/null 2>&1; then
    held_thread="waitForAByteNobodyWrites"
else
    held_thread="waits in"
fi

# A program whose exit waits for a thread that never ends: it says so with
# its stacks, descriptors and children, and fails, a few seconds after its
# tests have passed; alone, and on its own display.
for run in console window; do
    name="a $run program whose exit waits for a thread"
    if [ $run = console ]; then
        start "$console" --gtest_filter=UnendingProgram.PassesWithAThreadItsExitWaitsFor
    else
        start "$wrapper" "${display_args[@]}" "$window" --gtest_filter=UnendingProgram.PassesWithAThreadItsExitWaitsFor
    fi
    if finished; then
        [ "$status" = 124 ] || fail "$name: exit status $status, not 124"
        expect_output "$name" "[  PASSED  ] 1 test" "the program had not ended 2 s later" "-- threads" \
            "$held_thread" "-- open descriptors" "-- processes it started that still run"
    else
        fail "$name: its output was still held ${limit} s later"
    fi
    left_behind "$name"
    echo "--- $name, what it printed:"
    cat "$work/out"
done

# A program that leaves a child holding its output, a daemon in a session of
# its own, or a process in a session of its own that carries nothing of the
# run (no mark) but holds its output (through a pipe, and through a named
# one): the wrapper names what was left and ends it, and the run fails.
for case in PassesWithAChildHoldingItsOutput:600:pipe PassesWithADaemonLeftBehind:601:pipe \
    PassesWithAStrangerHoldingItsOutput:602:pipe PassesWithAStrangerHoldingItsOutput:602:fifo; do
    IFS=: read -r test seconds via <<<"$case"
    name="a window program that $test (output through a $via)"
    start "$wrapper" "${display_args[@]}" "$window" --gtest_filter="UnendingProgram.$test"
    if finished; then
        [ "$status" != 0 ] || fail "$name: the run did not fail"
        expect_output "$name" "[  PASSED  ] 1 test" "the command has ended, and left these running" "sleep $seconds"
    else
        fail "$name: its output was still held ${limit} s later"
    fi
    left_behind "$name"
    echo "--- $name, what it printed:"
    cat "$work/out"
done
via=pipe

# An Xvfb that does not act on SIGTERM (held here with SIGSTOP; one that
# misses the signal just before it waits for its clients sleeps until its
# screen saver's timer, ten minutes on): the wrapper shows it and kills it,
# and the run keeps the command's status.
name="an Xvfb that does not end on SIGTERM"
start "$wrapper" "${display_args[@]}" sh -c "echo ready; while [ ! -e '$work/go' ]; do sleep 0.1; done"
if shows ready; then
    xvfb=""
    for candidate in $(marked); do
        [ "$(cat "/proc/$candidate/comm" 2>/dev/null)" != Xvfb ] || xvfb="$candidate"
    done
    [ -n "$xvfb" ] || fail "$name: no Xvfb found"
    [ -z "$xvfb" ] || kill -STOP "$xvfb"
    touch "$work/go"
    if finished; then
        [ "$status" = 0 ] || fail "$name: exit status $status, not the command's 0"
        expect_output "$name" "Xvfb (pid $xvfb) had not ended 10 s after SIGTERM; it is killed"
    else
        fail "$name: its output was still held ${limit} s later"
    fi
else
    fail "$name: the command did not start"
fi
left_behind "$name"
echo "--- $name, what it printed:"
cat "$work/out"
rm -f "$work/go"

# An Xvfb that misses a SIGTERM (as one does that gets it just before it
# waits for its clients) and acts on the next: a stand-in, first on the PATH.
# Asked again a second later, it ends by itself, and is not killed 10 s on.
name="an Xvfb that misses the first SIGTERM"
mkdir -p "$work/xvfb-that-misses"
cat >"$work/xvfb-that-misses/Xvfb" <<'EOF'
#!/bin/bash
while [ $# -gt 0 ]; do
    [ "$1" != -displayfd ] || ready="$2"
    shift
done
signals=0
trap 'signals=$((signals + 1)); echo "SIGTERM $signals" >>"$ORV_XVFB_RECORD"; [ $signals -lt 2 ] || exit 0' TERM
echo 99 >&"$ready"
exec {ready}>&-
while :; do
    sleep 0.1 &
    wait $!
done
EOF
chmod +x "$work/xvfb-that-misses/Xvfb"
start env PATH="$work/xvfb-that-misses:$PATH" ORV_XVFB_RECORD="$work/xvfb-signals" \
    "$wrapper" "${display_args[@]}" true
if finished; then
    [ "$status" = 0 ] || fail "$name: exit status $status, not the command's 0"
    ! grep -q "had not ended" "$work/out" || fail "$name: it was killed, not asked again"
    [ "$(tail -n 1 "$work/xvfb-signals" 2>/dev/null)" = "SIGTERM 2" ] ||
        fail "$name: it did not end on the second SIGTERM (it had: $(tr '\n' ';' <"$work/xvfb-signals" 2>/dev/null))"
else
    fail "$name: its output was still held ${limit} s later"
fi
left_behind "$name"
echo "--- $name, what it printed:"
cat "$work/out"

# A window program that writes a setting of the toolkit's file chooser and
# asks for the session bus, where no bus runs (nothing names one, as in a
# container or an ssh session) and its launcher is installed: a stand-in
# launcher first on the PATH notes that it was asked and leaves behind what
# a bus would. On the wrapper's desktop nothing asks for it, and the run
# passes.
name="a window program that uses the desktop's services"
mkdir -p "$work/bus-launcher"
cat >"$work/bus-launcher/dbus-launch" <<'EOF'
#!/bin/sh
echo "dbus-launch $*" >>"$ORV_BUS_RECORD"
setsid sleep 603 </dev/null >/dev/null 2>&1 &
exit 1
EOF
chmod +x "$work/bus-launcher/dbus-launch"
start env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u GSETTINGS_BACKEND -u NO_AT_BRIDGE \
    PATH="$work/bus-launcher:$PATH" ORV_BUS_RECORD="$work/bus-launched" \
    "$wrapper" "${display_args[@]}" "$window" --gtest_filter='DesktopProgram.*'
if finished; then
    [ "$status" = 0 ] || fail "$name: exit status $status, not 0"
    expect_output "$name" "[  PASSED  ] 1 test"
    [ ! -e "$work/bus-launched" ] || fail "$name: a session bus was asked for: $(cat "$work/bus-launched")"
else
    fail "$name: its output was still held ${limit} s later"
fi
left_behind "$name"
echo "--- $name, what it printed:"
cat "$work/out"

# The wrapper ended (SIGTERM) or killed (SIGKILL, as CTest ends a test past
# its time) while its command runs: the command, Xvfb and the wrapper's guard
# end, and nothing holds the output any more.
for signal in TERM KILL; do
    name="the wrapper given SIG$signal while its command runs"
    start "$wrapper" "${display_args[@]}" "$window" --gtest_filter=UnendingProgram.HangsInItsTest
    if ! shows "the test waits"; then
        fail "$name: the test did not start"
        cat "$work/out"
    fi
    kill -"$signal" "$pid"
    if finished; then
        [ $signal = KILL ] || [ "$status" = 143 ] || fail "$name: exit status $status, not 143"
    else
        fail "$name: its output was still held ${limit} s later"
    fi
    left_behind "$name"
done

rm -rf "$work"
if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "Every unending program was ended with what held it shown, and nothing was left behind."
