#pragma once
// Work the main thread does ahead of the toolkit's layout and drawing.
//
// The toolkit lays its windows out and draws them as idle work of the main
// loop, at a priority of its own, and hands out the events the client queues
// for itself (wx's pending events: the bus, CallAfter) only once that is
// done, at the loop's lowest priority. A window that lays out a great deal
// (a page's long texts) keeps it at that for seconds, and what waits behind
// it waits as long: the control channel's requests, and a page's own close
// when its budget runs out. What runs here runs as a source of the main loop
// at a priority above that work and below the window system's events (keys,
// close requests), so it comes between two pieces of the layout, not after
// all of it.

#include <chrono>
#include <functional>
#include <memory>

namespace aheadoflayout {

// The main loop's priority of the work: above the toolkit's layout and
// drawing (GDK_PRIORITY_REDRAW, 120) and a text view's laying out of its
// lines (125), below the window system's events (0) and timers.
constexpr int kPriority = 110;

// `work`, run once on the main thread ahead of the layout, unless the
// object goes first. Main thread.
class Once {
public:
    explicit Once(std::function<void()> work);
    ~Once();
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

private:
    struct State;
    std::shared_ptr<State> state;
};

// While it lives, the bus's prompt posts (bus::postPrompt) have the client's
// queued events handed out ahead of the layout, in their order. Between two
// such hand-outs the layout and drawing have at least kGapMs: a stream of
// requests never keeps the window from drawing. One at a time, made on the
// main thread by the windowed program.
class PromptHandOut {
public:
    static constexpr int kGapMs = 20;
    PromptHandOut();
    ~PromptHandOut();
    PromptHandOut(const PromptHandOut&) = delete;
    PromptHandOut& operator=(const PromptHandOut&) = delete;
};

// Handles what is ready at the priority of the window system's events and
// of timers, until nothing there is or `most` has passed: the window takes
// the user's keys and close requests, and none of the work behind them runs
// (the layout and drawing, the client's queued events), as it would in a
// yield, which runs all of it. Main thread, from inside the main loop.
void takeInput(std::chrono::milliseconds most);

}  // namespace aheadoflayout
