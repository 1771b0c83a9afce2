#pragma once
// What the connection and manager tests share: a recorder of bus events and
// waits on the events it saw.

#include <wx/event.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "BusHarness.h"
#include "EventRecorder.h"
#include "EventBus.h"
#include "Payloads.h"

namespace conntest {

// The shared recorder with what the connection tests ask of it.
class EventRecorder : public testbus::EventRecorder {
public:
    using testbus::EventRecorder::EventRecorder;

    // The ConnectionEvents of one connection, in order.
    std::vector<ConnectionEvent> connectionEvents(uint16_t connectionId) const {
        std::vector<ConnectionEvent> found;
        for (const wxThreadEvent* e : of(EventId::ConnectionChanged)) {
            auto c = bus::payloadIf<ConnectionEvent>(*e);
            if (c && c->connectionId == connectionId) found.push_back(*c);
        }
        return found;
    }
    std::vector<int> states(uint16_t connectionId) const {
        std::vector<int> s;
        for (const auto& c : connectionEvents(connectionId)) s.push_back(toValue(c.state));
        return s;
    }
    bool reached(uint16_t connectionId, int state) const {
        auto s = states(connectionId);
        return std::find(s.begin(), s.end(), state) != s.end();
    }
    // Pumps the bus until the connection published the state.
    bool waitForState(uint16_t connectionId, int state,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return testbus::pumpUntil([&] { return reached(connectionId, state); }, limit);
    }
    std::optional<ConnectionEvent> last(uint16_t connectionId) const {
        auto all = connectionEvents(connectionId);
        if (all.empty()) return std::nullopt;
        return all.back();
    }
};

}  // namespace conntest
