/*
 * Turns successive answers into change events by comparing raw attribute values under a key per
 * element. New and altered elements are reported as the document is walked, then those that
 * disappeared. The remembered list and its index are replaced together at the end, or emptied
 * after a parse failure, while empty and failed answers leave them alone. Each result therefore
 * depends on earlier calls, and answers must be fed in the order they arrived.
 */
#include "StatePoller.h"

#include <tinyxml2.h>

#include "Translation.h"

namespace servicegui {

namespace {

std::string attributeText(const tinyxml2::XMLElement& element, const char* name) {
    // Attribute() gives null for a missing attribute, which must not reach the std::string
    // constructor; absent and empty read alike here.
    const char* value = element.Attribute(name);
    return value ? value : "";
}

// The map sorts by name, so the same attributes written in another order still compare equal.
std::map<std::string, std::string> attributesOf(const tinyxml2::XMLElement& element) {
    std::map<std::string, std::string> attributes;
    for (const tinyxml2::XMLAttribute* a = element.FirstAttribute(); a; a = a->Next())
        attributes.emplace(a->Name(), a->Value());
    return attributes;
}

}  // namespace

OsDeviceBoundEventPayload serialBoundOf(const DeviceEvent& d, const wxString& comPortName) {
    return OsDeviceBoundEventPayload(d.connectionId, d.address, d.idVendor, d.idProduct, d.deviceSerial, comPortName,
                                     d.serverSerial, d.parentHubAddress, d.parentHubContainerID, d.parentHubPort,
                                     d.parentHubContainerIDPrefix);
}

PollOutcome StatePoller::next(const Result<wxString>& replied) {
    PollOutcome outcome;
    if (!replied) {
        outcome.message = wxString::Format(translate("SERVICE_POLLING_FAILED"), replied.error());
        outcome.stop = true;
        return outcome;
    }
    const wxString& reply = *replied;
    if (reply.empty()) {
        // Counts empty answers in a row. The first three return no changes, so known devices are
        // not reported as gone; the fourth ends the polling.
        if (++emptyAnswers >= kEmptyAnswersBeforeGivingUp) {
            outcome.message = translate("SERVICE_CONTACT_LOST");
            outcome.stop = true;
        }
        return outcome;
    }
    // Any non-empty answer restarts the count, even one that fails to parse below.
    emptyAnswers = 0;

    tinyxml2::XMLDocument doc;
    const std::string text = reply.utf8_string();
    tinyxml2::XMLError status = doc.Parse(text.c_str(), text.size());
    // A document of comments alone parses but holds no state.
    if (status == tinyxml2::XML_SUCCESS && !doc.RootElement()) status = tinyxml2::XML_ERROR_EMPTY_DOCUMENT;
    if (status != tinyxml2::XML_SUCCESS) {
        // What the last answer said can no longer be trusted: the next good
        // answer posts everything again.
        remember({});
        outcome.message = wxString::Format(translate("SERVICE_POLLING_PARSE_ERROR"), static_cast<int>(status), reply);
        return outcome;
    }

    std::vector<Seen> answer;
    std::unordered_map<std::string, bool> present;
    for (const tinyxml2::XMLElement* server = doc.RootElement()->FirstChildElement("server"); server;
         server = server->NextSiblingElement("server")) {
        for (const tinyxml2::XMLElement* e = server->FirstChildElement(); e; e = e->NextSiblingElement()) {
            Seen seen;
            const std::string name = e->Name();
            if (name == ConnectionEvent::kElementName) {
                // Appended, not "c" + a temporary: GCC 12 at -O3 warns of a
                // false overlap in the latter.
                seen.key = "c";
                seen.key += attributeText(*e, "connectionId");
            } else if (name == DeviceEvent::kElementName) {
                seen.isDevice = true;
                seen.key = "d";
                // Connection 3 with address 5 becomes "d3-5", while connection 3 itself is "c3";
                // the leading letter keeps the two kinds apart in the shared index.
                seen.key += attributeText(*e, "connectionId") + "-" + attributeText(*e, "address");
            } else {
                continue;
            }
            seen.attributes = attributesOf(*e);
            present[seen.key] = true;
            auto before = lastByKey.find(seen.key);
            // A key not seen in the last answer counts as changed, so after remember({}) every
            // element is reported anew.
            const bool unchanged = before != lastByKey.end() && before->second->attributes == seen.attributes;
            if (seen.isDevice) {
                seen.device = DeviceEvent(*e);
                if (!unchanged) {
                    StateChange change{StateChange::Device};
                    change.device = seen.device;
                    outcome.changes.push_back(change);
                    // Follows the device's own change in the list, and is repeated whenever any
                    // attribute of a device with a port name changes.
                    if (const char* port = e->Attribute("comPortName")) {
                        StateChange bound{StateChange::SerialBound};
                        bound.bound = serialBoundOf(seen.device, wxString::FromUTF8(port));
                        outcome.changes.push_back(bound);
                    }
                }
            } else {
                seen.connection = ConnectionEvent(*e);
                if (!unchanged) {
                    StateChange change{StateChange::Connection};
                    change.connection = seen.connection;
                    outcome.changes.push_back(change);
                }
            }
            // Stored even when unchanged, since the next answer is compared with this list. The
            // move comes last because the events above copy from `seen`.
            answer.push_back(std::move(seen));
        }
    }

    // `last` still holds the previous answer here; whatever it has that `present` lacks has
    // disappeared.
    for (const Seen& old : last) {
        if (present.count(old.key)) continue;
        if (old.isDevice) {
            StateChange change{StateChange::Device};
            // The last known data identifies the device to listeners; only its state and the
            // details of who had it bound are reset.
            change.device = old.device;
            change.device.state = DeviceState::Gone;
            change.device.boundConnectionUUID = {};
            change.device.boundConnectionIp = {};
            change.device.boundConnectionIp6 = {};
            change.device.boundClientHostname.clear();
            outcome.changes.push_back(change);
        } else {
            StateChange change{StateChange::Connection};
            change.connection = old.connection;
            change.connection.state = ConnectionEvent::kClosed;
            outcome.changes.push_back(change);
        }
    }
    // Must follow the loop above, which still reads the old list.
    remember(std::move(answer));
    return outcome;
}

void StatePoller::remember(std::vector<Seen> answer) {
    // The index points into the elements of `last`, so it is rebuilt after the list is in place;
    // changing the list elsewhere would leave dangling pointers. If a key occurs twice, emplace
    // keeps the first element.
    last = std::move(answer);
    lastByKey.clear();
    for (const Seen& seen : last) lastByKey.emplace(seen.key, &seen);
}

}  // namespace servicegui
