// The device lists kept from the servers' device records, and auto-use: the
// decision, on every record that shows a device free, whether the client takes
// it at once, steered by the "/AutoShare" switches.

#include <wx/log.h>

#include <algorithm>
#include <utility>

#include "LocalApplication.h"

namespace {

// Removes every entry of the device; true when there was one.
bool takeEntry(std::vector<QualifiedAddressPayload>& list, uint32_t address, uint16_t connectionId) {
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const QualifiedAddressPayload& p) {
                                  return p.address == address && p.connectionId == connectionId;
                              }),
               list.end());
    return list.size() != before;
}

bool hasEntry(const std::vector<QualifiedAddressPayload>& list, uint32_t address, uint16_t connectionId) {
    return std::any_of(list.begin(), list.end(), [&](const QualifiedAddressPayload& p) {
        return p.address == address && p.connectionId == connectionId;
    });
}

}  // namespace

void LocalApplication::bindDeviceHandlers() {
    bindings.bind(EventId::ConnectionChanged, &LocalApplication::handleConnectionEvent, this);
    bindings.bind(EventId::OsSerialDeviceBound, &LocalApplication::handleOsDeviceBound, this);
    bindings.bind(EventId::StopUsingAllOnServer, &LocalApplication::handleStopUsingAllOnServer, this);
    bindings.bind(EventId::StopUsingAllOnLink, &LocalApplication::handleStopUsingAllOnLink, this);
    bindings.bind(EventId::StopUsingAllLocal, &LocalApplication::handleStopUsingAllLocal, this);
    bindings.bind(EventId::UseDeviceRequest, &LocalApplication::handleUseDevice, this);
    bindings.bind(EventId::StopUsingDeviceRequest, &LocalApplication::handleStopUsingDevice, this);
    bindings.bind(EventId::BindAckReceived, &LocalApplication::handleBindAck, this);
    bindings.bind(EventId::UnbindAckReceived, &LocalApplication::handleUnbindAck, this);
    bindings.bind(EventId::DeviceBusyQueued, &LocalApplication::handleDeviceBusyQueued, this);
    bindings.bind(EventId::UseCommandGaveUp, &LocalApplication::handleUseCommandGaveUp, this);
    bindings.bind(EventId::RenameDevice, &LocalApplication::handleRenameDevice, this);
    bindings.bind(EventId::DeviceChanged, &LocalApplication::handleDeviceEvent, this);
    bindings.bind(EventId::ToggleAutoUseAll, &LocalApplication::handleToggleAutoUseAll, this);
    bindings.bind(EventId::ToggleAutoUseHub, &LocalApplication::handleToggleAutoUseHub, this);
    bindings.bind(EventId::ToggleAutoUseDevicePort, &LocalApplication::handleToggleAutoUseDevicePort, this);
    bindings.bind(EventId::ToggleAutoUseDevice, &LocalApplication::handleToggleAutoUseDevice, this);
    bindings.bind(EventId::ToggleAutoUsePort, &LocalApplication::handleToggleAutoUsePort, this);
    bindings.bind(EventId::AutoUseDevicePort, &LocalApplication::handleAutoUseDevicePort, this);
    bindings.bind(EventId::AutoUseDevice, &LocalApplication::handleAutoUseDevice, this);
    bindings.bind(EventId::AutoUseHub, &LocalApplication::handleAutoUseHub, this);
    bindings.bind(EventId::AutoUsePort, &LocalApplication::handleAutoUsePort, this);
    bindings.bind(EventId::ClearAutoUse, &LocalApplication::handleClearAutoUse, this);
}

