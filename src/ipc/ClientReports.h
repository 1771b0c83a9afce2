#pragma once
// The reports of the control channel: the client-state document ("GET CLIENT
// STATE"), the device list and the whole "LIST" reply, the text of one device
// ("DEVICE INFO") and of one server ("SERVER INFO"), and the help text.
// Main thread; each report takes the client's server-list lock while it
// reads the connection table.

#include <wx/string.h>

#include <cstdint>
#include <vector>

#include "ConnectionEvent.h"
#include "DeviceEvent.h"

class Application;
class ControlledClient;

// Who asks: rendezvous PINs are shown only to root or the client's own user.
enum class Audience { Anyone, Owner };

// "<state>" with one "server" per connection holding its "connection" and
// the "device" elements of every device that is not a hub.
wxString clientStateXML(ControlledClient& client, Application& application, Audience audience);

// One server of a client-state document as read back.
struct ServerReport {
    ConnectionEvent connection;
    wxString ip;
    struct Device {
        DeviceEvent device;
        wxString comPortName;
        wxString autoUse;
    };
    std::vector<Device> devices;
};
// Reads a client-state document; false when the text is not one "state" element.
bool parseClientState(const wxString& xml, std::vector<ServerReport>* servers);

// One line per server and one per device (hubs left out).
wxString listDevicesText(ControlledClient& client, Application& application);
// The whole reply of "LIST".
wxString listText(ControlledClient& client, Application& application, bool isService);

// The device text of "DEVICE INFO"; empty when the connection or the device is unknown.
wxString deviceInfoText(ControlledClient& client, Application& application, uint16_t connectionId, uint32_t address);

// The text of "SERVER INFO" about the server of a connection; empty when
// the connection is unknown.
wxString serverInfoText(ControlledClient& client, Application& application, uint16_t connectionId,
                        Audience audience);

// The text of "HELP".
wxString helpText(ControlledClient* client, Application& application);
