#pragma once
// Idle work of a window at the priority of a text view laying out its lines
// (GTK's validation: behind the toolkit's layout and drawing, ahead of the
// events the client queues for itself): `chunks` pieces of `each`, one for
// each round of the main loop. What is left tells what came ahead of it.

#include <glib.h>

#include <chrono>

namespace display {

class IdleLayout {
public:
    static constexpr int kPriority = G_PRIORITY_HIGH_IDLE + 25;
    IdleLayout(int chunks, std::chrono::milliseconds each) : left(chunks), each(each) {
        source = g_idle_add_full(kPriority, &IdleLayout::run, this, nullptr);
    }
    ~IdleLayout() {
        if (source) g_source_remove(source);
    }
    IdleLayout(const IdleLayout&) = delete;
    IdleLayout& operator=(const IdleLayout&) = delete;
    int left;

private:
    static gboolean run(gpointer data) {
        auto* self = static_cast<IdleLayout*>(data);
        const auto until = std::chrono::steady_clock::now() + self->each;
        while (std::chrono::steady_clock::now() < until) {
        }
        if (--self->left > 0) return G_SOURCE_CONTINUE;
        self->source = 0;
        return G_SOURCE_REMOVE;
    }
    std::chrono::milliseconds each;
    guint source = 0;
};

}  // namespace display
