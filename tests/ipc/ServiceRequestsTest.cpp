// What the service front end sends and how it reads the replies: the version
// gate, the commands built from keys and values, and the number and truth
// rules of the configuration reads.

#include <gtest/gtest.h>

#include "ServiceRequests.h"

namespace {

using namespace servicegui;

// Walks the version gate through replies on both sides of 3.9.7. 3.10.0 must pass, which holds
// only if the parts are compared as numbers, since as text "3.10" sorts before "3.9". A reply
// starting with ERROR is quoted in the refusal instead of being read as version 0.0.0.
TEST(ServiceRequestsTest, VersionGate) {
    struct Case {
        bool replied;
        const char* reply;
        const char* error;
        const char* message;  // "" when accepted
        // Compared for refusals only. It separates a service that answered but is refused (true)
        // from a request that got no answer (false).
        bool isError;
    };
    const Case cases[] = {
        {true, "6.0.2", "", "", true},
        {true, "4.0.0", "", "", true},
        {true, "3.10.0", "", "", true},
        {true, "3.9.7", "", "", true},
        {true, "3.9.6",
         "", "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is "
             "running 3.9.6",
         true},
        {true, "3.8.12", "",
         "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is "
         "running 3.8.12",
         true},
        {true, "3.9", "",
         "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is "
         "running 3.9.0",
         true},
        {true, "junk", "",
         "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. The service is "
         "running 0.0.0",
         true},
        {true, "ERROR: Unknown IPC request \"VERSION\"", "",
         "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI (ERROR: Unknown "
         "IPC request \"VERSION\")",
         true},
        {false, "", "connect error",
         "There was an error communicating with the service, please restart the service (connect error)", false},
    };
    for (const Case& c : cases) {
        const Result<wxString> answer = c.replied ? Result<wxString>(wxString(c.reply)) : Failure(wxString(c.error));
        const auto refusal = checkServiceVersion(answer);
        // Accepted rows end here, so their isError value is never looked at.
        if (*c.message == '\0') {
            EXPECT_FALSE(refusal) << c.reply;
            continue;
        }
        // Must be an ASSERT, because the next lines dereference the refusal.
        ASSERT_TRUE(refusal) << c.reply;
        EXPECT_EQ(refusal->message, c.message);
        EXPECT_EQ(refusal->isError, c.isError) << c.reply;
    }
    // An empty part counts as 0 and keeps its place, so the 7 stays the third part.
    EXPECT_EQ(parseServiceVersion("3..7"), (ServiceVersion{3, 0, 7}));
    // Leading blanks are skipped, "1x" gives its leading 1, and a fourth part is dropped.
    EXPECT_EQ(parseServiceVersion(" 4.1x.2.9"), (ServiceVersion{4, 1, 2}));
}

// A "," may stand only in the last argument (the service reads it whole); a
// control character would cut the request. Either refuses the request.
TEST(ServiceRequestsTest, CommandsThatWouldChangeMeaningAreNotBuilt) {
    struct Case {
        std::vector<wxString> args;
        const char* command;  // nullptr: refused
    };
    // If "/Key,Shifted" were joined with "x", the service would read key "/Key" with value
    // "Shifted,x". An empty last argument is still sent, as the trailing comma shows.
    const Case cases[] = {
        {{"/General/Language", "EN-US"}, "CONFIG_WRITE_STRING,/General/Language,EN-US"},
        {{"/Settings/ManualHubs", "a:1,b:2"}, "CONFIG_WRITE_STRING,/Settings/ManualHubs,a:1,b:2"},
        {{"/Key,Shifted", "x"}, nullptr},
        {{"/Key", wxString("cut\x04here")}, nullptr},
        {{"/Key", "two\nlines"}, nullptr},
        {{"/Key", ""}, "CONFIG_WRITE_STRING,/Key,"},
    };
    for (const Case& c : cases) {
        const auto command = buildCommand("CONFIG_WRITE_STRING", c.args);
        if (!c.command) {
            EXPECT_FALSE(command) << *command;
            continue;
        }
        ASSERT_TRUE(command) << c.command;
        EXPECT_EQ(*command, c.command);
    }
    // The event payload travels as one last argument, so its commas and closing line feed pass
    // through. The fallback text turns a refusal into a readable mismatch.
    EXPECT_EQ(buildEventCommand("<StringPayload eventId=\"62\" string=\"a,b\"/>\n").value_or("refused"),
              "EVT,<StringPayload eventId=\"62\" string=\"a,b\"/>\n");
    // The end-of-request byte of the socket is refused in an event too.
    EXPECT_FALSE(buildEventCommand(wxString("<StringPayload eventId=\"62\" string=\"a\x04\"/>")));
}

// A number is taken from the front of a reply, and the flag tells whether anything followed it:
// "12abc" gives 12 but is not whole.
TEST(ServiceRequestsTest, ReplyNumbersAndTruth) {
    struct Case {
        const char* reply;
        std::optional<long> number;
        bool whole;
    };
    const Case cases[] = {
        {"12", 12, true}, {"  -7", -7, true}, {"12abc", 12, false}, {"abc", std::nullopt, false}, {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Reset for each row so that an earlier result cannot satisfy a later check.
        bool whole = false;
        EXPECT_EQ(leadingNumber(c.reply, &whole), c.number) << c.reply;
        // Without a number the flag has no checked meaning, so it is skipped.
        if (c.number) {
            EXPECT_EQ(whole, c.whole) << c.reply;
        }
    }
    for (const char* yes : {"1", "TRUE", "true", "True"}) EXPECT_TRUE(isTrueReply(yes)) << yes;
    // "TRUE " with its trailing blank is false: case is ignored, but blanks are not trimmed.
    for (const char* no : {"0", "FALSE", "", "yes", "TRUE "}) EXPECT_FALSE(isTrueReply(no)) << no;
}

}  // namespace
