// The manual server list: the entries it reads, the TLS port list, the
// reports at start and refresh, the delayed start, and AddManualHub and
// RemoveManualHub editing "/Settings/ManualHubs".

#include <gtest/gtest.h>

#include "FakeApplication.h"
#include "LookupFixtures.h"
#include "ManualLookupService.h"

namespace {

using lookuptest::Found;
using lookuptest::FoundServers;

// The last colon ends the host, so an unbracketed IPv6 address still parses: "fd00::1:7575" gives
// host "fd00::1" and port 7575. Brackets stay part of the host at this stage; the reports tested
// further down carry the host without them.
TEST(ManualEntryTest, EntriesSplitAtTheLastColonAndNeedAWholeNumber) {
    struct Case {
        const char* entry;
        bool valid;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"hub.example:7575", true, "hub.example", 7575},
        {"fd00::1:7575", true, "fd00::1", 7575},       // bare IPv6 address
        {"[::1]:7575", true, "[::1]", 7575},
        {"host: 7575", true, "host", 7575},            // a blank before the digits
        {"host:+7575", true, "host", 7575},
        {"host", false, "", 0},
        {"host:", false, "", 0},
        {"host:abc", false, "", 0},
        {"host:7575 ", false, "", 0},                  // anything after the digits
        {"host:75x", false, "", 0},
        {"host: ", false, "", 0},
        {":7575", false, "", 0},                       // no host
        {"", false, "", 0},
        {"4ER7b8Gq2m1kxTYwVbLJm8-3yC5p1", false, "", 0},  // a rendezvous address
    };
    // An entry that is rightly refused ends its round here, so the host and port columns of the
    // invalid rows are never compared.
    for (const auto& c : cases) {
        auto e = ManualLookupService::parseEntry(c.entry);
        ASSERT_EQ(e.has_value(), c.valid) << c.entry;
        if (!e) continue;
        EXPECT_EQ(e->host, c.host) << c.entry;
        EXPECT_EQ(e->port, c.port) << c.entry;
    }
}

// A number must fill its whole item: 75 does not match "7574", and an empty item does not count as
// 0. A blank may stand before the number but not after it, and one bad item leaves the others
// usable: "7574 ,9000" loses 7574 and keeps 9000.
TEST(ManualEntryTest, TlsPortsAreTheWholeNumbersOfTheList) {
    EXPECT_TRUE(ManualLookupService::isNumberInCommaList(7574, "7574"));
    EXPECT_TRUE(ManualLookupService::isNumberInCommaList(9000, "7574, 9000"));
    EXPECT_TRUE(ManualLookupService::isNumberInCommaList(7574, "7574, 9000"));
    EXPECT_FALSE(ManualLookupService::isNumberInCommaList(7574, "7574 ,9000"));
    EXPECT_TRUE(ManualLookupService::isNumberInCommaList(9000, "7574 ,9000"));
    EXPECT_FALSE(ManualLookupService::isNumberInCommaList(75, "7574"));
    EXPECT_FALSE(ManualLookupService::isNumberInCommaList(0, ""));
    EXPECT_FALSE(ManualLookupService::isNumberInCommaList(0, ","));
}

// Each test fills the settings in app and creates the service through make(). The service is
// declared last, so it is destroyed before the recorder and the application it points to.
class ManualLookupServiceTest : public ::testing::Test {
protected:
    void SetUp() override { testbus::pump(); }
    void TearDown() override {
        // Unbinding comes before destruction, and the last pump runs what is still queued once the
        // service is gone.
        if (service) service->unbindEvents();
        service.reset();
        testbus::pump();
    }
    // A list whose delayed start does not fire during the test unless asked.
    ManualLookupService& make(std::chrono::milliseconds delay = std::chrono::hours(1)) {
        service = std::make_unique<ManualLookupService>(&app, delay);
        return *service;
    }
    // Clearing first means the result holds this refresh alone. The same batch stays in
    // found.found for further checks.
    std::vector<Found> foundOnRefresh() {
        found.found.clear();
        service->refresh();
        found.settle();
        return found.found;
    }

    FakeApplication app;
    FoundServers found;
    std::unique_ptr<ManualLookupService> service;
};

// Five of the nine items are reported; the one without a colon, the empty one, the one without a
// port and the rendezvous address are passed over. The name keeps the entry as typed, as in "ten:
// 7578", while the host loses its brackets. Port 7574 is expected over TLS although this test sets
// no SSLPort.
TEST_F(ManualLookupServiceTest, ReportsEveryListedServerAtStartAndRefresh) {
    app.values["/Settings/ManualHubs"] =
        "hub1:7575,[::1]:7576,fd00::5:7577,4ER7b8Gq2m1kxTYwVbLJm8-3yC5p1,alone,,host:,Hub2:7574,ten: 7578";
    make();
    const std::vector<Found> expected = {
        {"hub1", 7575, false, "hub1:7575"},      {"::1", 7576, false, "[::1]:7576"},
        {"fd00::5", 7577, false, "fd00::5:7577"}, {"Hub2", 7574, true, "Hub2:7574"},
        {"ten", 7578, false, "ten: 7578"},
    };
    EXPECT_EQ(foundOnRefresh(), expected);
    // Found's operator== leaves out these two fields, so they need checks of their own.
    for (const auto& f : found.found) {
        EXPECT_TRUE(f.needsConnect);
        EXPECT_EQ(f.finder, "Manual");
    }
    found.found.clear();
    service->start();
    found.settle();
    EXPECT_EQ(found.found, expected);
    // stop does nothing: the next refresh reports them all again.
    service->stop();
    EXPECT_EQ(foundOnRefresh().size(), expected.size());
}

