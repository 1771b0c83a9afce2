// The application's server and device state, using and releasing devices, and
// auto-use, driven through the bus with the stand-in driver and a real
// configuration file.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "AppFixture.h"
#include "Base58.h"
#include "Globals.h"
#include "SavedPasswords.h"
#include "SettingKeys.h"
#include "Settings.h"
#include "Translation.h"

using namespace standins;
using namespace devicerecords;

namespace {

// Delays are recorded instead of waited for (unless `realDelays`: then they
// wait on the application's timer too); a delay of 0 or less posts at once.
class DeviceApp : public TestApplication {
public:
    std::vector<std::tuple<uint32_t, uint16_t, int>> delays;
    int64_t clock = 0;  // wall-clock milliseconds as the app sees them; 0: the real clock
    bool realDelays = false;

protected:
    int64_t nowMilliseconds() override { return clock != 0 ? clock : LocalApplication::nowMilliseconds(); }
    void delayedUseDevice(uint32_t address, uint16_t connectionId, int seconds) override {
        delays.emplace_back(address, connectionId, seconds);
        if (realDelays || seconds <= 0) LocalApplication::delayedUseDevice(address, connectionId, seconds);
    }
};

class DeviceStateTest : public AppFixture<DeviceApp> {
protected:
    void SetUp() override {
        app.useStandIns();
        start({EventId::PerformUseDevice, EventId::PerformStopUsingDevice, EventId::SendSetDeviceNickname,
               EventId::DisplayCoalescableMessageBox, EventId::UseDeviceRequest, EventId::RequestDevicePassword,
               EventId::ToggleAutoUseHub, EventId::ToggleAutoUseDevicePort, EventId::ToggleAutoUseDevice,
               EventId::ToggleAutoUsePort});
    }

    // The (address, connection id) of every recorded event of that id.
    std::vector<std::pair<uint32_t, uint16_t>> devicesOf(EventId id) {
        std::vector<std::pair<uint32_t, uint16_t>> out;
        for (const wxThreadEvent& e : recorder->events) {
            if (e.GetId() != static_cast<int>(id)) continue;
            if (auto p = bus::payloadIf<QualifiedAddressPayload>(e)) out.emplace_back(p->address, p->connectionId);
        }
        return out;
    }
    std::vector<wxString> boxes() {
        std::vector<wxString> out;
        for (const MessageBoxEvent& b : posted<MessageBoxEvent>(EventId::DisplayCoalescableMessageBox))
            out.push_back(b.message);
        return out;
    }
    void clearRecords() {
        recorder->ids.clear();
        recorder->events.clear();
        app.delays.clear();
    }

    // The auto-use keys of a device on the default server (serial key).
    settings::AutoUseKeys keysOf(uint32_t address) const { return {kSerial, kProduct, kVendor, address}; }
};

// ---------------------------------------------------------------- state

TEST_F(DeviceStateTest, ConnectionStateFollowsTheConnectionAndPurgesItsListsWhenItGoes) {
    send<EventId::ConnectionChanged>(connection(1, ConnectionEvent::kConnecting));
    send<EventId::ConnectionChanged>(connection(1, ConnectionEvent::kConnected));
    report(device(1, 10, DeviceState::Free));
    ConnectionEvent renamed = connection(1, ConnectionEvent::kHelloAccepted);
    renamed.serverName = "Renamed";
    send<EventId::ConnectionChanged>(renamed);
    {
        const ServerDirectory::Table table = app.table();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table.at(1).connection.serverName, "Renamed");
        EXPECT_EQ(table.at(1).devices.size(), 1u);  // survives the replacements
    }
    send<EventId::ConnectionChanged>(connection(2, ConnectionEvent::kCreated));  // -2 is alive
    EXPECT_EQ(app.table().count(2), 1u);

    app.busyQueue = {{10, 1}, {11, 2}, {12, 1}};
    app.kickedDevices = {{10, 1}, {13, 3}};
    send<EventId::ConnectionChanged>(connection(1, ConnectionEvent::kClosed));
    EXPECT_EQ(app.table().count(1), 0u);
    EXPECT_EQ(app.busyQueue.size(), 1u);
    EXPECT_EQ(app.busyQueue[0].connectionId, 2);
    // A close of a connection never seen creates nothing and still purges.
    send<EventId::ConnectionChanged>(connection(3, ConnectionEvent::kClosed));
    EXPECT_EQ(app.table().count(3), 0u);
    EXPECT_TRUE(app.kickedDevices.empty());
    EXPECT_EQ(app.table().size(), 1u);
}

TEST_F(DeviceStateTest, DeviceListKeepsOneRecordPerAddressNewestInFront) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    report(device(1, 11, DeviceState::Free));
    DeviceEvent updated = device(1, 10, DeviceState::Free);
    updated.nickname = "updated";
    report(updated);
    report(device(1, 99, DeviceState::Gone));  // unknown and gone: nothing
    report(device(7, 12, DeviceState::Free));  // a connection without state: dropped
    {
        const ServerDirectory::Table table = app.table();
        const auto& list = table.at(1).devices;
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list.front().address, 11u);
        EXPECT_EQ(list.back().nickname, "updated");  // kept its place
        EXPECT_EQ(table.count(7), 0u);
    }

    // Local device paths of a device add up; a binding of another
    // connection's device does not touch them; a record of the device gone
    // takes them away.
    send<EventId::OsSerialDeviceBound>(OsDeviceBoundEventPayload(1, 10, 0, 0, "", "/dev/ttyACM0", "", 0, {}, 0, 0));
    send<EventId::OsSerialDeviceBound>(OsDeviceBoundEventPayload(1, 10, 0, 0, "", "/dev/ttyACM1", "", 0, {}, 0, 0));
    send<EventId::OsSerialDeviceBound>(OsDeviceBoundEventPayload(5, 10, 0, 0, "", "/dev/ttyUSB0", "", 0, {}, 0, 0));
    EXPECT_EQ(app.table().at(1).osDeviceNames.at(10), "/dev/ttyACM0,/dev/ttyACM1");
    report(device(1, 10, DeviceState::Gone));
    const ServerDirectory::Table table = app.table();
    EXPECT_EQ(table.at(1).devices.size(), 1u);
    EXPECT_EQ(table.at(1).osDeviceNames.count(10), 0u);
}

