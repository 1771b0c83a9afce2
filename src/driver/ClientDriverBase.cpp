/*
 * Carries messages both ways between the kernel side and the servers. A message from the kernel
 * side enters at handleDriverRxMsg, which picks a handler by type byte; the forwarding handlers
 * pass it to the connection router, some after changing its type number to suit the server's
 * version. Messages for the kernel side wait in txQueue, where local notices and answers made up
 * here queue in order with the servers' answers. boundDevices and addressTable are both keyed by
 * deviceKey, and each has its own mutex.
 */
#include "ClientDriverBase.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <cstring>

#include "MessageCatalogue.h"
#include "MessageLayouts.h"
#include "Payloads.h"
#include "WireFields.h"

namespace {

const char* const kProductName = "Orvane Client";

// A USB 3 FUNCTION_SUSPEND: SET_FEATURE to an interface, suspend option in wIndex.
constexpr uint8_t kFunctionSuspend[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

constexpr uint8_t kFirstDevid = 4;

}  // namespace

// Fills the table that handleDriverRxMsg indexes by type byte. A type not set here stays null and
// its messages are logged and dropped, so a new kernel-side message needs an entry.
ClientDriverBase::ClientDriverBase(DriverHost& host) : host(host) {
    auto set = [this](MsgType type, Handler handler) { handlerTable[typeByte(type)] = handler; };
    set(MsgType::HubLoginAck, &ClientDriverBase::handleHubLoginAck);
    set(MsgType::DriverMsg6, &ClientDriverBase::dropMsg);
    set(MsgType::CtrlTransfer, &ClientDriverBase::forwardCtrlRequestToServer);
    for (MsgType t : {MsgType::BulkIntTransfer, MsgType::DriverMsg20, MsgType::DriverMsg22, MsgType::ClearHalt,
                      MsgType::DriverMsg28, MsgType::Unlink, MsgType::DriverMsg33, MsgType::StopUsingDevice,
                      MsgType::InternalCtrlTransfer, MsgType::DriverMsg70, MsgType::DriverMsg72,
                      MsgType::DriverMsg74})
        set(t, &ClientDriverBase::forwardToServer);
    set(MsgType::IsoTransfer, &ClientDriverBase::forwardIsoToServer);
    set(MsgType::DriverMsg50, &ClientDriverBase::forwardType50ToServer);
    set(MsgType::DriverMsg51, &ClientDriverBase::forwardType51ToServer);
    set(MsgType::DriverMsg53, &ClientDriverBase::dropMsg);
}

// The bindings hold a pointer to this object, so they must go before it does. Inside a destructor
// the call reaches this class's unbindEvents, not an override in a derived driver.
ClientDriverBase::~ClientDriverBase() { unbindEvents(); }

void ClientDriverBase::bindEvents() {
    ClientDriver* self = this;
    bindings.bind(EventId::DriverShutdown, &ClientDriverBase::handleDriverShutdown, this);
    bindings.bind(EventId::ConnectionChanged, &ClientDriverBase::handleConnectionEvent, this);
    bindings.bind(EventId::SetDriverDebugLevel, &ClientDriver::handleSetDebugLevel, self);
    bindings.bind(EventId::DriverCommand, &ClientDriver::handleDriverCommand, self);
    for (EventId id : {EventId::OsSerialDeviceAdded, EventId::OsVideoDeviceAdded, EventId::OsSpareDeviceAddedA,
                       EventId::OsSpareDeviceAddedB, EventId::OsSpareDeviceAddedC, EventId::OsAudioDeviceAdded})
        bindings.bind(id, &ClientDriverBase::handleOSDeviceAdded, this);
}

void ClientDriverBase::unbindEvents() { bindings.unbindAll(); }

// ------------------------------------------------------------ kernel side in

void ClientDriverBase::handleDriverRxMsg(Message msg, uint16_t connectionId) {
    if (!msg) return;
    const uint8_t type = msg.type();
    // The table has 255 entries, 0 to 254, so type 255 has to be turned away before it is used as
    // an index.
    if (type >= handlerTable.size() || !handlerTable[type]) {
        wxLogWarning("ClientDriver no handler function for msg %d", type);
        return;
    }
    if (host.messageTracing()) {
        const uint32_t address = msg.header().address;  // a copy: the header is packed
        wxLogMessage("d->u:%02d %02d", type, address);
    }
    (this->*handlerTable[type])(std::move(msg), connectionId);
}

void ClientDriverBase::handleHubLoginAck(Message msg, uint16_t) {
    version = wire::Reader(msg).get<uint8_t>(layout::HubLoginAck::version);
    wxLogInfo("Connected to the %s Driver (Version %d)", kProductName, int(version.load()));
}

void ClientDriverBase::dropMsg(Message msg, uint16_t) { freeMsg(msg); }

void ClientDriverBase::forwardToServer(Message msg, uint16_t connectionId) {
    ConnectionRouter* router = host.connectionRouter();
    if (!router || !router->queueMsgToConnection(connectionId, msg)) freeMsg(msg);
}

// Changes the type number in place for the version of the server on that connection. wireTypeFor
// needs the original type, so the header is overwritten only once a number has come back; without
// one the message is dropped.
void ClientDriverBase::forwardRetyped(Message msg, uint16_t connectionId) {
    ConnectionRouter* router = host.connectionRouter();
    ServerVersion v;
    if (!router || !router->getServerVersion(connectionId, v.major, v.minor, v.revision)) {
        freeMsg(msg);  // the connection has gone
        return;
    }
    std::optional<uint8_t> type = wireTypeFor(msg.type(), v);
    if (!type) {
        freeMsg(msg);
        return;
    }
    msg.header().type = *type;
    forwardToServer(std::move(msg), connectionId);
}

void ClientDriverBase::forwardIsoToServer(Message msg, uint16_t connectionId) {
    forwardRetyped(std::move(msg), connectionId);
}

void ClientDriverBase::forwardType50ToServer(Message msg, uint16_t connectionId) {
    forwardRetyped(std::move(msg), connectionId);
}

void ClientDriverBase::forwardType51ToServer(Message msg, uint16_t connectionId) {
    forwardRetyped(std::move(msg), connectionId);
}

void ClientDriverBase::forwardCtrlRequestToServer(Message msg, uint16_t connectionId) {
    auto setup = wire::Reader(msg).bytes(layout::CtrlTransfer::setup);
    if (setup.size() == sizeof kFunctionSuspend && std::memcmp(setup.data(), kFunctionSuspend, setup.size()) == 0) {
        // Servers do not know USB 3 function suspend; the device is told nothing
        // and the kernel gets a success without data.
        const MsgHeader& asked = msg.header();
        Message answer = makeMessage(MsgType::CtrlTransferAck, layout::CtrlTransferAck::kFixedLength, asked.address);
        if (answer) {
            // translateToUSBIP finds the waiting request by connection, address and request id, so
            // these must match the request for the local answer to complete it as a server's
            // would.
            answer.header().requestId = asked.requestId;
            std::memcpy(answer.header().reserved, asked.reserved, sizeof asked.reserved);
            answer.header().context = asked.context;
            wire::Writer(answer).bytes(layout::CtrlTransferAck::setup.offset, kFunctionSuspend);
            driverTxPut(std::move(answer), connectionId);
        }
        freeMsg(msg);
        return;
    }
    forwardToServer(std::move(msg), connectionId);
}

// ------------------------------------------------------------ transmit queue

void ClientDriverBase::driverTxPut(Message msg, uint16_t connectionId) {
    // queueRelease gets here with boundDevicesMutex held, and the transmit steps that attach and
    // detach devices take the same mutex. If the main thread waited for room while holding it, the
    // thread that makes the room could be stuck behind it.
    if (wxThread::IsMain())
        txQueue.putAlways(DriverTxItem{std::move(msg), connectionId});
    else
        txQueue.put(DriverTxItem{std::move(msg), connectionId});
}

// The third value sets wakeOnly; without it an item with a null message would end the transmit
// thread.
void ClientDriverBase::wakeTransmitThread() { txQueue.put(DriverTxItem{Message(), 0, true}); }

DriverTxItem ClientDriverBase::driverTxBlockingTake() {
    DriverTxItem item = txQueue.take();
    // The caller handles the item itself, so the step is reported as over at once;
    // driverTxThreadRoutine does so only after transmit.
    txQueue.finish();
    traceTx(item);
    return item;
}

void ClientDriverBase::traceTx(const DriverTxItem& item) {
    if (item.msg && host.messageTracing()) {
        const uint32_t address = item.msg.header().address;  // a copy: the header is packed
        wxLogMessage("u->d:%02d %02d", item.msg.type(), address);
    }
}

// ------------------------------------------------------------ local ids

uint8_t ClientDriverBase::compressAddress(uint32_t serverAddress, uint16_t connectionId) {
    const uint64_t key = deviceKey(connectionId, serverAddress);
    std::lock_guard<std::mutex> lock(addressTableMutex);
    int freeIndex = -1;
    // The scan goes on past the first free slot because the device may already have a later one:
    // with slot 4 free and the key in slot 5, the result is 5. Stopping early would give one
    // device two ids.
    for (std::size_t i = kFirstDevid; i < addressTable.size(); ++i) {
        if (addressTable[i] == key) return static_cast<uint8_t>(i);
        if (freeIndex < 0 && addressTable[i] == 0) freeIndex = static_cast<int>(i);
    }
    if (freeIndex < 0) {
        wxLogError("Internal error, out of addresses!");
        return 0;
    }
    // The slot stays taken when the device is detached, so attaching it again on the same
    // connection gives the same id. Only clearAddressesOf empties slots.
    addressTable[static_cast<std::size_t>(freeIndex)] = key;
    return static_cast<uint8_t>(freeIndex);
}

void ClientDriverBase::clearAddressesOf(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(addressTableMutex);
    for (std::size_t i = kFirstDevid; i < addressTable.size(); ++i)
        if (addressTable[i] && static_cast<uint16_t>(addressTable[i] >> 32) == connectionId) addressTable[i] = 0;
}

// ------------------------------------------------------------ bound devices

std::size_t ClientDriverBase::boundDeviceCount() const {
    std::lock_guard<std::mutex> lock(boundDevicesMutex);
    return boundDevices.size();
}

uint16_t ClientDriverBase::boundPort(uint16_t connectionId, uint32_t address) const {
    std::lock_guard<std::mutex> lock(boundDevicesMutex);
    auto it = boundDevices.find(deviceKey(connectionId, address));
    // Ports are stored plus one, so port 0 reads as 1 and cannot be mistaken for the 0 of a device
    // that is not attached.
    return it == boundDevices.end() ? 0 : it->second;
}

void ClientDriverBase::queueRelease(uint64_t key) {
    // Splits the key as deviceKey built it: 0x300000012 becomes address 18 on connection 3. The
    // message has the type of a server's UnbindAck, so both take the same detach path.
    Message release = Message::create(typeByte(MsgType::UnbindAck), 0, static_cast<uint32_t>(key));
    if (release) driverTxPut(std::move(release), static_cast<uint16_t>(key >> 32));
}

// ------------------------------------------------------------ events

void ClientDriverBase::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    auto connection = bus::payloadIf<ConnectionEvent>(event);
    if (!connection || connection->state != ConnectionEvent::kClosed) return;
    const uint16_t id = connection->connectionId;
    std::lock_guard<std::mutex> lock(boundDevicesMutex);
    for (auto it = boundDevices.begin(); it != boundDevices.end();) {
        if (static_cast<uint16_t>(it->first >> 32) == id) {
            queueRelease(it->first);
            it = boundDevices.erase(it);
        } else {
            ++it;
        }
    }
    // Queued after the releases, so the transmit thread handles the detaches before
    // clearAddressesOf frees the ids for other devices. transmit reads the connection id from the
    // address field, which is why it is passed there.
    Message closed = Message::create(typeByte(MsgType::ConnectionClosed), 0, id);
    if (closed) driverTxPut(std::move(closed), id);
}

