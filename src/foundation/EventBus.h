#pragma once
// The program-wide thread-event bus.
//
// Every component talks through wxEVT_THREAD events whose integer id says what
// they mean. Events are queued to one target, the application object, from any
// thread, and handled on the main thread; the newest binding runs first and
// passes the event on with Skip(). See EventIds.def for the ids.

#include <wx/event.h>
#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "EventIds.h"

namespace bus {

// Makes `target` (the application object) the receiver of every posted event
// and opens the bus. Main thread, before any other thread posts.
void attach(wxEvtHandler* target);

// Begins shutdown: every later post is refused, and every blocking wait of
// this bus returns at once. Safe from any thread; idempotent.
void close();

// Forgets the target; called when the application object goes away.
void detach();

bool isClosed();
wxEvtHandler* target();

// Posting. Never blocks; returns false (and discards the event) when the bus
// is closed or has no target. A refused post is normal during shutdown.
wxThreadEvent* makeEvent(EventId id);
bool queue(wxThreadEvent* event);                        // takes ownership
bool queueTo(wxEvtHandler* receiver, wxThreadEvent* event);  // takes ownership

bool post(EventId id);
bool postString(EventId id, const wxString& text);
bool postExtraLong(EventId id, long value);
bool postObject(EventId id, wxObject* object);

template <class T>
bool post(EventId id, const T& payload) {
    wxThreadEvent* event = makeEvent(id);
    event->SetPayload(payload);
    return queue(event);
}

// Compile-time checked form: the payload class must be the id's own.
template <EventId Id, class T>
bool post(const T& payload) {
    static_assert(std::is_same_v<typename PayloadOf<Id>::type, T>,
                  "this event id carries another payload class");
    return post(Id, payload);
}

// A tree extension hook, with its registrant as event object.
template <class Hook>
bool postHook(EventId id, const Hook& hook, wxObject* registrant) {
    wxThreadEvent* event = makeEvent(id);
    event->SetPayload(hook);
    event->SetEventObject(registrant);
    return queue(event);
}

namespace detail {
const wxAny& payloadOf(const wxThreadEvent& event);
void logWrongPayload(const wxThreadEvent& event, const char* wanted);
}  // namespace detail

// True when the event holds a payload of exactly class T.
template <class T>
bool holds(const wxThreadEvent& event) {
    const wxAny& any = detail::payloadOf(event);
    return !any.IsNull() && any.CheckType<T>();
}

// The one way handlers read a payload: a copy when the event holds exactly a
// T, otherwise an error record and nothing. The control channel can inject any
// id with any payload, so a handler must never assume.
template <class T>
std::optional<T> payloadIf(const wxThreadEvent& event) {
    if (!holds<T>(event)) {
        detail::logWrongPayload(event, typeid(T).name());
        return std::nullopt;
    }
    return detail::payloadOf(event).As<T>();
}

// The bindings of one receiver on the application object. Everything bound
// through it is unbound by unbindAll() or the destructor (main thread), so a
// receiver always removes exactly the set it added.
class Bindings {
public:
    Bindings() = default;
    Bindings(const Bindings&) = delete;
    Bindings& operator=(const Bindings&) = delete;
    ~Bindings() { unbindAll(); }

    template <class C>
    void bind(EventId id, void (C::*method)(wxThreadEvent&), C* receiver) {
        wxEvtHandler* t = bus::target();
        if (!t) return;
        t->Bind(wxEVT_THREAD, method, receiver, static_cast<int>(id));
        undo_.push_back([t, method, receiver, id] {
            if (bus::target() == t) t->Unbind(wxEVT_THREAD, method, receiver, static_cast<int>(id));
        });
    }

    void unbindAll() {
        // Newest first, the reverse of binding.
        while (!undo_.empty()) {
            auto undo = std::move(undo_.back());
            undo_.pop_back();
            undo();
        }
    }

    bool empty() const { return undo_.empty(); }

private:
    std::vector<std::function<void()>> undo_;
};

// Blocking senders: a worker thread waits for the main thread under `lock`
// until pred() holds. The wait ends early when `limit` passes or the bus
// closes, so no thread outlives a main loop that has stopped answering.
// Returns pred() at the end.
template <class Pred>
bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
             std::chrono::milliseconds limit, Pred pred) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    // Closing cannot take every waiter's mutex, so waits run in short slices
    // and look at the closed flag between them.
    constexpr auto slice = std::chrono::milliseconds(50);
    while (!pred()) {
        if (isClosed()) return pred();
        auto now = clock::now();
        if (now >= deadline) return pred();
        cv.wait_for(lock, std::min<clock::duration>(deadline - now, slice));
    }
    return true;
}

}  // namespace bus