TEST_F(DeviceStateTest, LookupsAnswerFromTheRecordsOnAnyThread) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    uint16_t vid = 1, pid = 2;
    bool found = false;
    wxString serial;
    // The driver asks from its own threads.
    std::thread([&] { serial = app.getDeviceSerial(1, 10, &vid, &pid, &found); }).join();
    EXPECT_TRUE(found);
    EXPECT_EQ(serial, "DEV-10");
    EXPECT_EQ(vid, kVendor);
    EXPECT_EQ(pid, kProduct);
    wxString nickname;
    std::thread([&] { nickname = app.servers().device(1, 10)->nickname; }).join();
    EXPECT_EQ(nickname, "nick-10");

    uint32_t hub = 0;
    std::array<uint8_t, 16> container{};
    uint8_t prefix = 0, port = 0;
    app.getDeviceParentHubInfo(1, 10, &hub, &container, &prefix, &port, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(hub, 77u);
    EXPECT_EQ(port, 3);
    EXPECT_EQ(prefix, 9);
    EXPECT_EQ(container[15], 0x42);

    vid = pid = 5;
    for (auto [c, a] : {std::pair<uint16_t, uint32_t>{1, 11}, {2, 10}}) {
        EXPECT_EQ(app.getDeviceSerial(c, a, &vid, &pid, &found), "");
        EXPECT_FALSE(found);
        EXPECT_EQ(vid, 5);  // left alone
        hub = 1234;
        app.getDeviceParentHubInfo(c, a, &hub, &container, &prefix, &port, &found);
        EXPECT_FALSE(found);
        EXPECT_EQ(hub, 1234u);
        EXPECT_FALSE(app.servers().device(c, a));
    }
}

TEST_F(DeviceStateTest, ServerKeyIsNameOrSerialWithTheInterfaceWhenAsked) {
    struct Case {
        bool byName, byInterface;
        wxString interfaceName, expected;
    } cases[] = {
        {false, false, "eth0", "S"},  {true, false, "eth0", "N"}, {true, true, "eth0", "N|eth0"},
        {false, true, "eth0", "S|eth0"}, {true, true, "", "N"},
    };
    for (const Case& c : cases) {
        app.qualifyByName = c.byName;
        app.qualifyByInterface = c.byInterface;
        EXPECT_EQ(app.getServerKey("N", "S", c.interfaceName), c.expected) << c.byName << c.byInterface;
    }
}

// With keys qualified by the interface, a server key joins two texts a
// server chose with "|": the server whose serial is "VICTIM|eth0" and that
// names no interface, and the server "VICTIM" on "eth0", are two servers,
// and so are the ones that split "A|B|C" at either "|". Each server, under
// either qualify option, has keys of its own in every family made of a
// server key (auto-use, hooks, saved passwords), apart under the file's
// rules, and no entry of the forms earlier versions wrote is read by the
// keys of two servers. Without the interface, a server is its text alone.
TEST_F(DeviceStateTest, ServerKeysThatJoinAServersTextsStayApart) {
    struct Server {
        wxString text, interfaceName;
    };
    const std::vector<Server> servers = {
        {"VICTIM", "eth0"}, {"VICTIM|eth0", ""},   {"VICTIM|eth0", "lo"}, {"VICTIM", "eth0|lo"},
        {"VICTIM", ""},     {"VICTIM%7Ceth0", ""}, {"VICTIM%", "7Ceth0"}, {"victim", "eth0"},
        {"victim|eth0", ""}, {"A|B", "C"},         {"A", "B|C"},          {"A|B|C", ""},
        {"All", ""},        {"All", "eth0"},       {"|", "|"},            {"|", ""},
    };
    using Keys = std::vector<wxString>;
    auto keysOf = [](const wxString& serverKey) {
        const settings::AutoUseKeys autoUse(serverKey, 1, 2, 3);
        Keys keys = {autoUse.server.text, autoUse.devicePort.text, autoUse.device.text, autoUse.port.text};
        const Keys hooks = settings::hookKeys("onClientBeforeBind", 1, 2, 3, serverKey);
        keys.push_back(hooks[0]);  // a device of the server
        keys.push_back(hooks[2]);  // the server
        keys.push_back(savedpasswords::deviceName(serverKey, 3));
        return keys;
    };
    // Who each key is: the text and the interface name it is qualified by.
    std::map<std::pair<wxString, wxString>, Keys> seen;
    for (const bool byName : {false, true}) {
        for (const bool byInterface : {false, true}) {
            app.qualifyByName = byName;
            app.qualifyByInterface = byInterface;
            for (const Server& s : servers) {
                const wxString name = byName ? s.text : "Server One";
                const wxString serial = byName ? "SER-1" : s.text;
                const std::pair<wxString, wxString> who(s.text, byInterface ? s.interfaceName : wxString());
                const Keys keys = keysOf(app.getServerKey(name, serial, s.interfaceName));
                auto [at, added] = seen.emplace(who, keys);
                EXPECT_EQ(at->second, keys) << "the keys of one server differ with the qualify options";
            }
        }
    }
    // Every key in any letter case (the file's names), the entries of its
    // earlier forms spelt exactly (as they are read), and each saved
    // password's name (a value's text): by whom they are read.
    std::map<wxString, std::pair<wxString, wxString>> readers;
    auto readBy = [&](const wxString& entry, const std::pair<wxString, wxString>& who) {
        const auto [at, added] = readers.emplace(entry, who);
        EXPECT_TRUE(added || at->second == who) << entry << " of " << who.first << " on '" << who.second
                                                << "' is also " << at->second.first << " on '" << at->second.second
                                                << "'";
    };
    for (const auto& [who, keys] : seen) {
        for (size_t k = 0; k + 1 < keys.size(); ++k) {
            readBy("key " + keys[k].Lower(), who);
            for (const wxString& earlier : settings::earlierFormsOf(keys[k])) readBy("entry " + earlier, who);
        }
        readBy("password of " + keys.back(), who);
    }
    // An ordinary server on an interface keeps the key earlier versions gave it.
    app.qualifyByName = false;
    app.qualifyByInterface = true;
    EXPECT_EQ(settings::autoUseServerKey(app.getServerKey("N", "VICTIM", "eth0")).text,
              "/AutoShare/" + settings::escapeKeyPart("VICTIM|eth0"));
    EXPECT_EQ(savedpasswords::deviceName(app.getServerKey("N", "VICTIM", "eth0"), 3), "VICTIM|eth0.3");
}

