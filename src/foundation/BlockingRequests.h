#pragma once
// The three kinds of worker thread that post an event and wait for the main
// thread: a control-channel command (IPCRequest), a TLS key password
// (GetPassword) and a connection waiting for its protocol handler (which uses
// bus::waitFor directly).
//
// The waiting thread and the main thread share the request's state through a
// shared_ptr, so a waiter that gives up (time limit, shutdown) never leaves the
// main thread writing into freed memory.

#include <wx/object.h>
#include <wx/string.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// A wait for a later server answer, attached by a control command.
class ListenFor {
public:
    uint32_t address = 0;
    uint16_t connectionId = 0;
    wxString key;
    wxString result;
    wxString failure;
    bool done = false;
    std::mutex mutex;
    std::condition_variable condition;
    int32_t kind = 0;
    bool replyWithResult = false;
    // The ticket of a USE's request (DeviceUses.h); 0: the wait is about the
    // device, whatever request its answers are for.
    uint64_t ticket = 0;
    // Ended by its waiter's time limit, not by an answer: an answer that
    // comes after it changes nothing.
    bool timedOut = false;

    // Main thread: fill the answer and wake the waiting control thread. The
    // first completion stands; later ones change nothing.
    void complete(const wxString& resultText, const wxString& failureText);
};

// One control command handed to the main thread.
class SyncClass {
public:
    wxString reply;
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::shared_ptr<ListenFor> listenFor;

    // Main thread: store the reply (and an optional listener), then release
    // the waiter. The first completion stands; later ones change nothing.
    void complete(const wxString& replyText, std::shared_ptr<ListenFor> listener = nullptr);
};

class IPCRequestPayload : public wxObject {
public:
    IPCRequestPayload() = default;
    IPCRequestPayload(std::shared_ptr<SyncClass> sync, const wxString& command, bool privileged = false)
        : sync(std::move(sync)), command(command), privileged(privileged) {}
    std::shared_ptr<SyncClass> sync;
    wxString command;
    // The caller is root or the client's own user; others may run only the
    // query and device commands.
    bool privileged = false;
};

// State of one key-password request.
class PasswordWait {
public:
    std::mutex mutex;
    std::condition_variable condition;
    wxString answer;
    bool done = false;
};

class GetPasswordPayload : public wxObject {
public:
    GetPasswordPayload() = default;
    GetPasswordPayload(const wxString& prompt, std::shared_ptr<PasswordWait> wait)
        : prompt(prompt), wait(std::move(wait)) {}
    wxString prompt;
    std::shared_ptr<PasswordWait> wait;

    // Main thread: store the user's answer and release the waiting transport thread.
    void answerWith(const wxString& text) const;
};

namespace blocking {

// How long a control command may wait for the main thread to run it.
constexpr std::chrono::milliseconds kCommandLimit{30000};
// The step in which a command waits for a server answer.
constexpr int kListenStepSeconds = 3;
// How long a transport thread waits for the user to type a key password.
constexpr std::chrono::milliseconds kPasswordLimit{300000};

// Control-channel thread: run `command` on the main thread (IPCRequest) and
// return the reply. When the handler attached a listener, wait up to one step
// for the server's answer. `dropListener` removes the listener from the
// channel's list before it is let go.
wxString runOnMainThread(const wxString& command,
                         const std::function<void(const std::shared_ptr<ListenFor>&)>& dropListener,
                         std::chrono::milliseconds commandLimit = kCommandLimit,
                         std::chrono::seconds listenStep = std::chrono::seconds(kListenStepSeconds));

// The same with the caller's own `sync` (so that it can answer the request
// itself when the client stops) and the caller's rights.
wxString runOnMainThread(const std::shared_ptr<SyncClass>& sync, const wxString& command, bool privileged,
                         const std::function<void(const std::shared_ptr<ListenFor>&)>& dropListener,
                         std::chrono::milliseconds commandLimit = kCommandLimit,
                         std::chrono::seconds listenStep = std::chrono::seconds(kListenStepSeconds));

// A link's thread: ask the user for a key password (GetPassword). True with
// the answer, false when nobody answered in time or the client is shutting down.
bool askKeyPassword(const wxString& prompt, wxString* answer,
                    std::chrono::milliseconds limit = kPasswordLimit);

}  // namespace blocking
