#pragma once
// This client's use of each device, kept in one place: the requests to use
// it from the moment something asks for it (the window, a control command,
// auto-use) until the application has acted on the server's answer, the
// let-gos made meanwhile, and the hold the answers make, from the bind the
// driver attaches until the server has let the device go. Every command,
// every answer of the server, the window's row and the driver go through it,
// and what each shows of the device is read from it (phase()), so that no
// two of them disagree about whether this client asked for, holds or is
// letting go of a device:
//
//   nothing asked -> asked -> sent -> bound (the server's record says so)
//                 -> attached (the answer handed to the driver) -> letting go
//
// A second request while one is in flight joins it: nothing more goes to
// the server, and whoever asked gets the same answer. A request for a device
// this client holds joins the hold. The driver is handed a device once,
// whatever the server answers. A let-go covers what is in flight (a request
// asked for before it, sent or not, answered or not) and the hold, whether
// or not the server's record of it has come; one asked for after it is not
// covered. The answer to a request let go binds nothing for this client: the
// protocol handler neither hands it to the driver (which would attach the
// device, on its own thread, before the application reads the answer) nor
// posts it as a queue or a refusal to act on, and releases a device it bound.
//
// Who calls what: the application asks and lets go (main thread); the
// protocol handler of the device's link sends (main thread), takes each
// answer and each record of the device (its message thread); the application
// then acts on the answer (main thread); the control channel's commands wait
// on tickets (their transport threads close them). A server answers the
// UseDevice messages of one link in order, so an answer belongs to the oldest
// request of its device that went out and has not been answered. Any thread;
// every call takes the object's lock; the change callback runs after it.
//
// A request the server answers "password required" or "password wrong" goes
// on, under the same id, as a request that carries the password: asked for as
// the application acts on that answer (the user is asked for the password, or
// the saved one is sent), or by the user's USE with a password. Its
// DevicePassword goes out first, the server's acceptance of it brings its
// UseDevice (after the before-bind hooks, as any other), and a let-go covers
// it at every step like any other request: a password not yet sent is not
// sent, and a password accepted asks for nothing. The events that carry such
// a request from one step to the next name it (requestcarried below).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "EventBus.h"

class DeviceUses {
public:
    // A request, for as long as it is in flight; never 0, never reused. A
    // ticket (a control command's wait) is numbered from the same count.
    using Id = uint64_t;
    // What a let-go covers: every request and the hold, or auto-use's alone
    // (a switch turned off leaves the user's own USE, and a device the
    // server's record shows this client holding).
    enum class Cover { All, Automatic };
    // What the server's answer does to the device.
    enum class Answer { Bound, Queued, Refused };
    // This client's use of the device, as everything that shows it reads it.
    // Bound: the server's record shows it held for a request still wanted,
    // and its answer has not come; Attached: the answer that bound it was
    // handed to the driver.
    enum class Phase { None, Asked, Sent, Bound, Attached, LettingGo };
    // Who asks: something that wants the device until it is let go (the
    // window, auto-use, an event), or a control command that waits for the
    // answer and may give up (it gets a ticket).
    enum class Asker { Lasting, Command };
    // What an ask did: made a new request, which is to go out; joined one in
    // flight; or joined the device's hold, so that nothing waits.
    enum class Joined { New, Request, Hold };
    struct Asked {
        Id request = 0;
        Id ticket = 0;  // a command's, unless it joined the hold
        Joined joined = Joined::New;
    };
    // How a command's wait ends, as far as this record tells: its request
    // made (or joined) the hold, or was let go. Refusals come with the
    // server's answer (ticketAnswers).
    enum class Outcome { Pending, Held, LetGo };

    // Called with the device after a change of its phase or of a ticket's
    // outcome, outside the lock, on the thread that made it; set once before
    // the links start.
    void setChangeCallback(std::function<void(uint16_t connectionId, uint32_t address)> callback);

