// Taking a request text apart, and who may run what.

#include <gtest/gtest.h>

#include "ControlCommands.h"

namespace {

// Feeds literal texts to ControlRequest::parse, then checks the access level commandAccess gives
// each command word. Parsing upper-cases the word and fills three argument slots, while the
// received text stays as it came. commandAccess compares words exactly, so it depends on the form
// parse produces.
TEST(ControlRequestTest, WordAndArguments) {
    struct Case {
        const char* text;
        const char* word;
        std::array<const char*, 3> args;
    };
    // In the second row the argument keeps its leading blank but loses the trailing one; in the
    // third, "fourth" fills no slot.
    const Case cases[] = {
        {"list\n", "LIST", {"", "", ""}},
        {"  stop using , 4294967303 ", "STOP USING", {" 4294967303", "", ""}},
        {"USE,host.7,secret,third,fourth", "USE", {"host.7", "secret", "third"}},
        {"USE,,x", "USE", {"", "x", ""}},      // adjacent commas: an empty argument
        {"AUTO USE HUB,name,", "AUTO USE HUB", {"name", "", ""}},  // a final comma adds none
        {"", "", {"", "", ""}},
    };
    for (const auto& c : cases) {
        const ControlRequest r = ControlRequest::parse(c.text, false);
        EXPECT_EQ(r.received, c.text);
        EXPECT_EQ(r.word, c.word) << c.text;
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.args[i], c.args[i]) << c.text << " arg " << i;
    }
}

TEST(ControlRequestTest, RestOfTheText) {
    const ControlRequest r = ControlRequest::parse(" CONFIG_WRITE_STRING,/General/Key,a, b,c \n", true);
    EXPECT_EQ(r.afterFirstComma(), "/General/Key,a, b,c");
    // A value may hold commas and inner blanks, so the rest stays one string; only the blank and
    // newline at the end go.
    EXPECT_EQ(r.afterSecondComma(), "a, b,c");
    EXPECT_EQ(r.receivedAfterFirstComma(), "/General/Key,a, b,c \n");
    EXPECT_TRUE(r.privileged);
    EXPECT_EQ(ControlRequest::parse("EVT", false).afterFirstComma(), "");
}

TEST(ControlRequestTest, OnlyQueriesAndDeviceUseAreOpenToEveryone) {
    for (const char* word : {"LIST", "GET CLIENT STATE", "DEVICE INFO", "SERVER INFO", "HELP", "VERSION",
                             "IS SERVICE", "USE", "STOP USING"})
        EXPECT_EQ(commandAccess(word), CommandAccess::AnyLocalUser) << word;
    // Unknown words fall to Owner, and "STOP USING ALL" gains nothing from its open prefix "STOP
    // USING".
    for (const char* word : {"EXIT", "EVT", "CONFIG_WRITE_STRING", "CONFIG_READ_STRING", "CUSTOM COMMAND",
                             "CUSTOM EVENT", "DELETE_CONFIG_ON_EXIT", "MANUAL HUB ADD", "STOP USING ALL",
                             "SHOW", "list", "SOMETHING NEW"})
        EXPECT_EQ(commandAccess(word), CommandAccess::Owner) << word;
}

}  // namespace
