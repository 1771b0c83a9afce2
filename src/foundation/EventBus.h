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
#include <memory>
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

// The main thread hands the queue out once its window has nothing else to
// do: behind the toolkit's layout and drawing, which a window that lays out
// a great deal holds it with for seconds. A prompt post asks the program's
// window (through `wake`, which it sets; any thread calls it) to hand the
// queue out ahead of that work, the events still in their order: the
// control channel's requests, which a user waits for, are posted so. Unset,
// a prompt post is an ordinary one.
void setPromptHandOut(void (*wake)());
wxThreadEvent* makePromptEvent(EventId id);
bool queuePrompt(wxThreadEvent* event);  // takes ownership of a makePromptEvent
template <class T>
bool postPrompt(EventId id, const T& payload) {
    wxThreadEvent* event = makePromptEvent(id);
    event->SetPayload(payload);
    return queuePrompt(event);
}
// Prompt posts not handled yet: work of the main thread that may wait lets
// them go first (a page's next run waits for the control channel).
size_t promptsWaiting();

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

namespace detail {

// One binding's handler as the application object holds it. It runs the
// receiver's method only while armed, and counts the bus handlers running, so
// that an unbinding can tell whether the application object is in the middle
// of handing out an event.
struct Forwarder {
    struct State {
        std::function<void(wxThreadEvent&)> call;
        bool armed = true;
    };
    std::shared_ptr<State> state;
    void operator()(wxThreadEvent& event) const;
};

// Takes bindings off the application object at a moment when no hand-out is
// running on it: now when none is, otherwise once the outermost bus handler
// has returned. The application object keeps unbound entries as holes that
// the next hand-out sweeps out; a sweep inside a hand-out nested in another
// (window events bubbling up to the application object from a bus handler)
// would move the table under the outer one, so holes are swept right away.
void unbindLater(wxEvtHandler* target, int id, std::unique_ptr<Forwarder> forwarder);
void sweepIfIdle(wxEvtHandler* target);

}  // namespace detail

// The bindings of one receiver on the application object. Everything bound
// through it is unbound by unbindAll() or the destructor (main thread), so a
// receiver always removes exactly the set it added. Once unbindAll() returns
// the receiver is never called again, even when it ran inside the hand-out of
// an event that other receivers still have to hear.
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
        auto forwarder = std::make_unique<detail::Forwarder>();
        forwarder->state = std::make_shared<detail::Forwarder::State>();
        forwarder->state->call = [method, receiver](wxThreadEvent& event) { (receiver->*method)(event); };
        // The toolkit knows a functor again by the address it was bound from,
        // so the forwarder stays where it is until it is unbound.
        t->Bind(wxEVT_THREAD, *forwarder, static_cast<int>(id));
        bound_.push_back({t, static_cast<int>(id), std::move(forwarder)});
    }

    void unbindAll() {
        // Newest first, the reverse of binding.
        wxEvtHandler* swept = nullptr;
        while (!bound_.empty()) {
            Bound b = std::move(bound_.back());
            bound_.pop_back();
            b.forwarder->state->armed = false;
            if (bus::target() != b.target) continue;
            detail::unbindLater(b.target, b.id, std::move(b.forwarder));
            swept = b.target;
        }
        if (swept) detail::sweepIfIdle(swept);
    }

    bool empty() const { return bound_.empty(); }

private:
    struct Bound {
        wxEvtHandler* target;
        int id;
        std::unique_ptr<detail::Forwarder> forwarder;
    };
    std::vector<Bound> bound_;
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
