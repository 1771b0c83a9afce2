// Every command of the control channel's command set: the reply, the event it
// posts with its payload, and the waits it registers.

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ClientFixture.h"
#include "Payloads.h"

namespace {

using ipctest::ClientTest;

// One request with all that it must cause. CommandSetTest::check runs it and compares the reply
// first, then the posted event, then the payload.
struct Row {
    const char* request;
    wxString reply;
    std::optional<EventId> posted;  // none: nothing is posted
    // May be nullptr, which leaves the payload unchecked; it is looked at only when an event is
    // expected.
    std::function<void(const wxThreadEvent&)> payload;
};

// Payload checks shared by the rows. They use EXPECT, so one wrong field does not hide the others,
// and the SCOPED_TRACE in check names the request that failed.
void address(const wxThreadEvent& e, uint32_t address, uint16_t connectionId) {
    const auto p = e.GetPayload<QualifiedAddressPayload>();
    EXPECT_EQ(p.address, address);
    EXPECT_EQ(p.connectionId, connectionId);
}
void addressText(const wxThreadEvent& e, uint32_t address, uint16_t connectionId, const wxString& text) {
    const auto p = e.GetPayload<AddressConnIdStringPayload>();
    EXPECT_EQ(p.address, address);
    EXPECT_EQ(p.connectionId, connectionId);
    EXPECT_EQ(p.string, text);
}
void text(const wxThreadEvent& e, const wxString& expected) { EXPECT_EQ(e.GetPayload<StringPayload>().string, expected); }
void hostPort(const wxThreadEvent& e, const wxString& host, uint32_t port) {
    const auto p = e.GetPayload<HostPortPayload>();
    EXPECT_EQ(p.host, host);
    EXPECT_EQ(p.port, port);
}
void reverse(const wxThreadEvent& e, const wxString& serial, const wxString& host, uint32_t port) {
    const auto p = e.GetPayload<ReversePayload>();
    EXPECT_EQ(p.serverSerial, serial);
    EXPECT_EQ(p.clientHost, host);
    EXPECT_EQ(p.clientPort, port);
}

// The hub commands recognise this form and post the Zelvio events for it instead of reading it as
// a host and port.
const char* const kZelvio = "5HueCGU8rMjxEXxiPuD5BD-3xTkV";

class CommandSetTest : public ClientTest {
protected:
    void SetUp() override {
        // The base must run first: it makes the server object and gives it the client whose table
        // is filled here.
        ClientTest::SetUp();
        addServer(3, "simhost");
        addServer(5, "My.Host.Name").connection.serverName = "Other Server";
        app.logPath = "/var/log/orv.log";
        // The gap between the two commas is deliberate: it gives the list an empty entry, which
        // listing and removing all must carry through.
        app.values["/Settings/ManualHubs"] = wxString("a:1,,b:2,") + kZelvio;
    }

    // Expects a single posted event, or none, and always runs the request as a privileged caller.
    // Requests that post several events, or that come from other users, are therefore tested
    // without it.
    void check(const Row& row) {
        SCOPED_TRACE(row.request);
        // The recorder keeps the events of the whole test, so those of this request are the ones
        // from this index on. The run call has already pumped the queue when they are collected.
        const size_t before = recorder.events.size();
        EXPECT_EQ(run(row.request), row.reply);
        std::vector<const wxThreadEvent*> fresh;
        for (size_t i = before; i < recorder.events.size(); ++i)
            if (recorder.events[i]->GetId() != static_cast<int>(EventId::IPCRequest))
                fresh.push_back(recorder.events[i].get());
        // The message after the expectation is evaluated only when it fails, that is when the list
        // holds something, so front() never meets an empty list.
        if (!row.posted) {
            EXPECT_TRUE(fresh.empty()) << "posted event " << fresh.front()->GetId();
            return;
        }
        // A failed ASSERT leaves this function alone, not the test: the index below is protected
        // and the caller's loop goes on with the next row.
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0]->GetId(), static_cast<int>(*row.posted));
        if (row.payload) row.payload(*fresh[0]);
    }
};

