#include "HubManager.h"

#include <wx/log.h>

#include "ClientDriver.h"
#include "ClientMessages.h"
#include "EventPayloads.h"
#include "KVMPayloads.h"
#include "SerializablePayloads.h"

namespace {

// USB 2.0 hub class requests (chapter 11) and the hubs' vendor request.
constexpr uint8_t kToPort = 0x23, kVendorToDevice = 0x40;
constexpr uint8_t kClearFeature = 0x01, kSetFeature = 0x03, kVendorCommand = 0x02;
constexpr uint16_t kPortPower = 0x0008;

// The one request the main thread awaits at a time.
struct AckWait {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    int32_t result = 0;
};
AckWait& hubAck() {
    static AckWait wait;
    return wait;
}

}  // namespace

// --- Requests -------------------------------------------------------------------

HubRequest HubRequest::portPower(uint8_t port, bool on) {
    return {kToPort, on ? kSetFeature : kClearFeature, kPortPower, port, {}, 0};
}
HubRequest HubRequest::hostSwitch() { return {kVendorToDevice, kVendorCommand, 0x8562, 0, {0x01, 0x04}, 2}; }
HubRequest HubRequest::hostSwitchBack() { return {kVendorToDevice, kVendorCommand, 0x8520, 0, {0x02, 0x04}, 2}; }
HubRequest HubRequest::hubReset() { return {kVendorToDevice, kVendorCommand, 0, 0, {0x01, 0x02}, 2}; }
HubRequest HubRequest::bootFromRom() { return {kVendorToDevice, kVendorCommand, 0, 0, {0x01, 0x03}, 2}; }
HubRequest HubRequest::hfc(bool on) { return {kVendorToDevice, kVendorCommand, 0, 0, {uint8_t(on ? 0x01 : 0x02), 0x00}, 2}; }

std::array<uint8_t, 8> HubRequest::setup() const {
    return {bmRequestType,
            bRequest,
            static_cast<uint8_t>(wValue),
            static_cast<uint8_t>(wValue >> 8),
            static_cast<uint8_t>(wIndex),
            static_cast<uint8_t>(wIndex >> 8),
            dataLength,
            0};
}

// --- Life -------------------------------------------------------------------------

HubManager::HubManager(Application* app, RouterSource routerSource, HubMenuFactory menuFactory)
    : application(app), router(std::move(routerSource)) {
    using H = HubManager;
    bindings.bind(EventId::SwitchFlexConnect, &H::handleSwitchFlexConnect, this);
    bindings.bind(EventId::SwitchFlexDisconnect, &H::handleSwitchFlexDisconnect, this);
    bindings.bind(EventId::CustomDeviceEvent, &H::handleHubCommand, this);
    bindings.bind(EventId::HFCOn, &H::handleHFCOn, this);
    bindings.bind(EventId::HFCOff, &H::handleHFCOff, this);
    bindings.bind(EventId::BootHubROM, &H::handleBootHubROM, this);
    bindings.bind(EventId::RebootHub, &H::handleRebootHub, this);
    if (menuFactory) menu = menuFactory(*this);
}

HubManager::~HubManager() {
    {
        std::lock_guard<std::mutex> lock(cyclesMutex);
        closing = true;
    }
    cyclesCondition.notify_all();
    cycles.joinAll();
    menu.reset();
    bindings.unbindAll();
}

// --- Sending ----------------------------------------------------------------------

bool HubManager::sendRequest(uint16_t connectionId, uint32_t address, const HubRequest& request,
                             HubRequestCompletion completion, uint64_t* tokenOut) {
    uint64_t token = 0;
    if (completion) token = pendingHubRequests::add(std::move(completion));
    if (tokenOut) *tokenOut = token;

    const auto setup = request.setup();
    Message message = buildInternalCtrlTransfer(address, token, setup,
                                                std::span<const uint8_t>(request.data.data(), request.dataLength));
    ConnectionRouter* route = router ? router() : nullptr;
    if (message && route && route->queueMsgToConnection(connectionId, message)) return true;
    if (token) pendingHubRequests::remove(token);
    return false;
}

bool HubManager::sendHubReset(uint16_t connectionId, uint32_t address) {
    return sendRequest(connectionId, address, HubRequest::hubReset());
}

void HubManager::hubRequestAckCallback(const Message& ack) {
    AckWait& wait = hubAck();
    {
        std::lock_guard<std::mutex> lock(wait.mutex);
        wait.result = hubRequestResult(ack);
        wait.done = true;
    }
    wait.condition.notify_all();
}

std::optional<int32_t> HubManager::awaitRequest(uint16_t connectionId, uint32_t address, const HubRequest& request) {
    AckWait& wait = hubAck();
    std::unique_lock<std::mutex> lock(wait.mutex);
    wait.done = false;
    uint64_t token = 0;
    // The answer's completion takes this mutex, so it cannot slip in before the wait.
    if (!sendRequest(connectionId, address, request, &HubManager::hubRequestAckCallback, &token)) return std::nullopt;
    // Bounded, so that a server that never answers cannot freeze the window.
    if (!wait.condition.wait_for(lock, kAckLimit, [&] { return wait.done; })) {
        lock.unlock();
        // A late answer now finds no entry and runs nothing. If it raced in
        // just before the entry went, its result stands.
        const bool stillPending = pendingHubRequests::remove(token);
        lock.lock();
        if (stillPending || !wait.done) {
            wxLogError("No answer from the hub at address %u on connection %u within %lld ms", address,
                       unsigned{connectionId}, static_cast<long long>(kAckLimit.count()));
            return kResultNoAnswer;
        }
    }
    return wait.result;
}

// --- Operations -----------------------------------------------------------------

