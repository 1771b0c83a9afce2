#pragma once
// The payload classes of the bus that have no XML form: answers and requests
// around servers and devices, the application's own requests and the local
// operating-system device notices. (The blocking-request classes are in
// BlockingRequests.h, the records in DeviceEvent.h and ConnectionEvent.h.)
//
// Every class is a value: copies are deep (texts copied, owned buffers
// duplicated), so a payload can leave a worker thread inside an event while
// the worker keeps its own. Pointers marked "not owned" are copied as pointers.

#include <wx/log.h>
#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HandOver.h"
#include "OwnedFd.h"

// --- answers and requests around servers and devices ---

class BindAckEvent : public wxObject {
public:
    // Values of `result` the client acts on; others are failures too.
    static constexpr uint32_t kBound = 0;
    static constexpr uint32_t kFailed = 1;         // the server logs why
    static constexpr uint32_t kNotAuthorized = 4;  // also every answer without a word of its own
    static constexpr uint32_t kPasswordRequired = 6;
    static constexpr uint32_t kPasswordWrong = 7;
    static constexpr uint32_t kInUse = 8;
    // Not a server's word: its answer was cut short, and the client released the device.
    static constexpr uint32_t kIncomplete = 9;
    // Not a server's word: the server bound the device, but the driver could
    // not attach it (`reason` says why) and released it.
    static constexpr uint32_t kAttachFailed = 10;
    // Not a server's word: the device was let go after the request left, so
    // whatever the server answered binds or queues nothing for this client
    // (a device it bound is released, not attached).
    static constexpr uint32_t kLetGo = 11;

    BindAckEvent() = default;
    BindAckEvent(uint32_t address, uint16_t connectionId, uint32_t result, const wxString& reason = wxString(),
                 std::vector<wxString> reasonValues = {})
        : address(address),
          connectionId(connectionId),
          result(result),
          reason(reason),
          reasonValues(std::move(reasonValues)) {}

    // The reason in `language` (English where the table lacks it), its
    // places filled.
    wxString reasonIn(const wxString& language) const;

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint32_t result = 0;
    // Why: a key of the language table, so that each reader shows it in its
    // own language (a plain text is shown as it is), and what fills its "%s"
    // places, in order.
    wxString reason;
    std::vector<wxString> reasonValues;
    // The request it answers (DeviceUses::Id); 0 when it answers none the
    // client keeps (the driver's own word, an answer nobody waited for).
    uint64_t request = 0;
};

class UnbindAckEvent : public wxObject {
public:
    static constexpr uint32_t kTakenByOtherClient = 2;

    UnbindAckEvent() = default;
    UnbindAckEvent(uint32_t address, uint16_t connectionId, uint32_t reason)
        : address(address), connectionId(connectionId), reason(reason) {}
    // The server refused the release with `result` (below 0): the device
    // stays bound, and whoever waits for its release is answered at once.
    static UnbindAckEvent refusal(uint32_t address, uint16_t connectionId, int32_t result) {
        UnbindAckEvent ack(address, connectionId, 0);
        ack.refusedWith = result;
        return ack;
    }
    bool refused() const { return refusedWith < 0; }

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint32_t reason = 0;
    int32_t refusedWith = 0;
};

class PortPowerControlPayload : public wxObject {
public:
    PortPowerControlPayload() = default;
    PortPowerControlPayload(uint32_t address, uint16_t connectionId, uint8_t on)
        : address(address), connectionId(connectionId), on(on) {}

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint8_t on = 0;  // 1 on, 0 off
};

class PortPowerControlAckPayload : public wxObject {
public:
    PortPowerControlAckPayload() = default;
    PortPowerControlAckPayload(uint32_t address, uint16_t connectionId, uint32_t result)
        : address(address), connectionId(connectionId), result(result) {}

    uint32_t address = 0;
    uint16_t connectionId = 0;
    uint32_t result = 0;
};

// The hub at `address` switched off the power of `port` (the tree shows the
// device behind it gone). Unlike QualifiedAddressPayload, the connection id
// comes FIRST.
class EmulateDeviceDisconnectPayload : public wxObject {
public:
    EmulateDeviceDisconnectPayload() = default;
    EmulateDeviceDisconnectPayload(uint16_t connectionId, uint32_t address, uint16_t port)
        : connectionId(connectionId), address(address), port(port) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    uint16_t port = 0;
};

// (The class name keeps its historical spelling.)
class QuafliedAddressTimePayload : public wxObject {
public:
    QuafliedAddressTimePayload() = default;
    QuafliedAddressTimePayload(uint32_t address, uint16_t connectionId, int64_t time)
        : address(address), connectionId(connectionId), time(time) {}

    uint32_t address = 0;
    uint16_t connectionId = 0;
    int64_t time = 0;
};

class RequestDevicePasswordPayload : public wxObject {
public:
    RequestDevicePasswordPayload() = default;
    RequestDevicePasswordPayload(uint32_t address, uint16_t connectionId, bool wrongPassword)
        : address(address), connectionId(connectionId), wrongPassword(wrongPassword) {}