// A device is named by one number or by host name and address. The number holds the connection id
// above the low 32 bits: 4294967303 is 4294967296 + 7, so connection 1 and address 7. In the other
// form the last dot divides the two, so "my.host.name.7" is address 7 on "My.Host.Name", and the
// case of the host name does not matter.
TEST_F(CommandSetTest, DeviceCommands) {
    // Spaces count: one before a number is accepted, one before a host name is not. An empty
    // password after the comma is the same as none and posts the plain use request. A well-formed
    // address without a device gives DEVICE INFO an empty reply rather than an error, and AUTO USE
    // HUB answers OK to an unknown name although it posts nothing.
    const Row rows[] = {
        {"USE,4294967303", "OK", EventId::UseDeviceRequest, [](auto& e) { address(e, 7, 1); }},
        {"use, 4294967303", "OK", EventId::UseDeviceRequest, [](auto& e) { address(e, 7, 1); }},
        {"USE,SIMHOST.114", "OK", EventId::UseDeviceRequest, [](auto& e) { address(e, 114, 3); }},
        {"USE,my.host.name.7", "OK", EventId::UseDeviceRequest, [](auto& e) { address(e, 7, 5); }},
        {"USE,simhost.114,s3cret", "OK", EventId::SendDevicePassword,
         [](auto& e) { addressText(e, 114, 3, "s3cret"); }},
        {"USE,simhost.114,", "OK", EventId::UseDeviceRequest, [](auto& e) { address(e, 114, 3); }},
        {"USE, simhost.114", "ERROR: Invalid address", std::nullopt, nullptr},
        {"USE,otherhost.114", "ERROR: Invalid address", std::nullopt, nullptr},
        {"USE,simhost.-1", "ERROR: Invalid address", std::nullopt, nullptr},
        {"USE,12x", "ERROR: Invalid address", std::nullopt, nullptr},
        {"USE", "ERROR: Invalid address", std::nullopt, nullptr},
        {"STOP USING,simhost.114", "OK", EventId::StopUsingDeviceRequest, [](auto& e) { address(e, 114, 3); }},
        {"STOP USING,nothing", "ERROR: invalid address", std::nullopt, nullptr},
        // A server by the pair of its LIST line, or by the host its link was
        // made to; a text that names none, or two (both links here were made
        // to 127.0.0.1:7575), lets nothing go and says so.
        {"STOP USING ALL,simhost:7575", "OK", EventId::StopUsingAllOnLink, [](auto& e) { address(e, 0, 3); }},
        {"STOP USING ALL,My.Host.Name:7575", "OK", EventId::StopUsingAllOnLink, [](auto& e) { address(e, 0, 5); }},
        {"STOP USING ALL,127.0.0.1:7575",
         "ERROR: \"127.0.0.1:7575\" names 2 servers; name one by the address LIST shows for it: Simulated Server "
         "(simhost:7575), Other Server (My.Host.Name:7575)",
         std::nullopt, nullptr},
        {"STOP USING ALL,127.0.0.1", "ERROR: \"127.0.0.1\" names 2 servers; name one by the address LIST shows for "
         "it: Simulated Server (simhost:7575), Other Server (My.Host.Name:7575)", std::nullopt, nullptr},
        {"STOP USING ALL,otherhost:7575", "ERROR: \"otherhost:7575\" names no connected server", std::nullopt,
         nullptr},
        {"STOP USING ALL", "OK", EventId::StopUsingAllOnServer, [](auto& e) { text(e, ""); }},
        {"stop using all local", "OK", EventId::StopUsingAllLocal, nullptr},
        {"DEVICE INFO,nothing", "ERROR: invalid address", std::nullopt, nullptr},
        {"DEVICE INFO,simhost.999", "", std::nullopt, nullptr},
        {"DEVICE RENAME,simhost.114,Label Printer", "OK", EventId::RenameDevice,
         [](auto& e) { addressText(e, 114, 3, "Label Printer"); }},
        {"DEVICE RENAME,x,Label", "ERROR: Invalid address", std::nullopt, nullptr},
        {"CUSTOM EVENT,4294967410,ring", "OK", EventId::CustomDeviceEvent,
         [](auto& e) { addressText(e, 114, 1, "ring"); }},
        {"AUTO USE ALL", "OK", EventId::ToggleAutoUseAll, nullptr},
        {"AUTO USE HUB,  Simulated Server ", "OK", EventId::AutoUseHub, [](auto& e) { address(e, 0, 3); }},
        {"AUTO USE HUB,other server", "OK", EventId::AutoUseHub, [](auto& e) { address(e, 0, 5); }},
        {"AUTO USE HUB,My.Host.Name:7575", "OK", EventId::AutoUseHub, [](auto& e) { address(e, 0, 5); }},
        {"AUTO USE HUB,Nobody", "OK", std::nullopt, nullptr},
        {"AUTO USE PORT,simhost.114", "OK", EventId::AutoUsePort, [](auto& e) { address(e, 114, 3); }},
        {"AUTO USE DEVICE,simhost.114", "OK", EventId::AutoUseDevice, [](auto& e) { address(e, 114, 3); }},
        {"AUTO USE DEVICE PORT,simhost.114", "OK", EventId::AutoUseDevicePort, [](auto& e) { address(e, 114, 3); }},
        {"AUTO USE PORT,x", "ERROR: Invalid address", std::nullopt, nullptr},
        {"AUTO USE CLEAR ALL", "OK", EventId::ClearAutoUse,
         [](auto& e) { EXPECT_EQ(e.template GetPayload<ClearAutoUsePayload>().key, "*"); }},
    };
    for (const Row& row : rows) check(row);
}

