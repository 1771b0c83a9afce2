/*
 * Lets a worker thread hand a request to the main thread and sleep until it is answered or a limit
 * passes. The worker posts a payload holding shared state and waits on that state's condition; the
 * main thread fills the state under its mutex, sets done and notifies. A control command can have
 * a second stage: its completion may attach a ListenFor, on which the worker then waits for the
 * server's answer.
 */
#include "BlockingRequests.h"

#include "EventBus.h"

void ListenFor::complete(const wxString& resultText, const wxString& failureText) {
    std::lock_guard<std::mutex> lock(mutex);
    // Also true once the waiter has timed out, so a late answer cannot contradict the reply
    // already given.
    if (done) return;
    // Clone makes a separate copy of the text, so the two threads share no string buffer.
    result = resultText.Clone();
    failure = failureText.Clone();
    done = true;
    condition.notify_all();
}

void SyncClass::complete(const wxString& replyText, std::shared_ptr<ListenFor> listener) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    reply = replyText.Clone();
    // Must be stored before done is set, because the waiter reads the reply and the listener
    // together as soon as it wakes.
    listenFor = std::move(listener);
    done = true;
    condition.notify_all();
}

void GetPasswordPayload::answerWith(const wxString& text) const {
    // A default-constructed payload has no waiter to release.
    if (!wait) return;
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->answer = text.Clone();
    wait->done = true;
    wait->condition.notify_all();
}

namespace blocking {

wxString runOnMainThread(const wxString& command,
                         const std::function<void(const std::shared_ptr<ListenFor>&)>& dropListener,
                         std::chrono::milliseconds commandLimit, std::chrono::seconds listenStep) {
    return runOnMainThread(std::make_shared<SyncClass>(), command, false, dropListener, commandLimit, listenStep);
}

wxString runOnMainThread(const std::shared_ptr<SyncClass>& sync, const wxString& command, bool privileged,
                         const std::function<void(const std::shared_ptr<ListenFor>&)>& dropListener,
                         std::chrono::milliseconds commandLimit, std::chrono::seconds listenStep) {
    // The user waits for it: handed out ahead of the window's layout.
    if (!bus::postPrompt(EventId::IPCRequest, IPCRequestPayload(sync, command.Clone(), privileged)))
        return "ERROR: client is shutting down";

    std::shared_ptr<ListenFor> listener;
    wxString reply;
    {
        // This lock ends with the block, so sync is not held during the wait for the server.
        std::unique_lock<std::mutex> lock(sync->mutex);
        if (!bus::waitFor(lock, sync->condition, commandLimit, [&] { return sync->done; }))
            return bus::isClosed() ? "ERROR: client is shutting down"
                                   : "ERROR: command was not handled in time";
        reply = sync->reply.Clone();
        listener = sync->listenFor;
    }
    // Without a listener the first reply is final, and dropListener is not called.
    if (!listener) return reply;

    {
        std::unique_lock<std::mutex> lock(listener->mutex);
        // A false return leaves the listener's lock held, so the timeout is recorded before any
        // completion can get in. With a step of 3 the reply reads "FAILED: API Timeout 3 sec".
        if (!bus::waitFor(lock, listener->condition, listenStep, [&] { return listener->done; })) {
            reply = wxString::Format("FAILED: API Timeout %d sec", static_cast<int>(listenStep.count()));
            // Decided: the reply says FAILED, and no later answer says otherwise.
            listener->done = true;
            listener->timedOut = true;
        } else if (!listener->failure.empty()) {
            // Before the result: a list wait ended by the stop has no list,
            // and an empty one would read as "none".
            reply = listener->failure.Clone();
        } else if (listener->replyWithResult) {
            reply = listener->result.Clone();
        }
    }
    // Called after the listener's mutex is released, so the callback may lock it or wait for a
    // thread that needs it. It runs after a timeout as well as after an answer.
    if (dropListener) dropListener(listener);
    return reply;
}

bool askKeyPassword(const wxString& prompt, wxString* answer, std::chrono::milliseconds limit) {
    auto wait = std::make_shared<PasswordWait>();
    if (!bus::post(EventId::GetPassword, GetPasswordPayload(prompt.Clone(), wait))) return false;
    std::unique_lock<std::mutex> lock(wait->mutex);
    if (!bus::waitFor(lock, wait->condition, limit, [&] { return wait->done; })) return false;
    // A null answer is allowed: the caller then learns only that somebody replied.
    if (answer) *answer = wait->answer.Clone();
    return true;
}

}  // namespace blocking
