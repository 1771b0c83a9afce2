/*
 * Tracks, under one mutex, each device's queue of requests and this client's hold on it, and turns
 * asks, let-gos and server answers into instructions to send, attach or release. A request moves
 * from stage to stage in its device's list and leaves once the application has acted on its
 * answer, or earlier when it is dropped, withdrawn or merged into another request or the hold.
 * List order matters, because answers are matched to the first request in the right stage. Tickets
 * point at request ids and move along when requests merge. Calls that change a device gather the
 * keys to report under the lock and run the change callback after it.
 */
#include "DeviceUses.h"

#include <algorithm>

namespace {

// Searches from the front, so the result is the matching request that comes first in the list;
// with no match it is end(), which callers test before use.
template <class Requests, class Pred>
auto firstWhere(Requests& requests, Pred pred) {
    return std::find_if(requests.begin(), requests.end(), pred);
}

}  // namespace

// The devices a call changed, told once the lock is released: declared
// before the lock guard, it outlives it. Its Watch, declared after the
// guard, notes each device's phase as the call starts and compares it as
// the call ends, still under the lock.
class DeviceUses::Changes {
public:
    explicit Changes(DeviceUses& owner) : owner(owner) {}
    // Runs after the lock guard is gone, so the callback may call back into this object without
    // deadlocking on the non-recursive mutex. Sorting and removing duplicates means a device whose
    // phase and ticket both changed in one call is reported once.
    ~Changes() {
        if (!callback) return;
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const Key& k : keys) callback(k.first, k.second);
    }
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;

    class Watch {
    public:
        explicit Watch(Changes& changes) : changes(changes) {}
        Watch(Changes& changes, const Key& key) : changes(changes) { track(key); }
        // A device missing from the map counts as None, the same as an entry with no hold and no
        // requests, so creating an empty entry is not a change. Settled tickets add their device
        // even when its phase is as before. The callback is copied here because the lock is still
        // held.
        ~Watch() {
            DeviceUses& o = changes.owner;
            for (const auto& [key, before] : watched) {
                const auto it = o.devices.find(key);
                if ((it == o.devices.end() ? Phase::None : phaseOf(it->second)) != before)
                    changes.keys.push_back(key);
            }
            changes.keys.insert(changes.keys.end(), o.settled.begin(), o.settled.end());
            o.settled.clear();
            changes.callback = o.changed;
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        // Must be called before the device is altered, since the phase noted here is the one the
        // destructor compares against.
        void track(const Key& key) {
            const auto it = changes.owner.devices.find(key);
            watched.emplace_back(key, it == changes.owner.devices.end() ? Phase::None : phaseOf(it->second));
        }

    private:
        Changes& changes;
        std::vector<std::pair<Key, Phase>> watched;
    };

private:
    DeviceUses& owner;
    std::vector<Key> keys;
    std::function<void(uint16_t, uint32_t)> callback;
};

void DeviceUses::setChangeCallback(std::function<void(uint16_t, uint32_t)> callback) {
    std::lock_guard<std::mutex> lock(mutex);
    changed = std::move(callback);
}

// The order of the three locals is essential: they are destroyed in reverse, so the watch compares
// under the lock, then the lock is released, then the callback runs. Since f runs with the mutex
// held, it must not call a public method of this class that locks again. With make false and no
// entry, f receives null and has to handle it.
template <class F>
auto DeviceUses::onDevice(uint16_t connectionId, uint32_t address, bool make, F&& f) {
    const Key key{connectionId, address};
    Changes changes(*this);
    std::lock_guard<std::mutex> lock(mutex);
    Changes::Watch watch(changes, key);
    if (make) return f(&devices[key]);
    const auto found = devices.find(key);
    return f(found == devices.end() ? nullptr : &found->second);
}

bool DeviceUses::wants(const Request& r) {
    // A prompt the user may never answer keeps nothing bound.
    return r.stage != Stage::Answered && !r.letGo && !(r.stage == Stage::Password && r.prompt);
}

bool DeviceUses::stillWanted(const Device& d) { return std::any_of(d.requests.begin(), d.requests.end(), wants); }

// Unlike wants(), this accepts a request still at its password prompt, so a new ask joins the open
// prompt instead of sending a second request.
std::deque<DeviceUses::Request>::iterator DeviceUses::joinable(Device& d) {
    return firstWhere(d.requests, [](const Request& r) { return r.stage != Stage::Answered && !r.letGo; });
}