// The wait is what lets a caller be answered after the event has been dealt with. The run helper
// copies it from the request each time, so lastWait belongs to the latest request, and a null one
// means that the reply is already final.
TEST_F(CommandSetTest, UseAndStopUsingRegisterTheirWaitsAndOthersNone) {
    run("USE,simhost.114");
    ASSERT_TRUE(lastWait);
    EXPECT_EQ(lastWait->address, 114u);
    EXPECT_EQ(lastWait->connectionId, 3);
    // Kind 0 waits for the device to be taken into use, kind 1, below, for it to be let go.
    EXPECT_EQ(lastWait->kind, 0);
    run("STOP USING,simhost.114");
    ASSERT_TRUE(lastWait);
    EXPECT_EQ(lastWait->kind, 1);
    run("LIST REVERSE,SER-9");
    ASSERT_TRUE(lastWait);
    // Here the result itself becomes the reply, which is why LIST REVERSE answers with an empty
    // text at first. The serial is the key that the answer is matched by.
    EXPECT_TRUE(lastWait->replyWithResult);
    EXPECT_EQ(lastWait->key, "SER-9");
    // The first two fail before anything is posted. DEVICE RENAME does post an event and still
    // registers no wait, so posting alone does not imply waiting.
    for (const char* request : {"USE,bogus", "STOP USING,bogus", "DEVICE RENAME,simhost.114,x", "LIST"}) {
        run(request);
        EXPECT_FALSE(lastWait) << request;
    }
}

