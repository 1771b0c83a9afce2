#pragma once
// The payloads that have a text form: one empty XML element named after the
// class, "eventId" first, then the fields as attributes. This is how a payload
// crosses the process boundary through the control channel's "EVT" command.

#include <wx/object.h>
#include <wx/string.h>

#include <cstdint>

#include "DeviceState.h"

class SerializablePayload : public wxObject {
public:
    // The element for this payload under `eventId`: one line followed by a line break.
    virtual wxString toXML(int32_t eventId) const = 0;
    // Fills the fields from the attributes of the text's one element. False,
    // and nothing changed, when the text is not well-formed XML or does not
    // hold exactly one element. Missing or unreadable attributes read as
    // empty texts, zero numbers and false flags; the element's name and its
    // "eventId" are left to the caller.
    virtual bool fromXML(const wxString& text) = 0;
};

// Declares the two operations of one serialisable class.
#define ORV_SERIALIZABLE(Class)                               \
    wxString toXML(int32_t eventId) const override;           \
    bool fromXML(const wxString& text) override;              \
    static constexpr const char* kElementName = #Class

// A remote device: the key of a device throughout the client.
class QualifiedAddressPayload : public SerializablePayload {
public:
    QualifiedAddressPayload() = default;
    QualifiedAddressPayload(uint32_t address, uint16_t connectionId)
        : address(address), connectionId(connectionId) {}
    ORV_SERIALIZABLE(QualifiedAddressPayload);

    uint32_t address = 0;
    uint16_t connectionId = 0;
};

// A device plus one text (custom event, password, nickname, colour, ...).
class AddressConnIdStringPayload : public SerializablePayload {
public:
    AddressConnIdStringPayload() = default;
    AddressConnIdStringPayload(uint32_t address, uint16_t connectionId, const wxString& string)
        : address(address), connectionId(connectionId), string(string) {}
    ORV_SERIALIZABLE(AddressConnIdStringPayload);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    wxString string;
};

class SetDeviceNicknamePayload : public SerializablePayload {
public:
    SetDeviceNicknamePayload() = default;
    SetDeviceNicknamePayload(uint32_t address, uint16_t connectionId, uint16_t idVendor,
                             uint16_t idProduct, const wxString& deviceSerial, const wxString& nickname)
        : address(address),
          connectionId(connectionId),
          idVendor(idVendor),
          idProduct(idProduct),
          deviceSerial(deviceSerial),
          nickname(nickname) {}
    ORV_SERIALIZABLE(SetDeviceNicknamePayload);

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint16_t idVendor = 0;  // 0xFFFF with idProduct 0xFFFF: name by address only
    uint16_t idProduct = 0;
    wxString deviceSerial;
    wxString nickname;
};

// One ping round trip. Its element carries no "eventId".
class ConnectionLatencyStatisticPayload : public SerializablePayload {
public:
    ConnectionLatencyStatisticPayload() = default;
    ConnectionLatencyStatisticPayload(uint16_t connectionId, float latency, const wxString& connectionName)
        : connectionId(connectionId), latency(latency), connectionName(connectionName) {}
    ORV_SERIALIZABLE(ConnectionLatencyStatisticPayload);

    uint16_t connectionId = 0;
    float latency = 0;  // milliseconds
    wxString connectionName;
};

class HostPortPayload : public SerializablePayload {
public:
    HostPortPayload() = default;
    HostPortPayload(const wxString& host, uint32_t port) : host(host), port(port) {}
    ORV_SERIALIZABLE(HostPortPayload);

    wxString host;
    uint32_t port = 0;  // written with "%d"
};

class StringPayload : public SerializablePayload {
public:
    StringPayload() = default;
    explicit StringPayload(const wxString& string) : string(string) {}
    ORV_SERIALIZABLE(StringPayload);

    wxString string;
};

