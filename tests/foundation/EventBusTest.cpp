/*
 * Exercises the event bus and the blocking calls built on it. Posted events wait in a queue and
 * their handlers run when the test thread pumps, so the tests bind receivers, post, pump and then
 * look at what was recorded. Receivers own a bus::Bindings member, which ends their bindings when
 * they are destroyed. In the tests of blocking calls a worker thread waits for an answer while the
 * test thread pumps until a flag or counter changes, and the worker is joined before its results
 * are compared. The bus is shared by all tests, so the one that closes it must open it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BlockingRequests.h"
#include "BusHarness.h"
#include "EventBus.h"
#include "EventIds.h"

namespace {

// The payload class the handlers here ask for. In the ordering test, address serves as a sequence
// number and connectionId as the number of the sending thread.
struct AddressPayload : wxObject {
    AddressPayload() = default;
    AddressPayload(uint32_t a, uint16_t c) : address(a), connectionId(c) {}
    uint32_t address = 0;
    uint16_t connectionId = 0;
};

// A class that no handler here asks for, so asking for AddressPayload on an event that carries it
// must give nothing.
struct OtherPayload : wxObject {
    int value = 0;
};

// A receiver that records what it saw and optionally passes events on.
struct Receiver : wxEvtHandler {
    // The list behind seen is borrowed and shared between receivers, which is how their relative
    // order is recorded. It has to outlive them.
    Receiver(std::string name, std::vector<std::string>* seen, bool skip)
        : name(std::move(name)), seen(seen), skip(skip) {}
    void handle(wxThreadEvent& e) {
        seen->push_back(name);
        // An event that is not skipped counts as handled and goes no further, so skip decides
        // whether older receivers hear it.
        if (skip) e.Skip();
    }
    std::string name;
    std::vector<std::string>* seen;
    bool skip;
    // As the last member this is destroyed first, so the handler is unbound while the name and the
    // list pointer still exist.
    bus::Bindings bindings;
};

// Stands for one connection: acts on its own connection id, passes the rest on.
struct ConnectionReceiver : wxEvtHandler {
    explicit ConnectionReceiver(uint16_t id) : id(id) {}
    void handle(wxThreadEvent& e) {
        auto p = bus::payloadIf<AddressPayload>(e);
        // A payload that is missing or of another class is treated like a foreign id: the event is
        // passed on and not counted.
        if (!p || p->connectionId != id) {
            e.Skip();
            return;
        }
        acted++;
    }
    uint16_t id;
    int acted = 0;
    bus::Bindings bindings;
};

// Pins the table of ids. Its 208 entries end at id 229, so there are gaps, and a lookup of the
// listed gap numbers must give nullptr. Adding or removing an id means updating the count here.
TEST(EventIdsTest, TableIsCompleteAndFixed) {
    std::size_t n = 0;
    const eventids::Info* all = eventids::all(&n);
    EXPECT_EQ(n, 208u);
    EXPECT_EQ(all[0].id, 1);
    EXPECT_EQ(all[n - 1].id, 229);
    for (int unused : {9, 11, 19, 30, 68, 69, 96, 97, 119, 120, 156, 167, 173, 175, 188, 189})
        EXPECT_EQ(eventids::find(unused), nullptr) << unused;
    EXPECT_STREQ(eventids::name(EventId::DeviceChanged), "DeviceChanged");
    EXPECT_EQ(static_cast<int>(EventId::IPCRequest), 90);
    EXPECT_STREQ(eventids::find(15)->payloadClass, "DeviceEvent");
    EXPECT_EQ(eventids::find(31)->carries, EventCarries::ExtraLong);
    EXPECT_EQ(eventids::find(4)->carries, EventCarries::None);
    EXPECT_EQ(eventids::find(137)->carries, EventCarries::Hook);
    // These two are checked at compile time: the id alone selects the payload class, and void
    // marks an event that has none.
    static_assert(std::is_same_v<PayloadOf<EventId::PerformUseDevice>::type, QualifiedAddressPayload>);
    static_assert(std::is_same_v<PayloadOf<EventId::DebugFinished>::type, void>);
}

TEST(EventBusTest, NewestBindingRunsFirstAndSkipChains) {
    std::vector<std::string> seen;
    Receiver oldest("oldest", &seen, true), middle("middle", &seen, false), newest("newest", &seen, true);
    oldest.bindings.bind(EventId::ShowAbout, &Receiver::handle, &oldest);
    middle.bindings.bind(EventId::ShowAbout, &Receiver::handle, &middle);
    newest.bindings.bind(EventId::ShowAbout, &Receiver::handle, &newest);

    ASSERT_TRUE(bus::post(EventId::ShowAbout));
    testbus::pump();
    // The middle receiver keeps the event, so the oldest never sees it.
    EXPECT_EQ(seen, (std::vector<std::string>{"newest", "middle"}));

    seen.clear();
    // With the receiver that kept the event gone, the same post now travels from the newest on to
    // the oldest.
    middle.bindings.unbindAll();
    bus::post(EventId::ShowAbout);
    testbus::pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"newest", "oldest"}));
}

TEST(EventBusTest, BroadcastReachesEveryReceiverAndUnknownIdIsDropped) {
    std::vector<std::string> seen;
    // Both receivers skip, so neither stops the event. The one bound last, b, is heard first.
    Receiver a("a", &seen, true), b("b", &seen, true);
    a.bindings.bind(EventId::ConnectionChanged, &Receiver::handle, &a);
    b.bindings.bind(EventId::ConnectionChanged, &Receiver::handle, &b);
    bus::post(EventId::ConnectionChanged);
    bus::post(EventId::OsSpareDeviceBoundA);  // no receiver: dropped without effect
    testbus::pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
}

TEST(EventBusTest, PerConnectionReceiversActOnlyOnTheirOwn) {
    ConnectionReceiver one(1), two(2);
    one.bindings.bind(EventId::PerformUseDevice, &ConnectionReceiver::handle, &one);
    two.bindings.bind(EventId::PerformUseDevice, &ConnectionReceiver::handle, &two);
    // Both receivers see all three events, since a foreign id is skipped. The repeated post must
    // count twice, which shows that equal events are not merged: one acts on 2 events, two on 1.
    bus::post(EventId::PerformUseDevice, AddressPayload(7, 1));
    bus::post(EventId::PerformUseDevice, AddressPayload(7, 1));
    bus::post(EventId::PerformUseDevice, AddressPayload(9, 2));
    testbus::pump();
    EXPECT_EQ(one.acted, 2);
    EXPECT_EQ(two.acted, 1);
}

TEST(EventBusTest, WrongOrMissingPayloadIsRefusedWithoutCrash) {
    ConnectionReceiver one(1);
    one.bindings.bind(EventId::PerformUseDevice, &ConnectionReceiver::handle, &one);
    // Has to exist before the pump, because the handler that asks for the payload runs there.
    testbus::LogCapture log;
    OtherPayload other;
    // Three ways to be wrong: another payload class, no payload, and a string instead of an
    // object. None may reach the counter.
    bus::post(EventId::PerformUseDevice, other);
    bus::post(EventId::PerformUseDevice);
    bus::postString(EventId::PerformUseDevice, "text");
    testbus::pump();
    EXPECT_EQ(one.acted, 0);
    EXPECT_TRUE(log.contains("Event 16 (PerformUseDevice) ignored: it carries another payload class"));
    EXPECT_TRUE(log.contains("Event 16 (PerformUseDevice) ignored: it carries no payload"));
}

TEST(EventBusTest, EveryIdSurvivesEveryWrongPayload) {
    // What the control channel's EVT command can do: any id, any payload or none.
    struct Catcher : wxEvtHandler {
        void handle(wxThreadEvent& e) {
            // Counts the events whose payload is of the requested class. The other two kinds still
            // raise seen, so a refused payload does not mean a lost event.
            if (bus::payloadIf<AddressPayload>(e)) ++typed;
            ++seen;
        }
        int seen = 0, typed = 0;
        bus::Bindings bindings;
    } catcher;
    std::size_t n = 0;
    const eventids::Info* all = eventids::all(&n);
    for (std::size_t i = 0; i < n; ++i)
        catcher.bindings.bind(static_cast<EventId>(all[i].id), &Catcher::handle, &catcher);
    testbus::LogCapture log;
    // Each id is posted three times, and only the last post carries the class that is asked for.
    // With 208 ids that makes 624 events seen and 208 typed.
    for (std::size_t i = 0; i < n; ++i) {
        bus::post(static_cast<EventId>(all[i].id));
        bus::post(static_cast<EventId>(all[i].id), OtherPayload());
        bus::post(static_cast<EventId>(all[i].id), AddressPayload(1, 1));
    }
    testbus::pump();
    EXPECT_EQ(catcher.seen, static_cast<int>(3 * n));
    EXPECT_EQ(catcher.typed, static_cast<int>(n));
}

// Order is promised per sender, not between senders. Four threads each post the numbers 0 to 4999,
// and the receiver checks each thread's numbers on their own.
TEST(EventBusTest, OrderPerSenderHoldsAcrossThreads) {
    constexpr int kThreads = 4, kEach = 5000;
    struct Sequence : wxEvtHandler {
        void handle(wxThreadEvent& e) {
            auto p = bus::payloadIf<AddressPayload>(e);
            // This returns from the handler only. The event is then not added to total, so the
            // expected count is not reached and the wait below fails.
            ASSERT_TRUE(p);
            auto& last = lastSeen[p->connectionId];
            // The number must be one above the last from the same thread. After 41, a 43 adds one
            // to outOfOrder; last then becomes 43, so one gap is not counted again by the events
            // that follow.
            if (static_cast<int64_t>(p->address) != last + 1) outOfOrder++;
            last = p->address;
            total++;
        }
        std::map<uint16_t, int64_t> lastSeen;
        int outOfOrder = 0, total = 0;
        bus::Bindings bindings;
    } seq;
    // Starting at -1 makes address 0 the expected first number. It is also why the map holds a
    // signed 64-bit value while the address is an unsigned 32-bit one.
    for (uint16_t t = 0; t < kThreads; ++t) seq.lastSeen[t] = -1;
    seq.bindings.bind(EventId::LatencyMeasured, &Sequence::handle, &seq);
    std::vector<std::thread> producers;
    for (uint16_t t = 0; t < kThreads; ++t)
        producers.emplace_back([t] {
            for (uint32_t i = 0; i < kEach; ++i) bus::post(EventId::LatencyMeasured, AddressPayload(i, t));
        });
    // Pumping goes on while the producers are still posting. A failure here does not leave the
    // test, because returning with unjoined threads would end the process through std::terminate.
    EXPECT_TRUE(testbus::pumpUntil([&] { return seq.total == kThreads * kEach; }));
    for (auto& p : producers) p.join();
    EXPECT_EQ(seq.outOfOrder, 0);
}

// Who receives an event is settled when it is handed out, not when it is posted. Both events are
// queued while two receivers are bound, yet only the one still bound at the pump hears them.
TEST(EventBusTest, UnbindWhileQueuedReachesOnlyRemainingReceivers) {
    std::vector<std::string> seen;
    auto leaving = std::make_unique<Receiver>("leaving", &seen, true);
    Receiver staying("staying", &seen, true);
    staying.bindings.bind(EventId::DeviceChanged, &Receiver::handle, &staying);
    leaving->bindings.bind(EventId::DeviceChanged, &Receiver::handle, leaving.get());
    bus::post(EventId::DeviceChanged);
    bus::post(EventId::DeviceChanged);
    leaving.reset();  // its bindings go with it, events still queued
    testbus::pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"staying", "staying"}));
}

// A receiver of one bus event that may take another receiver's bindings away
// and may make a window-like event reach the application object while the
// bus event is being handed out (as a tree does when a bus handler removes a
// node: its events bubble up to the application object).
struct Actor {
    // Binding happens in the constructor, so the order in which actors are created is the order of
    // their bindings. The binding holds this, so an actor must stay at its address.
    Actor(std::string name, std::vector<std::string>* seen) : name(std::move(name)), seen(seen) {
        bindings.bind(EventId::ConnectionChanged, &Actor::handle, this);
    }
    void handle(wxThreadEvent& e) {
        // The event is passed on in every case, so an actor missing from the list was unbound and
        // not cut off by another.
        e.Skip();
        seen->push_back(name);
        // Runs in the middle of a hand-out: the other actor's entry disappears while the bus is
        // still going through its receivers.
        if (removes) removes->bindings.unbindAll();
        if (nests) {
            // Any event type nobody handles, as a window event the tree sends.
            static const wxEventType kBubbled = wxNewEventType();
            wxThreadEvent bubbled(kBubbled);
            // ProcessEvent handles the event at once and does not queue it, so this is a second
            // hand-out on the same object, nested in the one that called this handler.
            bus::target()->ProcessEvent(bubbled);
        }
    }
    std::string name;
    std::vector<std::string>* seen;
    Actor* removes = nullptr;
    bool nests = false;
    bus::Bindings bindings;
};

// Receivers come and go while the application object hands out events, and
// bus handlers make other events reach the application object inside a hand-
// out. Each receiver still hears each event at most once, the one that left
// never again, and the toolkit's table of handlers stays whole.
TEST(EventBusTest, ReceiversLeavingAroundANestedHandOutKeepTheTableWhole) {
    // The four cases combine when "leaving" goes with its place relative to "nester". The expected
    // list is the same in all of them.
    struct Case {
        const char* what;
        bool leftBefore;  // "leaving" unbinds before the post, else "remover" unbinds it during the hand-out
        bool leavingIsOlder;  // "leaving" bound before "nester"
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {"a receiver gone before the hand-out, newer than the nesting one", true, false, {"remover", "nester"}},
        {"a receiver gone before the hand-out, older than the nesting one", true, true, {"remover", "nester"}},
        {"a receiver leaving during the hand-out, older than the nesting one", false, true, {"remover", "nester"}},
        {"a receiver leaving during the hand-out, newer than the nesting one", false, false, {"remover", "nester"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drains events left over from before, so that they do not reach the actors created below.
        testbus::pump();
        testbus::AssertionLog assertions;
        std::vector<std::string> seen;
        std::unique_ptr<Actor> leaving, nester;
        // Creation order sets the hand-out order, newest first. "remover" is always created last
        // and so runs first, before "leaving" is reached. With leavingIsOlder the order is
        // remover, nester, leaving; without it, remover, leaving, nester.
        if (c.leavingIsOlder) leaving = std::make_unique<Actor>("leaving", &seen);
        nester = std::make_unique<Actor>("nester", &seen);
        if (!c.leavingIsOlder) leaving = std::make_unique<Actor>("leaving", &seen);
        Actor remover("remover", &seen);
        nester->nests = true;
        if (c.leftBefore) {
            leaving->bindings.unbindAll();
            // Something that keeps its event leaves the holes where they are.
            Receiver keeper("keeper", &seen, false);
            keeper.bindings.bind(EventId::ShowAbout, &Receiver::handle, &keeper);
            bus::post(EventId::ShowAbout);
            testbus::pump();
            // Drops the keeper's own entry, so that the list compared below starts with the
            // hand-out under test.
            seen.clear();
        } else {
            // The unbinding is only prepared here. It takes place when "remover" handles the event
            // in the pump below.
            remover.removes = leaving.get();
        }

        bus::post(EventId::ConnectionChanged);
        testbus::pump();
        EXPECT_EQ(seen, c.heard);
        // The failures are kept in a static list, so it is read through the class and not through
        // the local object.
        EXPECT_EQ(testbus::AssertionLog::failed, std::vector<std::string>{});

        // The next hand-out reaches exactly those that stayed.
        seen.clear();
        // Cleared so that a failure from the first hand-out is not reported again for the second.
        testbus::AssertionLog::failed.clear();
        // The second hand-out must not unbind anything, as it checks the state the first one left
        // behind.
        remover.removes = nullptr;
        bus::post(EventId::ConnectionChanged);
        testbus::pump();
        EXPECT_EQ(seen, (std::vector<std::string>{"remover", "nester"}));
        EXPECT_EQ(testbus::AssertionLog::failed, std::vector<std::string>{});
    }
}

// Answers control commands on the main thread, as the control channel does.
struct CommandAnswerer : wxEvtHandler {
    // Runs on the thread that pumps. Completing sync is what lets the worker blocked in
    // runOnMainThread go on.
    void handle(wxThreadEvent& e) {
        auto p = bus::payloadIf<IPCRequestPayload>(e);
        if (!p) return;
        commands.push_back(p->command.ToStdString());
        // "WAIT" is answered with a listener instead of a result: the handler returns at once, and
        // the worker goes on waiting until that listener is completed or its time runs out. Other
        // commands are answered directly, so "LIST" gives "OK LIST".
        if (p->command == "WAIT") {
            listener = std::make_shared<ListenFor>();
            listener->replyWithResult = true;
            p->sync->complete("", listener);
        } else {
            p->sync->complete("OK " + p->command);
        }
    }
    std::vector<std::string> commands;
    std::shared_ptr<ListenFor> listener;
    bus::Bindings bindings;
};

TEST(BlockingSendersTest, CommandRunsOnMainThreadAndReplies) {
    CommandAnswerer answerer;
    answerer.bindings.bind(EventId::IPCRequest, &CommandAnswerer::handle, &answerer);
    std::atomic<bool> finished{false};
    wxString reply;
    std::thread worker([&] {
        reply = blocking::runOnMainThread("LIST", nullptr);
        finished = true;
    });
    // The wait has to come before the join. The worker needs this thread to pump before it can get
    // its answer, so joining first would block both.
    EXPECT_TRUE(testbus::pumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(reply, "OK LIST");
}

TEST(BlockingSendersTest, ListenerAnswerBecomesReplyAndSilenceTimesOut) {
    CommandAnswerer answerer;
    answerer.bindings.bind(EventId::IPCRequest, &CommandAnswerer::handle, &answerer);
    std::atomic<int> dropped{0};
    // Called with the listener once runOnMainThread is done with it. The count at the end shows
    // one call for the answered wait and one for the wait that timed out.
    auto drop = [&](const std::shared_ptr<ListenFor>&) { dropped++; };

    std::atomic<bool> finished{false};
    wxString reply;
    std::thread worker([&] {
        reply = blocking::runOnMainThread("WAIT", drop);
        finished = true;
    });
    // The listener is created inside the handler, so it exists only after the request has been
    // pumped.
    ASSERT_TRUE(testbus::pumpUntil([&] { return answerer.listener != nullptr; }));
    answerer.listener->complete("USED", "");
    EXPECT_TRUE(testbus::pumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(reply, "USED");

    // No server answer within the step: the reply says so.
    answerer.listener.reset();
    // Must be reset before the second worker starts; the old value would end the wait below at
    // once.
    finished = false;
    std::thread silent([&] {
        // Of the two limits it is the last one, 1 second, that runs out here: the command is
        // accepted well within 5 seconds, but its listener is never completed.
        reply = blocking::runOnMainThread("WAIT", drop, std::chrono::seconds(5), std::chrono::seconds(1));
        finished = true;
    });
    EXPECT_TRUE(testbus::pumpUntil([&] { return finished.load(); }));
    silent.join();
    EXPECT_EQ(reply, "FAILED: API Timeout 1 sec");
    EXPECT_EQ(dropped.load(), 2);
}

TEST(BlockingSendersTest, ShutdownReleasesEveryWaiter) {
    // Nobody answers the requests: only closing the bus can free the threads.
    struct Arrivals : wxEvtHandler {
        // Counts the request without answering it, so the sender stays blocked.
        void count(wxThreadEvent&) { ++arrived; }
        int arrived = 0;
        bus::Bindings bindings;
    } arrivals;
    arrivals.bindings.bind(EventId::IPCRequest, &Arrivals::count, &arrivals);
    arrivals.bindings.bind(EventId::GetPassword, &Arrivals::count, &arrivals);
    std::atomic<int> released{0};
    wxString reply;
    // Starts as true so that the false expected at the end must come from the call.
    bool gotPassword = true;
    std::thread command([&] {
        // With a limit of one hour, running out of time cannot be what frees this thread.
        reply = blocking::runOnMainThread("LIST", nullptr, std::chrono::hours(1));
        released++;
    });
    std::thread password([&] {
        wxString answer;
        gotPassword = blocking::askKeyPassword("key?", &answer, std::chrono::hours(1));
        released++;
    });
    // Both requests are waiting before the bus closes (which frees the
    // threads whatever this finds, so they can be joined).
    EXPECT_TRUE(testbus::pumpUntil([&] { return arrivals.arrived == 2; }));
    // Both requests have been handed out, yet neither call has returned, so the release seen later
    // comes from closing the bus.
    EXPECT_EQ(released.load(), 0);
    // Must come before the joins, which would otherwise wait for the full hour.
    bus::close();
    command.join();
    password.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_TRUE(reply.StartsWith("ERROR"));
    EXPECT_FALSE(gotPassword);
    // Posting after closing is refused, not queued.
    EXPECT_FALSE(bus::post(EventId::ShowAbout));
    // Later tests in the same process use the same bus, so it is opened again and drained.
    testbus::reopen();
    testbus::pump();
}

TEST(BlockingSendersTest, PasswordAnswerReachesTheTransportThread) {
    struct Prompter : wxEvtHandler {
        void handle(wxThreadEvent& e) {
            if (auto p = bus::payloadIf<GetPasswordPayload>(e)) {
                prompt = p->prompt.ToStdString();
                // Hands the text to the waiting thread, where askKeyPassword stores it through its
                // pointer argument and returns true.
                p->answerWith("secret");
            }
        }
        std::string prompt;
        bus::Bindings bindings;
    } prompter;
    prompter.bindings.bind(EventId::GetPassword, &Prompter::handle, &prompter);
    std::atomic<bool> done{false};
    wxString answer;
    bool ok = false;
    std::thread t([&] {
        // This call runs with the default time limit. ok and answer are plain variables, which the
        // test reads only after the join.
        ok = blocking::askKeyPassword("Enter the SSL certificate password:", &answer);
        done = true;
    });
    EXPECT_TRUE(testbus::pumpUntil([&] { return done.load(); }));
    t.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, "secret");
    EXPECT_EQ(prompter.prompt, "Enter the SSL certificate password:");
}

}  // namespace
