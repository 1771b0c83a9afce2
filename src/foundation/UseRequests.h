#pragma once
// This client's requests to use devices, from the moment the application asks
// for one until it has acted on the server's answer, and the let-gos made
// meanwhile. A let-go covers what is in flight: a request asked for before
// it, sent or not, answered or not, is let go with it; one asked for after it
// is not. The answer to a request let go binds nothing for this client: the
// protocol handler neither hands it to the driver (which would attach the
// device, on its own thread, before the application reads the answer) nor
// posts it as a queue or a refusal to act on, and releases a device it bound.
//
// Who calls what: the application asks and lets go (main thread); the
// protocol handler of the device's link sends (main thread) and takes each
// answer (its message thread); the application then acts on the answer (main
// thread). A server answers the UseDevice messages of one link in order, so
// an answer belongs to the oldest request of its device that went out and has
// not been answered. Any thread; every call takes the object's lock.
//
// A request the server answers "password required" or "password wrong" goes
// on as a request of its own that carries the password: asked for as the
// application acts on that answer (the user is asked for the password, or
// the saved one is sent), or by the user's USE with a password. Its
// DevicePassword goes out first, the server's acceptance of it brings its
// UseDevice (after the before-bind hooks, as any other), and a let-go covers
// it at every step like any other request: a password not yet sent is not
// sent, and a password accepted asks for nothing. The events that carry such
// a request from one step to the next name it (requestCarried below).

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "EventBus.h"

class UseRequests {
public:
    // A request, for as long as it is in flight; never 0, never reused.
    using Id = uint64_t;
    // What a let-go covers: every request, or auto-use's alone (a switch
    // turned off leaves the user's own USE).
    enum class Cover { All, Automatic };
    // What the server's answer does to the device.
    enum class Answer { Bound, Queued, Refused };

    // Application: a request for the device is asked for (before its hooks
    // run); `automatic`: an auto-use switch asks for the device now.
    Id ask(uint16_t connectionId, uint32_t address, bool automatic);

    // Application: the device is let go. Covers each request asked for
    // before now that the application has not acted on yet; `releaseFollows`:
    // the let-go asks the server to release the device itself, after any
    // answer taken so far. True when a request was covered.
    bool letGo(uint16_t connectionId, uint32_t address, Cover cover, bool releaseFollows);

    // Protocol handler, as UseDevice is about to go out: the oldest request
    // asked for and not yet sent (one nobody asked for through the
    // application, an injected event, is made here as the user's). A
    // request let go does not go out: it is dropped here, and `release` says
    // that the device, bound for an earlier request let go, is to be
    // released now that nothing wants it.
    struct Departure {
        Id id = 0;
        bool letGo = false;
        bool release = false;
    };
    Departure depart(uint16_t connectionId, uint32_t address);

    // Application: a request that carries a password, asked for as the
    // application acts on the server's "password required" or "password
    // wrong" (`automatic`: auto-use's saved password goes out). `prompt`: the
    // user is asked for the password, and may never answer: such a request
    // is not counted as wanting the device until its password goes out, and
    // a newer prompt for the device takes its place.
    Id askWithPassword(uint16_t connectionId, uint32_t address, bool automatic, bool prompt);
    // Application: the password of request `id` will never go out (its
    // prompt was cancelled, or the device cannot be asked for after it):
    // the request is forgotten. Nothing for a request already sent.
    void withdraw(Id id);

    // Protocol handler, as DevicePassword is about to go out for request
    // `id` (0: a password nobody asked for through the application, the
    // user's USE with a password, made here as the user's). `letGo`: it was
    // let go, so nothing goes out; `release` as for depart(). `id` 0 in the
    // answer: the request is not waiting any more (a newer prompt took its
    // place, or its link went), so nothing goes out either.
    Departure departPassword(uint16_t connectionId, uint32_t address, Id id);
    // Protocol handler: the server accepted the password sent for the
    // device's oldest request waiting for that answer. `id` 0: none waited;
    // `letGo`: it was let go, so its UseDevice is never asked for (and
    // `release` as for depart()); otherwise the application goes on with it
    // (resume()).
    Departure passwordTaken(uint16_t connectionId, uint32_t address);
    // Application, as it goes on with request `id` after the server accepted
    // its password: the request is asked for again, to go out as any other.
    // `LetGo`: it was let go meanwhile (depart() drops it); `Unknown`: its
    // link or device went.
    enum class Resumed { Unknown, Wanted, LetGo };
    Resumed resume(Id id);

