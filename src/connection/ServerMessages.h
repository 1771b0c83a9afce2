#pragma once
// Reading the messages a server sends. Each decoder reads only bytes the
// message holds: a message too short for its fixed part, or whose counts and
// lengths claim more than it carries, decodes to nothing, and the caller drops
// it with a logged error (see describeRefusal).
//
// Every text is read as textFromLocale reads what a peer sends: UTF-8 where
// it is, else in the locale's encoding, else with its unread bytes marked;
// never empty for a byte that is no UTF-8. The texts that tell one server or
// device from another (a server's name, serial, host name and interface
// name, a device's serial) keep which bytes they were (nameFromLocale).
//
// Spans in the decoded fields point into the message: keep it alive while
// they are used.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <wx/string.h>

#include "DeviceEvent.h"
#include "EventPayloads.h"
#include "Message.h"
#include "MessageCatalogue.h"

// ServerHello (1). Optional parts are empty when the hello is too short to
// carry them, so that absent fields leave what the connection had.
struct ServerHelloFields {
    uint8_t protocolVersion = 0;
    bool nameGiven = false;  // the name field does not start with a zero byte
    wxString name;
    wxString serial;
    uint8_t uuid[16] = {};
    ServerVersion version;
    std::optional<bool> remoteAdmin;  // only the value 1 means yes
    std::optional<wxString> hostname;
    std::optional<wxString> interfaceName;
    struct Zelvio {
        bool available = false;
        bool enabled = false;
        uint8_t id[16] = {};
    };
    std::optional<Zelvio> zelvio;
    struct ZelvioLogin {
        uint32_t pin = 0;
        uint8_t authorized = 0;  // the byte as sent
    };
    std::optional<ZelvioLogin> zelvioLogin;
    std::optional<bool> supportsUAS;
};
std::optional<ServerHelloFields> decodeServerHello(const Message& m);

// DeviceInfo (16), as the device record of the bus. Fields beyond the
// payload stay empty or zero; the state keeps bits 0 and 1 of the flags byte.
// The connection's own fields (id, server names, its uuid) are the caller's.
std::optional<DeviceEvent> decodeDeviceInfo(const Message& m);

// ServerConfigChanged (41), as the payload of its event. Rendezvous fields are
// false or zero when absent; the connection id is the caller's.
std::optional<ServerConfigChangedEvent> decodeServerConfigChanged(const Message& m);

// The i32 at 33 of UnbindAck (7), ClearHaltAck (27), BindAck (39),
// PortPowerAck (49) and DeviceLastAccess (86).
std::optional<int32_t> decodeResult(const Message& m);

// DeviceBoundTime (82): the i64 at 33.
std::optional<int64_t> decodeDeviceBoundTime(const Message& m);

// BindAck (39). A successful one must carry the whole attach data.
struct BindAckFields {
    int32_t result = 0;
    uint8_t speed = 0;
    std::span<const uint8_t> descriptors;  // 65,553 bytes when bound
    wxString deviceName;
    std::span<const uint8_t> nameBytes;  // up to the first zero byte
};
std::optional<BindAckFields> decodeBindAck(const Message& m);
// The same for the driver, which attaches with whatever descriptor bytes
// came: only the result and the speed must be there.
std::optional<BindAckFields> decodeBindAckAsFarAsItReaches(const Message& m);

// ServerNotice (24): a translation key.
wxString decodeServerNotice(const Message& m);
// ServerMessage (45): the text from 65; nothing when the payload is shorter
// than the 32 bytes before it.
std::optional<wxString> decodeServerMessage(const Message& m);
// ListReverseClientsAck (65), ListIgnoredDevicesAck (79): the text from 33.
wxString decodeListText(const Message& m);

// AvailableGadgets (90): only records wholly inside the payload.
struct AvailableGadgetsFields {
    int32_t count = 0;
    std::span<const uint8_t> records;  // count x 130 bytes
};
std::optional<AvailableGadgetsFields> decodeAvailableGadgets(const Message& m);

// Transfer answers state a byte count; IN answers carry that many data bytes,
// OUT answers none. `data` holds the bytes that are really there (never more
// than the count) and `dataComplete` says whether all counted bytes came, so
// that the driver can refuse an IN answer that lies about its length.

// CtrlTransferAck (14).
struct CtrlTransferAckFields {
    uint8_t setup[8] = {};
    int32_t status = 0;
    int32_t dataLength = 0;
    std::span<const uint8_t> data;
    bool dataComplete = false;
};
std::optional<CtrlTransferAckFields> decodeCtrlTransferAck(const Message& m);

// BulkIntTransferAck (19).
struct BulkIntTransferAckFields {
    int32_t status = 0;  // >= 0: byte count, < 0: error
    std::span<const uint8_t> data;
    bool dataComplete = false;
};
std::optional<BulkIntTransferAckFields> decodeBulkIntTransferAck(const Message& m);

// IsoTransferAck (37) and PackedIsoTransferAck (76): the fixed part and the
// packet descriptors.
struct IsoAckFields {
    int32_t status = 0;
    int32_t errorCount = 0;
    uint32_t startFrame = 0;
};
struct IsoPacketDescriptor {
    uint32_t length = 0;
    uint32_t actualLength = 0;
    int32_t status = 0;
};
std::optional<IsoAckFields> decodeIsoAck(const Message& m);
std::optional<IsoPacketDescriptor> isoAckDescriptor(const Message& m, uint32_t index);

// Why a received message cannot be read, for the log: empty when its
// payload is long enough for its type's fixed part.
wxString describeRefusal(const Message& m);