void ClientDriverBase::handleDriverShutdown(wxThreadEvent&) {
    // Unbound first, so that no bus event starts new work while the driver stops.
    // LinuxClientDriver's stop() waits for the transmit thread to work off the queued releases, so
    // ConnectionsShutdown is posted after the detach attempts.
    unbindEvents();
    stop();
    bus::post(EventId::ConnectionsShutdown);
}

void ClientDriverBase::handleOSDeviceAdded(wxThreadEvent& event) {
    auto added = bus::payloadIf<OSDeviceAddedPayload>(event);
    // The payload's port is compared with the stored port + 1 below, so 0 can match no device.
    if (!added || added->vhciPort == 0) return;
    EventId answer;
    switch (static_cast<EventId>(event.GetId())) {
        case EventId::OsSerialDeviceAdded: answer = EventId::OsSerialDeviceBound; break;
        case EventId::OsVideoDeviceAdded: answer = EventId::OsVideoDeviceBound; break;
        case EventId::OsSpareDeviceAddedA: answer = EventId::OsSpareDeviceBoundA; break;
        case EventId::OsSpareDeviceAddedB: answer = EventId::OsSpareDeviceBoundB; break;
        case EventId::OsSpareDeviceAddedC: answer = EventId::OsSpareDeviceBoundC; break;
        case EventId::OsAudioDeviceAdded: answer = EventId::OsAudioDeviceBound; break;
        default: return;
    }

    // Held to the end of the method, across the host calls, so the entry cannot be removed
    // halfway. The host must therefore not call boundPort or boundDeviceCount on this thread: a
    // std::mutex cannot be locked twice.
    std::lock_guard<std::mutex> lock(boundDevicesMutex);
    auto it = boundDevices.begin();
    while (it != boundDevices.end() && it->second != added->vhciPort) ++it;
    if (it == boundDevices.end()) return;
    const uint16_t connectionId = static_cast<uint16_t>(it->first >> 32);
    const uint32_t address = static_cast<uint32_t>(it->first);

    ConnectionRouter* router = host.connectionRouter();
    const wxString serverSerial = router ? router->getServerSerial(connectionId) : wxString();
    if (serverSerial.empty()) return;
    bool found = false;
    uint16_t idVendor = 0, idProduct = 0;
    const wxString deviceSerial = host.getDeviceSerial(connectionId, address, &idVendor, &idProduct, &found);
    if (!found) return;
    uint32_t hubAddress = 0;
    std::array<uint8_t, 16> hubContainerId{};
    uint8_t hubPrefix = 0, hubPort = 0;
    // Still true from the first lookup, so it is cleared before the second one reports through it.
    found = false;
    host.getDeviceParentHubInfo(connectionId, address, &hubAddress, &hubContainerId, &hubPrefix, &hubPort, &found);
    if (!found) return;
    bus::post(answer, OsDeviceBoundEventPayload(connectionId, address, idVendor, idProduct, deviceSerial,
                                                added->devicePath, serverSerial, hubAddress, hubContainerId,
                                                hubPort, hubPrefix));
}
