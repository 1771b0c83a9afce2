#include "DelayedActions.h"

#include <algorithm>

void DelayedActions::after(std::chrono::milliseconds delay, std::function<void()> action) {
    const auto due = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
    // A multimap puts an equal key after those already there: first asked,
    // first run.
    waiting.emplace(due, std::move(action));
    if (!running) rearm();
}

void DelayedActions::cancelAll() {
    waiting.clear();
    timer.Stop();
}

void DelayedActions::runWithin(std::chrono::milliseconds ahead) {
    runDue(Clock::now() + std::max(ahead, std::chrono::milliseconds(0)));
}

void DelayedActions::runDue(Clock::time_point until) {
    running = true;
    // Each action leaves the queue before it runs, so one that cancels or
    // asks for more finds the queue as it is.
    while (!waiting.empty() && waiting.begin()->first <= until) {
        auto action = std::move(waiting.begin()->second);
        waiting.erase(waiting.begin());
        if (action) action();
    }
    running = false;
    rearm();
}

void DelayedActions::rearm() {
    if (waiting.empty()) {
        timer.Stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(waiting.begin()->first - Clock::now());
    // The toolkit takes a whole number of milliseconds, at least one. Its
    // console timer counts them in microseconds in an int, which a wait of
    // more than about 35 minutes overflows into the past: it would come back
    // due at once, again and again. A longer wait is taken in steps of 30
    // minutes, after each of which runDue finds nothing due and sets the next.
    const long long ms = std::clamp<long long>(wait.count(), 1, 30LL * 60 * 1000);
    timer.StartOnce(static_cast<int>(ms));
}
