/*
 * Tracks each device's requests in a queue from asked through sent to answered, and decides
 * whether an answer attaches the device, is ignored or leads to a release. A request leaves the
 * queue when it is dropped at sending, answered after a let-go or acted on, or when its device or
 * link goes. Two flags per device tell a bind in use from one merely kept for a later request. The
 * private helpers take no lock and rely on their caller holding it.
 */
#include "UseRequests.h"

#include <algorithm>

namespace {

template <class Requests, class Pred>
auto firstWhere(Requests& requests, Pred pred) {
    return std::find_if(requests.begin(), requests.end(), pred);
}

}  // namespace

bool UseRequests::stillWanted(const Device& d) {
    return std::any_of(d.requests.begin(), d.requests.end(),
                       [](const Request& r) { return r.stage != Stage::Answered && !r.letGo; });
}

// The erase comes last, as the notes are read from the request it destroys; callers copy what they
// need beforehand.
void UseRequests::leave(Device& d, std::deque<Request>::iterator it) {
    d.anyLeft = true;
    d.lastAutomatic = it->automatic;
    d.lastLetGo = it->letGo || it->letGoAfterAnswer;
    d.requests.erase(it);
}

// Clearing `keptBind` before returning true means one kept bind is released once. While a later
// request is still wanted the flag stays set, for a later call to settle.
bool UseRequests::releaseUnwanted(Device& d, bool bound) {
    // Attached for a request still wanted: whatever the server bound is that
    // request's device.
    if (d.heldForUse) return false;
    if (bound) d.keptBind = true;
    if (!d.keptBind || stillWanted(d)) return false;
    d.keptBind = false;
    return true;
}

UseRequests::Id UseRequests::ask(uint16_t connectionId, uint32_t address, bool automatic) {
    std::lock_guard<std::mutex> lock(mutex);
    Request r;
    // Raised before use, so the first id is 1 and 0 is left to mean no request.
    r.id = ++lastId;
    r.automatic = automatic;
    devices[{connectionId, address}].requests.push_back(r);
    return r.id;
}

bool UseRequests::letGo(uint16_t connectionId, uint32_t address, Cover cover, bool releaseFollows) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    if (found == devices.end()) return false;
    Device& d = found->second;
    bool covered = false;
    for (Request& r : d.requests) {
        if (!covers(cover, r)) continue;
        if (r.stage != Stage::Answered) {
            // Counts only a request not yet let go, so repeating the same let-go returns false.
            covered = covered || !r.letGo;
            r.letGo = true;
        } else if (!r.letGo) {
            covered = covered || !r.letGoAfterAnswer;
            r.letGoAfterAnswer = true;
            r.releaseFollows = r.releaseFollows || releaseFollows;
        }
    }
    // Reaches the request that left last too, so an answer nobody waits for is judged as let go;
    // an automatic cover does so only when that request was automatic.
    if (d.anyLeft && (cover == Cover::All || d.lastAutomatic)) d.lastLetGo = true;
    return covered;
}

UseRequests::Departure UseRequests::depart(uint16_t connectionId, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    Device& d = devices[{connectionId, address}];
    const auto it = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::Asked; });
    if (it == d.requests.end()) {
        // Nobody asked through the application: it is the user's, and wanted.
        Request r;
        r.id = ++lastId;
        r.stage = Stage::Sent;
        d.requests.push_back(r);
        return {r.id, false, false};
    }
    if (!it->letGo) {
        it->stage = Stage::Sent;
        return {it->id, false, false};
    }
    const Id id = it->id;
    leave(d, it);
    return {id, true, releaseUnwanted(d, false)};
}

bool UseRequests::awaitsAnswer(uint16_t connectionId, uint32_t address) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    return found != devices.end() &&
           std::any_of(found->second.requests.begin(), found->second.requests.end(),
                       [](const Request& r) { return r.stage == Stage::Sent; });
}

UseRequests::Verdict UseRequests::answered(uint16_t connectionId, uint32_t address, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex);
    Device& d = devices[{connectionId, address}];
    const bool bound = answer == Answer::Bound;
    const auto it = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::Sent; });
    Verdict v;
    if (it == d.requests.end()) {
        // Nobody waits for it: the device's last request, let go since or
        // not, decides.
        v.letGo = d.anyLeft && d.lastLetGo;
    } else {
        v.id = it->id;
        v.letGo = it->letGo;
        if (v.letGo) {
            leave(d, it);
        } else {
            it->stage = Stage::Answered;
            it->answer = answer;
        }
    }
    // A refusal can end an earlier bind too. Say request 1 is let go and request 2 is wanted: a
    // bind for 1 is kept without a release, and a refusal of 2 then leaves nothing wanting it, so
    // `release` is true.
    if (v.letGo || !bound) {
        v.release = releaseUnwanted(d, v.letGo && bound);
        return v;
    }
    d.heldForUse = true;
    d.keptBind = false;
    v.attach = true;
    return v;
}

// Searches across devices because the caller has only the id. The late flags are read before
// `leave` erases the request, and the release is dropped while another request still wants the
// device.
UseRequests::Late UseRequests::actOn(Id id) {
    if (id == 0) return {};
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [key, d] : devices) {
        const auto it =
            firstWhere(d.requests, [&](const Request& r) { return r.id == id && r.stage == Stage::Answered; });
        if (it == d.requests.end()) continue;
        Late late;
        late.letGo = it->letGoAfterAnswer;
        late.release = late.letGo && it->answer == Answer::Bound && !it->releaseFollows;
        leave(d, it);
        late.release = late.release && !stillWanted(d);
        return late;
    }
    return {};
}

UseRequests::Late UseRequests::actOnQueued(uint16_t connectionId, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    if (found == devices.end()) return {};
    Device& d = found->second;
    const auto it = firstWhere(
        d.requests, [](const Request& r) { return r.stage == Stage::Answered && r.answer == Answer::Queued; });
    if (it == d.requests.end()) return {};
    // `release` stays false, since a queued answer bound nothing.
    Late late;
    late.letGo = it->letGoAfterAnswer;
    leave(d, it);
    return late;
}

void UseRequests::holdEnded(uint16_t connectionId, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    if (found == devices.end()) return;
    found->second.heldForUse = false;
    found->second.keptBind = false;
}

void UseRequests::deviceGone(uint16_t connectionId, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    if (found == devices.end()) return;
    Device& d = found->second;
    const auto sent = [](const Request& r) { return r.stage == Stage::Sent; };
    // Searches afresh after each removal, because erasing from a deque invalidates iterators.
    // Asked and answered requests stay in place.
    for (auto it = firstWhere(d.requests, sent); it != d.requests.end(); it = firstWhere(d.requests, sent))
        leave(d, it);
    d.heldForUse = false;
    d.keptBind = false;
}

// `lastId` is not reset, so an id from before cannot match a request made later under the same
// connection number.
void UseRequests::forget(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(devices, [&](const auto& entry) { return entry.first.first == connectionId; });
}
