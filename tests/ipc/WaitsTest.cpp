// Requests that wait for a server's answer: what completes them, what does
// not, and the replies they end with.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ChannelFixture.h"
#include "ClientFixture.h"
#include "LanguageScope.h"
#include "Payloads.h"

namespace {

using ipctest::Channel;

// Stand-ins for the device commands: they register the waits the real
// commands register and post nothing. Waits get a limit no busy machine
// reaches, so a wait the test expects answered never runs out first; one
// the test expects left open is ended by the channel's stop, whose reply
// shows nothing else answered it.
class WaitsTest : public ::testing::Test {
protected:
    WaitsTest() : channel(ChannelLimits(), false) {
        server().listenStep = std::chrono::seconds(120);
        auto deviceWait = [](int kind) {
            return [kind](IPCServer& server, ControlRequest& r) {
                server.addListenFor(r, static_cast<uint32_t>(wxAtoi(r.args[0])), 1, kind);
                return wxString("OK");
            };
        };
        server().commands.add("USE", deviceWait(0));
        server().commands.add("STOP USING", deviceWait(1));
        server().commands.add("LIST REVERSE", [](IPCServer& server, ControlRequest& r) {
            server.addListWait(r, r.args[0], static_cast<uint16_t>(wxAtoi(r.args[1])));
            return wxString();
        });
    }
    IPCServer& server() { return *channel.server; }

    // Starts `command` on a transport thread; the reply lands in `replies[slot]`.
    void request(const wxString& command, size_t slot) {
        threads.emplace_back([this, command, slot] {
            replies[slot] = server().processRequest(command, true);
            answered[slot] = true;
        });
    }
    // Runs the main thread until the request in `slot` has its reply.
    void awaitReply(size_t slot) { ASSERT_TRUE(testbus::pumpUntil([&] { return answered[slot].load(); })); }
    bool hasReply(size_t slot) const { return answered[slot].load(); }
    // Runs the main thread until `count` waits are registered (their commands have run).
    void runCommands(size_t count) {
        ASSERT_TRUE(testbus::pumpUntil([&] { return recorder.with(EventId::IPCRequest).size() >= count; }));
        testbus::pump();
    }
    // Ends the waits still open, as the client's stop does, and joins every request.
    void stopWaits() {
        testbus::pump();
        server().stop();
        for (auto& t : threads) t.join();
        threads.clear();
    }

    DeviceEvent device(uint32_t address, DeviceState state, bool ours) {
        DeviceEvent d;
        d.address = address;
        d.connectionId = 1;
        d.state = state;
        d.connectionUUID[0] = 1;
        d.boundConnectionUUID[0] = ours ? 1 : 2;
        return d;
    }

