// ConnectionManager: ids, one connection per server, pausing, finders,
// routing and the shutdown chain.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "BusHarness.h"
#include "ClientMessages.h"
#include "ConnectionFixtures.h"
#include "ConnectionManager.h"
#include "FakeApplication.h"
#include "Loopback.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"
#include "Settings.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> transportsDeleted{0};

// A TCP transport that counts its deletions, so dropped servers can be seen
// to cost nothing but their transport.
class CountedTransport : public TCPTransport {
public:
    CountedTransport(const wxString& host, int port) : TCPTransport(OwnedFd(), nullptr, host, port, false) {}
    ~CountedTransport() override { ++transportsDeleted; }
};

// A finder that only counts what it is told.
class StubLookup : public LookupService {
public:
    StubLookup(Application* app, const wxString& name, std::vector<wxString>* journal)
        : LookupService(app, name, name), journal(journal) {}
    ~StubLookup() override { journal->push_back(name + " deleted"); }
    void unbindEvents() override {
        journal->push_back(name + " unbound");
        LookupService::unbindEvents();
    }
    void start() override { journal->push_back(name + " start"); }
    void stop() override { journal->push_back(name + " stop"); }
    void refresh() override { journal->push_back(name + " refresh"); }

private:
    std::vector<wxString>* journal;
};

// Takes the servers that nobody else took, as the end of the handler chain.
struct UnclaimedServers {
    UnclaimedServers() { bindings.bind(EventId::ServerFound, &UnclaimedServers::handle, this); }
    void handle(wxThreadEvent& event) {
        if (auto found = bus::payloadIf<LookupStateChangePayload>(event)) {
            found->transport.take();
            ++count;
        }
    }
    int count = 0;
    bus::Bindings bindings;
};

LookupServiceFactory stubFinders(std::vector<wxString>* journal) {
    return [journal](Application* app) {
        std::vector<std::unique_ptr<LookupService>> list;
        list.push_back(std::make_unique<StubLookup>(app, "First", journal));
        list.push_back(std::make_unique<StubLookup>(app, "Second", journal));
        return list;
    };
}

int countOf(const std::vector<wxString>& journal, const wxString& entry) {
    return static_cast<int>(std::count(journal.begin(), journal.end(), entry));
}

void reportServer(const wxString& host, int port, const wxString& text, LookupService* finder = nullptr,
                  FoundText kind = FoundText::NamesTheServer) {
    bus::post<EventId::ServerFound>(
        LookupStateChangePayload(std::make_unique<CountedTransport>(host, port), finder, text, kind));
}

TEST(LookupStateChangePayloadTest, DefaultCarriesNoTransport) {
    EXPECT_FALSE(LookupStateChangePayload().transport.holdsObject());
}

class ConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testbus::pump();
        transportsDeleted = 0;
        app.values[settings::AutoRefreshLookupPeriod.key] = "0";
    }
    void TearDown() override {
        manager.reset();
        testbus::pump();
    }
    void makeManager(LookupServiceFactory factory = {}) {
        manager = std::make_unique<ConnectionManager>(&app, nullptr, std::move(factory));
    }
    std::vector<uint16_t> sortedIds() const {
        auto ids = manager->connectionIds();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    FakeApplication app;
    std::vector<wxString> journal;  // what the stub finders were told
    std::unique_ptr<ConnectionManager> manager;
};

TEST_F(ConnectionManagerTest, OneConnectionPerServerByTextOrHostAndPort) {
    loopback::Listener a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    makeManager();

    reportServer("127.0.0.1", a.port(), "server-a");
    testbus::pump();
    EXPECT_EQ(sortedIds(), std::vector<uint16_t>{1});

    // The same host and port under another text, and the same text at
    // another address, are the server already connected.
    reportServer("127.0.0.1", a.port(), "mdns name of a");
    reportServer("127.0.0.1", b.port(), "server-a");
    testbus::pump();
    EXPECT_EQ(sortedIds(), std::vector<uint16_t>{1});
    EXPECT_EQ(transportsDeleted.load(), 2);

    // The same host with another port is another server.
    reportServer("127.0.0.1", b.port(), "server-b");
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(manager->getServerSerial(2), "server-b");
    EXPECT_EQ(manager->getServerSerial(7), "");

    // Host names compare without regard to case (finders write them in
    // either), and without the brackets a user may put around an address.
    loopback::Listener c;
    ASSERT_TRUE(c.ok());
    reportServer("localhost", c.port(), "lower");
    testbus::pump();
    reportServer("LocalHost", c.port(), "mixed");
    reportServer("[localhost]", c.port(), "bracketed");
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(transportsDeleted.load(), 4);
}

