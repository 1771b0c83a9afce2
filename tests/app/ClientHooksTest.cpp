// Client hooks through the application core: which hooks run at each moment
// and in what order, hook definitions from custom device events (with
// hostile server serials), the settings entry event, and the hook thread
// (a hook that waits for the client, and one that never ends).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AccessoryFixture.h"

using namespace standins;
using namespace devicerecords;

namespace {

// Whether a process of the group is still alive (zombies waiting for
// whoever adopted them do not count).
bool groupAlive(pid_t pgid) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long parent = 0, group = 0;
        rest >> state >> parent >> group;
        if (group == pgid && state != 'Z' && state != 'X') return true;
    }
    return false;
}

// The lines of a file.
std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(HookKeys, FormsFollowTheDeviceAndEscapeTheServerKey) {
    struct Case {
        hooks::Moment moment;
        uint16_t vendor, product;
        uint32_t address;
        const char* serverKey;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {hooks::Moment::BeforeBind, 0x04b4, 0x8613, 7, "S",
         {"/Events/onClientBeforeBind.04b4.8613.7.S", "/Events/onClientBeforeBind.04b4.8613",
          "/Events/onClientBeforeBind.S"}},
        {hooks::Moment::AfterUnbind, 0x1, 0xABCD, 4294967295u, "srv",
         {"/Events/onClientAfterUnbind.0001.abcd.4294967295.%lsrv", "/Events/onClientAfterUnbind.0001.abcd",
          "/Events/onClientAfterUnbind.%lsrv"}},
        // A server cannot leave the hook group or split a definition.
        {hooks::Moment::AfterBind, 0x10, 0x20, 1, "/../General/X=y",
         {"/Events/onClientAfterBind.0010.0020.1.%l%2F%2E%2E%2F%47eneral%2F%58%3Dy",
          "/Events/onClientAfterBind.0010.0020", "/Events/onClientAfterBind.%l%2F%2E%2E%2F%47eneral%2F%58%3Dy"}},
    };
    for (const Case& c : cases) {
        const auto keys = hooks::keysFor(c.moment, c.vendor, c.product, c.address, c.serverKey);
        ASSERT_EQ(keys.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(keys[i].ToStdString(), c.keys[i]);
    }
    EXPECT_EQ(hooks::shellQuote("it's").ToStdString(), "'it'\\''s'");
}

class ClientHooksTest : public AccessoryTest {
protected:
    // A hook that appends `word` to the trace file.
    wxString appendWord(const std::string& word) { return "echo " + word + " >> " + trace; }
    void setHook(hooks::Moment moment, int form, const wxString& command) {
        set(hooks::keysFor(moment, kVendor, kProduct, 10, kSerial)[form], command);
    }
    bool hooksDone() {
        return testbus::pumpUntil([&] { return app.hookRunner().pending() == 0; });
    }
    std::string trace = dir.file("trace");
};

TEST_F(ClientHooksTest, EachMomentRunsItsHooksInOrderAroundTheRequest) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    for (int form = 0; form < 3; ++form) {
        const std::string n = std::to_string(form + 1);
        setHook(hooks::Moment::BeforeBind, form, appendWord("before-bind-" + n));
        setHook(hooks::Moment::AfterBind, form, appendWord("after-bind-" + n));
        if (form > 0) setHook(hooks::Moment::AfterUnbind, form, appendWord("after-unbind-" + n));
    }
    // An upper-case key is another setting and never runs.
    set("/Events/ONCLIENTBEFOREUNBIND.04b4.8613", appendWord("upper"));

    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::PerformUseDevice) == 1; }));
    // The request is made only when every before-bind hook has ended.
    EXPECT_EQ(linesOf(trace), (std::vector<std::string>{"before-bind-1", "before-bind-2", "before-bind-3"}));

    send<EventId::BindAckReceived>(BindAckEvent(10, 1, BindAckEvent::kBound));
    report(device(1, 10, DeviceState::InUse, Holder::Us));
    send<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(10, 1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::PerformStopUsingDevice) == 1; }));
    // A release the server refuses has not happened: no after-unbind hook.
    send<EventId::UnbindAckReceived>(UnbindAckEvent::refusal(10, 1, -1));
    send<EventId::UnbindAckReceived>(UnbindAckEvent(10, 1, 0));
    ASSERT_TRUE(hooksDone());
    EXPECT_EQ(linesOf(trace), (std::vector<std::string>{"before-bind-1", "before-bind-2", "before-bind-3",
                                                        "after-bind-1", "after-unbind-2"}));
}