void HubManager::handleSwitchPortPowerHubAck(const Message& ack) {
    if (hubRequestResult(ack) == kResultNeedsServerReboot)
        wxLogError("Failed to switch USB port power, please reboot the server to automatically finish driver "
                   "installation. The USB power will then be controllable after reboot.");
}

void HubManager::switchPortPower(uint16_t connectionId, uint32_t address, uint8_t port, bool on) {
    if (!sendRequest(connectionId, address, HubRequest::portPower(port, on), &HubManager::handleSwitchPortPowerHubAck)) {
        wxLogError("Failed to send HUB request for power switch, is the hub still connected?");
        return;
    }
    // The tree drops the devices behind the port at once.
    if (!on)
        bus::post<EventId::EmulateDeviceDisconnect>(EmulateDeviceDisconnectPayload(connectionId, address, port));
}

void HubManager::powerOffPort(uint16_t connectionId, uint32_t address, uint8_t port) {
    switchPortPower(connectionId, address, port, false);
}

void HubManager::powerOnPort(uint16_t connectionId, uint32_t address, uint8_t port) {
    switchPortPower(connectionId, address, port, true);
}

void HubManager::startPowerCycle(uint16_t connectionId, uint32_t address, uint8_t port) {
    cycles.start([this, connectionId, address, port] { powerCyclePortThreadRoutine(connectionId, address, port); });
}

void HubManager::powerCyclePortThreadRoutine(uint16_t connectionId, uint32_t address, uint8_t port) {
    switchPortPower(connectionId, address, port, false);
    {
        std::unique_lock<std::mutex> lock(cyclesMutex);
        cyclesCondition.wait_for(lock, kPowerCyclePause, [this] { return closing; });
    }
    // Also when cut short by the manager's end: the port is not left without power.
    switchPortPower(connectionId, address, port, true);
}

void HubManager::bootHubROM(uint16_t connectionId, uint32_t address) {
    // A request that could not be sent reports 19, which must not pass for
    // the hub's success although it is above 0.
    const std::optional<int32_t> answer = awaitRequest(connectionId, address, HubRequest::bootFromRom());
    const int32_t result = answer.value_or(kResultNotSent);
    if (!answer || result <= 0) {
        wxLogError("Error %d switching Hub boot from ROM", result);
        return;
    }
    wxLogMessage("BOOT ROM set OK");
    if (sendHubReset(connectionId, address))
        wxLogMessage("Hub Reset");
    else
        wxLogError("Failed to send HUB reset for boot ROM switch, is the hub still connected?");
}

void HubManager::enableOrvHubHFC(uint16_t connectionId, uint32_t address, bool on) {
    const std::optional<int32_t> answer = awaitRequest(connectionId, address, HubRequest::hfc(on));
    const int32_t result = answer.value_or(kResultNotSent);
    if (!answer || result <= 0) {
        wxLogError("Error %d switching Hub HFC %s", result, on ? "on" : "off");
        return;
    }
    wxLogMessage("%s HFC", on ? "Enabled" : "Disabled");
    if (sendHubReset(connectionId, address))
        wxLogMessage("Hub Reset");
    else
        wxLogError("Failed to send HUB reset for HFC switch, is the hub still connected?");
}

// --- Event handlers (main thread) -------------------------------------------------

namespace {
std::optional<QualifiedAddressPayload> hubOf(wxThreadEvent& event) {
    event.Skip();
    return bus::payloadIf<QualifiedAddressPayload>(event);
}
}  // namespace

void HubManager::handleHubCommand(wxThreadEvent& event) {
    event.Skip();
    auto command = bus::payloadIf<AddressConnIdStringPayload>(event);
    if (!command) return;
    static const std::pair<const char*, EventId> kCommands[] = {
        {"flex", EventId::SwitchFlexConnect}, {"unflex", EventId::SwitchFlexDisconnect},
        {"hfc=on", EventId::HFCOn},           {"hfc=off", EventId::HFCOff},
        {"boot_rom", EventId::BootHubROM},    {"reboot_hub", EventId::RebootHub},
    };
    for (const auto& [text, id] : kCommands)
        if (command->string.IsSameAs(text, false)) {
            bus::post(id, QualifiedAddressPayload(command->address, command->connectionId));
            return;
        }
}

void HubManager::handleSwitchFlexConnect(wxThreadEvent& event) {
    auto hub = hubOf(event);
    if (hub && !sendRequest(hub->connectionId, hub->address, HubRequest::hostSwitch()))
        wxLogError("Failed to send HUB request for host switch, is the hub still connected?");
}

void HubManager::handleSwitchFlexDisconnect(wxThreadEvent& event) {
    auto hub = hubOf(event);
    if (hub && !sendRequest(hub->connectionId, hub->address, HubRequest::hostSwitchBack()))
        wxLogError("Failed to send HUB request for host unswitch, is the hub still connected?");
}

void HubManager::handleHFCOn(wxThreadEvent& event) {
    if (auto hub = hubOf(event)) enableOrvHubHFC(hub->connectionId, hub->address, true);
}

void HubManager::handleHFCOff(wxThreadEvent& event) {
    if (auto hub = hubOf(event)) enableOrvHubHFC(hub->connectionId, hub->address, false);
}

void HubManager::handleBootHubROM(wxThreadEvent& event) {
    if (auto hub = hubOf(event)) bootHubROM(hub->connectionId, hub->address);
}

void HubManager::handleRebootHub(wxThreadEvent& event) {
    auto hub = hubOf(event);
    if (!hub) return;
    if (sendHubReset(hub->connectionId, hub->address))
        wxLogMessage("Rebooted Hub");
    else
        wxLogError("Failed to send HUB request for reboot, is the hub still connected?");
}
