#pragma once
// Actions that run on the main thread after a delay (a retried use, the
// second half of a port power cycle, an auto-use delay). They ride on
// main-loop timers owned by the application, never on sleeping detached
// threads: cancelAll (at shutdown) or the owner's end simply drops the ones
// still waiting, and nothing can fire into an application object that is gone.

#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>

class DelayedActions {
public:
    DelayedActions() = default;
    DelayedActions(const DelayedActions&) = delete;
    DelayedActions& operator=(const DelayedActions&) = delete;
    ~DelayedActions() { cancelAll(); }

    // Main thread. A delay of zero or less runs at the next turn of the loop.
    void after(std::chrono::milliseconds delay, std::function<void()> action);
    // Drops every action that has not run yet (also when called from inside
    // an action).
    void cancelAll();
    // Actions still waiting.
    std::size_t pending();

private:
    class OneShot : public wxTimer {
    public:
        explicit OneShot(std::function<void()> action) : action(std::move(action)) {}
        void Notify() override;
        bool finished() const { return done && !running; }
        bool isRunning() const { return running; }
        void drop() {
            Stop();
            action = nullptr;
            done = true;
        }

    private:
        std::function<void()> action;
        bool done = false;
        bool running = false;
    };
    // A timer is never deleted from inside its own Notify; finished ones are
    // swept on the next call.
    void sweep();

    std::list<std::unique_ptr<OneShot>> timers;
};