void LocalApplication::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const auto record = bus::payloadIf<DeviceEvent>(event);
    if (!record) return;
    const uint32_t address = record->address;
    const uint16_t connectionId = record->connectionId;
    // Whether the server no longer offers a device this client had attached.
    const bool vanishedWhileOurs = directory.change([&](ServerDirectory::Table& table) {
        auto it = table.find(connectionId);
        if (it == table.end()) return false;
        ServerConnectionState& state = it->second;
        auto stored = std::find_if(state.devices.begin(), state.devices.end(), [&](const DeviceEvent& d) {
            return d.address == address && d.connectionId == connectionId;
        });
        const bool wasInUse = stored != state.devices.end() && stored->isInUse();
        const bool wasOurs = wasInUse && stored->isHeldByThisClient();
        // A server repeats a free device's record (each list it sends shows
        // it) before its answer to our request comes: only the record that
        // first shows it free may ask, or it is bound twice and attached on
        // two ports, the first one left with a device that never answers.
        const bool alreadyFree = stored != state.devices.end() && stored->isPresent() && !stored->isInUse();
        if (isGone(record->state)) {
            if (stored == state.devices.end()) return false;
            state.devices.erase(stored);
            state.osDeviceNames.erase(address);
            // What was asked for this appearance of the device goes with it:
            // a device that comes back is used as the switches say then.
            autoReuse.erase({connectionId, address});
            takeEntry(busyQueue, address, connectionId);
            return wasOurs;
        }
        if (stored != state.devices.end())
            *stored = *record;
        else
            state.devices.push_front(*record);
        if (!record->isPresent()) return false;
        if (record->isInUse()) {
            // The hold begins: how long it lasts decides the wait after a release.
            if (record->isHeldByThisClient() && !wasOurs) {
                AutoReuse& reuse = autoReuseOf(connectionId, address);
                reuse.heldSince = nowMilliseconds();
                reuse.releaseAsked = false;
            }
            takeEntry(busyQueue, address, connectionId);
            return false;
        }
        // Free.
        state.osDeviceNames.erase(address);
        const bool autoUse = autoUseOn(
            settings::AutoUseKeys(getServerKey(state.connection), record->idProduct, record->idVendor, address));
        const auto reuse = autoReuse.find({connectionId, address});
        const bool releaseAsked =
            wasInUse && reuse != autoReuse.end() && std::exchange(reuse->second.releaseAsked, false);
        if (autoUse && alreadyFree) {
            // Decided on the record that first showed it free.
        } else if (autoUse && autoReuseWaiting(address, connectionId)) {
            // Already asked for, after a wait: not once more now.
        } else if (autoUse && releaseAsked) {
            // The user asked for its release with a command that leaves the
            // switches on (STOP USING ALL, or a daemon's STOP USING of
            // another client's device): it is used again when it next shows
            // up free, not now.
            takeEntry(kickedDevices, address, connectionId);
            wxLogMessage("Device %u on connection %u is not used again: the user let it go", address, connectionId);
        } else if (autoUse && wasOurs && !hasEntry(kickedDevices, address, connectionId)) {
            // Let go without the user asking: the kernel side dropped it,
            // the driver could not keep it. Taking it back at once could
            // repeat that many times a second.
            scheduleAutoReuse(address, connectionId, true);
        } else if (autoUse) {
            const int delay = autoUseDelaySeconds();
            if (delay != 0)
                delayedUseDevice(address, connectionId, delay);
            else if (takeEntry(kickedDevices, address, connectionId))
                delayedUseDevice(address, connectionId, settings::kKickedRetrySec);
            else
                bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, connectionId));
        } else if (takeEntry(busyQueue, address, connectionId)) {
            if (reuse != autoReuse.end() && std::exchange(reuse->second.queuedForAutoUse, false))
                // Queued for auto-use, which no switch asks for any more
                // (one written off by its key, as a script may).
                wxLogMessage("Device %u on connection %u is not used: no auto-use switch asks for it any more",
                             address, connectionId);
            else
                bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, connectionId));
        }
        return false;
    });
    // Nothing will answer for such a device any more, so the driver lets it
    // go now instead of keeping a dead attachment. (Outside the directory's
    // lock: the driver's queue has locks of its own.)
    if (vanishedWhileOurs && driverObject) {
        wxLogMessage("Device %u on connection %u disappeared from its server while in use", address, connectionId);
        driverObject->releaseDevice(connectionId, address);
    }
}

bool LocalApplication::autoUseOn(const settings::AutoUseKeys& keys) {
    for (const settings::AutoUseKey* key : {&keys.devicePort, &keys.device, &keys.port, &keys.server, &keys.all})
        if (settings::isOn(settings::read(this, *key))) return true;
    return false;
}

void LocalApplication::letGoOfDevicesNoLongerAutoUsed() {
    directory.visit([&](const ServerDirectory::Table& table) {
        for (const auto& [id, state] : table) {
            const wxString serverKey = getServerKey(state.connection);
            for (const DeviceEvent& d : state.devices)
                if (!autoUseOn(settings::AutoUseKeys(serverKey, d.idProduct, d.idVendor, d.address)))
                    letGoOfDevice(id, d.address, LetGo::AutoUseEnded);
        }
    });
}

void LocalApplication::useNow(uint32_t address, uint16_t connectionId) {
    delayedUseDevice(address, connectionId, autoUseDelaySeconds());
}