class ToggleAutoUsePayload : public SerializablePayload {
public:
    ToggleAutoUsePayload() = default;
    ToggleAutoUsePayload(const wxString& serverSerial, const wxString& serverName,
                         const wxString& serverInterfaceName, uint16_t idProduct, uint16_t idVendor,
                         uint32_t address, uint16_t connectionId, DeviceState state)
        : serverSerial(serverSerial),
          serverName(serverName),
          serverInterfaceName(serverInterfaceName),
          idProduct(idProduct),
          idVendor(idVendor),
          address(address),
          connectionId(connectionId),
          state(state) {}
    ORV_SERIALIZABLE(ToggleAutoUsePayload);

    wxString serverSerial;
    wxString serverName;
    wxString serverInterfaceName;
    uint16_t idProduct = 0;
    uint16_t idVendor = 0;
    uint32_t address = 0;
    uint16_t connectionId = 0;
    DeviceState state = DeviceState::Gone;  // the device's, as its record has it
};

class IgnoreDevicePayload : public SerializablePayload {
public:
    IgnoreDevicePayload() = default;
    IgnoreDevicePayload(uint16_t idVendor, uint16_t idProduct, uint16_t connectionId,
                        const wxString& deviceSerial, bool qualifyBySerial)
        : idVendor(idVendor),
          idProduct(idProduct),
          connectionId(connectionId),
          deviceSerial(deviceSerial),
          qualifyBySerial(qualifyBySerial) {}
    ORV_SERIALIZABLE(IgnoreDevicePayload);

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t connectionId = 0;
    wxString deviceSerial;
    bool qualifyBySerial = false;
};

// Move device `address` of connection `myConnectionId` to the server of `targetConnectionId`.
class SendToGadgetPayload : public SerializablePayload {
public:
    SendToGadgetPayload() = default;
    SendToGadgetPayload(uint32_t address, uint16_t myConnectionId, uint16_t targetConnectionId)
        : address(address), myConnectionId(myConnectionId), targetConnectionId(targetConnectionId) {}
    ORV_SERIALIZABLE(SendToGadgetPayload);

    uint32_t address = 0;
    uint16_t myConnectionId = 0;
    uint16_t targetConnectionId = 0;
};

// The three requests below are for the server with `serverSerial`. Servers
// prove nothing of who they are, and two may give one serial: a request
// made for one server's link (a window opened for it) names that link's
// connection too, and goes to that link alone, and only while its server
// still gives the serial. Without a connection (0, and no "connectionId"
// in the element, as a request that knows only a serial is written) it
// goes to every server that gives the serial, as it always did.

// A reverse-connection entry on the server with `serverSerial`.
class ReversePayload : public SerializablePayload {
public:
    ReversePayload() = default;
    ReversePayload(const wxString& serverSerial, const wxString& clientHost, uint32_t clientPort,
                   uint16_t connectionId = 0)
        : serverSerial(serverSerial), clientHost(clientHost), clientPort(clientPort), connectionId(connectionId) {}
    ORV_SERIALIZABLE(ReversePayload);

    wxString serverSerial;
    wxString clientHost;
    uint32_t clientPort = 0;
    uint16_t connectionId = 0;
};

class RenameServerPayload : public SerializablePayload {
public:
    RenameServerPayload() = default;
    RenameServerPayload(const wxString& serverSerial, const wxString& serverName, uint16_t connectionId = 0)
        : serverSerial(serverSerial), serverName(serverName), connectionId(connectionId) {}
    ORV_SERIALIZABLE(RenameServerPayload);

    wxString serverSerial;
    wxString serverName;
    uint16_t connectionId = 0;
};

// Its element writes "serverSerial" before "on".
class ToggleZelvioPayload : public SerializablePayload {
public:
    ToggleZelvioPayload() = default;
    ToggleZelvioPayload(bool on, const wxString& serverSerial, uint16_t connectionId = 0)
        : on(on), serverSerial(serverSerial), connectionId(connectionId) {}
    ORV_SERIALIZABLE(ToggleZelvioPayload);

    bool on = false;
    wxString serverSerial;
    uint16_t connectionId = 0;
};
