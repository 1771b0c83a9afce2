#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FakeApplication.h"
#include "Settings.h"

// Every key is written once, looks like a configuration key, and reads back
// its default through an application that has no value for it.
TEST(SettingsTest, TableKeysAreUniqueAndDefaultsReadBack) {
    std::set<std::string> keys;
    std::set<std::string> names;
    FakeApplication app;
    for (const settings::Entry& e : settings::all()) {
        SCOPED_TRACE(e.key);
        EXPECT_TRUE(keys.insert(e.key).second) << "key listed twice";
        EXPECT_TRUE(names.insert(e.name).second) << "name listed twice";
        ASSERT_EQ(e.key[0], '/');
        EXPECT_EQ(std::string(e.key).find("//"), std::string::npos);
        EXPECT_NE(std::string(e.readBy), "");
        wxString stored;
        EXPECT_FALSE(app.configReadString(e.key, &stored));
    }
    EXPECT_EQ(settings::read(&app, settings::PingInterval), 3);
    EXPECT_EQ(settings::read(&app, settings::AdminMode), true);
    EXPECT_EQ(settings::read(&app, settings::Language), "EN-US");
    EXPECT_EQ(settings::read(&app, settings::SSLCAFile), "");
}

// Reads and writes go to the key named in the table; without an application
// the defaults hold and writes report failure.
TEST(SettingsTest, ReadsAndWritesGoThroughTheKey) {
    FakeApplication app;
    EXPECT_TRUE(settings::write(&app, settings::PingTimeout, 12));
    EXPECT_TRUE(settings::write(&app, settings::RDPMode, true));
    EXPECT_TRUE(settings::write(&app, settings::ClientId, "desk-7"));
    EXPECT_EQ(app.values[settings::PingTimeout.key], "12");
    EXPECT_EQ(app.values[settings::RDPMode.key], "1");
    EXPECT_EQ(app.values[settings::ClientId.key], "desk-7");
    EXPECT_EQ(settings::read(&app, settings::PingTimeout), 12);
    EXPECT_TRUE(settings::read(&app, settings::RDPMode));
    EXPECT_EQ(settings::read(&app, settings::ClientId), "desk-7");

    EXPECT_EQ(settings::read(nullptr, settings::CompressionLimit), 384);
    EXPECT_EQ(settings::read(nullptr, settings::DownloadPage), "https://www.orvane.example/download");
    EXPECT_FALSE(settings::write(nullptr, settings::PingTimeout, 1));
}