// The switch of every device is "/AutoShare/All"; a server's own switch
// sits beside it. A server whose serial, or name when keys are qualified by
// it, is "All" in any letter case switches its own auto-use on and off:
// the switch of every device neither shows in its switch nor goes with it.
TEST_F(DeviceStateTest, AServerCalledAllSwitchesItsOwnAutoUseNotEveryDevices) {
    struct Case {
        bool byName;
        wxString text;
    } cases[] = {{false, "All"}, {true, "ALL"}, {false, "all"}, {true, "aLL"}};
    uint16_t connection = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.ToStdString() + (c.byName ? " by name" : " by serial"));
        set(settings::AutoUseAll.key, "1");
        app.qualifyByName = c.byName;
        const wxString serial = c.byName ? "SER-1" : c.text;
        const wxString name = c.byName ? c.text : "Server One";
        connect(++connection, "10.0.0.5", 7575, serial, name);
        const settings::AutoUseKey own = settings::autoUseServerKey(app.getServerKey(name, serial, "eth0"));
        EXPECT_EQ(setting(own), "<missing>");
        send<EventId::ToggleAutoUseHub>(
            ToggleAutoUsePayload(serial, name, "eth0", 0, 0, 0, connection, DeviceState::Gone));
        EXPECT_EQ(setting(own), "1") << "switched on";
        EXPECT_EQ(setting(settings::AutoUseAll.key), "1");
        send<EventId::ToggleAutoUseHub>(
            ToggleAutoUsePayload(serial, name, "eth0", 0, 0, 0, connection, DeviceState::Gone));
        EXPECT_EQ(setting(own), "0") << "switched off";
        EXPECT_EQ(setting(settings::AutoUseAll.key), "1");
    }
}

// ------------------------------------------------------- stop using all

std::string base58(std::vector<uint8_t> bytes) {
    static const char* alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::string out;
    while (std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; })) {
        unsigned remainder = 0;
        for (uint8_t& b : bytes) {
            const unsigned value = remainder * 256 + b;
            b = static_cast<uint8_t>(value / 58);
            remainder = value % 58;
        }
        out.insert(out.begin(), alphabet[remainder]);
    }
    return out;
}

TEST_F(DeviceStateTest, StopUsingAllOnServerMatchesHostPortOrRendezvousAddressOfOneServer) {
    // Connection 1: host a.example port 7575 with a rendezvous id; 2: the same
    // host on another port.
    ConnectionEvent one = connection(1, ConnectionEvent::kHelloAccepted, "a.example", 7575);
    for (std::size_t i = 0; i < 16; ++i) one.zelvioId[i] = static_cast<uint8_t>(0xF0 + i % 16);
    one.zelvioPin = {0x12, 0x34, 0x56, 0x78};
    send<EventId::ConnectionChanged>(one);
    connect(2, "a.example", 7576);
    for (uint16_t c : {1, 2}) {
        report(device(c, 10, DeviceState::InUse, Holder::Other));
        report(device(c, 11, DeviceState::Free));
        report(device(c, 12, DeviceState::InUseNotPresent));  // reported in use but not present: not asked for
    }
    const std::string id = base58({one.zelvioId.begin(), one.zelvioId.end()});
    const std::string pin = base58({0x12, 0x34, 0x56, 0x78});
    const std::string wrongPin = base58({0x12, 0x34, 0x56, 0x79});
    ASSERT_TRUE(isZelvioId(wxString(id + "-" + pin)));
    ASSERT_TRUE(isZelvioId(wxString(id + "-" + wrongPin)));

    struct Case {
        std::string text;
        std::vector<uint16_t> connections;
    } cases[] = {
        {"", {1, 2}},
        // The host alone names both servers there, so neither.
        {"a.example", {}},
        {"a.example:7575", {1}},
        {"a.example:7576", {2}},
        {"a.example:7577", {}},
        {"a.example:port", {}},
        {"a.example:", {}},
        {"A.example", {}},
        {id + "-" + pin, {1}},
        {id + "-" + wrongPin, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clearRecords();
        send<EventId::StopUsingAllOnServer>(StringPayload(wxString::FromUTF8(c.text)));
        std::vector<std::pair<uint32_t, uint16_t>> expected;
        for (uint16_t conn : c.connections) {
            expected.emplace_back(10, conn);
            expected.emplace_back(11, conn);
        }
        auto posted = devicesOf(EventId::PerformStopUsingDevice);
        std::sort(posted.begin(), posted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(posted, expected);
    }
    // The one server the control channel found a text to name, by its link.
    for (const uint16_t c : {uint16_t{2}, uint16_t{9}}) {
        SCOPED_TRACE(c);
        clearRecords();
        send<EventId::StopUsingAllOnLink>(QualifiedAddressPayload(0, c));
        auto posted = devicesOf(EventId::PerformStopUsingDevice);
        std::sort(posted.begin(), posted.end());
        using Devices = std::vector<std::pair<uint32_t, uint16_t>>;
        const Devices expected = c == 2 ? Devices{{10, 2}, {11, 2}} : Devices{};
        EXPECT_EQ(posted, expected);
    }
}

TEST_F(DeviceStateTest, StopUsingAllLocalAsksOnlyForWhatThisClientHolds) {
    connect(1);
    report(device(1, 10, DeviceState::InUse, Holder::Us));
    report(device(1, 11, DeviceState::InUse, Holder::Other));
    report(device(1, 12, DeviceState::Free, Holder::Nobody));
    sendBare(EventId::StopUsingAllLocal);
    EXPECT_EQ(devicesOf(EventId::PerformStopUsingDevice), (std::vector<std::pair<uint32_t, uint16_t>>{{10, 1}}));
}

// ------------------------------------------------------ use and release

TEST_F(DeviceStateTest, UseRequestCreatesTheDriverAndAsksOnlyForPresentDevices) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    report(device(1, 12, DeviceState::InUseNotPresent));  // reported, but not present on the server
    // Each reason a request cannot go out, as a control command answers it.
    EXPECT_EQ(app.useDeviceAllowed(1, 99).error(), "FAILED: The server does not offer this device");
    EXPECT_EQ(app.useDeviceAllowed(7, 10).error(), "FAILED: The server does not offer this device");
    EXPECT_EQ(app.useDeviceAllowed(1, 12).error(), "FAILED: The device is not present on its server");
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(99, 1));
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(12, 1));
    EXPECT_FALSE(app.journal.has("driver start"));  // not for a request that cannot go out
    EXPECT_TRUE(devicesOf(EventId::PerformUseDevice).empty());
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));
    EXPECT_TRUE(app.journal.has("driver start"));
    EXPECT_EQ(devicesOf(EventId::PerformUseDevice), (std::vector<std::pair<uint32_t, uint16_t>>{{10, 1}}));
}

