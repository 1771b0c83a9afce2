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

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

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
    enum class Stage { Asked, Sent, Answered };
    struct Request {
        Id id = 0;
        bool automatic = false;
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