// The hold decides before the requests do: a device being released shows LettingGo even if a new
// request for it is already waiting.
DeviceUses::Phase DeviceUses::phaseOf(const Device& d) {
    switch (d.hold) {
        case Hold::Releasing: return Phase::LettingGo;
        case Hold::Attached: return Phase::Attached;
        case Hold::Bound: return Phase::Bound;
        case Hold::None: break;
    }
    bool asked = false;
    // A sent request wins wherever it stands in the list: one Asked followed by one Sent gives
    // Sent, and Asked is returned only when nothing live has gone out.
    for (const Request& r : d.requests) {
        if (r.stage == Stage::Answered || r.letGo) continue;
        if (r.stage == Stage::Sent || r.stage == Stage::PasswordSent) return Phase::Sent;
        asked = true;
    }
    return asked ? Phase::Asked : Phase::None;
}

// Only pending tickets change, so the first outcome stands: a ticket once Held does not turn to
// LetGo. The keys collected in settled are picked up by the watch of the running call, so call
// this only while one is in scope.
void DeviceUses::settle(Id request, Outcome outcome) {
    for (auto& [id, t] : tickets) {
        if (t.request != request || t.outcome != Outcome::Pending) continue;
        t.outcome = outcome;
        settled.push_back(t.key);
    }
}

// Requests and tickets share the counter, which is incremented before use, so 0 stays free to mean
// none. On a fresh object a command's ask makes request 1 and ticket 2.
DeviceUses::Id DeviceUses::newTicket(const Key& key, Id request) {
    const Id id = ++lastId;
    tickets[id] = Ticket{key, request, Outcome::Pending, false};
    return id;
}

void DeviceUses::retarget(Id from, Id to) {
    for (auto& [id, t] : tickets)
        if (t.request == from) t.request = to;
}

// Copies what is needed before erasing, because erasing from a deque invalidates its iterators:
// callers must read the request first and not touch the iterator afterwards. The notes kept in the
// device let answered() judge an answer that finds no waiting request.
void DeviceUses::leave(Device& d, std::deque<Request>::iterator it) {
    d.anyLeft = true;
    d.lastAutomatic = it->automatic;
    d.lastLetGo = it->letGo || it->letGoAfterAnswer;
    if (d.lastLetGo) settle(it->id, Outcome::LetGo);
    d.requests.erase(it);
}

// Pass bound as true only when the server has just bound the device for a request that was let go.
// A true result is given once per hold, since the hold becomes Releasing here and a second call
// then returns false; the caller has to send the release.
bool DeviceUses::releaseUnwanted(Device& d, bool bound) {
    // Attached for a request still wanted, or being released already:
    // whatever the server bound is that hold's.
    if (d.hold == Hold::Attached || d.hold == Hold::Releasing) return false;
    if (bound && d.hold == Hold::None) {
        // Kept for a later request, unattached.
        d.hold = Hold::Bound;
        d.holdRequest = 0;
        d.recorded = false;
        // Requests that no longer want the device are ignored, so a let-go user request beside a
        // wanted auto-use one still gives an automatic hold. With no wanting request this is true,
        // but the hold then goes straight on to Releasing below.
        d.holdAutomatic = std::all_of(d.requests.begin(), d.requests.end(),
                                      [](const Request& r) { return !wants(r) || r.automatic; });
        d.holdLasting = std::any_of(d.requests.begin(), d.requests.end(),
                                    [](const Request& r) { return wants(r) && r.lasting; });
    }
    if (d.hold != Hold::Bound || stillWanted(d)) return false;
    d.hold = Hold::Releasing;
    return true;
}

// Overwrites the hold's flags instead of merging them, so it suits a new hold; joining an existing
// one only adjusts the flags in place.
void DeviceUses::holdFor(Device& d, Id id, bool automatic, bool lasting) {
    d.holdRequest = id;
    d.holdAutomatic = automatic;
    d.holdLasting = lasting;
    if (id != 0) settle(id, Outcome::Held);
}

// Ids are unique across devices, so the first match is the only one. Test the device pointer
// before the iterator, which means nothing when the pointer is null.
std::pair<DeviceUses::Device*, std::deque<DeviceUses::Request>::iterator> DeviceUses::find(Id id) {
    for (auto& [key, d] : devices) {
        const auto it = firstWhere(d.requests, [&](const Request& r) { return r.id == id; });
        if (it != d.requests.end()) return {&d, it};
    }
    return {nullptr, {}};
}