TEST_F(DeviceStateTest, UseRequestWithoutADriverGoesNowhere) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    app.services.createDriver = [this](LocalApplication&) {
        return std::make_unique<standins::Driver>(app.journal, 0, false);
    };
    EXPECT_EQ(app.useDeviceAllowed(1, 10).error(), "FAILED: The USB driver could not be started (see the log)");
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));
    EXPECT_TRUE(devicesOf(EventId::PerformUseDevice).empty());
}

TEST_F(DeviceStateTest, StopRequestReleasesWhatWeHoldAndEndsItsAutoUse) {
    connect(1);
    report(device(1, 10, DeviceState::InUse, Holder::Us));
    report(device(1, 11, DeviceState::InUse, Holder::Other));
    const auto keys = keysOf(10);
    set(keys.device, "1");
    set(keys.all, "true");  // not "1": left as it is
    set(keys.port, "0");
    app.options.adminMode = false;
    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(10, 1));
    EXPECT_EQ(setting(keys.device), "0");
    EXPECT_EQ(setting(keys.all), "true");
    EXPECT_EQ(setting(keys.devicePort), "<missing>");

    // Another client's device: only an administrator asks. A device no
    // server reported is asked for by nobody.
    set(keysOf(11).device, "1");
    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(11, 1));
    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(50, 4));
    EXPECT_EQ(devicesOf(EventId::PerformStopUsingDevice), (std::vector<std::pair<uint32_t, uint16_t>>{{10, 1}}));
    EXPECT_EQ(app.stopUsingDeviceAllowed(1, 11).error(), "FAILED: The device is not in use by this client");
    app.options.adminMode = true;
    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(11, 1));
    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(50, 4));
    EXPECT_EQ(devicesOf(EventId::PerformStopUsingDevice),
              (std::vector<std::pair<uint32_t, uint16_t>>{{10, 1}, {11, 1}}));
    EXPECT_TRUE(app.stopUsingDeviceAllowed(1, 11));
    EXPECT_EQ(app.stopUsingDeviceAllowed(4, 50).error(), "FAILED: The server does not offer this device");
    EXPECT_EQ(setting(keysOf(11).device), "1");
}

// A client that releases only what it holds, asked to stop using a device it
// does not hold (a KVM window closing while its device waits for an automatic
// retry, or for the server's queue): nothing goes to the server, the request
// waiting for that device, and for no other, does not go out, and the
// device's auto-use ends as a release by hand ends it.
TEST_F(DeviceStateTest, AStopRequestForADeviceNotHeldDropsTheAutomaticRequestWaitingForIt) {
    app.realDelays = true;
    app.options.adminMode = false;
    connect(1);
    for (const uint32_t address : {10u, 11u}) {
        set(keysOf(address).devicePort, "1");
        report(device(1, address, DeviceState::Free));
        send<EventId::BindAckReceived>(BindAckEvent(address, 1, BindAckEvent::kFailed));
    }
    ASSERT_EQ(app.delayed.pending(), 2u);
    // Another client holds device 12; the server queued this client's request.
    set(keysOf(12).devicePort, "1");
    report(device(1, 12, DeviceState::InUse, Holder::Other));
    send<EventId::DeviceBusyQueued>(QualifiedAddressPayload(12, 1));
    clearRecords();

    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(10, 1));
    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(12, 1));
    EXPECT_TRUE(devicesOf(EventId::PerformStopUsingDevice).empty());
    EXPECT_EQ(setting(keysOf(10).devicePort), "0");
    EXPECT_EQ(setting(keysOf(11).devicePort), "1");
    EXPECT_EQ(setting(keysOf(12).devicePort), "0");
    app.delayed.runWithin(std::chrono::seconds(settings::kLongestAutoReuseWaitSec + 1));
    report(device(1, 12, DeviceState::Free));
    testbus::pump();
    EXPECT_EQ(devicesOf(EventId::UseDeviceRequest), (std::vector<std::pair<uint32_t, uint16_t>>{{11, 1}}));
}