TEST_F(CommandSetTest, DeviceRequestsThatCannotGoOutAnswerAtOnce) {
    // The key is the direction and the device address: true refuses USE, false refuses STOP USING.
    // Each address is refused in one direction only, so the last two rows show that the directions
    // are told apart.
    client.refusals[{true, 99}] = "FAILED: The server does not offer this device";
    client.refusals[{false, 98}] = "FAILED: The device is not in use by this client";
    const Row rows[] = {
        {"USE,simhost.99", "FAILED: The server does not offer this device", std::nullopt, nullptr},
        {"USE,simhost.99,s3cret", "FAILED: The server does not offer this device", std::nullopt, nullptr},
        {"STOP USING,simhost.98", "FAILED: The device is not in use by this client", std::nullopt, nullptr},
        // The other direction of the same devices goes out.
        {"STOP USING,simhost.99", "OK", EventId::StopUsingDeviceRequest, [](auto& e) { address(e, 99, 3); }},
        {"USE,simhost.98", "OK", EventId::UseDeviceRequest, [](auto& e) { address(e, 98, 3); }},
    };
    for (const Row& row : rows) {
        check(row);
        // Wait and event must go together: a wait without a posted request would have no outcome
        // to end it.
        EXPECT_EQ(lastWait != nullptr, row.posted.has_value()) << row.request;
    }
}

// For a caller without privilege the owner of the device decides. It is ours when the bound UUID
// equals the UUID of our own connection (here all bytes 0x11), and another client's when it
// differs (0x77). A device that nobody uses may be named by anyone.
TEST_F(CommandSetTest, OnlyRootOrTheClientsUserTakesADeviceFromAnotherClient) {
    DeviceEvent ours = device(3, 114, "Ours");
    ours.state = DeviceState::InUse;
    ours.boundConnectionUUID = ours.connectionUUID;
    DeviceEvent theirs = device(3, 116, "Theirs");
    theirs.state = DeviceState::InUse;
    theirs.boundConnectionUUID.fill(0x77);
    DeviceEvent free = device(3, 117, "Free");
    // TableClient copies its table whenever the control side asks for the servers, so a change
    // made here is seen by the next request.
    client.table[3].devices = {ours, theirs, free};
    const wxString refused = "ERROR: \"STOP USING\" is only for root or the user the client runs as";
    testbus::LogCapture log;
    const Row anyone[] = {
        {"STOP USING,simhost.116", refused, std::nullopt, nullptr},
        {"STOP USING,simhost.114", "OK", EventId::StopUsingDeviceRequest, [](auto& e) { address(e, 114, 3); }},
        {"STOP USING,simhost.117", "OK", EventId::StopUsingDeviceRequest, [](auto& e) { address(e, 117, 3); }},
    };
    // The check helper would run these rows as a privileged caller, so the loop does its own
    // comparison and passes false.
    for (const Row& row : anyone) {
        SCOPED_TRACE(row.request);
        const size_t before = recorder.events.size();
        EXPECT_EQ(run(row.request, false), row.reply);
        size_t posted = 0;
        // Counts the stop requests alone, among the events that came since this row began.
        for (size_t i = before; i < recorder.events.size(); ++i)
            posted += recorder.events[i]->GetId() == static_cast<int>(EventId::StopUsingDeviceRequest);
        EXPECT_EQ(posted, row.posted ? 1u : 0u);
    }
    EXPECT_TRUE(log.contains("IPC request \"STOP USING\" refused: the device is another client's"));
    // Root or the client's own user may.
    check({"STOP USING,simhost.116", "OK", EventId::StopUsingDeviceRequest, [](auto& e) { address(e, 116, 3); }});
}