// The id is copied first because leave() erases the request. Passing false for bound means only a
// hold already standing as Bound can be released here; a device without a hold gives no release.
DeviceUses::Departure DeviceUses::dropLetGo(Device& d, std::deque<Request>::iterator it) {
    const Id id = it->id;
    leave(d, it);
    return {id, true, releaseUnwanted(d, false), false};
}

// Flags only move one way when asks are merged: automatic can be cleared and lasting can be set,
// never the reverse. A device being released does not count as held, so asking for it then makes
// or joins a request. Joining a hold yields ticket 0 even for a command.
DeviceUses::Asked DeviceUses::ask(uint16_t connectionId, uint32_t address, bool automatic, Asker asker) {
    return onDevice(connectionId, address, true, [&](Device* entry) -> Asked {
        Device& d = *entry;
        const Key key{connectionId, address};
        if (holding(d)) {
            // Held already: nothing to send, nothing to wait for. A user who
            // asks for what auto-use took makes the hold the user's.
            if (!automatic) d.holdAutomatic = false;
            if (asker == Asker::Lasting) d.holdLasting = true;
            return {d.holdRequest, 0, Joined::Hold};
        }
        Asked asked;
        const auto inFlight = joinable(d);
        if (inFlight != d.requests.end()) {
            if (!automatic) inFlight->automatic = false;
            if (asker == Asker::Lasting) inFlight->lasting = true;
            asked = {inFlight->id, 0, Joined::Request};
        } else {
            Request r;
            r.id = ++lastId;
            r.automatic = automatic;
            r.lasting = asker == Asker::Lasting;
            d.requests.push_back(r);
            asked = {r.id, 0, Joined::New};
        }
        if (asker == Asker::Command) asked.ticket = newTicket(key, asked.request);
        return asked;
    });
}

// Covered reports only what this call newly let go, so repeating the same let-go with nothing new
// in between returns false. A device without an entry gives an empty result and no entry is made.
DeviceUses::LetGo DeviceUses::letGo(uint16_t connectionId, uint32_t address, Cover cover, bool releaseFollows) {
    return onDevice(connectionId, address, false, [&](Device* entry) -> LetGo {
        if (!entry) return {};
        Device& d = *entry;
        LetGo result;
        // The hold: the user's let-go covers it whatever made it; a switch
        // turned off covers only what auto-use alone asked for and the server's
        // record has not shown yet (a device shown held stays, as a switch
        // turned off never ends a hold).
        const bool holdCovered =
            holding(d) && (cover == Cover::All || (d.holdAutomatic && !d.recorded));
        if (holdCovered) {
            // Set at once, before any release is sent, so that an ask arriving next makes its own
            // request instead of joining a hold that is ending.
            d.hold = Hold::Releasing;
            result.covered = true;
            result.release = !releaseFollows;
        }
        for (Request& r : d.requests) {
            if (!covers(cover, r)) continue;
            if (r.stage != Stage::Answered) {
                result.covered = result.covered || !r.letGo;
                r.letGo = true;
            } else if (!r.letGo) {
                result.covered = result.covered || !r.letGoAfterAnswer;
                // An answered request cannot be stopped any more, so the let-go is left as a mark
                // for actOn() or actOnQueued() to find.
                r.letGoAfterAnswer = true;
                // The hold its answer made is released by this let-go already.
                r.releaseFollows = r.releaseFollows || releaseFollows || holdCovered;
            }
        }
        // The last request has already left the list, so the let-go is noted on the device too; a
        // late answer that no request waits for is then treated as let go.
        if (d.anyLeft && (cover == Cover::All || d.lastAutomatic)) d.lastLetGo = true;
        return result;
    });
}