void LocalApplication::toggleDeviceLevelAutoUse(wxThreadEvent& event, settings::AutoUseKey settings::AutoUseKeys::*scope) {
    const auto toggle = bus::payloadIf<ToggleAutoUsePayload>(event);
    if (!toggle) return;
    const settings::AutoUseKeys keys(getServerKey(toggle->serverName, toggle->serverSerial, toggle->serverInterfaceName),
                                     toggle->idProduct, toggle->idVendor, toggle->address);
    const wxString now = settings::toggle(this, keys.*scope);
    if (settings::isOn(now) && !isInUse(toggle->state)) useNow(toggle->address, toggle->connectionId);
    // At most one of a device's three device-level switches is on.
    for (settings::AutoUseKey settings::AutoUseKeys::*other :
         {&settings::AutoUseKeys::devicePort, &settings::AutoUseKeys::device, &settings::AutoUseKeys::port})
        if (other != scope) settings::write(this, keys.*other, settings::kOff);
    if (!settings::isOn(now)) letGoOfDevicesNoLongerAutoUsed();
}

void LocalApplication::handleToggleAutoUseDevicePort(wxThreadEvent& event) {
    toggleDeviceLevelAutoUse(event, &settings::AutoUseKeys::devicePort);
}

void LocalApplication::handleToggleAutoUseDevice(wxThreadEvent& event) {
    toggleDeviceLevelAutoUse(event, &settings::AutoUseKeys::device);
}

void LocalApplication::handleToggleAutoUsePort(wxThreadEvent& event) {
    toggleDeviceLevelAutoUse(event, &settings::AutoUseKeys::port);
}

void LocalApplication::handleToggleAutoUseHub(wxThreadEvent& event) {
    const auto toggle = bus::payloadIf<ToggleAutoUsePayload>(event);
    if (!toggle) return;
    const wxString serverKey = getServerKey(toggle->serverName, toggle->serverSerial, toggle->serverInterfaceName);
    if (!settings::isOn(settings::toggle(this, settings::autoUseServerKey(serverKey)))) {
        letGoOfDevicesNoLongerAutoUsed();
        return;
    }
    // Every connection to a server of that key; devices in use stay as they are.
    directory.visit([&](const ServerDirectory::Table& table) {
        for (const auto& [id, state] : table) {
            if (getServerKey(state.connection) != serverKey) continue;
            for (const DeviceEvent& d : state.devices)
                if (!d.isInUse()) useNow(d.address, id);
        }
    });
}

void LocalApplication::handleToggleAutoUseAll(wxThreadEvent&) {
    if (!settings::isOn(settings::toggle(this, settings::autoUseAllKey()))) {
        letGoOfDevicesNoLongerAutoUsed();
        return;
    }
    directory.visit([&](const ServerDirectory::Table& table) {
        for (const auto& [id, state] : table)
            for (const DeviceEvent& d : state.devices)
                if (!d.isInUse()) useNow(d.address, id);
    });
}

void LocalApplication::postToggleAutoUse(uint32_t address, uint16_t connectionId, EventId id) {
    directory.visitDevice(connectionId, address, [&](const ServerConnectionState& state, const DeviceEvent& d) {
        bus::post(id, ToggleAutoUsePayload(d.serverSerial, state.connection.serverName, state.connection.interfaceName,
                                           d.idProduct, d.idVendor, d.address, connectionId, d.state));
    });
}

void LocalApplication::handleAutoUseDevicePort(wxThreadEvent& event) {
    if (const auto device = bus::payloadIf<QualifiedAddressPayload>(event))
        postToggleAutoUse(device->address, device->connectionId, EventId::ToggleAutoUseDevicePort);
}

void LocalApplication::handleAutoUseDevice(wxThreadEvent& event) {
    if (const auto device = bus::payloadIf<QualifiedAddressPayload>(event))
        postToggleAutoUse(device->address, device->connectionId, EventId::ToggleAutoUseDevice);
}

void LocalApplication::handleAutoUsePort(wxThreadEvent& event) {
    if (const auto device = bus::payloadIf<QualifiedAddressPayload>(event))
        postToggleAutoUse(device->address, device->connectionId, EventId::ToggleAutoUsePort);
}

void LocalApplication::handleAutoUseHub(wxThreadEvent& event) {
    // The control channel has picked the one server its request names.
    const auto server = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!server) return;
    directory.visit([&](const ServerDirectory::Table& table) {
        const auto it = table.find(server->connectionId);
        if (it == table.end()) return;
        const ConnectionEvent& c = it->second.connection;
        bus::post<EventId::ToggleAutoUseHub>(
            ToggleAutoUsePayload(c.serverSerial, c.serverName, c.interfaceName, 0, 0, 0, 0, DeviceState::Gone));
    });
}

void LocalApplication::handleClearAutoUse(wxThreadEvent& event) {
    const auto clear = bus::payloadIf<ClearAutoUsePayload>(event);
    if (!clear || clear->key != "*") return;
    {
        std::lock_guard<CLocaleMutex> lock(configMutex);
        if (!config) return;
        config->DeleteGroup(settings::autoUseGroup());
        config->Flush();
    }
    letGoOfDevicesNoLongerAutoUsed();
}
