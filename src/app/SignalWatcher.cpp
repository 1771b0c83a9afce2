#include "SignalWatcher.h"

#include <signal.h>

#include <atomic>

#include "LocalApplication.h"

namespace sigterm {
namespace {

std::atomic<unsigned> received{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "the handler needs a lock-free counter");

struct sigaction previous;
bool installed = false;

extern "C" void onSignal(int) { received.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void install() {
    if (installed) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, &previous) == 0) installed = true;
}

void restore() {
    if (!installed) return;
    sigaction(SIGTERM, &previous, nullptr);
    installed = false;
}

unsigned count() { return received.load(std::memory_order_relaxed); }

}  // namespace sigterm

namespace {
// Short enough that a stop request feels immediate, long enough to cost nothing.
constexpr int kPollMilliseconds = 200;
}  // namespace

SignalWatcher::SignalWatcher(LocalApplication& app, unsigned alreadyHandled)
    : app(app), handled(alreadyHandled) {}

void SignalWatcher::begin() { Start(kPollMilliseconds); }

void SignalWatcher::check() {
    const unsigned now = sigterm::count();
    while (handled != now) {
        ++handled;
        app.onSigTerm();
    }
}
