#pragma once
// One server connection. Posted with ConnectionChanged whenever its state or
// data change; also the "connection" element of the client-state report.

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

namespace tinyxml2 {
class XMLElement;
}

class ConnectionEvent : public wxObject {
public:
    // Values of `state`.
    static constexpr int32_t kCreated = -2;
    static constexpr int32_t kConnected = 1;
    static constexpr int32_t kHelloAccepted = 3;
    static constexpr int32_t kConnecting = 4;
    static constexpr int32_t kClosed = 8;

    // The element of the client-state report.
    static constexpr const char* kElementName = "connection";

    ConnectionEvent() = default;
    // Reads a "connection" element; never fails (see DeviceEvent).
    explicit ConnectionEvent(const tinyxml2::XMLElement& element);

    // Writes every field as an attribute of `element`, in the form the reader
    // takes ("state" and "port" with "%d", "connectedTime" as local time).
    void writeXML(tinyxml2::XMLElement& element) const;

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
    int32_t state = 0;
    int64_t connectedTime = -1;  // seconds since the epoch; -1 when unset
    std::array<uint8_t, 16> uuid{};
    std::array<uint8_t, 16> transportId{};
    bool zelvioAvailable = false;
    bool zelvioEnabled = false;
    std::array<uint8_t, 16> zelvioId{};
    std::array<uint8_t, 4> zelvioPin{};  // most significant byte first
    uint8_t zelvioAuthorized = 0;
};