// Missing ports are filled in by command: 7575 for a manual hub, 7573 for a reverse client. SERVER
// RENAME has no such default and refuses an address without a port. Spaces around a hub's host are
// trimmed, and a bracketed IPv6 host keeps its brackets, with the port read after them. MANUAL HUB
// LIST ends each entry with a line break, so the empty entry shows as an empty line.
TEST_F(CommandSetTest, ServerAndDiscoveryCommands) {
    const Row rows[] = {
        {"SERVER RENAME,myhost:7575,New Name", "OK", EventId::SendRenameServerByHostPort,
         [](auto& e) {
             const auto p = e.template GetPayload<RenameServerByHostnamePortEvent>();
             EXPECT_EQ(p.hostname, "myhost");
             EXPECT_EQ(p.port, 7575);
             EXPECT_EQ(p.serverName, "New Name");
         }},
        // No port, or one not as LIST prints it: no link has that address.
        {"SERVER RENAME,myhost,New", "ERROR: Invalid address", std::nullopt, nullptr},
        {"SERVER RENAME,myhost:7575x,New", "ERROR: Invalid address", std::nullopt, nullptr},
        {"MANUAL HUB ADD,  example.org  ", "OK", EventId::AddManualHub, [](auto& e) { hostPort(e, "example.org", 7575); }},
        {"MANUAL HUB ADD,[::1]:9000", "OK", EventId::AddManualHub, [](auto& e) { hostPort(e, "[::1]", 9000); }},
        {"MANUAL HUB ADD,5HueCGU8rMjxEXxiPuD5BD-3xTkV", "OK", EventId::AddZelvioAddress,
         [](auto& e) { text(e, kZelvio); }},
        {"MANUAL HUB REMOVE,example.org:7000", "OK", EventId::RemoveManualHub,
         [](auto& e) { hostPort(e, "example.org", 7000); }},
        {"MANUAL HUB REMOVE,5HueCGU8rMjxEXxiPuD5BD-3xTkV", "OK", EventId::RemoveZelvioAddress,
         [](auto& e) { text(e, kZelvio); }},
        {"MANUAL HUB LIST", wxString("a:1\n\nb:2\n") + kZelvio + "\n", std::nullopt, nullptr},
        {"ADD REVERSE,SER1,client.lan", "OK", EventId::SendAddReverseClient,
         [](auto& e) { reverse(e, "SER1", "client.lan", 7573); }},
        {"REMOVE REVERSE,SER1,10.0.0.1:9999", "OK", EventId::SendRemoveReverseClient,
         [](auto& e) { reverse(e, "SER1", "10.0.0.1", 9999); }},
        {"ADD REVERSE,SER1", "ERROR: Specify <server serial>,<client[:port]>", std::nullopt, nullptr},
        {"REMOVE REVERSE,,host", "ERROR: Specify <server serial>,<client[:port]>", std::nullopt, nullptr},
        {"LIST REVERSE,SER1", "", EventId::SendListReverseClients, [](auto& e) { text(e, "SER1"); }},
        {"AUTOFIND", "OK", EventId::ToggleAutoFind, nullptr},
        {"REVERSE", "OK", EventId::ToggleReverseLookup, nullptr},
        {"REVERSE ON", "OK", EventId::ToggleReverseLookup, nullptr},
        {"REVERSE OFF", "OK", std::nullopt, nullptr},
        {"SSLREVERSE", "OK", EventId::ToggleSSLReverseLookup, nullptr},
        {"SSLREVERSE ON", "OK", EventId::ToggleSSLReverseLookup, nullptr},
        {"SSLREVERSE OFF", "OK", std::nullopt, nullptr},
    };
    // The posted toggles are not carried out here: the REVERSE OFF row follows REVERSE ON and
    // still finds the setting off.
    for (const Row& row : rows) check(row);

    // Switched on already: ON posts nothing, OFF switches it off.
    app.values["/General/ReverseLookup"] = "1";
    // ON and OFF compare with the stored setting first, because the event they post is a toggle:
    // posting it for ON while already on would switch the lookup off.
    app.values["/General/SSLReverseLookup"] = "1";
    check({"REVERSE ON", "OK", std::nullopt, nullptr});
    check({"REVERSE OFF", "OK", EventId::ToggleReverseLookup, nullptr});
    check({"SSLREVERSE ON", "OK", std::nullopt, nullptr});
    check({"SSLREVERSE OFF", "OK", EventId::ToggleSSLReverseLookup, nullptr});
}