TEST_F(ClientHooksTest, AnEmptyHookRunsAndAFailingOneDoesNotStopTheRequest) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    testbus::LogCapture log;
    setHook(hooks::Moment::BeforeBind, 0, "");
    setHook(hooks::Moment::BeforeBind, 1, "exit 3");
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::PerformUseDevice) == 1; }));
    EXPECT_TRUE(log.contains("Executed /Events/onClientBeforeBind.04b4.8613.10.SER-1 \"\" returned 0"));
    EXPECT_TRUE(log.contains("Executed /Events/onClientBeforeBind.04b4.8613 \"exit 3\" returned 768"));
}

// Hooks as a user types them in the file, ids and serials as they are. The
// device hook of server LABSERVER never runs for a server whose serial
// spells the rest of its key ("04b4.8613.10.LABSERVER": that server's
// server-wide key once); LABSERVER's device runs it, and a hook of a server
// whose serial holds a "." (a host name), typed with it as it is, still runs.
TEST_F(ClientHooksTest, AHookTypedForOneDeviceRunsForNoServerWhoseSerialSpellsItsKey) {
    set("/Events/onClientBeforeBind.04b4.8613.10.LABSERVER", appendWord("labserver-device"));
    set("/Events/onClientBeforeBind.lab.example.com", appendWord("lab-example"));
    struct Server {
        uint16_t connection;
        uint32_t address;
        const char* serial;
    };
    const Server servers[] = {
        {1, 11, "04b4.8613.10.LABSERVER"}, {2, 10, "LABSERVER"}, {3, 13, "lab.example.com"}};
    for (const Server& s : servers) {
        connect(s.connection, wxString::Format("10.0.0.%u", s.connection), 7575, s.serial);
        report(device(s.connection, s.address, DeviceState::Free, Holder::Nobody, s.serial));
    }
    int used = 0;
    for (const Server& s : servers) {
        SCOPED_TRACE(s.serial);
        send<EventId::UseDeviceRequest>(QualifiedAddressPayload(s.address, s.connection));
        ++used;
        ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::PerformUseDevice) == used; }));
    }
    ASSERT_TRUE(hooksDone());
    EXPECT_EQ(linesOf(trace), (std::vector<std::string>{"labserver-device", "lab-example"}));
}

// With keys qualified by the interface, hooks typed for server "VICTIM" on
// "eth0" never run for a server whose serial is "VICTIM|eth0" and that names
// no interface, and a hook defined on that server's device with its serial
// filled in lands under a key of its own, not under the victim's.
TEST_F(ClientHooksTest, AHookOfAServerOnAnInterfaceRunsForNoServerWhoseSerialSpellsItsKey) {
    app.qualifyByInterface = true;
    set("/Events/onClientBeforeBind.04b4.8613.10.VICTIM|eth0", appendWord("victim-device"));
    set("/Events/onClientBeforeBind.VICTIM|eth0", appendWord("victim-server"));
    ConnectionEvent mimic = connection(1, ConnectionEvent::kHelloAccepted, "10.0.0.1", 7575, "VICTIM|eth0");
    mimic.interfaceName = "";
    send<EventId::ConnectionChanged>(mimic);
    report(device(1, 10, DeviceState::Free, Holder::Nobody, "VICTIM|eth0"));
    connect(2, "10.0.0.2", 7575, "VICTIM");  // on eth0
    report(device(2, 10, DeviceState::Free, Holder::Nobody, "VICTIM"));

    send<EventId::CustomDeviceEvent>(
        AddressConnIdStringPayload(10, 1, "onClientAfterBind.$SERVER_SERIAL$=" + appendWord("mimic")));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::SetConfigEntry) == 1; }));
    const wxString victims = app.getServerKey("Server One", "VICTIM", "eth0");
    EXPECT_EQ(setting(hooks::keysFor(hooks::Moment::AfterBind, kVendor, kProduct, 10, victims)[2]), "<missing>");

    for (uint16_t connection : {1, 2}) {
        send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, connection));
        ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::PerformUseDevice) == connection; }));
    }
    send<EventId::BindAckReceived>(BindAckEvent(10, 2, BindAckEvent::kBound));
    ASSERT_TRUE(hooksDone());
    EXPECT_EQ(linesOf(trace), (std::vector<std::string>{"victim-device", "victim-server"}));
}