TEST_F(ConnectionManagerTest, PausedManagerDropsFoundServersUntilResumed) {
    loopback::Listener a;
    makeManager();
    conntest::EventRecorder seen({EventId::PauseServerFound, EventId::ResumeServerFound});

    bus::post(EventId::PauseServerFound);
    reportServer("127.0.0.1", a.port(), "a");
    testbus::pump();
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_EQ(transportsDeleted.load(), 1);

    bus::post(EventId::ResumeServerFound);
    reportServer("127.0.0.1", a.port(), "a");
    testbus::pump();
    EXPECT_EQ(manager->connectionCount(), 1u);
    // Both orders go on to other receivers.
    EXPECT_EQ(seen.count(EventId::PauseServerFound), 1u);
    EXPECT_EQ(seen.count(EventId::ResumeServerFound), 1u);
}

TEST_F(ConnectionManagerTest, IdsWrapPastTheTopAndSkipThoseInUse) {
    loopback::Listener a, b, c;
    makeManager();
    manager->setNextConnectionId(65535);
    reportServer("127.0.0.1", a.port(), "a");
    reportServer("127.0.0.1", b.port(), "b");
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 65535}));

    manager->setNextConnectionId(65535);
    reportServer("127.0.0.1", c.port(), "c");
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2, 65535}));
}

TEST_F(ConnectionManagerTest, RoutesMessagesAndAnswersLookupsByConnectionId) {
    constexpr uint8_t kRenameServer = 40;
    sim::SimulatedServer a;
    sim::SimulatedServer::Options other;
    other.serial = "SIM-0002";
    other.minor = 8;
    sim::SimulatedServer b(other);
    ASSERT_TRUE(a.start() && b.start());
    conntest::EventRecorder seen({EventId::ConnectionChanged});
    makeManager();
    reportServer("127.0.0.1", a.port(), "a");
    reportServer("127.0.0.1", b.port(), "b");
    ASSERT_TRUE(seen.waitForState(1, 3) && seen.waitForState(2, 3));

    Message toA = buildRenameServer("for a");
    Message toB = buildRenameServer("for b");
    EXPECT_TRUE(manager->queueMsgToConnection(1, toA));
    EXPECT_TRUE(manager->queueMsgToConnection(2, toB));
    EXPECT_FALSE(toA);  // taken over
    auto atA = a.waitForMessage(kRenameServer);
    auto atB = b.waitForMessage(kRenameServer);
    ASSERT_TRUE(atA && atB);
    EXPECT_EQ(atA->text(33, atA->payloadLength()), "for a");
    EXPECT_EQ(atB->text(33, atB->payloadLength()), "for b");
    EXPECT_EQ(a.countReceived(kRenameServer), 1u);

    // An unknown id leaves the message with the caller.
    Message stray = buildRenameServer("nobody");
    EXPECT_FALSE(manager->queueMsgToConnection(9, stray));
    EXPECT_TRUE(stray);

    ServerVersion v;
    ASSERT_TRUE(manager->getServerVersion(2, v.major, v.minor, v.revision));
    EXPECT_EQ(v, (ServerVersion{4, 8, 0}));
    EXPECT_FALSE(manager->getServerVersion(9, v.major, v.minor, v.revision));
    EXPECT_EQ(manager->getServerSerial(1), "SIM-0001");
    EXPECT_EQ(manager->getServerSerial(2), "SIM-0002");
    EXPECT_EQ(manager->getConnectionIPAsString(1), "127.0.0.1");
    EXPECT_EQ(manager->getConnectionIPAsString(9), "");
    EXPECT_EQ(manager->getPeerCertificateInfo(1), "");

}