DeviceUses::Departure DeviceUses::depart(uint16_t connectionId, uint32_t address) {
    return onDevice(connectionId, address, true, [&](Device* entry) -> Departure {
        Device& d = *entry;
        const auto it = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::Asked; });
        if (it == d.requests.end()) {
            // Nobody asked through the application: it is the user's, and
            // wanted, unless the device is held already or a request of it is on
            // its way, which it joins.
            if (holding(d)) return {d.holdRequest, false, false, false};
            const auto sent = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::Sent && !r.letGo; });
            if (sent != d.requests.end()) {
                sent->automatic = false;
                sent->lasting = true;
                return {sent->id, false, false, false};
            }
            // Goes in as Sent without passing through Asked, because its message is leaving now
            // and the next answer has to find it.
            Request r;
            r.id = ++lastId;
            r.stage = Stage::Sent;
            r.lasting = true;
            d.requests.push_back(r);
            return {r.id, false, false, true};
        }
        if (it->letGo) return dropLetGo(d, it);
        if (holding(d)) {
            // The device became this client's while the request waited for its
            // hooks: it joins the hold, and the server is not asked twice.
            const Id id = it->id;
            if (!it->automatic) d.holdAutomatic = false;
            if (it->lasting) d.holdLasting = true;
            d.requests.erase(it);
            // The tickets move to the hold's id first, so that settling that id reaches them as
            // well. This works when the hold's id is 0, too.
            retarget(id, d.holdRequest);
            settle(d.holdRequest, Outcome::Held);
            settle(id, Outcome::Held);
            return {id, false, false, false};
        }
        it->stage = Stage::Sent;
        return {it->id, false, false, true};
    });
}

// A new prompt first drops an older one for the device and settles its tickets as LetGo.
DeviceUses::Asked DeviceUses::askWithPassword(uint16_t connectionId, uint32_t address, bool automatic, bool prompt,
                                              Id continues, Asker asker) {
    return onDevice(connectionId, address, true, [&](Device* entry) -> Asked {
        Device& d = *entry;
        // One prompt waits per device: an older one is answered by nobody now.
        if (prompt) {
            for (auto it = d.requests.begin(); it != d.requests.end();) {
                if (it->stage == Stage::Password && it->prompt) {
                    settle(it->id, Outcome::LetGo);
                    it = d.requests.erase(it);
                } else {
                    ++it;
                }
            }
        }
        Request r;
        // The old id is taken over only if its request has left the list. If request 5 was removed
        // by actOn(5), continuing 5 keeps that id and its tickets; if 5 is still listed, the
        // request gets the next free number, so no two share an id.
        const bool reuse = continues != 0 && find(continues).first == nullptr;
        r.id = reuse ? continues : ++lastId;
        r.automatic = automatic;
        r.lasting = asker == Asker::Lasting;
        r.prompt = prompt;
        r.stage = Stage::Password;
        d.requests.push_back(r);
        Asked asked{r.id, 0, Joined::New};
        // A request that goes on keeps the tickets it has.
        if (asker == Asker::Command && !reuse) asked.ticket = newTicket({connectionId, address}, r.id);
        return asked;
    });
}

// A request whose password or UseDevice has gone out is left alone, because the server's answer to
// it must still find it in the list.
void DeviceUses::withdraw(Id id) {
    if (id == 0) return;
    Changes changes(*this);
    std::lock_guard<std::mutex> lock(mutex);
    Changes::Watch watch(changes);
    const auto [d, it] = find(id);
    if (!d || (it->stage != Stage::Password && it->stage != Stage::PasswordTaken && it->stage != Stage::Asked))
        return;
    // The id alone does not give the device's key, so the entry is recognised by its address; this
    // has to happen before the request is erased, or the phase change would go unnoticed.
    for (const auto& [key, device] : devices)
        if (&device == d) watch.track(key);
    settle(id, Outcome::LetGo);
    d->requests.erase(it);
}

DeviceUses::Departure DeviceUses::departPassword(uint16_t connectionId, uint32_t address, Id id) {
    return onDevice(connectionId, address, true, [&](Device* entry) -> Departure {
        Device& d = *entry;
        Request r;
        if (id == 0) {
            // Nobody asked through the application: it is the user's, and wanted.
            r.id = ++lastId;
            r.lasting = true;
        } else {
            // Both id and stage must match, so a password event that arrives twice for the same
            // request finds nothing the second time and sends nothing.
            const auto it = firstWhere(d.requests, [&](const Request& q) { return q.id == id && q.stage == Stage::Password; });
            if (it == d.requests.end()) return {0, false, false, false};
            if (it->letGo) return dropLetGo(d, it);
            r = *it;
            d.requests.erase(it);
        }
        // Last among those whose passwords went out: the server answers them in order.
        r.stage = Stage::PasswordSent;
        d.requests.push_back(r);
        return {r.id, false, false, true};
    });
}