    // Application: something asks for the device (before the hooks of a new
    // request run); `automatic`: an auto-use switch asks for it now. A user's
    // request that joins auto-use's makes it the user's.
    Asked ask(uint16_t connectionId, uint32_t address, bool automatic, Asker asker = Asker::Lasting);

    // Application: the device is let go. Covers each request asked for
    // before now that the application has not acted on yet, and the hold
    // (Cover::All; for Cover::Automatic a hold made for auto-use whose
    // record has not come yet). `releaseFollows`: the let-go asks the server
    // to release the device itself. `release`: it does not, and the hold it
    // covered is to be released by the caller (the device is letting go
    // from now on, so that no request joins it).
    struct LetGo {
        bool covered = false;
        bool release = false;
    };
    LetGo letGo(uint16_t connectionId, uint32_t address, Cover cover, bool releaseFollows);

    // Protocol handler, as UseDevice is about to go out: the oldest request
    // asked for and not yet sent (one nobody asked for through the
    // application, an injected event, is made here as the user's, unless the
    // device is held: it joins the hold and nothing goes out). A request let
    // go does not go out: it is dropped here, and `release` says that the
    // device, bound for an earlier request let go, is to be released now that
    // nothing wants it.
    struct Departure {
        Id id = 0;
        bool letGo = false;
        bool release = false;
        bool send = true;
    };
    Departure depart(uint16_t connectionId, uint32_t address);

    // Application: a request that carries a password, asked for as the
    // application acts on the server's "password required" or "password
    // wrong" for request `continues` (kept under that id, so that whoever
    // waits for it still does; 0: a new request), or by the control
    // channel's USE with a password. `asker` Command: only commands that may
    // give up want it (a new one gets a ticket).
    // `automatic`: auto-use's saved password goes out. `prompt`: the user
    // is asked for the password, and may never answer: such a request is not
    // counted as wanting the device until its password goes out, and a newer
    // prompt for the device takes its place.
    Asked askWithPassword(uint16_t connectionId, uint32_t address, bool automatic, bool prompt, Id continues = 0,
                          Asker asker = Asker::Lasting);
    // Application: the password of request `id` will never go out (its
    // prompt was cancelled, or the device cannot be asked for after it):
    // the request is forgotten, and a command waiting for it hears it was
    // let go. Nothing for a request already sent.
    void withdraw(Id id);

    // Protocol handler, as DevicePassword is about to go out for request
    // `id` (0: a password nobody asked for through the application, made
    // here as the user's). `letGo`: it was let go, so nothing goes out;
    // `release` as for depart(). `id` 0 in the answer: the request is not
    // waiting any more (a newer prompt took its place, or its link went), so
    // nothing goes out either.
    Departure departPassword(uint16_t connectionId, uint32_t address, Id id);
    // Protocol handler: the server accepted the password sent for the
    // device's oldest request waiting for that answer. `id` 0: none waited;
    // `letGo`: it was let go, so its UseDevice is never asked for (and
    // `release` as for depart()); otherwise the application goes on with it
    // (resume()).
    Departure passwordTaken(uint16_t connectionId, uint32_t address);
    // Application, as it goes on with request `id` (after the server
    // accepted its password, or asked for by a control command): it is asked
    // for, to go out as any other. `LetGo`: it was let go meanwhile (depart()
    // drops it); `Unknown`: its link or device went; `Joined`: another
    // request of the device is in flight, or the device is held, and this
    // one joined it (nothing goes out).
    enum class Resumed { Unknown, Wanted, LetGo, Joined };
    Resumed resume(Id id);