// A server's serial is its own choice: one that spells the text another
// server is found by (its manual entry, the name it is published under)
// keeps that server out of nothing. A connection is known by the text its
// finder found it under, to that finder, for as long as it lasts.
TEST_F(ConnectionManagerTest, AServerIsKnownByItsFindersTextNeverByTheSerialItChose) {
    loopback::Listener victim, publishedVictim, elsewhere;
    ASSERT_TRUE(victim.ok() && publishedVictim.ok() && elsewhere.ok());
    const wxString victimEntry = wxString::Format("127.0.0.1:%d", victim.port());
    sim::SimulatedServer::Options ofTheEntry, ofTheName;
    ofTheEntry.serial = victimEntry.utf8_string();
    ofTheName.serial = "Published Victim";
    sim::SimulatedServer mimicOfTheEntry(ofTheEntry), mimicOfTheName(ofTheName);
    ASSERT_TRUE(mimicOfTheEntry.start() && mimicOfTheName.start());
    conntest::EventRecorder seen({EventId::ConnectionChanged});
    makeManager();
    std::vector<wxString> journal;
    StubLookup manual(&app, "Manual", &journal);
    StubLookup published(&app, "Published", &journal);

    reportServer("127.0.0.1", mimicOfTheEntry.port(), "mimic entry", &manual);
    ASSERT_TRUE(seen.waitForState(1, 3));
    ASSERT_EQ(manager->getServerSerial(1), victimEntry);
    // The victim by its manual entry.
    reportServer("127.0.0.1", victim.port(), victimEntry, &manual);
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2}));

    reportServer("127.0.0.1", mimicOfTheName.port(), "another entry", &manual);
    ASSERT_TRUE(seen.waitForState(3, 3));
    ASSERT_EQ(manager->getServerSerial(3), "Published Victim");
    // The victim by the name it is published under.
    reportServer("127.0.0.1", publishedVictim.port(), "Published Victim", &published);
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2, 3, 4}));

    // The same finder's text is the server already connected, after its
    // hello too and at another address; another finder's is not.
    const int dropped = transportsDeleted.load();
    reportServer("10.0.0.1", 1, "another entry", &manual);
    reportServer("10.0.0.1", 1, "Published Victim", &published);
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(transportsDeleted.load(), dropped + 2);
    reportServer("127.0.0.1", elsewhere.port(), "another entry", &published);
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));
}

