#pragma once
// One server connection. Posted with ConnectionChanged whenever its state or
// data change; also the "connection" element of the client-state report.

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

#include "ConnectionState.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

class ConnectionEvent : public wxObject {
public:
    // Values of `state`.
    static constexpr ConnectionState kCreated = ConnectionState::Created;
    static constexpr ConnectionState kConnected = ConnectionState::Connected;
    static constexpr ConnectionState kHelloAccepted = ConnectionState::HelloAccepted;
    static constexpr ConnectionState kConnecting = ConnectionState::Connecting;
    static constexpr ConnectionState kClosed = ConnectionState::Closed;

    // The element of the client-state report.
    static constexpr const char* kElementName = "connection";

    ConnectionEvent() = default;
    // Reads a "connection" element; never fails (see DeviceEvent).
    explicit ConnectionEvent(const tinyxml2::XMLElement& element);

    // Writes every field as an attribute of `element`, in the form the reader
    // takes ("state" and "port" with "%d", "connectedTime" as local time).
    void writeXML(tinyxml2::XMLElement& element) const;
    // The element "connection" with every field, made by `doc` and not yet
    // inserted anywhere: the caller decides where it goes.
    tinyxml2::XMLElement* toXML(tinyxml2::XMLDocument& doc) const;
    // The record from the text of one element as toXML writes it (other
    // attributes, such as those the client-state report adds, are ignored).
    // False, `out` untouched, when the text is not one well-formed element.
    static bool fromXML(const wxString& text, ConnectionEvent* out);

    wxString serverName;
    wxString interfaceName;
    wxString hostname;  // as the server's hello reports it
    wxString host;      // as the client connected to it
    wxString serverSerial;
    uint8_t serverMajor = 0;
    uint8_t serverMinor = 0;
    uint8_t serverRevision = 0;
    bool remoteAdmin = false;
    uint32_t port = 0;
    bool error = false;
    bool secure = false;
    uint16_t connectionId = 0;
    ConnectionState state = ConnectionState::None;
    int64_t connectedTime = -1;  // seconds since the epoch; -1 when unset
    std::array<uint8_t, 16> uuid{};
    std::array<uint8_t, 16> transportId{};
    bool zelvioAvailable = false;
    bool zelvioEnabled = false;
    std::array<uint8_t, 16> zelvioId{};
    std::array<uint8_t, 4> zelvioPin{};  // most significant byte first
    uint8_t zelvioAuthorized = 0;
};

// "Connected", "Connecting" or "Logged in" (any other state), with " (error)"
// after it when the link reported an error: the state as the server
// properties and the server report show it.
wxString connectionStateText(ConnectionState state, bool error);