// A script names the server of a reverse-client request by its serial only:
// every server that gives it takes the request, as ever, and the log names
// them when that is more than one (both servers here give "SIM-0001").
TEST_F(CommandSetTest, AReverseClientRequestBySerialReachesEveryServerThatGivesItAndSaysSo) {
    testbus::LogCapture log;
    check({"ADD REVERSE,SIM-0001,client.lan", "OK", EventId::SendAddReverseClient, [](auto& e) {
               reverse(e, "SIM-0001", "client.lan", 7573);
               // Connection id 0 names no link, which leaves the request open to both servers.
               EXPECT_EQ(e.template GetPayload<ReversePayload>().connectionId, 0);
           }});
    EXPECT_TRUE(log.contains("Server serial \"SIM-0001\": 2 connected servers give it, and each takes the request: "
                             "Simulated Server (simhost:7575), Other Server (My.Host.Name:7575)"));
    // A serial that no connected server gives is still posted and answered OK. The log must stay
    // silent about it, so the one line counted below is the one from the first request.
    check({"REMOVE REVERSE,SER1,client.lan", "OK", EventId::SendRemoveReverseClient, nullptr});
    EXPECT_EQ(log.lines.size(), 1u) << "no server gives SER1";
}

// A list comes from one server: the first that gives the serial, the log
// naming the others, or the link a connection id after the serial names
// (the service's window asks so for the server it was opened for); its wait
// takes that link's answer alone.
TEST_F(CommandSetTest, AReverseClientListComesFromOneServerAndSaysSoWhenOthersGiveItsSerial) {
    testbus::LogCapture log;
    // Builds a payload check for one link. The id is captured by value because the returned
    // function outlives this parameter.
    const auto fromLink = [](uint16_t id) {
        return [id](const wxThreadEvent& e) {
            const auto p = e.GetPayload<ReversePayload>();
            EXPECT_EQ(p.serverSerial, "SIM-0001");
            EXPECT_EQ(p.connectionId, id);
        };
    };
    // The event differs from the one posted for an unknown serial: with "SER1" it is
    // SendListReverseClients with the serial alone, here it is the variant that carries a link.
    check({"LIST REVERSE,SIM-0001", "", EventId::SendListReverseClientsOfLink, fromLink(3)});
    EXPECT_TRUE(log.contains("Server serial \"SIM-0001\": 2 connected servers give it, and the first answers: "
                             "Simulated Server (simhost:7575), Other Server (My.Host.Name:7575)"));
    ASSERT_TRUE(lastWait);
    EXPECT_EQ(lastWait->key, "SIM-0001");
    // Without this id the wait could not tell the answer of link 3 from that of link 5, since both
    // give the same key.
    EXPECT_EQ(lastWait->connectionId, 3);
    // An id after the serial overrides the choice of the first server.
    check({"LIST REVERSE,SIM-0001,5", "", EventId::SendListReverseClientsOfLink, fromLink(5)});
    EXPECT_EQ(lastWait->connectionId, 5);
    // The id must be written as plain digits without sign, space, leading zero or trailing text,
    // from 1 to 65535. It has to be refused rather than cut to 16 bits, where 65536 would turn
    // into 0, the id that names no link.
    for (const char* id : {"x", "0", "05", "5x", " 5", "65536", "-5"}) {
        // The row keeps only a pointer to the text, so the string must be a variable that lives
        // until check returns.
        const std::string request = std::string("LIST REVERSE,SIM-0001,") + id;
        check({request.c_str(), "ERROR: Invalid connection id", std::nullopt, nullptr});
    }
}

// The stored list "a:1,,b:2," plus the Zelvio address has four entries, and the removals must come
// in that order. The check helper accepts one event at most, so the events are collected by hand.
TEST_F(CommandSetTest, RemoveAllPostsOneRemovalPerListEntry) {
    const size_t before = recorder.events.size();
    EXPECT_EQ(run("MANUAL HUB REMOVE ALL"), "OK");
    std::vector<const wxThreadEvent*> posted;
    for (size_t i = before; i < recorder.events.size(); ++i)
        if (recorder.events[i]->GetId() != static_cast<int>(EventId::IPCRequest)) posted.push_back(recorder.events[i].get());
    // An ASSERT, because the lines below index the list up to 3.
    ASSERT_EQ(posted.size(), 4u);
    hostPort(*posted[0], "a", 1);
    // The default port is not filled in for the empty entry: host and port stay empty and 0,
    // unlike an address given without a port in MANUAL HUB REMOVE.
    hostPort(*posted[1], "", 0);  // the empty entry between two commas
    hostPort(*posted[2], "b", 2);
    EXPECT_EQ(posted[3]->GetId(), static_cast<int>(EventId::RemoveZelvioAddress));
    text(*posted[3], kZelvio);
}

