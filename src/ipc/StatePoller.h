#pragma once
// The service front end's view of the service: each answer to "GET CLIENT
// STATE" is compared with the last one, and what changed becomes the events a
// local client's connections would post (ConnectionChanged, DeviceChanged,
// OsSerialDeviceBound). Pure: the polling thread feeds it answers and posts
// what it returns, so every rule here is tested without a socket or a window.

#include <wx/string.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "EventPayloads.h"
#include "Result.h"

namespace servicegui {

// One event to post, in the order of the list it is in.
struct StateChange {
    enum Kind { Connection, Device, SerialBound };
    explicit StateChange(Kind kind = Connection) : kind(kind) {}
    Kind kind;
    ConnectionEvent connection;          // Connection
    DeviceEvent device;                  // Device
    OsDeviceBoundEventPayload bound;     // SerialBound
};

// What one polling cycle does.
struct PollOutcome {
    std::vector<StateChange> changes;
    wxString message;   // for the user, then the front end ends; empty for none
    bool stop = false;  // the polling thread ends
};

inline constexpr int kEmptyAnswersBeforeGivingUp = 4;

class StatePoller {
public:
    // One answer to the request, or why the request failed.
    PollOutcome next(const Result<wxString>& replied);

private:
    // An element as it stood in an answer: its attributes by name, so that an
    // element counts as unchanged only when the element of the same key in
    // the last answer had exactly these values.
    using Attributes = std::map<std::string, std::string>;
    struct Seen {
        std::string key;
        Attributes attributes;
        bool isDevice = false;
        ConnectionEvent connection;
        DeviceEvent device;
    };

    std::vector<Seen> last;                              // document order
    std::unordered_map<std::string, const Seen*> lastByKey;
    int emptyAnswers = 0;

    void remember(std::vector<Seen> answer);
};

// The notice of a local serial device that a device element with
// "comPortName" stands for.
OsDeviceBoundEventPayload serialBoundOf(const DeviceEvent& device, const wxString& comPortName);

}  // namespace servicegui