    uint32_t address = 0;
    uint16_t connectionId = 0;
    bool wrongPassword = false;  // true: the password given was wrong; false: one is required
    // The request that goes on with the answer (DeviceUses.h); 0: none.
    uint64_t request = 0;
};

class ListReverseClientsAckPayload : public wxObject {
public:
    ListReverseClientsAckPayload() = default;
    ListReverseClientsAckPayload(const wxString& serverSerial, const wxString& clients, uint16_t connectionId = 0)
        : serverSerial(serverSerial), clients(clients), connectionId(connectionId) {}

    wxString serverSerial;
    wxString clients;  // as the server sent it
    uint16_t connectionId = 0;  // the link that asked it; 0: unknown
};

// The servers to which a device can be sent: `count` records of 130 bytes,
// each a little-endian 16-bit connection id and a 128-byte NUL-terminated name.
class AvailableGadgetsPayload : public wxObject {
public:
    static constexpr std::size_t kRecordSize = 130;
    static constexpr std::size_t kNameSize = 128;

    AvailableGadgetsPayload() = default;
    // Copies `count` records from `targets` (nothing when count <= 0 or targets is null).
    AvailableGadgetsPayload(uint16_t connectionId, uint32_t address, int32_t count, const uint8_t* targets);

    int32_t count() const { return static_cast<int32_t>(targets.size() / kRecordSize); }
    uint16_t targetConnectionId(int32_t index) const;  // 0 for an index out of range
    wxString targetName(int32_t index) const;          // empty for an index out of range

    uint16_t connectionId = 0;
    uint32_t address = 0;
    std::vector<uint8_t> targets;  // count() * kRecordSize bytes
};

// The enciphered administration page of a server, exactly as received.
class StartServerAdminPayload : public wxObject {
public:
    StartServerAdminPayload() = default;
    StartServerAdminPayload(const uint8_t* data, int32_t size, uint32_t connectionId, const wxString& serverName);

    int32_t size() const { return static_cast<int32_t>(data.size()); }

    std::vector<uint8_t> data;
    uint32_t connectionId = 0;
    wxString serverName;
};

// An enciphered request of the administration page for the server of `connectionId`.
class EncryptedRequest : public wxObject {
public:
    EncryptedRequest() = default;
    EncryptedRequest(const uint8_t* data, int32_t size, uint32_t connectionId);

    int32_t size() const { return static_cast<int32_t>(data.size()); }

    std::vector<uint8_t> data;
    uint32_t connectionId = 0;
};

// The enciphered answer to a remote-exec request, exactly as received, with
// the connection it came on (an administration page takes answers only from
// its own server).
class RemoteExecResponse : public wxObject {
public:
    RemoteExecResponse() = default;
    RemoteExecResponse(const uint8_t* data, int32_t size, uint32_t connectionId = 0);

    int32_t size() const { return static_cast<int32_t>(data.size()); }

    std::vector<uint8_t> data;
    uint32_t connectionId = 0;
};

class ServerConfigChangedEvent : public wxObject {
public:
    ServerConfigChangedEvent() = default;
    ServerConfigChangedEvent(uint16_t connectionId, const wxString& serverName, const wxString& serverSerial,
                             bool zelvioAvailable, bool zelvioEnabled, const std::array<uint8_t, 16>& zelvioId,
                             uint32_t zelvioPin, uint8_t zelvioAuthorized)
        : connectionId(connectionId),
          serverName(serverName),
          serverSerial(serverSerial),
          zelvioAvailable(zelvioAvailable),
          zelvioEnabled(zelvioEnabled),
          zelvioId(zelvioId),
          zelvioPin(zelvioPin),
          zelvioAuthorized(zelvioAuthorized) {}

    uint16_t connectionId = 0;
    wxString serverName;
    wxString serverSerial;
    bool zelvioAvailable = false;
    bool zelvioEnabled = false;
    std::array<uint8_t, 16> zelvioId{};
    uint32_t zelvioPin = 0;
    uint8_t zelvioAuthorized = 0;
};

class RenameServerByHostnamePortEvent : public wxObject {
public:
    RenameServerByHostnamePortEvent() = default;
    RenameServerByHostnamePortEvent(const wxString& hostname, int32_t port, const wxString& serverName,
                                    uint16_t connectionId = 0)
        : hostname(hostname), port(port), serverName(serverName), connectionId(connectionId) {}

    wxString hostname;
    int32_t port = 0;
    wxString serverName;
    // The connection the control channel found the host and port to name;
    // 0: every connection judges them by itself.
    uint16_t connectionId = 0;
};

class ClearAutoUsePayload : public wxObject {
public:
    ClearAutoUsePayload() = default;
    explicit ClearAutoUsePayload(const wxString& key) : key(key) {}

    wxString key;  // "*" clears every auto-use setting; anything else nothing
};

class LookupStateControlEvent : public wxObject {
public:
    static constexpr uint32_t kStart = 0;
    static constexpr uint32_t kStop = 1;
    static constexpr uint32_t kRefresh = 2;

    LookupStateControlEvent() = default;
    LookupStateControlEvent(const wxString& name, uint32_t action) : name(name), action(action) {}