// Text values run to the end of the request, commas and spaces included: "a,b, c" is stored and
// read back whole, and the default "x,y" is returned whole. Numbers are read leniently, so "42abc"
// is stored as 42 and "abc" as a default gives 0. For a flag the default "1" means TRUE, but "yes"
// does not. Connection ids keep their low 16 bits: 65539 - 65536 = 3.
TEST_F(CommandSetTest, ClientAndApplicationCommands) {
    const Row rows[] = {
        {"VERSION", "6.0.2", std::nullopt, nullptr},
        {"IS SERVICE", "TRUE", std::nullopt, nullptr},
        {"SHOW", "OK", EventId::ShowMainFrame, nullptr},
        {"CLEAR LOG", "OK", EventId::ClearLog, nullptr},
        {"GET LOG PATH", "/var/log/orv.log", std::nullopt, nullptr},
        {"  custom command, run this ,now", "OK", EventId::CustomCommand, [](auto& e) { text(e, " run this ,now"); }},
        {"EVT,<QualifiedAddressPayload eventId=\"57\" address=\"114\" connectionId=\"1\"/>", "OK",
         EventId::UseDeviceRequest, [](auto& e) { address(e, 114, 1); }},
        {"EXIT", "OK", EventId::AppExitRequest,
         [](auto& e) { EXPECT_FALSE(e.template GetPayload<AppExitRequestPayload>().askIfBusy); }},
        {"CONFIG_WRITE_STRING,/Test/Text,a,b, c", "OK", std::nullopt, nullptr},
        {"CONFIG_READ_STRING,/Test/Text", "a,b, c", std::nullopt, nullptr},
        {"CONFIG_READ_STRING,/Test/None,x,y", "x,y", std::nullopt, nullptr},
        {"CONFIG_READ_STRING,/Test/None", "", std::nullopt, nullptr},
        {"CONFIG_WRITE_BOOL,/Test/Flag,true", "OK", std::nullopt, nullptr},
        {"CONFIG_READ_BOOL,/Test/Flag,0", "TRUE", std::nullopt, nullptr},
        {"CONFIG_READ_BOOL,/Test/None,1", "TRUE", std::nullopt, nullptr},
        {"CONFIG_READ_BOOL,/Test/None,yes", "FALSE", std::nullopt, nullptr},
        {"CONFIG_WRITE_INT,/Test/Number,42abc,1", "OK", std::nullopt, nullptr},
        {"CONFIG_READ_LONG,/Test/Number,5", "42", std::nullopt, nullptr},
        {"CONFIG_READ_INT,/Test/None,-17", "-17", std::nullopt, nullptr},
        {"CONFIG_READ_INT,/Test/None,abc", "0", std::nullopt, nullptr},
        {"GET_CONNECTION_IP_AS_STRING,3", "127.0.0.1", std::nullopt, nullptr},
        {"GET_CONNECTION_IP_AS_STRING,65539", "127.0.0.1", std::nullopt, nullptr},
        {"GET_SSL_PEER_INFO_STRING,3", "CN=simhost", std::nullopt, nullptr},
        {"HAS CMDLINE ARG,daemon", "FALSE", std::nullopt, nullptr},
        {"DELETE_CONFIG_ON_EXIT", "OK", std::nullopt, nullptr},
        {"NOPE,1", "ERROR: Unknown IPC request \"NOPE,1\"", std::nullopt, nullptr},
        {"", "ERROR: Unknown IPC request \"\"", std::nullopt, nullptr},
        {"\n", "ERROR: Unknown IPC request \"\n\"", std::nullopt, nullptr},
    };
    // The table above holds only texts and expectations, so these answers need to be in place just
    // before the loop, not before the rows are written.
    app.ips[3] = "127.0.0.1";
    app.certificates[3] = "CN=simhost";
    // The order of the rows matters: the read commands expect what the write rows before them have
    // stored.
    for (const Row& row : rows) check(row);
    EXPECT_EQ(app.values["/Test/Text"], "a,b, c");
    // A flag is stored as a digit, whichever word the request used for true.
    EXPECT_EQ(app.values["/Test/Flag"], "1");
    EXPECT_EQ(app.values["/Test/Number"], "42");
    // The command only sets a mark on the client; the reply comes before anything is deleted.
    EXPECT_TRUE(client.deleteConfigOnExit);
}

