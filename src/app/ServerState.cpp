// The application's picture of its servers and their devices: upkeep from
// connection changes and local device bindings, the lookups other parts make
// from any thread, and the requests to stop using every device of a server or
// every device this client holds.

#include <wx/log.h>

#include <algorithm>

#include "Globals.h"
#include "LocalApplication.h"
#include "LogLine.h"
#include "ServerAddresses.h"
#include "SettingKeys.h"

namespace {

// Drops the entries of one connection from a per-device list.
template <class Entry>
void purgeConnection(std::vector<Entry>& list, uint16_t connectionId) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Entry& p) { return p.connectionId == connectionId; }),
               list.end());
}

}  // namespace

bool LocalApplication::hasRendezvousServer(const std::array<uint8_t, 16>& zelvioId) {
    return directory.visit([&](const ServerDirectory::Table& table) {
        return std::any_of(table.begin(), table.end(), [&](const auto& entry) {
            const ConnectionEvent& c = entry.second.connection;
            return c.zelvioAvailable && c.zelvioEnabled && c.zelvioId == zelvioId;
        });
    });
}

wxString LocalApplication::getServerKey(const wxString& serverName, const wxString& serverSerial,
                                        const wxString& interfaceName) const {
    return settings::serverKey(qualifyByName ? serverName : serverSerial,
                               qualifyByInterface ? interfaceName : wxString());
}

wxString LocalApplication::getServerKey(const ConnectionEvent& connection) const {
    return getServerKey(connection.serverName, connection.serverSerial, connection.interfaceName);
}

void LocalApplication::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto connection = bus::payloadIf<ConnectionEvent>(event);
    if (!connection) return;
    const uint16_t id = connection->connectionId;
    // Every alive change replaces the record whole; the device list stays
    // until the connection goes. The driver has released a closed
    // connection's devices on the same event (it handles it first); their
    // records go with the connection.
    if (directory.updateConnection(*connection)) return;
    purgeConnection(busyQueue, id);
    purgeConnection(kickedDevices, id);
    purgeConnection(pendingPasswords, id);
    std::erase_if(autoReuse, [id](const auto& entry) { return entry.first.first == id; });
    deviceUseRecord.forget(id);
}

void LocalApplication::handleOsDeviceBound(wxThreadEvent& event) {
    event.Skip();
    const auto bound = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    if (!bound) return;
    directory.addDeviceNode(bound->connectionId, bound->address, bound->osDevicePath);
}

wxString LocalApplication::getDeviceSerial(uint16_t connectionId, uint32_t address, uint16_t* idVendor,
                                           uint16_t* idProduct, bool* found) {
    const std::optional<DeviceEvent> d = directory.device(connectionId, address);
    *found = d.has_value();
    if (!d) return wxString();
    *idVendor = d->idVendor;
    *idProduct = d->idProduct;
    return d->deviceSerial;
}

void LocalApplication::getDeviceParentHubInfo(uint16_t connectionId, uint32_t address, uint32_t* parentHubAddress,
                                              std::array<uint8_t, 16>* parentHubContainerID,
                                              uint8_t* parentHubContainerIDPrefix, uint8_t* parentHubPort,
                                              bool* found) {
    const std::optional<DeviceEvent> d = directory.device(connectionId, address);
    *found = d.has_value();
    if (!d) return;
    *parentHubAddress = d->parentHubAddress;
    *parentHubContainerID = d->parentHubContainerID;
    *parentHubContainerIDPrefix = d->parentHubContainerIDPrefix;
    *parentHubPort = d->parentHubPort;
}

// Neither command switches auto-use off: each device they stop using is let
// go, so an automatic request waiting for it, or one that its release would
// make, does not take it back.
void LocalApplication::stopUsingAllOf(uint16_t connectionId, const ServerConnectionState& server) {
    for (const DeviceEvent& d : server.devices) {
        if (!d.isPresent()) continue;
        stopUsingAsked(connectionId, d);
        bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(d.address, connectionId));
    }
}

// By the text of STOP USING ALL (an "EVT" may bring one): every server for
// none, else the one server it names; a text that names several names none.
void LocalApplication::handleStopUsingAllOnServer(wxThreadEvent& event) {
    const auto designation = bus::payloadIf<StringPayload>(event);
    if (!designation) return;
    directory.visit([&](const ServerDirectory::Table& table) {
        if (designation->string.empty()) {
            for (const auto& [id, state] : table) stopUsingAllOf(id, state);
            return;
        }
        const serveraddress::Servers servers = serveraddress::serversOf(table, *this);
        const std::vector<uint16_t> ids = serveraddress::namedForStopAll(designation->string, servers);
        if (const size_t count = serveraddress::oneOfEachLink(ids, servers).size(); count > 1) {
            wxLogWarning("Stop using all devices of \"%s\": the text names %zu servers, so none of them",
                         escapeControlCharacters(designation->string), count);
            return;
        }
        for (const uint16_t id : ids) stopUsingAllOf(id, table.at(id));
    });
}

// The server the control channel found the text to name.
void LocalApplication::handleStopUsingAllOnLink(wxThreadEvent& event) {
    const auto link = bus::payloadIf<QualifiedAddressPayload>(event);
    if (!link) return;
    directory.visit([&](const ServerDirectory::Table& table) {
        if (const auto it = table.find(link->connectionId); it != table.end()) stopUsingAllOf(it->first, it->second);
    });
}

void LocalApplication::handleStopUsingAllLocal(wxThreadEvent&) {
    directory.visit([&](const ServerDirectory::Table& table) {
        for (const auto& [id, state] : table)
            for (const DeviceEvent& d : state.devices) {
                if (!d.isPresent()) continue;
                if (!heldHere(id, d)) {
                    // Not held, but perhaps waiting for a retry or for the
                    // server's queue: this client stops trying to use it too.
                    if (letGoOfDevice(id, d.address, LetGo::StopRequest))
                        wxLogMessage("Device %u on connection %u is not used by this client: the request that "
                                     "waited for it is dropped",
                                     d.address, id);
                    continue;
                }
                stopUsingAsked(id, d);
                bus::post<EventId::PerformStopUsingDevice>(QualifiedAddressPayload(d.address, id));
            }
    });
}