DeviceUses::Departure DeviceUses::passwordTaken(uint16_t connectionId, uint32_t address) {
    return onDevice(connectionId, address, false, [&](Device* entry) -> Departure {
        if (!entry) return {0, false, false, false};
        Device& d = *entry;
        const auto it = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::PasswordSent; });
        if (it == d.requests.end()) return {0, false, false, false};
        if (it->letGo) return dropLetGo(d, it);
        // The request stays listed between the server's acceptance and resume(), so a let-go made
        // in between still covers it.
        it->stage = Stage::PasswordTaken;
        return {it->id, false, false, true};
    });
}

DeviceUses::Resumed DeviceUses::resume(Id id) {
    if (id == 0) return Resumed::Unknown;
    Changes changes(*this);
    std::lock_guard<std::mutex> lock(mutex);
    Changes::Watch watch(changes);
    const auto [d, it] = find(id);
    if (!d || (it->stage != Stage::PasswordTaken && it->stage != Stage::Asked)) return Resumed::Unknown;
    for (const auto& [key, device] : devices)
        if (&device == d) watch.track(key);
    if (it->letGo) {
        // Asked for now: depart() drops it in turn.
        Request r = *it;
        d->requests.erase(it);
        r.stage = Stage::Asked;
        d->requests.push_back(r);
        return Resumed::LetGo;
    }
    Request r = *it;
    // Taken out before the search below, which could otherwise find this very request and join it
    // to itself.
    d->requests.erase(it);
    if (holding(*d)) {
        if (!r.automatic) d->holdAutomatic = false;
        if (r.lasting) d->holdLasting = true;
        retarget(r.id, d->holdRequest);
        settle(r.id, Outcome::Held);
        return Resumed::Joined;
    }
    // Another request of the device, asked for or sent, answers for both.
    const auto other = firstWhere(d->requests, [](const Request& q) {
        return !q.letGo && (q.stage == Stage::Asked || q.stage == Stage::Sent);
    });
    if (other != d->requests.end()) {
        if (!r.automatic) other->automatic = false;
        other->lasting = other->lasting || r.lasting;
        // The request is gone from the list now, so its tickets must follow the one that stays, or
        // no answer would ever match them.
        retarget(r.id, other->id);
        return Resumed::Joined;
    }
    // Asked for now: it goes out in turn with those asked for before.
    r.stage = Stage::Asked;
    d->requests.push_back(r);
    return Resumed::Wanted;
}

// A request let go after it was sent still counts, since the server answers it all the same.
bool DeviceUses::awaitsAnswer(uint16_t connectionId, uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    return found != devices.end() &&
           std::any_of(found->second.requests.begin(), found->second.requests.end(),
                       [](const Request& r) { return r.stage == Stage::Sent; });
}

DeviceUses::Verdict DeviceUses::answered(uint16_t connectionId, uint32_t address, Answer answer) {
    return onDevice(connectionId, address, true, [&](Device* entry) -> Verdict {
        Device& d = *entry;
        const bool bound = answer == Answer::Bound;
        // Requests let go are matched too: skipping one would give its answer to the next request
        // and shift every later pairing.
        const auto it = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::Sent; });
        Verdict v;
        bool automatic = false;
        bool lasting = true;
        if (it == d.requests.end()) {
            // Nobody waits for it: the device's last request, let go since or
            // not, decides.
            v.letGo = d.anyLeft && d.lastLetGo;
            automatic = d.lastAutomatic;
        } else {
            v.id = it->id;
            v.letGo = it->letGo;
            automatic = it->automatic;
            lasting = it->lasting;
            if (v.letGo) {
                leave(d, it);
            } else {
                // Kept in the list as Answered until the application acts on it, which leaves room
                // for a let-go to reach it in the meantime.
                it->stage = Stage::Answered;
                it->answer = answer;
            }
        }
        if (v.letGo || !bound) {
            // A refusal can also cause a release. Say request A was let go but bound while B
            // waited: the hold was kept as Bound for B. If B is then refused, nothing wants the
            // device, the hold turns to Releasing and release is true.
            v.release = releaseUnwanted(d, v.letGo && bound);
            return v;
        }
        // Bound for a request still wanted. The driver is handed the device
        // once: a second bind of a device it has (a request nobody asked for
        // through the application, an answer nobody waited for) attaches nothing.
        v.attach = d.hold != Hold::Attached;
        if (d.hold != Hold::Attached) {
            if (d.hold != Hold::Bound) d.recorded = false;
            // When recordShows() already made the hold for this request, its flags are left alone:
            // an ask that joined the hold since may have made it the user's or lasting, and
            // writing the request's own flags again would undo that. Id 0 is excluded because it
            // marks a kept hold, not a match.
            const bool boundByRecord = d.hold == Hold::Bound && d.holdRequest == v.id && v.id != 0;
            d.hold = Hold::Attached;
            if (!boundByRecord) holdFor(d, v.id, automatic, lasting);
        } else if (v.id != 0) {
            if (!automatic) d.holdAutomatic = false;
            if (lasting) d.holdLasting = true;
            settle(v.id, Outcome::Held);
        }
        return v;
    });
}

