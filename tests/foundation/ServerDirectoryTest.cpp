/*
 * These tests exercise a table of connections, keyed by connection id, in which each entry holds
 * the connection record, its devices and the names of their local device nodes. updateConnection
 * adds, replaces or removes an entry; addDeviceNode and the callback passed to change alter what
 * is inside it. Reads either return an optional copy (connection, device) or run a callback on the
 * table or one device (visit, visitDevice). A connection has to be recorded before nodes can be
 * attached to it, and the last test runs changes and reads on several threads at once.
 */
#include "ServerDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

ConnectionEvent connection(uint16_t id, ConnectionState state, const wxString& name = "Server") {
    ConnectionEvent c;
    c.connectionId = id;
    c.state = state;
    c.serverName = name;
    return c;
}

DeviceEvent device(uint16_t connectionId, uint32_t address, const wxString& nickname = "") {
    DeviceEvent d;
    d.connectionId = connectionId;
    d.address = address;
    d.state = DeviceState::Free;
    d.nickname = nickname;
    return d;
}

// Indexing creates a missing entry, as in a standard map, so the tests record the connection
// first; otherwise the device would land under an empty connection record.
void addDevice(ServerDirectory& directory, const DeviceEvent& d) {
    directory.change([&](ServerDirectory::Table& table) { table[d.connectionId].devices.push_back(d); });
}

TEST(ServerDirectoryTest, AnAliveRecordReplacesTheConnectionAndAnyOtherTakesItWithItsDevices) {
    ServerDirectory directory;
    // The result tells whether the connection is in the table afterwards: true for the created,
    // accepted and connected states used here, false for closed.
    EXPECT_TRUE(directory.updateConnection(connection(1, ConnectionEvent::kCreated)));
    addDevice(directory, device(1, 10));
    directory.addDeviceNode(1, 10, "/dev/ttyACM0");

    // Renamed while up: the devices and their nodes stay.
    EXPECT_TRUE(directory.updateConnection(connection(1, ConnectionEvent::kHelloAccepted, "Renamed")));
    // The optional must hold a value before the next line dereferences it, hence ASSERT instead of
    // EXPECT.
    ASSERT_TRUE(directory.connection(1));
    EXPECT_EQ(directory.connection(1)->serverName, "Renamed");
    EXPECT_TRUE(directory.device(1, 10));
    EXPECT_EQ(directory.visit([](const ServerDirectory::Table& t) { return t.at(1).osDeviceNames.at(10); }),
              "/dev/ttyACM0");

    // Closed: everything of it goes; a close of an unknown connection adds nothing.
    EXPECT_FALSE(directory.updateConnection(connection(1, ConnectionEvent::kClosed)));
    EXPECT_FALSE(directory.updateConnection(connection(2, ConnectionEvent::kClosed)));
    EXPECT_FALSE(directory.connection(1));
    EXPECT_FALSE(directory.device(1, 10));
    // An empty table also proves that closing the unknown connection 2 left no entry behind, which
    // the lookups of connection 1 could not show.
    EXPECT_TRUE(directory.visit([](const ServerDirectory::Table& t) { return t.empty(); }));

    // Back again under the same id: a fresh start without the old devices.
    EXPECT_TRUE(directory.updateConnection(connection(1, ConnectionEvent::kConnected)));
    EXPECT_FALSE(directory.device(1, 10));
}

TEST(ServerDirectoryTest, LookupsFindOnlyADeviceItsOwnConnectionReports) {
    ServerDirectory directory;
    directory.updateConnection(connection(1, ConnectionEvent::kHelloAccepted));
    directory.updateConnection(connection(2, ConnectionEvent::kHelloAccepted));
    addDevice(directory, device(1, 10, "one"));
    addDevice(directory, device(2, 11, "misfiled"));  // a record of connection 2 ...
    // The record says connection 2 but is stored in the entry of connection 1. A lookup has to
    // compare the id inside the record too, so neither (1, 12) nor a match by address alone may
    // succeed.
    directory.change([](ServerDirectory::Table& t) { t[1].devices.push_back(device(2, 12)); });  // ... under 1

    const struct {
        uint16_t connectionId;
        uint32_t address;
        bool found;
    } cases[] = {
        {1, 10, true},
        {2, 11, true},
        {1, 11, false},  // another connection's address
        {1, 12, false},  // kept under a connection it does not belong to
        {3, 10, false},  // unknown connection
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.connectionId << "." << c.address);
        EXPECT_EQ(directory.device(c.connectionId, c.address).has_value(), c.found);
        // Tracks the callback separately from the result: it must run exactly when visitDevice
        // reports success, and not at all for a device that is not found.
        bool visited = false;
        EXPECT_EQ(directory.visitDevice(c.connectionId, c.address,
                                        [&](const ServerConnectionState& server, const DeviceEvent& d) {
                                            visited = true;
                                            EXPECT_EQ(server.connection.connectionId, c.connectionId);
                                            EXPECT_EQ(d.address, c.address);
                                        }),
                  c.found);
        EXPECT_EQ(visited, c.found);
    }
    EXPECT_EQ(directory.device(1, 10)->nickname, "one");
}

TEST(ServerDirectoryTest, LocalDeviceNodesAddUpAndNeedAKnownConnection) {
    ServerDirectory directory;
    directory.updateConnection(connection(1, ConnectionEvent::kHelloAccepted));
    // Names for the same address are joined with a comma in the order they were added, while
    // address 11 keeps its own entry.
    directory.addDeviceNode(1, 10, "/dev/ttyACM0");
    directory.addDeviceNode(1, 10, "/dev/ttyACM1");
    directory.addDeviceNode(1, 11, "/dev/video0");
    directory.addDeviceNode(5, 10, "/dev/ttyUSB0");  // unknown connection: nothing
    // The lambda returns the table by value, so the checks below work on a copy taken in a single
    // visit.
    const ServerDirectory::Table table = directory.visit([](const ServerDirectory::Table& t) { return t; });
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at(1).osDeviceNames.at(10), "/dev/ttyACM0,/dev/ttyACM1");
    EXPECT_EQ(table.at(1).osDeviceNames.at(11), "/dev/video0");
}

// Readers on other threads see each change whole: a device's nickname and
// product are always written together.
TEST(ServerDirectoryTest, ReadersOnOtherThreadsSeeEveryChangeWhole) {
    ServerDirectory directory;
    directory.updateConnection(connection(1, ConnectionEvent::kHelloAccepted));
    DeviceEvent first = device(1, 10, "0");
    // Nickname and product have to match before the readers start, or the initial record itself
    // would count as torn.
    first.product = "0";
    addDevice(directory, first);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!done) {
                // device() hands out a copy, so both fields come from one lookup and can be
                // compared while the writer goes on. A mismatch would mean that the copy was taken
                // halfway through a change.
                const std::optional<DeviceEvent> d = directory.device(1, 10);
                if (d && d->nickname != d->product) ++torn;
            }
        });
    for (int n = 1; n <= 2000; ++n)
        directory.change([&](ServerDirectory::Table& t) {
            // The pointer leads into the table and is used only within this callback. The two
            // assignments are separate steps, so a reader let in between them would see, say,
            // nickname "5" beside product "4".
            DeviceEvent* d = t.at(1).findDevice(10);
            d->nickname = wxString::Format("%d", n);
            d->product = d->nickname;
        });
    // The readers loop until this flag is set, so it has to come before the joins, which would
    // otherwise wait forever. The count is checked only once all readers have ended.
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(directory.device(1, 10)->product, "2000");
}

}  // namespace