// The port list is changed twice after the service is made, so this holds only if each refresh
// reads the setting anew.
TEST_F(ManualLookupServiceTest, TheTlsPortListDecidesEachLink) {
    app.values["/Settings/ManualHubs"] = "a:7574,b:9000,c:7575";
    make();
    app.values["/General/SSLPort"] = "7574, 9000";
    auto f = foundOnRefresh();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_TRUE(f[0].secure);
    EXPECT_TRUE(f[1].secure);
    EXPECT_FALSE(f[2].secure);
    app.values["/General/SSLPort"] = "7574 ,9000";
    f = foundOnRefresh();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_FALSE(f[0].secure);
    EXPECT_TRUE(f[1].secure);
}

TEST_F(ManualLookupServiceTest, TheDelayedStartReportsTheListOnItsOwn) {
    app.values["/Settings/ManualHubs"] = "hub1:7575";
    make(ManualLookupService::kStartDelay);
    ASSERT_TRUE(found.waitFor(1));
    EXPECT_EQ(found.found[0], (Found{"hub1", 7575, false, "hub1:7575"}));
}

TEST_F(ManualLookupServiceTest, AddStoresLowerCaseEntriesOnceAndConnectsAtOnce) {
    app.values["/Settings/ManualHubs"] = "myhost.example:7575";
    make();
    // Returns only what this one request reported, since the recorder is cleared before the event
    // is posted.
    auto add = [&](const wxString& host, uint32_t port) {
        found.found.clear();
        bus::post<EventId::AddManualHub>(HostPortPayload(host, port));
        found.settle();
        return found.found;
    };
    // Already listed: nothing stored, no second connection.
    EXPECT_TRUE(add("myhost.example", 7575).empty());
    EXPECT_EQ(app.values["/Settings/ManualHubs"], "myhost.example:7575");
    // The tail of a listed host is a host of its own.
    EXPECT_EQ(add("host.example", 7575), (std::vector<Found>{{"host.example", 7575, false, "host.example:7575"}}));
    // Capitals: the entry in lower case, the connection to the host as written.
    EXPECT_EQ(add("NewHub", 7574), (std::vector<Found>{{"NewHub", 7574, true, "newhub:7574"}}));
    EXPECT_EQ(add("[::1]", 7600), (std::vector<Found>{{"::1", 7600, false, "[::1]:7600"}}));
    EXPECT_EQ(app.values["/Settings/ManualHubs"], "myhost.example:7575,host.example:7575,newhub:7574,[::1]:7600");

    // With no setting at all, the first entry must be stored without a leading comma.
    app.values.erase("/Settings/ManualHubs");
    EXPECT_EQ(add("first", 1).size(), 1u);
    EXPECT_EQ(app.values["/Settings/ManualHubs"], "first:1");
}

TEST_F(ManualLookupServiceTest, RemoveTakesOffEveryEqualEntryAndLeavesTheRest) {
    make();
    // The "<unset>" text tells a missing setting from an empty one, which indexing the map alone
    // would hide by creating the key.
    auto remove = [&](const wxString& host, uint32_t port) {
        bus::post<EventId::RemoveManualHub>(HostPortPayload(host, port));
        found.settle();
        return app.values.count("/Settings/ManualHubs") ? app.values["/Settings/ManualHubs"] : wxString("<unset>");
    };
    app.values["/Settings/ManualHubs"] = "a:1,,b:2,a:1,UPPER:3";
    // The request's "A" is lowered to "a:1", which takes off both copies. Rewriting the list also
    // drops the empty item, but "UPPER:3" keeps its capitals.
    EXPECT_EQ(remove("A", 1), "b:2,UPPER:3");
    // Not listed: the setting is left exactly as it was.
    app.values["/Settings/ManualHubs"] = "a:1,,b:2";
    EXPECT_EQ(remove("c", 3), "a:1,,b:2");
    // An entry typed in capitals is not the lower-case entry text.
    app.values["/Settings/ManualHubs"] = "UPPER:3";
    EXPECT_EQ(remove("UPPER", 3), "UPPER:3");
    app.values["/Settings/ManualHubs"] = "only:5";
    // Removing the last entry leaves the setting present but empty.
    EXPECT_EQ(remove("only", 5), "");
    EXPECT_TRUE(found.found.empty());
}

}  // namespace