// Only an answered request is found, and it leaves the list here, so a second call with the same
// id returns an empty result.
DeviceUses::Late DeviceUses::actOn(Id id) {
    if (id == 0) return {};
    Changes changes(*this);
    std::lock_guard<std::mutex> lock(mutex);
    Changes::Watch watch(changes);
    for (auto& [key, d] : devices) {
        const auto it =
            firstWhere(d.requests, [&](const Request& r) { return r.id == id && r.stage == Stage::Answered; });
        if (it == d.requests.end()) continue;
        watch.track(key);
        Late late;
        late.letGo = it->letGoAfterAnswer;
        late.lasting = it->lasting;
        late.release = late.letGo && it->answer == Answer::Bound && !it->releaseFollows;
        leave(d, it);
        // Checked after the request has left, and against the others of the device: a later
        // request that still wants it keeps the binding.
        late.release = late.release && !stillWanted(d);
        if (late.release && holding(d)) d.hold = Hold::Releasing;
        return late;
    }
    return {};
}

// The release flag stays false because a queued answer bound nothing.
DeviceUses::Late DeviceUses::actOnQueued(uint16_t connectionId, uint32_t address) {
    return onDevice(connectionId, address, false, [&](Device* entry) -> Late {
        if (!entry) return {};
        Device& d = *entry;
        const auto it = firstWhere(
            d.requests, [](const Request& r) { return r.stage == Stage::Answered && r.answer == Answer::Queued; });
        if (it == d.requests.end()) return {};
        Late late;
        late.letGo = it->letGoAfterAnswer;
        // The request is about to leave the list, so the fact that the server queued it is kept on
        // the tickets; giveUp() reads it there.
        if (!late.letGo)
            for (auto& [id, t] : tickets)
                if (t.request == it->id) t.queued = true;
        leave(d, it);
        return late;
    });
}

void DeviceUses::releasing(uint16_t connectionId, uint32_t address) {
    onDevice(connectionId, address, false, [&](Device* entry) {
        if (entry && holding(*entry)) entry->hold = Hold::Releasing;
    });
}

void DeviceUses::releaseAnswered(uint16_t connectionId, uint32_t address, bool released) {
    onDevice(connectionId, address, false, [&](Device* entry) -> void {
        if (!entry) return;
        Device& d = *entry;
        // Requests are untouched, so one asked for while the release was under way goes on and
        // makes a new hold when its answer binds.
        if (released) {
            d.hold = Hold::None;
            d.recorded = false;
        } else if (d.hold == Hold::Releasing) {
            // The server keeps it for this client, and the driver keeps it attached.
            d.hold = Hold::Attached;
        }
    });
}

void DeviceUses::recordShows(uint16_t connectionId, uint32_t address, bool heldHere) {
    onDevice(connectionId, address, false, [&](Device* entry) -> void {
        if (!entry) return;
        Device& d = *entry;
        if (!heldHere) {
            d.hold = Hold::None;
            d.recorded = false;
            return;
        }
        d.recorded = true;
        // Passes only with no hold, or with a bound one kept for no particular request. An
        // attached hold or one being released is not altered by a record that shows the device
        // held.
        if (d.hold != Hold::None && !(d.hold == Hold::Bound && d.holdRequest == 0)) return;
        // Bound by the server before its answer came: the request that waits
        // for that answer holds it from now on.
        const auto sent = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::Sent && !r.letGo; });
        if (sent == d.requests.end()) return;
        // The request itself stays Sent: its tickets are settled as Held now, while the later
        // answer still finds it and has the device attached.
        d.hold = Hold::Bound;
        holdFor(d, sent->id, sent->automatic, sent->lasting);
    });
}