    // Protocol handler: whether a request of the device went out and waits
    // for its answer.
    bool awaitsAnswer(uint16_t connectionId, uint32_t address) const;
    // Protocol handler: the server's answer about the device came. It answers
    // the oldest request sent (none: an answer nobody waited for, judged by
    // the device's last request). `letGo`: that request was let go, so the
    // answer binds, queues and tells nothing; `release`: the device is
    // bound for this client and nothing wants it, so it is released at
    // once; `attach`: the answer binds the device for a request still
    // wanted. A bind let go while a later request still waits is kept for
    // that request (its own answer attaches it).
    struct Verdict {
        Id id = 0;
        bool letGo = false;
        bool attach = false;
        bool release = false;
    };
    Verdict answered(uint16_t connectionId, uint32_t address, Answer answer);

    // Application, as it acts on the answer to request `id` (or, for an
    // answer that carries no id, on the oldest answer of the device that
    // queued it): whether a let-go came after the answer was taken, so that
    // the application must not act on it, and whether it must release the
    // device that answer bound (no release of the let-go's own follows, and
    // no later request wants the device). Nothing for a request it does not
    // know.
    struct Late {
        bool letGo = false;
        bool release = false;
    };
    Late actOn(Id id);
    Late actOnQueued(uint16_t connectionId, uint32_t address);

    // Protocol handler: this client's hold of the device ended, or its end
    // has been asked for (a StopUsingDevice sent, an UnbindAck, a record
    // showing it free or another's).
    void holdEnded(uint16_t connectionId, uint32_t address);
    // Protocol handler: the server reports the device gone; a request sent
    // for it gets no answer of its own any more.
    void deviceGone(uint16_t connectionId, uint32_t address);
    // Application: the link is gone, and with it every request it carried.
    void forget(uint16_t connectionId);

private:
    // A request that carries a password goes Password (its password not sent
    // yet), PasswordSent, PasswordTaken (its UseDevice to be asked for), then
    // on as any other.
    enum class Stage { Password, PasswordSent, PasswordTaken, Asked, Sent, Answered };
    struct Request {
        Id id = 0;
        bool automatic = false;
        // Its password is asked of the user.
        bool prompt = false;
        Stage stage = Stage::Asked;
        // Covered by a let-go before its answer was taken.
        bool letGo = false;
        // Covered by a let-go after its answer was taken and before the
        // application acted on it, and whether such a let-go releases the
        // device itself.
        bool letGoAfterAnswer = false;
        bool releaseFollows = false;
        Answer answer = Answer::Refused;
    };
    struct Device {
        std::deque<Request> requests;  // in the order they were asked for
        // The last request that left the list, for an answer nobody waits for.
        bool anyLeft = false;
        bool lastAutomatic = false;
        bool lastLetGo = false;
        // The link holds the device for a request still wanted (its bind was
        // handed to the driver), or for a request let go while a later one
        // waited (kept for that one, not attached).
        bool heldForUse = false;
        bool keptBind = false;
    };
    using Key = std::pair<uint16_t, uint32_t>;

    // The request with this id, wherever it is.
    std::pair<Device*, std::deque<Request>::iterator> find(Id id);
    // A request let go before its next message went out: it leaves the list,
    // and whether a device bound for an earlier request let go is released.
    static Departure dropLetGo(Device& d, std::deque<Request>::iterator it);

    static bool covers(Cover cover, const Request& r) { return cover == Cover::All || r.automatic; }
    // A request asked for or sent, not let go, whose answer has not come.
    static bool stillWanted(const Device& d);
    // Notes the request as the device's last and takes it off the list.
    static void leave(Device& d, std::deque<Request>::iterator it);
    // After a let-go answer or dropped request: whether the device, bound
    // for this client and not attached, is to be released now.
    static bool releaseUnwanted(Device& d, bool bound);

    mutable std::mutex mutex;
    Id lastId = 0;
    std::map<Key, Device> devices;
};

// The request an event goes on with, for the events that carry one from one
// step to the next (SendDevicePassword from the application or the password
// prompt, UseDeviceRequest after the server accepted the password), in the
// event's extra long; 0: none, a request of its own (as every other sender
// of these events, the control channel and the service's window included,
// posts them).
namespace requestcarried {

inline UseRequests::Id of(const wxThreadEvent& event) {
    return static_cast<UseRequests::Id>(event.GetExtraLong());
}

template <EventId Id, class T>
std::unique_ptr<wxThreadEvent> event(const T& payload, UseRequests::Id request) {
    static_assert(std::is_same_v<typename PayloadOf<Id>::type, T>, "this event id carries another payload class");
    std::unique_ptr<wxThreadEvent> e(bus::makeEvent(Id));
    e->SetPayload(payload);
    e->SetExtraLong(static_cast<long>(request));
    return e;
}

template <EventId Id, class T>
bool post(const T& payload, UseRequests::Id request) {
    return bus::queue(event<Id>(payload, request).release());
}

}  // namespace requestcarried