    // Protocol handler: whether a request of the device went out and waits
    // for its answer.
    bool awaitsAnswer(uint16_t connectionId, uint32_t address) const;
    // Protocol handler: the server's answer about the device came. It answers
    // the oldest request sent (none: an answer nobody waited for, judged by
    // the device's last request). `letGo`: that request was let go, so the
    // answer binds, queues and tells nothing; `release`: the device is
    // bound for this client and nothing wants it, so it is released at
    // once; `attach`: the answer is handed to the driver, which it never is
    // for a device handed to it already. A bind let go while a later request
    // still waits is kept for that request (its own answer attaches it).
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
        // Something that never gives up asked for the request (a request
        // that goes on with a password keeps it).
        bool lasting = false;
    };
    Late actOn(Id id);
    Late actOnQueued(uint16_t connectionId, uint32_t address);

    // Protocol handler: a StopUsingDevice for the device goes out; the hold
    // is letting go until the server's answer or record says it ended.
    void releasing(uint16_t connectionId, uint32_t address);
    // Protocol handler: the server's answer to a release: it ended the hold,
    // or refused to (the driver keeps the device).
    void releaseAnswered(uint16_t connectionId, uint32_t address, bool released);
    // Protocol handler: a record of the device: held by this client, or not
    // (free, another's). One that shows it held while a request of it waits
    // for its answer makes the hold (bound); one that does not ends it.
    void recordShows(uint16_t connectionId, uint32_t address, bool heldHere);
    // Protocol handler: the server reports the device gone; a request sent
    // for it gets no answer of its own any more, and nothing is held.
    void deviceGone(uint16_t connectionId, uint32_t address);
    // Application: the link is gone, and with it every request it carried.
    void forget(uint16_t connectionId);

    // Anyone: what this client does with the device now; whether it holds
    // it (bound or attached, not letting go).
    Phase phase(uint16_t connectionId, uint32_t address) const;
    bool holds(uint16_t connectionId, uint32_t address) const;
    // Whether a device is shown as this client's: this record holds it (the
    // server's answer bound it, its record may not have come yet), or the
    // server's record says so (`recordHeldHere`).
    static bool shownHeld(Phase phase, bool recordHeldHere) {
        return phase == Phase::Bound || phase == Phase::Attached || recordHeldHere;
    }
    // The phase of a device in `uses`, none without one.
    static Phase phaseIn(const DeviceUses* uses, uint16_t connectionId, uint32_t address) {
        return uses ? uses->phase(connectionId, address) : Phase::None;
    }

    // The control channel, for its commands' waits. `ticketAnswers`: the
    // server's answer to request `request` is the one ticket `ticket` waits
    // for (a request it joined, or one that carried it on). `close`: the
    // command's wait has ended; `gaveUp`: it ended without an answer, so the
    // request it asked for is let go unless something else still wants it
    // (the caller then calls giveUp on the main thread).
    Outcome outcome(Id ticket) const;
    bool ticketAnswers(Id ticket, Id request) const;
    // The ticket's device; {0, 0} for one it does not know.
    std::pair<uint16_t, uint32_t> ticketDevice(Id ticket) const;
    // Application (main thread), for a ticket whose command gave up: the
    // request it waited for is let go if nothing else wants it (`covered`),
    // and the hold it made is to be released (`release`) or the USE the
    // server queued for it dropped (`queued`). The ticket is closed.
    struct GiveUp {
        bool covered = false;
        bool release = false;
        bool queued = false;
    };
    GiveUp giveUp(Id ticket);
    void closeTicket(Id ticket);

