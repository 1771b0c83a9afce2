#include "DelayedActions.h"

void DelayedActions::OneShot::Notify() {
    done = true;
    auto run = std::move(action);
    action = nullptr;
    running = true;
    if (run) run();
    running = false;
}

void DelayedActions::after(std::chrono::milliseconds delay, std::function<void()> action) {
    sweep();
    timers.push_back(std::make_unique<OneShot>(std::move(action)));
    const long ms = delay.count() > 0 ? static_cast<long>(delay.count()) : 1;
    timers.back()->StartOnce(static_cast<int>(ms));
}

void DelayedActions::cancelAll() {
    for (auto& timer : timers) timer->drop();
    // The timer whose action is running right now stays until it returns.
    timers.remove_if([](const std::unique_ptr<OneShot>& t) { return !t->isRunning(); });
}

std::size_t DelayedActions::pending() {
    sweep();
    return timers.size();
}

void DelayedActions::sweep() {
    timers.remove_if([](const std::unique_ptr<OneShot>& t) { return t->finished(); });
}
