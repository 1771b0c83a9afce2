/*
 * Keeps the table of live connections under one mutex: lookups copy records out, and changes add,
 * replace or erase entries in place.
 */
#include "ServerDirectory.h"

std::optional<DeviceEvent> ServerDirectory::device(uint16_t connectionId, uint32_t address) const {
    std::optional<DeviceEvent> found;
    // visitDevice takes the lock itself; locking here as well would deadlock.
    visitDevice(connectionId, address, [&](const ServerConnectionState&, const DeviceEvent& d) { found = d; });
    return found;
}

std::optional<ConnectionEvent> ServerDirectory::connection(uint16_t connectionId) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = table.find(connectionId);
    if (it == table.end()) return std::nullopt;
    return it->second.connection;
}

bool ServerDirectory::updateConnection(const ConnectionEvent& connection) {
    std::lock_guard<std::mutex> lock(mutex);
    if (ServerConnectionState::isAlive(connection.state)) {
        // Only the connection member is assigned, so a known entry keeps its devices and node
        // names.
        table[connection.connectionId].connection = connection;
        return true;
    }
    table.erase(connection.connectionId);
    return false;
}

void ServerDirectory::addDeviceNode(uint16_t connectionId, uint32_t address, const wxString& path) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = table.find(connectionId);
    if (it == table.end()) return;
    // An existing entry is left untouched by try_emplace, so "a" then "b" gives "a,b"; a repeated
    // path is appended again.
    auto [names, inserted] = it->second.osDeviceNames.try_emplace(address, path);
    if (!inserted) names->second += "," + path;
}
