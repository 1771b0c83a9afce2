#!/usr/bin/env bash
# Checks that a test program which has run its tests but does not end, or
# leaves something running that holds its output, ends anyway with what held
# it printed, and leaves nothing behind, its output read through a pipe as
# CTest reads it; that the display wrapper ends an Xvfb that does not end on
# SIGTERM; and that it leaves nothing behind when it is itself ended or
# killed while its command runs.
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
# pipe read into $work/out as CTest reads a test's; `pid` is its process.
start() {
    rm -f "$work/pipe" "$work/out"
    mkfifo "$work/pipe"
    cat "$work/pipe" >"$work/out" &
    reader=$!
    env "$mark" "$@" >"$work/pipe" 2>&1 &
    pid=$!
}

# Waits until the last holder of the pipe has let it go (the reader ends),
# for at most $limit s; then the command's exit status is in `status`.
# Returns 1, having ended everything of the case, when the pipe was still
# held at the limit.
finished() {
    local tick
    for ((tick = 0; tick < limit * 10; tick++)); do
        running "$reader" || break
        sleep 0.1
    done
    if running "$reader"; then
        kill -KILL $(marked) "$reader" 2>/dev/null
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

# A program that leaves a child holding its output, or a daemon in a session
# of its own: the wrapper names what was left and ends it, and the run fails.
for case in PassesWithAChildHoldingItsOutput:600 PassesWithADaemonLeftBehind:601; do
    name="a window program that ${case%%:*}"
    start "$wrapper" "${display_args[@]}" "$window" --gtest_filter="UnendingProgram.${case%%:*}"
    if finished; then
        [ "$status" != 0 ] || fail "$name: the run did not fail"
        expect_output "$name" "[  PASSED  ] 1 test" "the command has ended, and left these running" "sleep ${case##*:}"
    else
        fail "$name: its output was still held ${limit} s later"
    fi
    left_behind "$name"
    echo "--- $name, what it printed:"
    cat "$work/out"
done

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
