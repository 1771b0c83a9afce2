#include "UseRequests.h"

#include <algorithm>

namespace {

template <class Requests, class Pred>
auto firstWhere(Requests& requests, Pred pred) {
    return std::find_if(requests.begin(), requests.end(), pred);
}

}  // namespace

bool UseRequests::stillWanted(const Device& d) {
    // A prompt the user may never answer keeps nothing bound.
    return std::any_of(d.requests.begin(), d.requests.end(), [](const Request& r) {
        return r.stage != Stage::Answered && !r.letGo && !(r.stage == Stage::Password && r.prompt);
    });
}

void UseRequests::leave(Device& d, std::deque<Request>::iterator it) {
    d.anyLeft = true;
    d.lastAutomatic = it->automatic;
    d.lastLetGo = it->letGo || it->letGoAfterAnswer;
    d.requests.erase(it);
}

bool UseRequests::releaseUnwanted(Device& d, bool bound) {
    // Attached for a request still wanted: whatever the server bound is that
    // request's device.
    if (d.heldForUse) return false;
    if (bound) d.keptBind = true;
    if (!d.keptBind || stillWanted(d)) return false;
    d.keptBind = false;
    return true;
}

std::pair<UseRequests::Device*, std::deque<UseRequests::Request>::iterator> UseRequests::find(Id id) {
    for (auto& [key, d] : devices) {
        const auto it = firstWhere(d.requests, [&](const Request& r) { return r.id == id; });
        if (it != d.requests.end()) return {&d, it};
    }
    return {nullptr, {}};
}

UseRequests::Departure UseRequests::dropLetGo(Device& d, std::deque<Request>::iterator it) {
    const Id id = it->id;
    leave(d, it);
    return {id, true, releaseUnwanted(d, false)};
}

UseRequests::Id UseRequests::ask(uint16_t connectionId, uint32_t address, bool automatic) {
    std::lock_guard<std::mutex> lock(mutex);
    Request r;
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
            covered = covered || !r.letGo;
            r.letGo = true;
        } else if (!r.letGo) {
            covered = covered || !r.letGoAfterAnswer;
            r.letGoAfterAnswer = true;
            r.releaseFollows = r.releaseFollows || releaseFollows;
        }
    }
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
    return dropLetGo(d, it);
}

UseRequests::Id UseRequests::askWithPassword(uint16_t connectionId, uint32_t address, bool automatic, bool prompt) {
    std::lock_guard<std::mutex> lock(mutex);
    Device& d = devices[{connectionId, address}];
    // One prompt waits per device: an older one is answered by nobody now.
    if (prompt)
        std::erase_if(d.requests, [](const Request& r) { return r.stage == Stage::Password && r.prompt; });
    Request r;
    r.id = ++lastId;
    r.automatic = automatic;
    r.prompt = prompt;
    r.stage = Stage::Password;
    d.requests.push_back(r);
    return r.id;
}

void UseRequests::withdraw(Id id) {
    if (id == 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    const auto [d, it] = find(id);
    if (d && (it->stage == Stage::Password || it->stage == Stage::PasswordTaken)) d->requests.erase(it);
}

UseRequests::Departure UseRequests::departPassword(uint16_t connectionId, uint32_t address, Id id) {
    std::lock_guard<std::mutex> lock(mutex);
    Device& d = devices[{connectionId, address}];
    Request r;
    if (id == 0) {
        // Nobody asked through the application: it is the user's, and wanted.
        r.id = ++lastId;
    } else {
        const auto it = firstWhere(d.requests, [&](const Request& q) { return q.id == id && q.stage == Stage::Password; });
        if (it == d.requests.end()) return {};
        if (it->letGo) return dropLetGo(d, it);
        r = *it;
        d.requests.erase(it);
    }
    // Last among those whose passwords went out: the server answers them in order.
    r.stage = Stage::PasswordSent;
    d.requests.push_back(r);
    return {r.id, false, false};
}

UseRequests::Departure UseRequests::passwordTaken(uint16_t connectionId, uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = devices.find({connectionId, address});
    if (found == devices.end()) return {};
    Device& d = found->second;
    const auto it = firstWhere(d.requests, [](const Request& r) { return r.stage == Stage::PasswordSent; });
    if (it == d.requests.end()) return {};
    if (it->letGo) return dropLetGo(d, it);
    it->stage = Stage::PasswordTaken;
    return {it->id, false, false};
}

UseRequests::Resumed UseRequests::resume(Id id) {
    if (id == 0) return Resumed::Unknown;
    std::lock_guard<std::mutex> lock(mutex);
    const auto [d, it] = find(id);
    if (!d || it->stage != Stage::PasswordTaken) return Resumed::Unknown;
    // Asked for now: it goes out in turn with those asked for before.
    Request r = *it;
    d->requests.erase(it);
    r.stage = Stage::Asked;
    d->requests.push_back(r);
    return r.letGo ? Resumed::LetGo : Resumed::Wanted;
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
    if (v.letGo || !bound) {
        v.release = releaseUnwanted(d, v.letGo && bound);
        return v;
    }
    d.heldForUse = true;
    d.keptBind = false;
    v.attach = true;
    return v;
}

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
    // Nor does a password sent for it.
    const auto sent = [](const Request& r) { return r.stage == Stage::Sent || r.stage == Stage::PasswordSent; };
    for (auto it = firstWhere(d.requests, sent); it != d.requests.end(); it = firstWhere(d.requests, sent))
        leave(d, it);
    d.heldForUse = false;
    d.keptBind = false;
}

void UseRequests::forget(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase_if(devices, [&](const auto& entry) { return entry.first.first == connectionId; });
}