// The link took the server's answer to a request, and the device was let go
// before the application read it (its main thread was busy): the answer is
// not acted on. A device it bound (which the driver may have attached) is
// let go unless the let-go releases it itself; a queue or a refusal asks for
// nothing again, and tells the user nothing.
TEST_F(DeviceStateTest, AnAnswerTakenBeforeALetGoIsNotActedOn) {
    using Answer = DeviceUses::Answer;
    struct Case {
        const char* name;
        Answer answer;
        // The let-go: the user's stop request (a client that releases only
        // what it holds), or STOP USING ALL (which releases each device itself).
        bool stopUsingAll;
        // The device's switch is on: a request it makes is auto-use's.
        bool switchOn;
        long releases;
    } cases[] = {
        {"bound, then stop request", Answer::Bound, false, false, 1},
        {"bound, then STOP USING ALL", Answer::Bound, true, false, 1},
        {"queued, then stop request", Answer::Queued, false, false, 0},
        {"refused for auto-use, then STOP USING ALL", Answer::Refused, true, true, 1},
    };
    app.options.adminMode = false;
    connect(1);
    uint32_t address = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++address;
        report(device(1, address, DeviceState::Free));
        if (c.switchOn) set(keysOf(address).device, "1");
        clearRecords();
        // Asked for; the link sends it and takes the answer.
        send<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, 1));
        DeviceUses& inFlight = *app.deviceUses();
        ASSERT_FALSE(inFlight.depart(1, address).letGo);
        const DeviceUses::Verdict verdict = inFlight.answered(1, address, c.answer);
        ASSERT_FALSE(verdict.letGo);
        if (c.stopUsingAll)
            send<EventId::StopUsingAllOnServer>(StringPayload(""));
        else
            send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(address, 1));
        if (c.answer == Answer::Queued) {
            send<EventId::DeviceBusyQueued>(QualifiedAddressPayload(address, 1));
        } else {
            BindAckEvent ack(address, 1, c.answer == Answer::Bound ? BindAckEvent::kBound : BindAckEvent::kFailed);
            ack.request = verdict.id;
            send<EventId::BindAckReceived>(ack);
        }
        // A queued request would go out as the other client lets the device go.
        if (c.answer == Answer::Queued) {
            report(device(1, address, DeviceState::InUse, Holder::Other));
            report(device(1, address, DeviceState::Free));
        }
        testbus::pump();
        const auto ofThisDevice = [&](EventId id) {
            const auto all = devicesOf(id);
            return std::count(all.begin(), all.end(), std::pair<uint32_t, uint16_t>(address, 1));
        };
        EXPECT_EQ(ofThisDevice(EventId::PerformStopUsingDevice), c.releases);
        EXPECT_EQ(ofThisDevice(EventId::UseDeviceRequest), 1) << "asked for again";
        EXPECT_TRUE(app.busyQueue.empty());
        EXPECT_TRUE(app.delays.empty()) << "a retry waits";
        EXPECT_TRUE(boxes().empty());
    }
}

TEST_F(DeviceStateTest, FailedBindsByResultAndAutoUse) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    const auto keys = keysOf(10);
    // The whole message names the device and says why.
    const wxString errorBox = "There was an error using this device.\n\"Widget\" (Server One): ";
    enum Box { None, Error, NotAuthorised };
    struct Case {
        const char* name;
        uint32_t result;
        std::vector<const settings::AutoUseKey*> on;       // keys set to "1" first
        std::map<const settings::AutoUseKey*, wxString> after;  // keys checked afterwards
        Box box;
        int retrySeconds;  // -1: no retry
        bool asksPassword;
        const char* retrySetting;
        const char* reason = "";  // of an error box
        const char* driverSays = "";
    } cases[] = {
        {"by hand, error", 1, {}, {{&keys.device, "<missing>"}}, Error, -1, false, nullptr,
         "The server refused to share it; its log says why."},
        {"auto-used, error: retried after the default 2 s", 1, {&keys.device}, {{&keys.device, "1"}}, None, 2, false,
         nullptr},
        {"retry setting 0 means 2 s", 1, {&keys.port}, {{&keys.port, "1"}}, None, 2, false, "0"},
        {"retry setting 5", 1, {&keys.all}, {{&keys.all, "1"}}, None, 5, false, "5"},
        {"retry setting not a number", 1, {&keys.all}, {}, None, 2, false, "soon"},
        {"in use, through the all key: every key off, nothing shown",
         8,
         {&keys.all},
         {{&keys.all, "0"}, {&keys.server, "0"}, {&keys.devicePort, "0"}, {&keys.device, "0"}, {&keys.port, "0"}},
         None,
         -1,
         false,
         nullptr},
        {"not authorised through the server key: noted in the log, server key stays",
         4,
         {&keys.server},
         {{&keys.server, "1"}, {&keys.all, "<missing>"}, {&keys.device, "0"}, {&keys.port, "0"}},
         None,
         -1,
         false,
         nullptr},
        {"not authorised by hand", 4, {}, {}, NotAuthorised, -1, false, nullptr},
        {"password required, auto-used, no saved password: keys off, user asked",
         6,
         {&keys.devicePort},
         {{&keys.devicePort, "0"}, {&keys.all, "0"}},
         None,
         -1,
         true,
         nullptr},
        {"wrong password by hand", 7, {}, {}, None, -1, true, nullptr},
        {"an answer with no word of its own: the error box with the server's number", 3, {}, {}, Error, -1, false,
         nullptr, "The server refused to share it (answer -3)."},
        {"an answer cut short, by hand: the error box", 9, {}, {{&keys.device, "<missing>"}}, Error, -1, false,
         nullptr, "The server's answer was too short to attach it."},
        {"an answer cut short, auto-used: retried like an error", 9, {&keys.device}, {{&keys.device, "1"}}, None, 2,
         false, nullptr},
        {"bound, but the driver could not attach it: the error box with the driver's reason", 10, {},
         {{&keys.device, "<missing>"}}, Error, -1, false, nullptr,
         "It could not be attached to this computer: no free port", "no free port"},
        {"the driver could not attach an auto-used device: retried like an error", 10, {&keys.device},
         {{&keys.device, "1"}}, None, 2, false, nullptr, "", "no free port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send<EventId::ClearAutoUse>(ClearAutoUsePayload("*"));
        if (c.retrySetting)
            set(settings::RetryAutoUseDelaySec.key, c.retrySetting);
        else
            set(settings::RetryAutoUseDelaySec.key, "");
        for (const settings::AutoUseKey* key : c.on) set(*key, "1");
        clearRecords();
        app.autoReuse.clear();  // each case a first failure, no retry waiting
        testbus::LogCapture log;
        send<EventId::BindAckReceived>(BindAckEvent(10, 1, c.result, c.driverSays));
        for (const auto& [key, value] : c.after) EXPECT_EQ(setting(*key), value) << key->text;
        const auto shown = boxes();
        switch (c.box) {
            case None: EXPECT_TRUE(shown.empty()); break;
            case Error: EXPECT_EQ(shown, std::vector<wxString>{errorBox + c.reason}); break;
            case NotAuthorised:
                EXPECT_EQ(shown, std::vector<wxString>{"You are not authorized to access this device."});
                break;
        }
        if (c.retrySeconds >= 0) {
            EXPECT_EQ(app.delays, (std::vector<std::tuple<uint32_t, uint16_t, int>>{{10, 1, c.retrySeconds}}));
            EXPECT_TRUE(log.contains("Retrying to use device at address 10 on server Server One (10.0.0.5:7575)"));
        } else {
            EXPECT_TRUE(app.delays.empty());
        }
        if (c.result == 4 && c.box == None) {
            EXPECT_TRUE(log.contains("you are auto-using server '10.0.0.5' but you are not authorized to use attached "
                                     "device 'Widget'"));
        }
        EXPECT_EQ(recorder->count(EventId::RequestDevicePassword), c.asksPassword ? 1 : 0);
    }
    // Address 0 shows the error box whatever the result, without a device.
    clearRecords();
    send<EventId::BindAckReceived>(BindAckEvent(0, 1, 8));
    EXPECT_EQ(boxes(), std::vector<wxString>{"There was an error using this device.\nIn use elsewhere"});
}