// The peer address of a link a server made tells servers behind one address
// apart only until the first has said its hello.
TEST_F(ConnectionManagerTest, ALinksOriginTellsAServerApartOnlyUntilItsHello) {
    loopback::Listener silent, second, third;
    ASSERT_TRUE(silent.ok() && second.ok() && third.ok());
    sim::SimulatedServer speaking;
    ASSERT_TRUE(speaking.start());
    conntest::EventRecorder seen({EventId::ConnectionChanged});
    makeManager();
    const FoundText origin = FoundText::NamesTheLinksOrigin;

    reportServer("127.0.0.1", silent.port(), "10.0.0.9", nullptr, origin);  // never says its hello
    testbus::pump();
    reportServer("127.0.0.1", second.port(), "10.0.0.9", nullptr, origin);
    testbus::pump();
    EXPECT_EQ(sortedIds(), std::vector<uint16_t>{1});

    reportServer("127.0.0.1", speaking.port(), "10.0.0.8", nullptr, origin);
    ASSERT_TRUE(seen.waitForState(2, 3));
    reportServer("127.0.0.1", third.port(), "10.0.0.8", nullptr, origin);
    testbus::pump();
    EXPECT_EQ(sortedIds(), (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(ConnectionManagerTest, RemoveManualHubClosesOnlyTheMatchingConnection) {
    loopback::Listener a, b;
    conntest::EventRecorder seen({EventId::RemoveManualHub, EventId::ConnectionChanged});
    makeManager();
    reportServer("127.0.0.1", a.port(), "a");
    reportServer("127.0.0.1", b.port(), "b");
    ASSERT_TRUE(seen.waitForState(1, 1) && seen.waitForState(2, 1));

    // Another host text for the same address is not a match.
    bus::post<EventId::RemoveManualHub>(HostPortPayload("localhost", a.port()));
    bus::post<EventId::RemoveManualHub>(HostPortPayload("127.0.0.1", a.port()));
    ASSERT_TRUE(seen.waitForState(1, 8));
    ASSERT_TRUE(testbus::pumpUntil([&] { return manager->connectionCount() == 1; }));
    EXPECT_EQ(sortedIds(), std::vector<uint16_t>{2});
    EXPECT_FALSE(seen.reached(2, 8));
    // The manual finder handles the event too.
    EXPECT_EQ(seen.count(EventId::RemoveManualHub), 2u);
}

// A server added again while its last link is still closing (a manual
// entry removed and added at once) gets its new link as soon as the old one
// has closed, without waiting for a refresh (switched off here). During a
// shutdown it is not connected again.
TEST_F(ConnectionManagerTest, AServerFoundWhileItsLinkClosesIsConnectedOnceThatLinkHasClosed) {
    // The first link's close stops inside its transport until released, so
    // the server is found again while that link is closing.
    struct Latch {
        std::mutex mutex;
        std::condition_variable changed;
        bool closing = false, released = false;
    };
    class HeldCloseTransport : public CountedTransport {
    public:
        HeldCloseTransport(int port, Latch& latch) : CountedTransport("127.0.0.1", port), latch(latch) {}
        void close() override {
            {
                std::unique_lock<std::mutex> lock(latch.mutex);
                latch.closing = true;
                latch.changed.notify_all();
                latch.changed.wait(lock, [&] { return latch.released; });
            }
            CountedTransport::close();
        }

    private:
        Latch& latch;
    };
    for (const bool shutDown : {false, true}) {
        SCOPED_TRACE(shutDown ? "during a shutdown" : "removed and added again");
        loopback::Listener server;
        ASSERT_TRUE(server.ok());
        conntest::EventRecorder seen({EventId::ConnectionChanged});
        makeManager();
        Latch latch;
        bus::post<EventId::ServerFound>(LookupStateChangePayload(
            std::make_unique<HeldCloseTransport>(server.port(), latch), nullptr, "127.0.0.1:" + std::to_string(server.port())));
        ASSERT_TRUE(seen.waitForState(1, 1));
        if (shutDown)
            bus::post(EventId::ConnectionsShutdown);
        else
            bus::post<EventId::RemoveManualHub>(HostPortPayload("127.0.0.1", server.port()));
        ASSERT_TRUE(testbus::pumpUntil([&] {
            std::lock_guard<std::mutex> lock(latch.mutex);
            return latch.closing;
        }));
        reportServer("127.0.0.1", server.port(), "127.0.0.1:" + std::to_string(server.port()));
        testbus::pump();
        {
            std::lock_guard<std::mutex> lock(latch.mutex);
            latch.released = true;
        }
        latch.changed.notify_all();
        ASSERT_TRUE(seen.waitForState(1, 8));
        if (shutDown) {
            ASSERT_TRUE(testbus::pumpUntil([&] { return manager->connectionCount() == 0; }));
            testbus::pump();
            EXPECT_FALSE(seen.reached(2, 4)) << "a server found during the shutdown is not connected";
        } else {
            ASSERT_TRUE(seen.waitForState(2, 1)) << "the server found again got no link";
            EXPECT_EQ(sortedIds(), std::vector<uint16_t>{2});
        }
        manager.reset();
        testbus::pump();
    }
}

TEST_F(ConnectionManagerTest, FindersAreCreatedInOrderAndAnswerByName) {
    makeManager(stubFinders(&journal));
    ASSERT_EQ(manager->getLookupServices().size(), 2u);
    EXPECT_EQ(manager->getLookupServices()[0]->getName(), "First");

    bus::post<EventId::LookupStateControl>(LookupStateControlEvent("Second", LookupStateControlEvent::kStart));
    bus::post<EventId::LookupStateControl>(LookupStateControlEvent("second", LookupStateControlEvent::kStart));
    bus::post<EventId::LookupStateControl>(LookupStateControlEvent("", 7));
    bus::post(EventId::AutoRefreshLookups);
    testbus::pump();
    EXPECT_EQ(journal, (std::vector<wxString>{"Second start", "Second refresh", "First refresh"}));
}

TEST_F(ConnectionManagerTest, AutoRefreshAsksEveryFinderPeriodically) {
    app.values[settings::AutoRefreshLookupPeriod.key] = "1";
    makeManager(stubFinders(&journal));
    ASSERT_TRUE(testbus::pumpUntil([&] { return countOf(journal, "First refresh") >= 2; }));
    EXPECT_GE(countOf(journal, "Second refresh"), 2);
}

TEST_F(ConnectionManagerTest, ShutdownClosesEveryConnectionThenCompletes) {
    loopback::Listener a, b;
    conntest::EventRecorder seen({EventId::LookupStateControl, EventId::CloseConnection, EventId::ConnectionChanged,
                                  EventId::ApplicationShutdown});
    UnclaimedServers unclaimed;  // bound first, so it hears what the manager leaves
    makeManager(stubFinders(&journal));
    reportServer("127.0.0.1", a.port(), "a");
    reportServer("127.0.0.1", b.port(), "b");
    ASSERT_TRUE(seen.waitForState(1, 1) && seen.waitForState(2, 1));

    bus::post(EventId::ConnectionsShutdown);
    ASSERT_TRUE(testbus::pumpUntil([&] { return seen.count(EventId::ApplicationShutdown) == 1; }));
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_TRUE(seen.reached(1, 8) && seen.reached(2, 8));
    ASSERT_EQ(seen.count(EventId::CloseConnection), 1u);
    EXPECT_EQ(seen.of(EventId::CloseConnection)[0]->GetExtraLong(), -1);
    // The finders were told to stop (the newest binding hears it first), then
    // unbound and deleted in list order.
    EXPECT_EQ(journal, (std::vector<wxString>{"Second stop", "First stop", "First unbound", "Second unbound",
                                              "First deleted", "Second deleted"}));
    EXPECT_TRUE(manager->getLookupServices().empty());

    // Everything is unbound: found servers are no longer taken.
    EXPECT_EQ(unclaimed.count, 0);
    reportServer("127.0.0.1", a.port(), "late");
    testbus::pump();
    EXPECT_EQ(manager->connectionCount(), 0u);
    EXPECT_EQ(unclaimed.count, 1);
}

TEST_F(ConnectionManagerTest, ShutdownWithoutConnectionsCompletesAtOnce) {
    conntest::EventRecorder seen({EventId::ApplicationShutdown});
    makeManager();
    bus::post(EventId::ConnectionsShutdown);
    EXPECT_TRUE(testbus::pumpUntil([&] { return seen.count(EventId::ApplicationShutdown) == 1; }, 1s));
}

TEST_F(ConnectionManagerTest, CloseAllConnectionsClosesEveryOne) {
    loopback::Listener a, b;
    conntest::EventRecorder seen({EventId::ConnectionChanged});
    makeManager();
    reportServer("127.0.0.1", a.port(), "a");
    reportServer("127.0.0.1", b.port(), "b");
    ASSERT_TRUE(seen.waitForState(1, 1) && seen.waitForState(2, 1));
    bus::post(EventId::CloseAllConnections);
    ASSERT_TRUE(testbus::pumpUntil([&] { return manager->connectionCount() == 0; }));
    EXPECT_TRUE(seen.reached(1, 8) && seen.reached(2, 8));
}

// A connection closes while another receiver of its records (a window
// taking the server's node away) makes window events reach the application
// object inside each hand-out: its own bindings, its protocol handler's and
// the manager's removal of it must not upset those hand-outs.
TEST_F(ConnectionManagerTest, ClosingConnectionLeavesTheHandOutsOfItsRecordsWhole) {
    struct NestingReceiver {
        NestingReceiver() { bindings.bind(EventId::ConnectionChanged, &NestingReceiver::handle, this); }
        void handle(wxThreadEvent& event) {
            event.Skip();
            auto record = bus::payloadIf<ConnectionEvent>(event);
            if (!record || !closing) return;
            ++records[record->state];
            // Any event type nobody handles, as a window event the tree sends.
            static const wxEventType kBubbled = wxNewEventType();
            wxThreadEvent bubbled(kBubbled);
            bus::target()->ProcessEvent(bubbled);
        }
        bool closing = false;
        std::map<ConnectionState, int> records;
        bus::Bindings bindings;
    };

    testbus::AssertionLog assertions;
    sim::SimulatedServer server;
    ASSERT_TRUE(server.start());
    conntest::EventRecorder seen({EventId::ConnectionChanged});
    NestingReceiver window;  // bound before the manager, so it hears each record after it
    makeManager();
    reportServer("127.0.0.1", server.port(), "a");
    ASSERT_TRUE(seen.waitForState(1, 3));

    window.closing = true;
    bus::post(EventId::CloseAllConnections);
    ASSERT_TRUE(testbus::pumpUntil([&] { return manager->connectionCount() == 0; }));
    testbus::pump();
    EXPECT_EQ(window.records[ConnectionEvent::kClosed], 1) << "every receiver hears the closing record once";
    EXPECT_EQ(assertions.failed, std::vector<std::string>{});
    EXPECT_EQ(transportsDeleted.load(), 1);
}

}  // namespace