// "$SERVER_SERIAL$" in the key of a hook defined from a custom device event
// is the server part the hooks are looked up by: the serial, or the name
// with keys qualified by name, and "|" and the interface with keys
// qualified by interface. The hook runs for its own server, and never for a
// server named like the other's serial.
struct Qualified {
    bool byName, byInterface;
};

class HookOfTheServersPart : public ClientHooksTest, public ::testing::WithParamInterface<Qualified> {};

TEST_P(HookOfTheServersPart, RunsForItsOwnServerAlone) {
    app.qualifyByName = GetParam().byName;
    app.qualifyByInterface = GetParam().byInterface;
    connect(1, "10.0.0.5", 7575, "SER-V", "LAB");
    report(device(1, 10, DeviceState::Free, Holder::Nobody, "SER-V"));
    connect(2, "10.0.0.6", 7575, "HOST-2", "SER-V");  // named like the victim's serial
    report(device(2, 10, DeviceState::Free, Holder::Nobody, "HOST-2"));

    send<EventId::CustomDeviceEvent>(
        AddressConnIdStringPayload(10, 1, "onClientAfterBind.$SERVER_SERIAL$=" + appendWord("victim")));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::SetConfigEntry) == 1; }));

    send<EventId::BindAckReceived>(BindAckEvent(10, 2, BindAckEvent::kBound));
    ASSERT_TRUE(hooksDone());
    EXPECT_TRUE(linesOf(trace).empty()) << "the hook ran for the server named like the victim's serial";
    send<EventId::BindAckReceived>(BindAckEvent(10, 1, BindAckEvent::kBound));
    ASSERT_TRUE(hooksDone());
    EXPECT_EQ(linesOf(trace), std::vector<std::string>{"victim"});
}

INSTANTIATE_TEST_SUITE_P(Keys, HookOfTheServersPart,
                         ::testing::Values(Qualified{false, false}, Qualified{true, false}, Qualified{false, true},
                                           Qualified{true, true}),
                         [](const ::testing::TestParamInfo<Qualified>& info) {
                             return std::string(info.param.byName ? "ByName" : "BySerial") +
                                    (info.param.byInterface ? "AndInterface" : "");
                         });

// Server serials that would run commands or move keys if they were pasted
// into a hook definition as they are.
class HostileSerial : public ClientHooksTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileSerial, StaysInertTextInTheHookAndItsKey) {
    const std::string marker = dir.file("pwned");
    wxString serial = wxString::FromUTF8(GetParam());
    serial.Replace("MARKER", marker);
    connect(1, "10.0.0.5", 7575, serial);
    report(device(1, 10, DeviceState::Free, Holder::Nobody, serial));
    const std::string out = dir.file("out");

    send<EventId::CustomDeviceEvent>(AddressConnIdStringPayload(
        10, 1, "onClientAfterBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.$SERVER_SERIAL$=printf '%s\\n' $SERVER_SERIAL$ > " +
                   out));
    testbus::pump();
    // The hook landed under the device's own key, in the hook group.
    const wxString key = hooks::keysFor(hooks::Moment::AfterBind, kVendor, kProduct, 10, serial)[0];
    ASSERT_NE(setting(key), "<missing>") << key;

    send<EventId::BindAckReceived>(BindAckEvent(10, 1, BindAckEvent::kBound));
    ASSERT_TRUE(hooksDone());
    EXPECT_EQ(linesOf(out), std::vector<std::string>{std::string(serial.utf8_str())});
    struct stat st;
    EXPECT_NE(::stat(marker.c_str(), &st), 0) << "the serial ran as a command";
    // Nothing outside the hook group was written.
    EXPECT_EQ(setting("/General/X"), "<missing>");
}

INSTANTIATE_TEST_SUITE_P(Serials, HostileSerial,
                         ::testing::Values("x;touch MARKER", "$(touch MARKER)", "`touch MARKER`",
                                           "it's'; touch MARKER; '", "a=b;touch MARKER",
                                           "/../../General/X=touch MARKER"));

