// The finders as the program makes them: their order and names, the routing
// of LookupStateControl by exact name, a refresh of all of them, and the
// user's switches. Inside a network namespace with loopback only, so that the
// finders started here reach nothing.

#include <gtest/gtest.h>

#include "ConnectionFixtures.h"
#include "FakeApplication.h"
#include "LiteLookupService.h"
#include "LookupFixtures.h"
#include "LookupServices.h"
#include "Loopback.h"
#include "ReverseLookupService.h"

namespace {

using lookuptest::FoundServers;

class LookupServicesTest : public lookuptest::InNamespace {
protected:
    void SetUp() override {
        InNamespace::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app.values["/General/AutoFind"] = "0";
        app.values["/Settings/ManualHubs"] = "hub1:7575,hub2:7576";
    }
    void TearDown() override {
        for (auto& s : services) s->unbindEvents();
        services.clear();
        InNamespace::TearDown();
    }
    void make(LookupOptions options = {}) { services = lookupServiceFactory(options)(&app); }
    std::vector<bool> started() {
        std::vector<bool> s;
        for (auto& service : services) {
            auto* threaded = dynamic_cast<ThreadedLookupService*>(service.get());
            s.push_back(threaded && threaded->isStarted());
        }
        return s;
    }
    // The manual finder reports its list on its own a second after it is
    // made; tests that count reports let that one go by first, however slow
    // the machine.
    void letTheDelayedStartGo() {
        ASSERT_TRUE(testbus::pumpUntil([&] { return delayedStart.count(EventId::ManualLookupDelayedStart) >= 1; }));
        testbus::pump();
    }
    void control(const wxString& name, uint32_t action) {
        bus::post<EventId::LookupStateControl>(LookupStateControlEvent(name, action));
        testbus::pump();
    }

    FakeApplication app;
    conntest::EventRecorder delayedStart{{EventId::ManualLookupDelayedStart}};
    std::vector<std::unique_ptr<LookupService>> services;
};

TEST_F(LookupServicesTest, SixFindersInTheirOrderWithTheListenersSwitchedOnStarted) {
    app.values["/General/SSLReverseLookup"] = "1";
    // A free port: the reverse listeners' own test binds the default one.
    app.values["/General/SSLReverseLookupPort"] = std::to_string(loopback::closedPort());
    make();
    std::vector<std::pair<wxString, wxString>> names;
    for (auto& s : services) names.emplace_back(s->getName(), s->getDescription());
    const std::vector<std::pair<wxString, wxString>> expected = {{"Bonjour", "Bonjour"},
                                                                 {"Bonjour SSL", "Bonjour SSL"},
                                                                 {"Manual", "Manually specify servers"},
                                                                 {"Reverse", "Reverse Lookup"},
                                                                 {"SSLReverse", "SSL Reverse Lookup"},
                                                                 {"Zelvio Lookup", "Easily finds USB servers wherever they are"}};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(started(), (std::vector<bool>{false, false, false, false, true, false}));
    // The manual list reports itself a second after its creation.
    FoundServers found;
    ASSERT_TRUE(found.waitFor(2));
    EXPECT_EQ(found.found[0].name, "hub1:7575");
}

TEST_F(LookupServicesTest, ControlEventsReachTheFinderOfExactlyThatName) {
    make();
    letTheDelayedStartGo();
    FoundServers found;
    control("reverse", LookupStateControlEvent::kStart);
    control("Reverse ", LookupStateControlEvent::kStart);
    control("Reverse", 3);
    control("Nobody", LookupStateControlEvent::kStart);
    EXPECT_EQ(started(), (std::vector<bool>{false, false, false, false, false, false}));
    control("Reverse", LookupStateControlEvent::kStart);
    EXPECT_EQ(started(), (std::vector<bool>{false, false, false, true, false, false}));
    control("", LookupStateControlEvent::kStart);
    EXPECT_EQ(started(), (std::vector<bool>{true, true, false, true, true, false}));
    EXPECT_EQ(found.found.size(), 2u);  // the manual list's start
    control("", LookupStateControlEvent::kStop);
    EXPECT_EQ(started(), (std::vector<bool>{false, false, false, false, false, false}));
}

TEST_F(LookupServicesTest, ARefreshOfAllReportsTheListAgainAndRestartsAutoFindOnly) {
    app.values["/General/AutoFind"] = "1";
    conntest::EventRecorder labels{{EventId::SetRootLabel}};
    LiteLookupService::searchProgressPending = true;
    make();
    control("Reverse", LookupStateControlEvent::kStart);
    // Loopback only: no socket, so each cycle leaves the searching text up and
    // the next one shows it again.
    ASSERT_TRUE(testbus::pumpUntil([&] { return labels.count(EventId::SetRootLabel) >= 1; }));
    letTheDelayedStartGo();
    const size_t labelsBefore = labels.count(EventId::SetRootLabel);
    FoundServers found;
    control("", LookupStateControlEvent::kRefresh);
    ASSERT_TRUE(testbus::pumpUntil([&] { return labels.count(EventId::SetRootLabel) >= labelsBefore + 2; }));
    for (const auto* e : labels.of(EventId::SetRootLabel)) EXPECT_FALSE(e->GetString().empty());
    EXPECT_EQ(found.found.size(), 2u);
    EXPECT_EQ(started(), (std::vector<bool>{true, true, false, true, false, false}));
}

TEST_F(LookupServicesTest, TheSwitchesFlipTheirSettingAndStartOrStopTheirFinders) {
    make();
    LookupSwitches switches(&app);
    struct Step {
        std::vector<EventId> posted;
        std::vector<std::pair<const char*, const char*>> settings;
        std::vector<bool> started;
    };
    const Step steps[] = {
        {{EventId::ToggleAutoFind}, {{"/General/AutoFind", "1"}}, {true, true, false, false, false, false}},
        {{EventId::ToggleReverseLookup, EventId::ToggleSSLReverseLookup},
         {{"/General/ReverseLookup", "1"}, {"/General/SSLReverseLookup", "1"}},
         {true, true, false, true, true, false}},
        {{EventId::ToggleReverseLookup, EventId::AutoFindOff},
         {{"/General/ReverseLookup", "0"}, {"/General/AutoFind", "0"}},
         {false, false, false, false, true, false}},
        {{EventId::AutoFindOff}, {{"/General/AutoFind", "0"}}, {false, false, false, false, true, false}},  // off already
    };
    for (const Step& step : steps) {
        for (EventId id : step.posted) bus::post(id);
        testbus::pump();  // the switches, then the control events they posted
        testbus::pump();
        for (const auto& [key, value] : step.settings) EXPECT_EQ(app.values[key], value) << key;
        EXPECT_EQ(started(), step.started);
    }
}

}  // namespace
