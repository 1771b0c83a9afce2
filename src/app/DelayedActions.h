#pragma once
// Actions that run on the main thread after a delay (a retried use, the
// second half of a port power cycle, an auto-use delay). They ride on one
// main-loop timer owned by the application, never on sleeping detached
// threads: cancelAll (at shutdown) or the owner's end simply drops the ones
// still waiting, and nothing can fire into an application object that is gone.
//
// One timer for all of them, not one each: the toolkit hands out every timer
// that is due at one turn of the loop from a list it made before the first
// runs, so an action that cancelled the others (a shutdown) would have had
// the loop call timers it had just deleted, which a loop that turns late
// (a busy machine) makes likely.

#include <wx/timer.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>

class DelayedActions {
public:
    DelayedActions() : timer(*this) {}
    DelayedActions(const DelayedActions&) = delete;
    DelayedActions& operator=(const DelayedActions&) = delete;
    ~DelayedActions() { cancelAll(); }

    // Main thread. A delay of zero or less runs at the next turn of the loop;
    // actions due at the same moment run in the order they were asked for.
    void after(std::chrono::milliseconds delay, std::function<void()> action);
    // Drops every action that has not run yet (also when called from inside
    // an action).
    void cancelAll();
    // Actions still waiting.
    std::size_t pending() const { return waiting.size(); }
    // Runs now, in due order, every action due within `ahead` from now, as
    // if that much time had passed, and leaves the later ones waiting: tests
    // that would otherwise sit out a delay of minutes. Not from inside an
    // action.
    void runWithin(std::chrono::milliseconds ahead);

private:
    using Clock = std::chrono::steady_clock;

    class Timer : public wxTimer {
    public:
        explicit Timer(DelayedActions& owner) : owner(owner) {}
        void Notify() override { owner.runDue(Clock::now()); }

    private:
        DelayedActions& owner;
    };

    // Runs every action due by `until` (the timer: by now).
    void runDue(Clock::time_point until);
    // Sets the timer for the earliest action still waiting, or stops it.
    void rearm();

    std::multimap<Clock::time_point, std::function<void()>> waiting;
    Timer timer;
    bool running = false;
};