TEST_F(DeviceStateTest, KickedAndBusyDevicesAreAskedForAgainWhenFree) {
    connect(1);
    report(device(1, 10, DeviceState::InUse, Holder::Us));
    report(device(1, 11, DeviceState::InUse, Holder::Other));
    // Taken away from us: logged and listed, once per answer; an answer about
    // a device we did not hold changes nothing.
    testbus::LogCapture log;
    send<EventId::UnbindAckReceived>(UnbindAckEvent(10, 1, UnbindAckEvent::kTakenByOtherClient));
    send<EventId::UnbindAckReceived>(UnbindAckEvent(10, 1, UnbindAckEvent::kTakenByOtherClient));
    send<EventId::UnbindAckReceived>(UnbindAckEvent(11, 1, UnbindAckEvent::kTakenByOtherClient));
    send<EventId::UnbindAckReceived>(UnbindAckEvent(10, 1, 0));
    EXPECT_TRUE(log.contains("You were just kicked off 'Widget'"));
    EXPECT_EQ(app.kickedDevices.size(), 2u);

    // Kicked, auto-used, no delay: asked for 3 s after it shows up free.
    set(keysOf(10).devicePort, "1");
    report(device(1, 10, DeviceState::InUse, Holder::Other));
    report(device(1, 10, DeviceState::Free));
    EXPECT_EQ(app.delays, (std::vector<std::tuple<uint32_t, uint16_t, int>>{{10, 1, 3}}));
    EXPECT_TRUE(app.kickedDevices.empty());
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 0);

    // Busy: asked for as soon as a record shows it free, without any key;
    // a record showing it in use just drops the entry.
    send<EventId::DeviceBusyQueued>(QualifiedAddressPayload(11, 1));
    send<EventId::DeviceBusyQueued>(QualifiedAddressPayload(11, 1));
    report(device(1, 11, DeviceState::InUse, Holder::Other));
    EXPECT_TRUE(app.busyQueue.empty());
    send<EventId::DeviceBusyQueued>(QualifiedAddressPayload(11, 1));
    report(device(1, 11, DeviceState::Free));
    EXPECT_EQ(devicesOf(EventId::UseDeviceRequest), (std::vector<std::pair<uint32_t, uint16_t>>{{11, 1}}));
    EXPECT_TRUE(app.busyQueue.empty());
    EXPECT_EQ(devicesOf(EventId::PerformUseDevice), (std::vector<std::pair<uint32_t, uint16_t>>{{11, 1}}));
}

TEST_F(DeviceStateTest, RenameNamesTheDeviceAsTheSettingsSay) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    struct Case {
        const char* byAddress;
        const char* bySerial;
        uint16_t vid, pid;
        wxString serial;
    } cases[] = {
        {nullptr, nullptr, kVendor, kProduct, "DEV-10"},  // the defaults
        {"1", "1", 0xFFFF, 0xFFFF, ""},
        {"0", "0", kVendor, kProduct, ""},
    };
    for (const Case& c : cases) {
        clearRecords();
        if (c.byAddress) set(settings::QualifyNicknameByAddress.key, c.byAddress);
        if (c.bySerial) set(settings::QualifyNicknameBySerial.key, c.bySerial);
        send<EventId::RenameDevice>(AddressConnIdStringPayload(10, 1, "Desk scanner"));
        ASSERT_EQ(recorder->events.size(), 1u);
        const auto sent = bus::payloadIf<SetDeviceNicknamePayload>(recorder->events[0]);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->idVendor, c.vid);
        EXPECT_EQ(sent->idProduct, c.pid);
        EXPECT_EQ(sent->deviceSerial, c.serial);
        EXPECT_EQ(sent->nickname, "Desk scanner");
    }
    clearRecords();
    send<EventId::RenameDevice>(AddressConnIdStringPayload(99, 1, "nobody"));
    EXPECT_TRUE(recorder->events.empty());
}

// ------------------------------------------------------------- auto-use

