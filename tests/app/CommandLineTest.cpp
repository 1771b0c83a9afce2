#include <gtest/gtest.h>

#include <vector>

#include "CommandLine.h"

namespace {

bool routes(std::vector<const char*> args) {
    args.insert(args.begin(), "orvclient");
    return routesToConsole(static_cast<int>(args.size()), args.data());
}

TEST(RoutingTest, ConsoleSwitchesChooseTheConsoleApplication) {
    struct Case {
        std::vector<const char*> args;
        bool console;
    } cases[] = {
        {{"-t", "LIST"}, true},
        {{"--control", "LIST"}, true},
        {{"-n"}, true},
        {{"--daemon"}, false},  // the long form is not a routing switch
        {{"-nx"}, false},
        {{"-N"}, false},
        {{}, false},
        {{"-d"}, true},
        {{"--drivers"}, true},
        {{"-i"}, true},
        {{"--install-service"}, true},
        {{"-w"}, true},
        {{"-u"}, true},
        {{"--uninstall-service"}, true},
        {{"-l", "-n"}, true},  // a value equal to a switch routes too: whole-argument compare
        {{"-g", "-e"}, false},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto* a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(routes(c.args), c.console) << joined;
    }
}

TEST(RoutingTest, ProgramNameIsNotExamined) {
    const char* argv[] = {"-n"};
    EXPECT_FALSE(routesToConsole(1, argv));
}

TEST(CommandLineTest, OptionTableParsesShortAndLongForms) {
    wxCmdLineParser parser;
    OnInitCmdLineImpl(parser);
    parser.SetCmdLine("-c /tmp/x.ini --language zh-cn -a -m --daemon -l OSEventLog");
    ASSERT_EQ(parser.Parse(false), 0);
    wxString v;
    EXPECT_TRUE(parser.Found("c", &v));
    EXPECT_EQ(v, "/tmp/x.ini");
    EXPECT_TRUE(parser.Found("q", &v));
    EXPECT_EQ(v, "zh-cn");
    EXPECT_TRUE(parser.Found("a"));
    EXPECT_TRUE(parser.Found("m"));
    EXPECT_TRUE(parser.Found("n"));
    EXPECT_FALSE(parser.Found("e"));

    wxCmdLineParser bad;
    OnInitCmdLineImpl(bad);
    bad.SetCmdLine("/n");  // only "-" introduces a switch
    EXPECT_NE(bad.Parse(false), 0);
}

}  // namespace
