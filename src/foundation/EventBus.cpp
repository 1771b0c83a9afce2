#include "EventBus.h"

#include <wx/log.h>

#include <atomic>
#include <memory>
#include <vector>

namespace bus {
namespace {

// Guards target and the closed flag together with the queueing itself, so a
// post can never reach an application object that has begun to go away.
std::mutex busMutex;
wxEvtHandler* busTarget = nullptr;
std::atomic<bool> closed{true};
std::atomic<void (*)()> promptWake{nullptr};

// A prompt post's event counts itself among the prompts waiting for as long
// as it lives: until it has been handed out and handled (or dropped).
std::atomic<size_t> promptsAlive{0};

class PromptEvent : public wxThreadEvent {
public:
    explicit PromptEvent(EventId id) : wxThreadEvent(wxEVT_THREAD, static_cast<int>(id)) { ++promptsAlive; }
    PromptEvent(const PromptEvent& other) : wxThreadEvent(other) { ++promptsAlive; }
    ~PromptEvent() override { --promptsAlive; }
    wxEvent* Clone() const override { return new PromptEvent(*this); }
};

struct PayloadPeek : wxThreadEvent {
    static const wxAny& any(const wxThreadEvent& e) { return e.*(&PayloadPeek::m_payload); }
};

}  // namespace

void attach(wxEvtHandler* target) {
    std::lock_guard<std::mutex> lock(busMutex);
    busTarget = target;
    closed = (target == nullptr);
}

void close() {
    std::lock_guard<std::mutex> lock(busMutex);
    closed = true;
}

void detach() {
    std::lock_guard<std::mutex> lock(busMutex);
    closed = true;
    busTarget = nullptr;
}

bool isClosed() { return closed.load(); }

wxEvtHandler* target() {
    std::lock_guard<std::mutex> lock(busMutex);
    return busTarget;
}

wxThreadEvent* makeEvent(EventId id) {
    return new wxThreadEvent(wxEVT_THREAD, static_cast<int>(id));
}

bool queue(wxThreadEvent* event) {
    std::lock_guard<std::mutex> lock(busMutex);
    if (closed || !busTarget) {
        delete event;
        return false;
    }
    busTarget->QueueEvent(event);
    return true;
}

void setPromptHandOut(void (*wake)()) { promptWake = wake; }

wxThreadEvent* makePromptEvent(EventId id) { return new PromptEvent(id); }

size_t promptsWaiting() { return promptsAlive.load(); }

bool queuePrompt(wxThreadEvent* event) {
    if (!queue(event)) return false;
    if (void (*wake)() = promptWake.load()) wake();
    return true;
}

bool queueTo(wxEvtHandler* receiver, wxThreadEvent* event) {
    std::lock_guard<std::mutex> lock(busMutex);
    if (closed || !receiver) {
        delete event;
        return false;
    }
    receiver->QueueEvent(event);
    return true;
}

bool post(EventId id) { return queue(makeEvent(id)); }

bool postString(EventId id, const wxString& text) {
    wxThreadEvent* event = makeEvent(id);
    event->SetString(text.Clone());
    return queue(event);
}

bool postExtraLong(EventId id, long value) {
    wxThreadEvent* event = makeEvent(id);
    event->SetExtraLong(value);
    return queue(event);
}

bool postObject(EventId id, wxObject* object) {
    wxThreadEvent* event = makeEvent(id);
    event->SetEventObject(object);
    return queue(event);
}

namespace detail {

namespace {

// Main thread only, as every bus handler and every unbinding is.
int handlersRunning = 0;
bool flushQueued = false;

struct PendingUnbind {
    wxEvtHandler* target;
    int id;
    std::unique_ptr<Forwarder> forwarder;
};
std::vector<PendingUnbind> pendingUnbinds;

const wxEventType kSweepEvent = wxNewEventType();

void unbindNow(wxEvtHandler* target, int id, Forwarder& forwarder) {
    target->Unbind(wxEVT_THREAD, forwarder, id);
}

// A hand-out that nothing handles sweeps the holes out of the table.
void sweep(wxEvtHandler* target) {
    wxThreadEvent nobodys(kSweepEvent);
    target->ProcessEventLocally(nobodys);
}

void flushPending() {
    flushQueued = false;
    if (handlersRunning > 0) return;  // the outermost handler queues it again
    std::vector<PendingUnbind> due;
    due.swap(pendingUnbinds);
    wxEvtHandler* current = target();
    bool unbound = false;
    for (auto it = due.rbegin(); it != due.rend(); ++it) {
        // A target that went away took its table with it.
        if (it->target != current) continue;
        unbindNow(it->target, it->id, *it->forwarder);
        unbound = true;
    }
    if (unbound) sweep(current);
}

void queueFlush() {
    if (flushQueued || pendingUnbinds.empty()) return;
    wxEvtHandler* t = target();
    if (!t) {
        pendingUnbinds.clear();
        return;
    }
    flushQueued = true;
    t->CallAfter([] { flushPending(); });
}

}  // namespace

void Forwarder::operator()(wxThreadEvent& event) const {
    if (!state->armed) {
        event.Skip();
        return;
    }
    struct Running {
        Running() { ++handlersRunning; }
        ~Running() {
            if (--handlersRunning == 0) queueFlush();
        }
    } running;
    // The receiver may unbind itself here: `state` keeps the call alive.
    std::shared_ptr<State> keep = state;
    keep->call(event);
}

void unbindLater(wxEvtHandler* target, int id, std::unique_ptr<Forwarder> forwarder) {
    if (handlersRunning > 0) {
        pendingUnbinds.push_back({target, id, std::move(forwarder)});
        return;
    }
    unbindNow(target, id, *forwarder);
}

void sweepIfIdle(wxEvtHandler* target) {
    if (handlersRunning == 0) sweep(target);
}

const wxAny& payloadOf(const wxThreadEvent& event) { return PayloadPeek::any(event); }

void logWrongPayload(const wxThreadEvent& event, const char* wanted) {
    const int id = event.GetId();
    const eventids::Info* info = eventids::find(id);
    const wxAny& any = payloadOf(event);
    wxLogError("Event %d (%s) ignored: it carries %s, its handler needs %s", id,
               info ? info->name : "unknown", any.IsNull() ? "no payload" : "another payload class",
               (info && *info->payloadClass) ? info->payloadClass : wanted);
}

}  // namespace detail
}  // namespace bus