TEST_F(DeviceStateTest, AFreeDeviceIsUsedWhenAnyOfItsKeysIsExactlyOne) {
    connect(1);
    const auto k = keysOf(10);
    struct Case {
        const char* name;
        std::vector<std::pair<settings::AutoUseKey, wxString>> values;
        uint32_t address;
        bool used;
    } cases[] = {
        {"nothing on", {}, 10, false},
        {"all key", {{k.all, "1"}, {k.device, "0"}}, 10, true},
        {"server key", {{k.server, "1"}}, 10, true},
        {"device-port key", {{k.devicePort, "1"}}, 10, true},
        {"device key, any port", {{k.device, "1"}}, 11, true},
        {"port key, on its port", {{k.port, "1"}}, 10, true},
        {"port key, another port", {{k.port, "1"}}, 11, false},
        {"\"true\" is off", {{k.all, "true"}}, 10, false},
        {"\"01\" is off", {{k.server, "01"}}, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send<EventId::ClearAutoUse>(ClearAutoUsePayload("*"));
        for (const auto& [key, value] : c.values) set(key, value);
        clearRecords();
        report(device(1, c.address, DeviceState::Free));
        // The server repeats the record before it answers: still one request.
        report(device(1, c.address, DeviceState::Free));
        report(device(1, c.address, DeviceState::InUse, Holder::Other));  // in use: never triggers
        EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), c.used ? 1 : 0);
    }
}

// An auto-used device that is let go without the user asking (the kernel
// side drops it right after its attach) is not taken back at once: each
// automatic request waits the retry delay, doubled for every such release in
// a row, and one waiting request is all there is.
TEST_F(DeviceStateTest, ADeviceLetGoRightAfterItsAttachIsBackedOffNotHammered) {
    connect(1);
    set(keysOf(10).device, "1");
    app.clock = 1'000'000;
    report(device(1, 10, DeviceState::Free));
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 1) << "a device that appears is taken at once";
    EXPECT_TRUE(app.delays.empty());

    // The waiting request has come: the server binds the device to this
    // client, and it is let go `heldMs` later. The wait before the next request.
    auto heldThenLetGo = [&](int64_t heldMs) {
        send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));
        report(device(1, 10, DeviceState::InUse, Holder::Us));
        app.clock += heldMs;
        clearRecords();
        report(device(1, 10, DeviceState::Free));
        // The server repeats the record: still one waiting request.
        report(device(1, 10, DeviceState::Free));
        EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 0) << "never at once";
        if (app.delays.size() != 1) return -1;
        return std::get<2>(app.delays[0]);
    };
    struct Step {
        const char* retrySetting;
        int64_t heldMs;
        int wait;
    } steps[] = {
        {"", 40, 2},        {"", 40, 4},       {"", 40, 8},       {"", 40, 16},     {"", 40, 32},
        {"", 40, 64},       {"", 40, 128},     {"", 40, 256},     {"", 40, 300},    {"", 40, 300},
        {"", 20'000, 2},  // held a while: back to the retry delay
        {"", 40, 2},        {"", 40, 4},       {"1", 20'000, 1},  {"1", 40, 1},     {"1", 40, 2},
        {"-5", 20'000, 2},  // never at once
        {"0", 40, 2},       {"0", 40, 4},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "retry \"" << s.retrySetting << "\", held " << s.heldMs << " ms");
        set(settings::RetryAutoUseDelaySec.key, s.retrySetting);
        EXPECT_EQ(heldThenLetGo(s.heldMs), s.wait);
    }

    // A bind that fails counts the same; a release that follows it (the
    // server had bound it) asks for nothing more.
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));
    set(settings::RetryAutoUseDelaySec.key, "");
    report(device(1, 10, DeviceState::InUse, Holder::Us));
    clearRecords();
    send<EventId::BindAckReceived>(BindAckEvent(10, 1, BindAckEvent::kAttachFailed, "no free port"));
    report(device(1, 10, DeviceState::Free));
    EXPECT_EQ(app.delays, (std::vector<std::tuple<uint32_t, uint16_t, int>>{{10, 1, 8}}));

    // The connection goes: its history goes with it.
    send<EventId::ConnectionChanged>(connection(1, ConnectionEvent::kClosed));
    connect(1);
    clearRecords();
    report(device(1, 10, DeviceState::Free));
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 1);
}

TEST_F(DeviceStateTest, AutoUseDelayAndKickedDevices) {
    connect(1);
    set(keysOf(10).device, "1");
    struct Case {
        const char* delay;
        bool kicked;
        std::vector<std::tuple<uint32_t, uint16_t, int>> delays;
        int requestsNow;
        bool kickedEntryStays;
    } cases[] = {
        {"0", true, {{10, 1, 3}}, 0, false},
        {"5", true, {{10, 1, 5}}, 0, true},
        {"-1", false, {{10, 1, -1}}, 1, false},
        {"x", false, {}, 1, false},
        {"4s", false, {{10, 1, 4}}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        set(settings::AutoUseDelaySec.key, c.delay);
        app.kickedDevices.clear();
        if (c.kicked) app.kickedDevices.emplace_back(10, 1);
        report(device(1, 10, DeviceState::InUse, Holder::Other));
        clearRecords();
        report(device(1, 10, DeviceState::Free));
        report(device(1, 10, DeviceState::Free));  // repeated: nothing more
        EXPECT_EQ(app.delays, c.delays);
        EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), c.requestsNow);
        EXPECT_EQ(app.kickedDevices.size(), c.kickedEntryStays ? 1u : 0u);
    }
}

TEST_F(DeviceStateTest, DeviceLevelSwitchesLeaveAtMostOneOn) {
    connect(1);
    report(device(1, 10, DeviceState::InUse, Holder::Other));
    const auto k = keysOf(10);
    auto toggle = [&](EventId id, DeviceState state) {
        bus::post(id, ToggleAutoUsePayload(kSerial, "Server One", "eth0", kProduct, kVendor, 10, 1, state));
        testbus::pump();
    };
    set(k.devicePort, "1");
    set(k.port, "1");
    toggle(EventId::ToggleAutoUseDevice, DeviceState::InUse);  // in use: switched on, not asked for
    EXPECT_EQ(setting(k.device), "1");
    EXPECT_EQ(setting(k.devicePort), "0");
    EXPECT_EQ(setting(k.port), "0");
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 0);

    toggle(EventId::ToggleAutoUsePort, DeviceState::Free);  // free: on and asked for at once
    EXPECT_EQ(setting(k.port), "1");
    EXPECT_EQ(setting(k.device), "0");
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 1);

    set(k.device, "1");
    toggle(EventId::ToggleAutoUsePort, DeviceState::Free);  // off again: the others go off too
    EXPECT_EQ(setting(k.port), "0");
    EXPECT_EQ(setting(k.device), "0");
    EXPECT_EQ(setting(k.devicePort), "0");
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 1);

    // The control channel's form builds the switch from the stored record.
    clearRecords();
    send<EventId::AutoUseDevicePort>(QualifiedAddressPayload(10, 1));
    send<EventId::AutoUseDevicePort>(QualifiedAddressPayload(99, 1));
    ASSERT_EQ(recorder->count(EventId::ToggleAutoUseDevicePort), 1);
    EXPECT_EQ(setting(k.devicePort), "1");
}