TEST_F(CommandSetTest, AnyLocalUserGetsQueriesAndDevicesButNoSettingsOrSecrets) {
    // Returns the entry that SetUp made for this id, so its other fields are written again with
    // the same values and the second server stays.
    ServerConnectionState& s = addServer(3);
    s.connection.zelvioAvailable = s.connection.zelvioEnabled = true;
    s.connection.zelvioPin = {0, 0, 0x12, 0x34};
    app.values["/General/PresavedPasswords"] = "md5:0123";

    // Taking and releasing a device, like the device list, is open to other users. Device 114 is
    // not in the table, so no other client is known to hold it and the release is let through.
    EXPECT_EQ(run("USE,simhost.114", false), "OK");
    EXPECT_EQ(run("STOP USING,simhost.114", false), "OK");
    EXPECT_NE(run("LIST", false).Find("simhost"), wxNOT_FOUND);
    // One request for each kind of refusal: reading and writing settings, ending the client,
    // posting a raw event, and a custom command.
    for (const char* request : {"CONFIG_READ_STRING,/General/PresavedPasswords", "CONFIG_WRITE_STRING,/a,b", "EXIT",
                                "EVT,<StringPayload eventId=\"62\" string=\"x\"/>", "CUSTOM COMMAND,x"})
        EXPECT_TRUE(run(request, false).StartsWith("ERROR")) << request;

    // The same request is asked twice, so the caller's privilege is the one difference. In base64
    // the bytes 00 00 12 34 are "AAASNA==": 00 00 12 give AAAS, and 34 gives NA with padding.
    // Others still get the field, but not this value.
    const wxString ownerState = run("GET CLIENT STATE", true);
    const wxString anyoneState = run("GET CLIENT STATE", false);
    EXPECT_NE(ownerState.Find("zelvioPin=\"AAASNA==\""), wxNOT_FOUND) << ownerState;
    EXPECT_EQ(anyoneState.Find("AAASNA=="), wxNOT_FOUND) << anyoneState;
    EXPECT_NE(anyoneState.Find("zelvioPin=\"AAAAAA==\""), wxNOT_FOUND) << anyoneState;

    // In base58 the two leading zero bytes become "11", and 0x1234 = 4660 = 1 * 3364 + 22 * 58 +
    // 20 becomes "2PM", hence "112PM" after the dash.
    const wxString ownerInfo = run("SERVER INFO,Simulated Server", true);
    const wxString anyoneInfo = run("SERVER INFO,Simulated Server", false);
    // The rendezvous address is the id and the PIN in base58; others see the id only.
    EXPECT_TRUE(ownerInfo.EndsWith("\nZELVIO: 1111111111111111-112PM")) << ownerInfo;
    // EndsWith matters here: it proves that neither the dash nor a PIN follows the id.
    EXPECT_TRUE(anyoneInfo.EndsWith("\nZELVIO: 1111111111111111")) << anyoneInfo;
}

}  // namespace