private:
    // A request that carries a password goes Password (its password not sent
    // yet), PasswordSent, PasswordTaken (its UseDevice to be asked for), then
    // on as any other.
    enum class Stage { Password, PasswordSent, PasswordTaken, Asked, Sent, Answered };
    struct Request {
        Id id = 0;
        bool automatic = false;
        // Something that never gives up asks for it.
        bool lasting = false;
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
    // This client's hold of the device: none; bound, as the server's record
    // shows, for a request whose answer has not come (or kept, unattached,
    // for a later request after one let go); attached (the bind handed to
    // the driver); letting go (a release sent, its end not seen yet).
    enum class Hold { None, Bound, Attached, Releasing };
    struct Device {
        std::deque<Request> requests;  // in the order they were asked for
        // The last request that left the list, for an answer nobody waits for.
        bool anyLeft = false;
        bool lastAutomatic = false;
        bool lastLetGo = false;
        Hold hold = Hold::None;
        // The request the hold was made for (0: kept for a later one, or one
        // nobody asked for), whether only auto-use wanted it then, and
        // whether the server's record has shown it since.
        Id holdRequest = 0;
        bool holdAutomatic = false;
        bool recorded = false;
        // Something that never gives up asked for the hold (a command that
        // gives up releases a hold nothing else asked for).
        bool holdLasting = false;
    };
    using Key = std::pair<uint16_t, uint32_t>;
    struct Ticket {
        Key key;
        Id request = 0;
        Outcome outcome = Outcome::Pending;
        // Its request ended queued by the server (the application keeps it).
        bool queued = false;
    };

    // Runs `f` on the device's entry under the lock (made when `make`, else
    // null when there is none), and tells the change callback what it changed
    // once the lock is released.
    template <class F>
    auto onDevice(uint16_t connectionId, uint32_t address, bool make, F&& f);
    // The request with this id, wherever it is.
    std::pair<Device*, std::deque<Request>::iterator> find(Id id);
    // A request let go before its next message went out: it leaves the list,
    // and whether a device bound for an earlier request let go is released.
    Departure dropLetGo(Device& d, std::deque<Request>::iterator it);

    static bool covers(Cover cover, const Request& r) { return cover == Cover::All || r.automatic; }
    // A request that wants the device: asked for or sent, not let go, its
    // answer not come (a prompt the user may never answer does not count).
    static bool wants(const Request& r);
    static bool stillWanted(const Device& d);
    // The request in flight a new ask joins: not let go, its answer not come.
    static std::deque<Request>::iterator joinable(Device& d);
    static bool holding(const Device& d) { return d.hold == Hold::Bound || d.hold == Hold::Attached; }
    static Phase phaseOf(const Device& d);
    // Notes the request as the device's last and takes it off the list; a
    // request that leaves let go settles its tickets so.
    void leave(Device& d, std::deque<Request>::iterator it);
    // After a let-go answer or dropped request: whether the device, bound
    // for this client and not attached, is to be released now.
    static bool releaseUnwanted(Device& d, bool bound);
    // The hold is made for request `id` (its tickets are answered).
    void holdFor(Device& d, Id id, bool automatic, bool lasting);
    void settle(Id request, Outcome outcome);
    Id newTicket(const Key& key, Id request);
    // Request `from` joined `to`: its tickets wait for `to`'s answer.
    void retarget(Id from, Id to);

    // Collects the devices whose phase or tickets a call changed, and calls
    // the callback for them once the lock is released.
    class Changes;

    mutable std::mutex mutex;
    Id lastId = 0;
    std::map<Key, Device> devices;
    std::map<Id, Ticket> tickets;
    // Tickets settled since the last notice, by device.
    std::vector<Key> settled;
    std::function<void(uint16_t, uint32_t)> changed;
};

// The request an event goes on with, for the events that carry one from one
// step to the next (UseDeviceRequest from the control channel, which asked
// for it already; SendDevicePassword from the application, the password
// prompt or the control channel; UseDeviceRequest after the server accepted
// the password; a control command's give-up, which carries its ticket), in
// the event's extra long; 0: none, a request of its own (as every other
// sender of these events, the window included, posts them).
namespace requestcarried {

inline DeviceUses::Id of(const wxThreadEvent& event) { return static_cast<DeviceUses::Id>(event.GetExtraLong()); }

template <EventId Id, class T>
std::unique_ptr<wxThreadEvent> event(const T& payload, DeviceUses::Id request) {
    static_assert(std::is_same_v<typename PayloadOf<Id>::type, T>, "this event id carries another payload class");
    std::unique_ptr<wxThreadEvent> e(bus::makeEvent(Id));
    e->SetPayload(payload);
    e->SetExtraLong(static_cast<long>(request));
    return e;
}

template <EventId Id, class T>
bool post(const T& payload, DeviceUses::Id request) {
    return bus::queue(event<Id>(payload, request).release());
}

}  // namespace requestcarried
