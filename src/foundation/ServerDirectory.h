#pragma once
// Every server this client is connected to, by connection id, with the
// devices it reports and the local device nodes of those this client uses:
// the one table of them and its lock. The application core owns it and is
// its only writer (on the main thread); the control channel, the driver's
// lookups, the windows and the KVM console read it, from any thread, through
// a const reference.
//
// Threading: every call takes the directory's lock for its whole run. The
// lock comes before the configuration's and the connection manager's: code
// inside a visit may read and write settings, post bus events and build
// texts, but code that holds one of those locks never calls the directory.
// A visitor must not call the directory again (the lock is not recursive),
// wait for another thread, or keep a pointer or reference into the table
// past its return; the lookups hand out copies.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "ServerConnectionState.h"

class ServerDirectory {
public:
    using Table = std::map<uint16_t, ServerConnectionState>;

    // --- Look up: copies, taken under the lock.
    // The record of a device its connection reports now; none when either is unknown.
    std::optional<DeviceEvent> device(uint16_t connectionId, uint32_t address) const;
    // The latest record of a connection that is alive; none when it is unknown.
    std::optional<ConnectionEvent> connection(uint16_t connectionId) const;

    // --- Visit under the lock: `visit(const Table&)`; returns what it returns.
    template <class Visit>
    decltype(auto) visit(Visit&& visit) const {
        std::lock_guard<std::mutex> lock(mutex);
        return std::forward<Visit>(visit)(std::as_const(table));
    }
    // `visit(const ServerConnectionState&, const DeviceEvent&)` when the
    // connection reports the device; whether it did.
    template <class Visit>
    bool visitDevice(uint16_t connectionId, uint32_t address, Visit&& visit) const {
        std::lock_guard<std::mutex> lock(mutex);
        auto server = table.find(connectionId);
        if (server == table.end()) return false;
        const DeviceEvent* device = std::as_const(server->second).findDevice(address);
        if (!device) return false;
        std::forward<Visit>(visit)(server->second, *device);
        return true;
    }

    // --- Change: the owner's, on the main thread.
    // A connection's new record. An alive one replaces the stored record (a
    // new connection starts with no devices; a known one keeps its list);
    // any other removes the connection with its devices and device nodes.
    // Returns whether the connection is (still) in the directory.
    bool updateConnection(const ConnectionEvent& connection);
    // A local device node (serial port, video device ...) that a device of
    // this client became: added to the device's names, joined by ",".
    // Nothing when the connection is unknown.
    void addDeviceNode(uint16_t connectionId, uint32_t address, const wxString& path);
    // `edit(Table&)` under the lock; returns what it returns.
    template <class Edit>
    decltype(auto) change(Edit&& edit) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::forward<Edit>(edit)(table);
    }

private:
    mutable std::mutex mutex;
    Table table;
};
