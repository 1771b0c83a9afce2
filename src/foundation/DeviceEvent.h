#pragma once
// One remote USB device as its server reports it. Posted with DeviceChanged;
// also the "device" element of the control channel's client-state report.

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>

#include "DeviceState.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

class DeviceEvent : public wxObject {
public:
    // The element of the client-state report.
    static constexpr const char* kElementName = "device";

    DeviceEvent() = default;
    // Reads a "device" element; never fails: an attribute that is missing or
    // unreadable leaves its field at the default, and a byte array that is not
    // valid base64 for its size is logged and left zero.
    explicit DeviceEvent(const tinyxml2::XMLElement& element);

    // Writes every field as an attribute of `element`, in the form the reader takes.
    void writeXML(tinyxml2::XMLElement& element) const;
    // The element "device" with every field, made by `doc` and not yet
    // inserted anywhere: the caller decides where it goes.
    tinyxml2::XMLElement* toXML(tinyxml2::XMLDocument& doc) const;
    // The record from the text of one element as toXML writes it (other
    // attributes, such as those the client-state report adds, are ignored).
    // False, `out` untouched, when the text is not one well-formed element.
    static bool fromXML(const wxString& text, DeviceEvent* out);

    bool isPresent() const { return ::isPresent(state); }
    bool isInUse() const { return ::isInUse(state); }
    // The one test of whether this client holds the device.
    bool isHeldByThisClient() const { return boundConnectionUUID == connectionUUID; }

    wxString vendor;
    wxString product;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    DeviceState state = DeviceState::Gone;
    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    wxString deviceSerial;
    std::array<uint8_t, 16> connectionUUID{};
    std::array<uint8_t, 16> boundConnectionUUID{};
    std::array<uint8_t, 4> boundConnectionIp{};  // network order; zero when the user is on IPv6
    std::array<uint8_t, 16> boundConnectionIp6{};
    wxString boundClientHostname;
    wxString nickname;
    wxString clientId;
    uint8_t numConfigurations = 0;
    uint8_t numInterfacesInFirstConfiguration = 0;
    uint8_t firstInterfaceClass = 0;
    uint8_t firstInterfaceSubClass = 0;
    uint8_t firstInterfaceProtocol = 0;
    bool hideClientInfo = false;
    bool badSerial = false;
    uint8_t parentHubPort = 0;
    uint32_t parentHubAddress = 0;
    std::array<uint8_t, 16> parentHubContainerID{};
    uint8_t parentHubContainerIDPrefix = 0;
    std::array<uint8_t, 16> containerID{};
    uint8_t containerIDPrefix = 0;
    uint8_t numPorts = 0;
    wxString boundTime;
};