TEST_F(DeviceStateTest, ServerAndAllSwitchesUseEveryFreeDevice) {
    connect(1);
    connect(2, "10.0.0.6");  // another link to a server of the same key
    connect(3, "10.0.0.7", 7575, "SER-3", "Third");
    for (uint16_t c : {1, 2, 3}) {
        report(device(c, 10, DeviceState::Free, Holder::Nobody, c == 3 ? "SER-3" : "SER-1"));
        report(device(c, 11, DeviceState::InUse, Holder::Other, c == 3 ? "SER-3" : "SER-1"));
    }
    clearRecords();
    // "AUTO USE HUB" names the server by one of its connections: the
    // switch is the server's, so every connection of its key uses its devices.
    send<EventId::AutoUseHub>(QualifiedAddressPayload(0, 2));
    send<EventId::AutoUseHub>(QualifiedAddressPayload(0, 9));  // no such connection: nothing
    EXPECT_EQ(recorder->count(EventId::ToggleAutoUseHub), 1);
    EXPECT_EQ(setting(settings::autoUseServerKey(kSerial)), "1");
    auto requested = devicesOf(EventId::UseDeviceRequest);
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, (std::vector<std::pair<uint32_t, uint16_t>>{{10, 1}, {10, 2}}));

    clearRecords();
    sendBare(EventId::ToggleAutoUseAll);
    EXPECT_EQ(setting(settings::AutoUseAll.key), "1");
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 3);
    clearRecords();
    sendBare(EventId::ToggleAutoUseAll);  // off: nothing asked for
    EXPECT_EQ(setting(settings::AutoUseAll.key), "0");
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 0);

    // Clearing needs "*".
    send<EventId::ClearAutoUse>(ClearAutoUsePayload("All"));
    EXPECT_EQ(setting(settings::AutoUseAll.key), "0");
    send<EventId::ClearAutoUse>(ClearAutoUsePayload("*"));
    EXPECT_EQ(setting(settings::AutoUseAll.key), "<missing>");
    EXPECT_EQ(setting(settings::autoUseServerKey(kSerial)), "<missing>");
}

// A server's name and serial are its own choice: as parts of settings keys
// they must never reach another key or split a list.
TEST_F(DeviceStateTest, HostileServerTextsStayInertInsideTheirOwnKeys) {
    const wxString hostile[] = {"/../../General/AdminMode", "..", ".", "a,b", "tab\there", "new\nline",
                                "[General]", "50%2F", "%"};
    set("/General/AdminMode", "0");
    std::set<wxString> parts;
    for (const wxString& serial : hostile) {
        SCOPED_TRACE(serial.ToStdString());
        const wxString part = settings::escapeKeyPart(serial);
        EXPECT_TRUE(parts.insert(part).second) << "two texts share a key part";
        EXPECT_FALSE(part.Contains("/") || part.Contains(",") || part.Contains("..") || part == ".");
        for (wxUniChar ch : part) EXPECT_GE(ch.GetValue(), 0x20u);

        // Switched on from the tree and used through the switch afterwards.
        app.qualifyByName = false;
        send<EventId::ToggleAutoUseHub>(ToggleAutoUsePayload(serial, "n", "", 0, 0, 0, 0, DeviceState::Gone));
        EXPECT_EQ(setting(settings::autoUseServerKey(serial)), "1");
    }
    EXPECT_EQ(setting("/General/AdminMode"), "0");
    // Every switch written sits in the auto-use group itself: the file has
    // no other groups than the two written to.
    std::istringstream file(readFile(dir.file("orvui.ini")));
    std::set<std::string> groups;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] == '[') groups.insert(line);
    EXPECT_EQ(groups, (std::set<std::string>{"[General]", "[AutoShare]"}));

    // A server whose serial is hostile still gets its devices auto-used.
    connect(4, "10.0.0.9", 7575, "/../../General/AdminMode", "Evil");
    clearRecords();
    report(device(4, 10, DeviceState::Free, Holder::Nobody, "/../../General/AdminMode"));
    EXPECT_EQ(recorder->count(EventId::UseDeviceRequest), 1);
}

TEST_F(DeviceStateTest, ADeviceThatVanishesWhileOursIsReleasedFromTheDriver) {
    connect(1);
    report(device(1, 10, DeviceState::InUse, Holder::Us));
    report(device(1, 11, DeviceState::InUse, Holder::Other));
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));  // the driver exists
    report(device(1, 11, DeviceState::Gone));
    report(device(1, 10, DeviceState::Gone));
    EXPECT_TRUE(app.journal.has("driver release 1:10"));
    EXPECT_FALSE(app.journal.has("driver release 1:11"));
    EXPECT_EQ(deviceCount(1), 0u);
}

TEST(Base58Test, FixedWidthDecoding) {
    EXPECT_EQ(base58Decode("1", 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(base58Decode("2", 2), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(base58Decode("5Q", 2), (std::vector<uint8_t>{0, 0xFF}));  // 4*58+23 = 255
    EXPECT_EQ(base58Decode("7YXq9G", 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(base58Decode("7YXq9H", 4));  // one over
    EXPECT_FALSE(base58Decode("0OIl", 4));    // outside the alphabet
    EXPECT_FALSE(base58Decode("", 4));
}

}  // namespace