    Channel channel;
    ipctest::Recorder recorder;  // bound after the channel, so it sees requests first
    std::vector<std::thread> threads;
    wxString replies[4];
    std::atomic<bool> answered[4] = {false, false, false, false};
};

TEST_F(WaitsTest, DeviceChangeCompletesTheMatchingWaits) {
    request("USE,7", 0);
    request("USE,7", 1);
    request("STOP USING,8", 2);
    runCommands(3);
    // In use, but by another client: completes nothing.
    bus::post<EventId::DeviceChanged>(device(7, DeviceState::InUse, false));
    // Free: completes the release wait only.
    bus::post<EventId::DeviceChanged>(device(8, DeviceState::Free, false));
    awaitReply(2);
    EXPECT_EQ(replies[2], "OK");
    EXPECT_FALSE(hasReply(0) || hasReply(1));
    // One change completes both waits for the device.
    bus::post<EventId::DeviceChanged>(device(7, DeviceState::InUse, true));
    awaitReply(0);
    awaitReply(1);
    stopWaits();
    EXPECT_EQ(replies[0], "OK");
    EXPECT_EQ(replies[1], "OK");
}

TEST_F(WaitsTest, BindFailureAnswersTheUseAtOnceAndNothingElse) {
    request("STOP USING,7", 0);
    request("USE,7", 1);
    runCommands(2);
    bus::post<EventId::BindAckReceived>(BindAckEvent(7, 1, BindAckEvent::kPasswordRequired));  // not final
    bus::post<EventId::BindAckReceived>(BindAckEvent(7, 1, 4));
    awaitReply(1);
    EXPECT_EQ(replies[1], "FAILED: Unauthorized");
    // The driver's failure after the server's bind says why.
    request("USE,7", 2);
    runCommands(3);
    bus::post<EventId::BindAckReceived>(BindAckEvent(7, 1, BindAckEvent::kAttachFailed, "no free port"));
    awaitReply(2);
    EXPECT_EQ(replies[2], "FAILED: The device could not be attached to this computer: no free port");
    // The driver's reason is a text of the language table: a script reads it
    // in English whatever the user's language.
    {
        LanguageScope german("DE-DE");
        request("USE,7", 3);
        runCommands(4);
        bus::post<EventId::BindAckReceived>(BindAckEvent(7, 1, BindAckEvent::kAttachFailed, "USE_FAILED_PORT_REFUSED",
                                                         {"3", "16"}));
        awaitReply(3);
        EXPECT_EQ(replies[3], "FAILED: The device could not be attached to this computer: the virtual host controller "
                              "refused it on port 3 (error 16)");
    }
    // The release wait was not about the bind: it is still open.
    EXPECT_FALSE(hasReply(0));
    stopWaits();
    EXPECT_EQ(replies[0], IPCServer::kShuttingDownFailure);

    const std::pair<uint32_t, const char*> texts[] = {
        {1, "FAILED: Error"}, {4, "FAILED: Unauthorized"}, {8, "FAILED: Already in use"}, {3, "FAILED"},
        {BindAckEvent::kIncomplete, "FAILED: The server's answer was incomplete"},
        {BindAckEvent::kAttachFailed, "FAILED: The device could not be attached to this computer"},
        {0, ""}, {5, ""}, {6, ""}, {7, ""}};
    for (auto [code, text] : texts) EXPECT_EQ(IPCServer::bindFailureText(code), text) << code;
}

TEST_F(WaitsTest, ReleaseOfADeviceAlreadyFreeEndsWithTheServersAnswer) {
    ipctest::TableClient table;
    channel.server->client = &table;
    table.table[1].connection.connectionId = 1;
    table.table[1].devices = {device(8, DeviceState::Free, false), device(9, DeviceState::InUse, true)};
    request("STOP USING,8", 0);
    request("STOP USING,9", 1);
    request("USE,8", 2);
    runCommands(3);
    // Free already: no device change will follow, the answer ends the wait.
    bus::post<EventId::UnbindAckReceived>(UnbindAckEvent(8, 1, 0));
    awaitReply(0);
    EXPECT_EQ(replies[0], "OK");
    // Still in use in the table: the answer leaves the wait to the change
    // that reports the device free. The stop's reply shows it still open
    // (a request thread's own flag could not: it may not have woken yet).
    bus::post<EventId::UnbindAckReceived>(UnbindAckEvent(9, 1, 0));
    testbus::pump();
    // A release answer is no answer to a use either.
    stopWaits();
    EXPECT_EQ(replies[1], IPCServer::kShuttingDownFailure);
    EXPECT_EQ(replies[2], IPCServer::kShuttingDownFailure);
    channel.server->client = nullptr;
}

// The server refuses a release: the device stays bound and no change will
// come, so the refusal itself answers the STOP USING of that device, with
// the server's result, and nothing else.
TEST_F(WaitsTest, RefusedReleaseAnswersTheStopUsingAtOnce) {
    request("STOP USING,9", 0);
    request("USE,9", 1);
    request("STOP USING,8", 2);
    runCommands(3);
    bus::post<EventId::UnbindAckReceived>(UnbindAckEvent::refusal(9, 1, -3));
    awaitReply(0);
    EXPECT_EQ(replies[0], "FAILED: The server refused to release the device (error -3)");
    stopWaits();
    EXPECT_EQ(replies[1], IPCServer::kShuttingDownFailure);
    EXPECT_EQ(replies[2], IPCServer::kShuttingDownFailure);
}

TEST_F(WaitsTest, ListWaitTakesTheListOfItsServerOnly) {
    request("LIST REVERSE,SER-A", 0);
    request("LIST REVERSE,SER-B", 1);
    // Asked of link 2: another server that gives the serial is not it.
    request("LIST REVERSE,SER-A,2", 2);
    runCommands(3);
    bus::post<EventId::ListReverseClientsAckReceived>(ListReverseClientsAckPayload("SER-A", "10.0.0.1:7573\n", 3));
    // A device change for address 0 is no answer to a list wait.
    bus::post<EventId::DeviceChanged>(device(0, DeviceState::Free, false));
    awaitReply(0);
    testbus::pump();
    EXPECT_FALSE(hasReply(2)) << "the list of link 3 answered the wait for link 2's";
    bus::post<EventId::ListReverseClientsAckReceived>(ListReverseClientsAckPayload("SER-A", "desk.lab:7573\n", 2));
    awaitReply(2);
    stopWaits();
    EXPECT_EQ(replies[0], "10.0.0.1:7573\n");
    EXPECT_EQ(replies[1], IPCServer::kShuttingDownFailure);
    EXPECT_EQ(replies[2], "desk.lab:7573\n");
}

// A wait nothing answers ends at the channel's limit and says so.
TEST_F(WaitsTest, AWaitNothingAnswersEndsAtTheLimit) {
    server().listenStep = std::chrono::seconds(1);
    request("USE,7", 0);
    runCommands(1);
    awaitReply(0);
    stopWaits();
    EXPECT_EQ(replies[0], "FAILED: API Timeout 1 sec");
}

TEST_F(WaitsTest, StopAnswersRequestsInProgress) {
    request("USE,7", 0);  // waiting for a server answer
    runCommands(1);
    request("VERSION", 1);  // queued, never run by the main thread
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!wxTheApp->HasPendingEvents() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    server().stop();
    for (auto& t : threads) t.join();
    EXPECT_EQ(replies[0], IPCServer::kShuttingDownFailure);
    EXPECT_EQ(replies[1], IPCServer::kShuttingDownReply);
    // Nothing is accepted afterwards.
    EXPECT_EQ(server().processRequest("VERSION", true), IPCServer::kShuttingDownReply);
    testbus::pump();  // the request event left in the queue finds no handler
}

}  // namespace