    wxString name;  // empty: every lookup service
    uint32_t action = 0;
};

class ZelvioRendezvousConnectionAvailablePayload : public wxObject {
public:
    static constexpr std::size_t kPeerSize = 336;

    ZelvioRendezvousConnectionAvailablePayload() = default;
    ZelvioRendezvousConnectionAvailablePayload(OwnedFd socket, const std::array<uint8_t, kPeerSize>& peer,
                                               const wxString& text, uint8_t role)
        : socket(std::move(socket)), peer(peer), text(text), role(role) {}

    // The punched socket, taken by whoever handles the event (closed with the
    // event's last copy when nobody does); no socket until one is handed over.
    HandOver<OwnedFd> socket;
    std::array<uint8_t, kPeerSize> peer{};
    wxString text;
    uint8_t role = 0;
};

// --- the application's own requests ---

class MessageBoxEvent : public wxObject {
public:
    // The toolkit's style bits as the client uses them.
    static constexpr int64_t kError = 516;         // OK button, error icon
    static constexpr int64_t kInformation = 2052;  // OK button, information icon
    static constexpr int64_t kWarning = 260;       // OK button, warning icon

    MessageBoxEvent() = default;
    MessageBoxEvent(const wxString& message, int64_t style) : message(message), style(style) {}
    explicit MessageBoxEvent(const wxString& message) : message(message), style(kError) {}

    wxString message;
    int64_t style = 0;
};

class AppExitRequestPayload : public wxObject {
public:
    AppExitRequestPayload() = default;
    explicit AppExitRequestPayload(bool askIfBusy) : askIfBusy(askIfBusy) {}

    bool askIfBusy = false;  // ask the user first when devices are in use
};

class SetDebugLevelPayload : public wxObject {
public:
    SetDebugLevelPayload() = default;
    SetDebugLevelPayload(uint8_t level, const wxString& tag) : level(level), tag(tag) {}

    uint8_t level = 0;  // 0 off, anything else on
    wxString tag;
};

// One log record for the log window. `info` is a full copy: its file,
// function and component names point into this object, not into the caller's
// storage, and they follow the object when it is copied.
class LogItemEvent : public wxObject {
public:
    LogItemEvent() = default;
    LogItemEvent(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info);
    LogItemEvent(const LogItemEvent& other);
    LogItemEvent& operator=(const LogItemEvent& other);

    wxLogLevel level = 0;
    wxString message;
    wxLogRecordInfo info;

private:
    void takeInfo(const wxLogRecordInfo& source);
    std::string filename_;
    std::string func_;
    std::string component_;
};

class SetTreeItemAddBackgroundColourByVendorContainerPayload : public wxObject {
public:
    SetTreeItemAddBackgroundColourByVendorContainerPayload() = default;
    SetTreeItemAddBackgroundColourByVendorContainerPayload(uint16_t connectionId,
                                                           const std::array<uint8_t, 16>& containerID,
                                                           uint8_t containerIDPrefix, uint32_t colour)
        : connectionId(connectionId),
          containerID(containerID),
          containerIDPrefix(containerIDPrefix),
          colour(colour) {}

    uint16_t connectionId = 0;
    std::array<uint8_t, 16> containerID{};
    uint8_t containerIDPrefix = 0;
    uint32_t colour = 0;
};

// --- local operating-system device notices ---

class OSDeviceAddedPayload : public wxObject {
public:
    OSDeviceAddedPayload() = default;
    OSDeviceAddedPayload(const wxString& devicePath, uint16_t vhciPort)
        : devicePath(devicePath), vhciPort(vhciPort) {}

    wxString devicePath;
    uint16_t vhciPort = 0;  // 1-based vhci_hcd port; 0 when unknown
};

class OsDeviceBoundEventPayload : public wxObject {
public:
    OsDeviceBoundEventPayload() = default;
    OsDeviceBoundEventPayload(uint16_t connectionId, uint32_t address, uint16_t idVendor, uint16_t idProduct,
                              const wxString& deviceSerial, const wxString& osDevicePath,
                              const wxString& serverSerial, uint32_t parentHubAddress,
                              const std::array<uint8_t, 16>& parentHubContainerID, uint8_t parentHubPort,
                              uint8_t parentHubContainerIDPrefix)
        : connectionId(connectionId),
          address(address),
          idVendor(idVendor),
          idProduct(idProduct),
          deviceSerial(deviceSerial),
          osDevicePath(osDevicePath),
          serverSerial(serverSerial),
          parentHubAddress(parentHubAddress),
          parentHubContainerID(parentHubContainerID),
          parentHubPort(parentHubPort),
          parentHubContainerIDPrefix(parentHubContainerIDPrefix) {}

    uint16_t connectionId = 0;
    uint32_t address = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    wxString deviceSerial;
    wxString osDevicePath;
    wxString serverSerial;
    uint32_t parentHubAddress = 0;
    std::array<uint8_t, 16> parentHubContainerID{};
    uint8_t parentHubPort = 0;
    uint8_t parentHubContainerIDPrefix = 0;
};
