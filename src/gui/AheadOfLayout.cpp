#include "AheadOfLayout.h"

#include <wx/app.h>
#include <glib.h>

#include <chrono>
#include <mutex>

#include "EventBus.h"

namespace aheadoflayout {

struct Once::State {
    std::function<void()> work;
    guint source = 0;
};

Once::Once(std::function<void()> work) : state(std::make_shared<State>()) {
    state->work = std::move(work);
    // The source holds the state while it is attached: it is freed with
    // whichever of the two goes last.
    auto* held = new std::shared_ptr<State>(state);
    state->source = g_idle_add_full(
        kPriority,
        [](gpointer data) -> gboolean {
            const std::shared_ptr<State>& s = *static_cast<std::shared_ptr<State>*>(data);
            s->source = 0;
            if (const std::function<void()> work = std::move(s->work)) work();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

Once::~Once() {
    if (state->source) g_source_remove(state->source);
}

namespace {

using Clock = std::chrono::steady_clock;

// What the prompt hand-outs share with the threads that ask for them.
std::mutex handOutMutex;
bool installed = false;
guint pendingSource = 0;
Clock::time_point lastHandOut{};

gboolean handOut(gpointer) {
    {
        std::lock_guard<std::mutex> lock(handOutMutex);
        pendingSource = 0;
        if (!installed) return G_SOURCE_REMOVE;
        lastHandOut = Clock::now();
    }
    // What the toolkit's own idle handler does, ahead of the layout, unless
    // it has done so already. (Inside a yield it hands out only the kinds of
    // event the yield is for.)
    if (wxTheApp && bus::promptsWaiting() > 0 && wxTheApp->HasPendingEvents()) wxTheApp->ProcessPendingEvents();
    return G_SOURCE_REMOVE;
}

// Any thread.
void wake() {
    std::lock_guard<std::mutex> lock(handOutMutex);
    if (!installed || pendingSource) return;
    const auto since = Clock::now() - lastHandOut;
    const auto gap = std::chrono::milliseconds(PromptHandOut::kGapMs);
    if (since >= gap) {
        pendingSource = g_idle_add_full(kPriority, handOut, nullptr, nullptr);
    } else {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(gap - since).count() + 1;
        pendingSource = g_timeout_add_full(kPriority, static_cast<guint>(left), handOut, nullptr, nullptr);
    }
}

}  // namespace

PromptHandOut::PromptHandOut() {
    {
        std::lock_guard<std::mutex> lock(handOutMutex);
        installed = true;
    }
    bus::setPromptHandOut(&wake);
}

PromptHandOut::~PromptHandOut() {
    bus::setPromptHandOut(nullptr);
    std::lock_guard<std::mutex> lock(handOutMutex);
    installed = false;
    if (pendingSource) g_source_remove(pendingSource);
    pendingSource = 0;
}

void takeInput(std::chrono::milliseconds most) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return;
    const auto until = Clock::now() + most;
    while (Clock::now() < until) {
        gint ready = G_MAXINT;
        if (!g_main_context_prepare(context, &ready) || ready > G_PRIORITY_DEFAULT) break;
        g_main_context_iteration(context, FALSE);
    }
    g_main_context_release(context);
}

}  // namespace aheadoflayout
