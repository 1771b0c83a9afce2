// Work the main thread does ahead of the toolkit's idle layout: the control
// channel's requests (handed out with the client's other queued events, in
// their order) and a page's close come between two pieces of a long layout,
// not after all of it; a stream of requests still leaves the layout its
// turn; the window's input is taken without its layout.

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "AheadOfLayout.h"
#include "BlockingRequests.h"
#include "BusHarness.h"
#include "EventBus.h"
#include "IdleLayout.h"

namespace {

using display::IdleLayout;
using namespace std::chrono_literals;

// Runs the main loop, as the window's does, until `done` or `limit`.
bool loopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until)
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    return done();
}

// Answers the control channel's requests, noting how much of the layout was
// left when each came.
struct Channel {
    explicit Channel(const IdleLayout& layout) : layout(layout) {
        bindings.bind(EventId::IPCRequest, &Channel::handle, this);
    }
    void handle(wxThreadEvent& event) {
        event.Skip();
        const auto request = bus::payloadIf<IPCRequestPayload>(event);
        if (!request) return;
        ++handled;
        leftWhenHandled.push_back(layout.left);
        if (request->sync) request->sync->complete("OK " + request->command);
    }
    const IdleLayout& layout;
    int handled = 0;
    std::vector<int> leftWhenHandled;
    bus::Bindings bindings;
};

// A request of the control channel, and the events queued before it, are
// handed out between two pieces of the window's layout, not once all of it
// is done (where the toolkit hands out the client's events); in order.
TEST(AheadOfLayoutTest, ControlChannelRequestsComeAheadOfTheWindowsLayout) {
    aheadoflayout::PromptHandOut handOut;
    IdleLayout layout(300, 10ms);
    Channel channel(layout);
    std::vector<int> order;
    struct Earlier {
        std::vector<int>* order;
        bus::Bindings bindings;
        void handle(wxThreadEvent& event) {
            event.Skip();
            order->push_back(1);
        }
    } earlier{&order, {}};
    earlier.bindings.bind(EventId::ShowAbout, &Earlier::handle, &earlier);
    std::atomic<bool> answered{false};
    wxString reply;
    std::thread asker([&] {
        bus::post(EventId::ShowAbout);
        reply = blocking::runOnMainThread("VERSION", nullptr);
        answered = true;
    });
    EXPECT_TRUE(loopUntil([&] { return answered.load(); }));
    asker.join();
    EXPECT_EQ(reply, "OK VERSION");
    ASSERT_EQ(channel.leftWhenHandled.size(), 1u);
    EXPECT_GT(channel.leftWhenHandled[0], 0) << "answered only once the layout was done";
    EXPECT_EQ(order, std::vector<int>{1}) << "the event queued before it was handed out with it";
    testbus::pump();
}

// Requests that never stop coming (several clients of the control channel,
// each asking again as soon as it is answered) leave the window's layout its
// turn between their hand-outs: it ends while they still come.
TEST(AheadOfLayoutTest, AStreamOfRequestsLeavesTheLayoutItsTurn) {
    aheadoflayout::PromptHandOut handOut;
    IdleLayout layout(100, 5ms);
    Channel channel(layout);
    std::atomic<bool> stop{false};
    std::atomic<int> running{4};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!stop && std::chrono::steady_clock::now() < until) blocking::runOnMainThread("VERSION", nullptr);
            --running;
        });
    const bool laidOut = loopUntil([&] { return layout.left == 0; }, 120s);
    const bool streaming = !stop.exchange(true) && channel.handled > 0;
    // The clients' last requests are answered as they end.
    loopUntil([&] { return running == 0; });
    for (std::thread& c : clients) c.join();
    EXPECT_TRUE(laidOut);
    EXPECT_TRUE(streaming);
    std::printf("the layout ended while %d requests were handed out\n", channel.handled);
    loopUntil([] { return false; }, 100ms);
    testbus::pump();
}

// Work of the loop after what runs ahead of the layout and before the layout.
constexpr int kBetweenTheTwo = (aheadoflayout::kPriority + IdleLayout::kPriority) / 2;

// A client that asks again as soon as it is answered, its next request
// always there before the window's layout has had its next piece (a source
// of the loop between the two posts it), still leaves the layout its turn:
// requests are handed out at most every PromptHandOut::kGapMs.
TEST(AheadOfLayoutTest, ARequestAskedAgainAtOnceLeavesTheLayoutItsTurn) {
    aheadoflayout::PromptHandOut handOut;
    IdleLayout layout(50, 5ms);
    struct Client {
        bool stop = false;
        int handled = 0;
        guint next = 0;
        bus::Bindings bindings;
        static gboolean ask(gpointer data) {
            static_cast<Client*>(data)->next = 0;
            bus::postPrompt(EventId::IPCRequest, IPCRequestPayload(nullptr, "VERSION", false));
            return G_SOURCE_REMOVE;
        }
        void handle(wxThreadEvent& event) {
            event.Skip();
            ++handled;
            if (!stop && !next) next = g_idle_add_full(kBetweenTheTwo, &Client::ask, this, nullptr);
        }
    } client;
    client.bindings.bind(EventId::IPCRequest, &Client::handle, &client);
    Client::ask(&client);
    const bool laidOut = loopUntil([&] { return layout.left == 0; }, 30s);
    client.stop = true;
    EXPECT_TRUE(laidOut) << layout.left << " pieces of the layout left after " << client.handled << " requests";
    EXPECT_GT(client.handled, 1);
    std::printf("the layout ended while %d requests were handed out\n", client.handled);
    loopUntil([&] { return client.next == 0 && bus::promptsWaiting() == 0; }, 10s);
    if (client.next) g_source_remove(client.next);
    testbus::pump();
}

// Work set going ahead of the layout runs between two of its pieces, once;
// gone before it ran, it never runs.
TEST(AheadOfLayoutTest, WorkSetGoingAheadOfTheLayoutRunsBetweenItsPieces) {
    IdleLayout layout(200, 10ms);
    int ran = 0, leftWhenRan = -1, dropped = 0;
    aheadoflayout::Once once([&] {
        ++ran;
        leftWhenRan = layout.left;
    });
    { aheadoflayout::Once gone([&] { ++dropped; }); }
    EXPECT_TRUE(loopUntil([&] { return layout.left == 0; }));
    EXPECT_EQ(ran, 1);
    EXPECT_GT(leftWhenRan, 0);
    EXPECT_EQ(dropped, 0);
}

// Taking the window's input runs what the window system sent and the timers
// due, and none of the layout.
TEST(AheadOfLayoutTest, TakingInputLeavesTheLayout) {
    IdleLayout layout(50, 10ms);
    bool timer = false;
    const guint source = g_timeout_add(0, [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
    }, &timer);
    aheadoflayout::takeInput(1s);
    EXPECT_TRUE(timer);
    if (!timer) g_source_remove(source);
    EXPECT_EQ(layout.left, 50);
}

}  // namespace