TEST_F(ClientHooksTest, SettingsEntryEventDefinesAndRemovesSettings) {
    struct Step {
        const char* text;
        const char* key;
        const char* value;  // "<missing>" when the setting must not exist
    };
    const Step steps[] = {
        {"onClientAfterBind.04b4.8613=logger bound", "/Events/onClientAfterBind.04b4.8613", "logger bound"},
        {"onClientAfterBind.04b4.8613=remove", "/Events/onClientAfterBind.04b4.8613", "remove"},
        {"onClientAfterBind.04b4.8613=REMOVE", "/Events/onClientAfterBind.04b4.8613", "<missing>"},
        {"ONCLIENTBEFOREBIND.S=a=b=c", "/Events/ONCLIENTBEFOREBIND.S", "a=b=c"},
        // Serials differing in letter case only: each hook under its own
        // spelling, and a removal takes only the one spelt so.
        {"onClientBeforeBind.ABC=echo ABC", "/Events/onClientBeforeBind.ABC", "echo ABC"},
        {"onClientBeforeBind.%labc=echo abc", "/Events/onClientBeforeBind.%labc", "echo abc"},
        {"onClientBeforeBind.abc=REMOVE", "/Events/onClientBeforeBind.ABC", "echo ABC"},
        {"onClientBeforeBind.%labc=REMOVE", "/Events/onClientBeforeBind.%labc", "<missing>"},
        {"onClientBeforeBind.ABC=REMOVE", "/Events/onClientBeforeBind.ABC", "<missing>"},
        // A device's hook typed with its ids as they are; removing the hook of
        // a server whose serial spells its rest leaves it.
        {"onClientBeforeBind.04b4.8613.10.LABSERVER=echo device", "/Events/onClientBeforeBind.04b4.8613.10.LABSERVER",
         "echo device"},
        {"onClientBeforeBind.04b4%2E8613%2E10%2ELABSERVER=REMOVE", "/Events/onClientBeforeBind.04b4.8613.10.LABSERVER",
         "echo device"},
        {"/General/AutoUseDelaySec=5", "/General/AutoUseDelaySec", "5"},
        {"no equals sign", "no equals sign", "<missing>"},
        // A hook name cannot leave the hook group.
        {"onClientAfterBind/../../General/Evil=x", "/General/Evil", "<missing>"},
    };
    for (const Step& step : steps) {
        send<EventId::SetConfigEntry>(AddressConnIdStringPayload(0, 0, step.text));
        EXPECT_EQ(setting(step.key), step.value) << step.text;
    }
    // The removal is in the file at once.
    EXPECT_EQ(readFile(dir.file("orvui.ini")).find("onClientAfterBind"), std::string::npos);
}

TEST_F(ClientHooksTest, AHookThatWaitsForTheClientDoesNotBlockIt) {
    connect(1);
    report(device(1, 10, DeviceState::Free));
    // The hook waits until the client has handled a later event, as a hook
    // that calls the client's control channel would.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    setHook(hooks::Moment::BeforeBind, 2, "read answer < " + fifo + "; echo \"$answer\" >> " + trace);
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));

    // Meanwhile the client goes on handling events.
    report(device(1, 11, DeviceState::Free));
    EXPECT_EQ(deviceCount(1), 2u);
    EXPECT_EQ(recorder->count(EventId::PerformUseDevice), 0);
    {
        std::ofstream answer(fifo);
        answer << "answered\n";
    }
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::PerformUseDevice) == 1; }));
    EXPECT_EQ(linesOf(trace), std::vector<std::string>{"answered"});
}

TEST_F(ClientHooksTest, AHookThatNeverEndsIsStoppedAtItsLimitWithWhatItStarted) {
    // Long enough for the hook after it to start and end on a busy machine.
    app.hookTimeLimit = std::chrono::seconds(2);
    connect(1);
    report(device(1, 10, DeviceState::Free));
    const std::string group = dir.file("group");
    testbus::LogCapture log;
    setHook(hooks::Moment::BeforeBind, 0, "echo $$ > " + group + "; sleep 300 & sleep 300; echo late >> " + trace);
    setHook(hooks::Moment::BeforeBind, 1, appendWord("next"));
    send<EventId::UseDeviceRequest>(QualifiedAddressPayload(10, 1));
    ASSERT_TRUE(testbus::pumpUntil([&] { return recorder->count(EventId::PerformUseDevice) == 1; }));
    // The next hook and the request still came, after the limit.
    EXPECT_EQ(linesOf(trace), std::vector<std::string>{"next"});
    EXPECT_TRUE(log.contains("did not end within"));
    // The hook's whole process group is gone, its background child too.
    const auto lines = linesOf(group);
    ASSERT_EQ(lines.size(), 1u);
    const pid_t pgid = std::stoi(lines[0]);
    EXPECT_TRUE(testbus::pumpUntil([&] { return !groupAlive(pgid); }));
}

}  // namespace