void DeviceUses::deviceGone(uint16_t connectionId, uint32_t address) {
    onDevice(connectionId, address, false, [&](Device* entry) -> void {
        if (!entry) return;
        Device& d = *entry;
        // Nor does a password sent for it.
        const auto sent = [](const Request& r) { return r.stage == Stage::Sent || r.stage == Stage::PasswordSent; };
        // Searches afresh after each removal because leave() invalidates the iterator. The tickets
        // are settled first, since leave() does so only for requests that were let go. Requests
        // not yet sent stay in the list.
        for (auto it = firstWhere(d.requests, sent); it != d.requests.end(); it = firstWhere(d.requests, sent)) {
            settle(it->id, Outcome::LetGo);
            leave(d, it);
        }
        d.hold = Hold::None;
        d.recorded = false;
    });
}

// The phases are noted before the entries go, so each device that showed something is reported as
// now None. Tickets are not removed here; they stay until giveUp() or closeTicket() takes them.
void DeviceUses::forget(uint16_t connectionId) {
    Changes changes(*this);
    std::lock_guard<std::mutex> lock(mutex);
    Changes::Watch watch(changes);
    for (const auto& [key, d] : devices)
        if (key.first == connectionId) watch.track(key);
    std::erase_if(devices, [&](const auto& entry) { return entry.first.first == connectionId; });
}

DeviceUses::Phase DeviceUses::phase(uint16_t connectionId, uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    return found == devices.end() ? Phase::None : phaseOf(found->second);
}

bool DeviceUses::holds(uint16_t connectionId, uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    return found != devices.end() && holding(found->second);
}

// An unknown or closed ticket reads as Pending, so the result alone does not prove that the ticket
// exists.
DeviceUses::Outcome DeviceUses::outcome(Id ticket) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = tickets.find(ticket);
    return it == tickets.end() ? Outcome::Pending : it->second.outcome;
}

// Request 0 is turned away first, because a ticket that joined a hold with no request of its own
// also carries 0 and would match.
bool DeviceUses::ticketAnswers(Id ticket, Id request) const {
    if (request == 0) return false;
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = tickets.find(ticket);
    return it != tickets.end() && it->second.request == request;
}

std::pair<uint16_t, uint32_t> DeviceUses::ticketDevice(Id ticket) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = tickets.find(ticket);
    return it == tickets.end() ? Key{0, 0} : it->second.key;
}

// The ticket is closed on every path, even when nothing is let go. What follows depends on how far
// its request got: still listed, queued by the server, or already turned into a hold.
DeviceUses::GiveUp DeviceUses::giveUp(Id ticket) {
    Changes changes(*this);
    std::lock_guard<std::mutex> lock(mutex);
    Changes::Watch watch(changes);
    const auto found = tickets.find(ticket);
    if (found == tickets.end()) return {};
    const Ticket t = found->second;
    tickets.erase(found);
    // Another command still waits for the same request: it stays.
    if (std::any_of(tickets.begin(), tickets.end(), [&](const auto& e) { return e.second.request == t.request; }))
        return {};
    const auto device = devices.find(t.key);
    if (device == devices.end()) return {};
    watch.track(t.key);
    Device& d = device->second;
    GiveUp result;
    const auto it = firstWhere(d.requests, [&](const Request& r) { return r.id == t.request; });
    if (it != d.requests.end()) {
        if (it->lasting) return {};
        // Still in flight: let go as any let-go covers it.
        if (it->stage != Stage::Answered) {
            result.covered = !it->letGo;
            it->letGo = true;
        } else if (!it->letGoAfterAnswer) {
            // No release is asked for here: the request still waits for actOn(), which sees the
            // mark and reports whether the device is to be released.
            result.covered = true;
            it->letGoAfterAnswer = true;
        }
        return result;
    }
    if (t.queued) {
        result.queued = true;
        result.covered = true;
        return result;
    }
    // Its answer made the hold, which nothing else asked for since.
    if (holding(d) && d.holdRequest == t.request && t.outcome == Outcome::Held && !d.holdLasting) {
        // For example, a command's request 1 with ticket 2 is bound and acted on, leaving a hold
        // made for request 1. Giving up ticket 2 then releases it, unless the window asked for the
        // device meanwhile, which made the hold lasting.
        d.hold = Hold::Releasing;
        result.covered = true;
        result.release = true;
    }
    return result;
}

// Drops only the wait: the request and the hold go on as they are, so no phase changes and no
// watch is needed.
void DeviceUses::closeTicket(Id ticket) {
    std::lock_guard<std::mutex> lock(mutex);
    tickets.erase(ticket);
}
