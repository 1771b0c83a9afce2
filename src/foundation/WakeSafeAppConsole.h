#pragma once
// The window-less application object's base: wake-ups from other threads that
// stay safe while the main thread starts, replaces and ends event loops.
//
// Every event queued to the application object from a worker thread (a bus
// post, a call handed to the main thread, a log record) ends in WakeUpIdle().
// The toolkit's own version reads the active event loop without a lock and
// wakes it through that loop's pipe, so a worker that read it just before the
// main thread ended the loop (the main loop at exit, a nested loop's end)
// writes into a pipe that is closed, or whose descriptor number another file
// holds by then, and takes a lock that is gone. Here the loop to wake is
// known under a lock that every change of the active loop takes too: a
// wake-up that has begun keeps its loop until it is done, and none begins on
// a loop that is no longer active. A wake-up while no loop is active is not
// lost: a loop handles what is queued before it first waits.
//
// The window applications need none of this: the toolkit wakes their main
// loop through its own lock, not through the active loop.

#include <wx/app.h>

#include <mutex>

class WakeSafeAppConsole : public wxAppConsole {
public:
    // Any thread.
    void WakeUpIdle() override;
    // The toolkit calls this on the main thread whenever the active loop
    // changes, also when it goes back to the loop before or to none.
    void OnEventLoopEnter(wxEventLoopBase* loop) override;

private:
    std::mutex wakeMutex;
    wxEventLoopBase* wakeTarget = nullptr;
};
