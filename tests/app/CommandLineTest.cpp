/*
 * Checks how the command line is read, on two separate paths. The routing tests hand a plain
 * argument array to routesToConsole and routesToServiceFrontEnd, which are called without a parser
 * or an application. The option tests fill a wxCmdLineParser through OnInitCmdLineImpl, give it
 * text and call Parse; parse() then passes the parser to the application's OnCmdLineParsedImpl and
 * copies out the resulting choices. The option table has to be in place before Parse runs, and the
 * results mean something only after Parse has returned 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AppStandIns.h"
#include "CommandLine.h"
#include "IPCPaths.h"

namespace {

// Takes the arguments by value because it puts a program name in front, so that the first real
// switch sits at index 1. The array has no null pointer at its end, so the routing has to go by
// the count.
bool routes(std::vector<const char*> args) {
    args.insert(args.begin(), "orvclient");
    return routesToConsole(static_cast<int>(args.size()), args.data());
}

// A switch counts only when the whole argument equals it, letter case included: "-n" routes, "-nx"
// and "-N" do not. The empty list leaves just the program name, a count of 1.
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
        {{"-h"}, true},  // the usage needs no display
        {{"--help"}, true},
        {{"-s"}, false},
    };
    // The joined arguments only label a failure, since the table's rows have no names.
    for (const auto& c : cases) {
        std::string joined;
        for (auto* a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(routes(c.args), c.console) << joined;
    }
}

// The switch is found at any position, as in "-a --service-gui", but neither a longer argument
// ("-sx") nor a shortened one ("--service") matches. It is a routing of its own: "-s" leaves
// routesToConsole false.
TEST(RoutingTest, ServiceGuiSwitchChoosesTheFrontEnd) {
    auto frontEnd = [](std::vector<const char*> args) {
        args.insert(args.begin(), "orvclient");
        return routesToServiceFrontEnd(static_cast<int>(args.size()), args.data());
    };
    EXPECT_TRUE(frontEnd({"-s"}));
    EXPECT_TRUE(frontEnd({"--service-gui"}));
    EXPECT_TRUE(frontEnd({"-a", "--service-gui"}));
    EXPECT_FALSE(frontEnd({}));
    EXPECT_FALSE(frontEnd({"-sx"}));
    EXPECT_FALSE(frontEnd({"--service"}));
}

// With a count of 1, "-n" stands where the program name does, so a scan that began at index 0
// would wrongly return true.
TEST(RoutingTest, ProgramNameIsNotExamined) {
    const char* argv[] = {"-n"};
    EXPECT_FALSE(routesToConsole(1, argv));
}

// An option given in its long form is looked up by its short name: "--language" is found as "q"
// and "--daemon" as "n". The value is still "zh-cn" here; the upper-casing comes later, in
// OnCmdLineParsedImpl.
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

using standins::TestApplication;

// Holds copies, so the results outlive the application that parse() destroys on return. The return
// statement there fills the members by position: a reordering here must be repeated there, and two
// swapped members of one type would still compile.
struct Parsed {
    wxString language, configPath, controlCommand, redirectPath, logTarget;
    bool adminMode, preferIPv6, autoFindEnabled, startMinimized, daemonMode, traceMessages;
};

// Each call builds a new application and parser, so no option carries over from an earlier call.
// The checks are EXPECT because ASSERT returns without a value and cannot be used in a function
// that returns one. traceMessages is read from the application itself, not from its command line
// choices.
Parsed parse(const char* commandLine) {
    TestApplication app;
    wxCmdLineParser parser;
    OnInitCmdLineImpl(parser);
    parser.SetCmdLine(commandLine);
    EXPECT_EQ(parser.Parse(false), 0) << commandLine;
    EXPECT_TRUE(app.OnCmdLineParsedImpl(parser));
    const CommandLineChoices& o = app.commandLine();
    return {o.language,  o.configPath, o.controlCommand, o.redirectPath,   o.logTarget,           o.adminMode,
            o.preferIPv6, o.autoFindEnabled, o.startMinimized, o.daemonMode, app.traceMessages.load()};
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need the AppTest
// fixture have a suite name apart from CommandLineTest.
class OptionResultsTest : public standins::AppTest {};

TEST_F(OptionResultsTest, EachOptionSetsItsMember) {
    const Parsed none = parse("");
    EXPECT_EQ(none.language, "");
    EXPECT_EQ(none.configPath, "");
    EXPECT_EQ(none.logTarget, "");
    EXPECT_TRUE(none.autoFindEnabled);
    EXPECT_FALSE(none.adminMode || none.preferIPv6 || none.startMinimized || none.daemonMode || none.traceMessages);

    // Given "zh-cn", the application keeps "ZH-CN".
    EXPECT_EQ(parse("-q zh-cn").language, "ZH-CN");
    EXPECT_EQ(parse("--language xx-yy").language, "XX-YY");  // not checked against the list
    EXPECT_EQ(parse("--config /tmp/x.ini").configPath, "/tmp/x.ini");
    EXPECT_EQ(parse("-t LIST").controlCommand, "LIST");
    // The quotes keep the three words together as one option value when the parser splits the
    // text.
    EXPECT_EQ(parse("--control \"STOP USING ALL\"").controlCommand, "STOP USING ALL");
    EXPECT_EQ(parse("-r /tmp/out").redirectPath, "/tmp/out");
    EXPECT_EQ(parse("--redirect /tmp/out").redirectPath, "/tmp/out");
    EXPECT_TRUE(parse("-a").adminMode);
    EXPECT_TRUE(parse("--admin").adminMode);
    EXPECT_TRUE(parse("--preferipv6").preferIPv6);
    EXPECT_FALSE(parse("-e").autoFindEnabled);
    EXPECT_FALSE(parse("--autofind-off").autoFindEnabled);
    EXPECT_TRUE(parse("--start-minimized").startMinimized);
    EXPECT_TRUE(parse("-m").traceMessages);

    // The daemon logs to the system log unless the log option names a target.
    const Parsed daemon = parse("--daemon");
    EXPECT_TRUE(daemon.daemonMode);
    EXPECT_EQ(daemon.logTarget, "OSEventLog");
    EXPECT_EQ(parse("-n -l /var/log/orv.log").logTarget, "/var/log/orv.log");
    EXPECT_EQ(parse("--log OSEventLog").logTarget, "OSEventLog");
}

// The application is built before isAndroid is set, so the default path is chosen afterwards,
// while the options are handled. With the flag unset, the same empty command line leaves
// configPath empty, as EachOptionSetsItsMember checks.
TEST_F(OptionResultsTest, AndroidLayoutHasItsOwnDefaultConfigFile) {
    TestApplication app;
    const IPCPathsRecord saved = IPCPaths;
    IPCPaths.isAndroid = 1;
    wxCmdLineParser parser;
    OnInitCmdLineImpl(parser);
    parser.SetCmdLine("");
    ASSERT_EQ(parser.Parse(false), 0);
    app.OnCmdLineParsedImpl(parser);
    IPCPaths = saved;
    EXPECT_EQ(app.options.configPath, "/data/data/orvclient.ini");
}

TEST(CommandLineTest, ParseErrorsHelpAndUsage) {
    // Unknown options (the console-routed driver and service switches too),
    // missing values and help all stop the start-up.
    for (const char* bad : {"-d", "--drivers", "-i", "--install-service", "-w", "-u", "--uninstall-service",
                            "-x", "-t", "--config"}) {
        // Silences wxWidgets' log messages for as long as it is in scope, as these parse errors
        // are expected.
        wxLogNull quiet;
        wxCmdLineParser parser;
        OnInitCmdLineImpl(parser);
        parser.SetCmdLine(bad);
        EXPECT_GT(parser.Parse(false), 0) << bad;
    }
    // Help has a result of its own, -1, where the errors above give a positive count.
    for (const char* help : {"-h", "--help"}) {
        wxCmdLineParser parser;
        OnInitCmdLineImpl(parser);
        parser.SetCmdLine(help);
        EXPECT_EQ(parser.Parse(false), -1) << help;
    }

    wxCmdLineParser parser;
    OnInitCmdLineImpl(parser);
    const std::string usage = parser.GetUsageString().ToStdString();
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(usage.rfind("Orvane Client 6.0.2, Use USB devices over a network\n", 0), 0u) << usage;
    // Declaration order is usage order; m has no long name.
    const char* order[] = {"-h, --help", "-c, --config", "-a, --admin", "-t, --control", "-p, --preferipv6",
                           "-q, --language", "-e, --autofind-off", "-g, --start-minimized", "-r, --redirect",
                           "-l, --log", "  -m", "log every message to and from the servers", "-n, --daemon",
                           "-s, --service-gui", "open the window of the client that runs as a daemon"};
    // Each search starts where the previous entry was found, so an entry that moved ahead of its
    // predecessor is not found and the test fails. The two blanks in "  -m" keep it from matching
    // inside a word such as "--start-minimized".
    std::size_t at = 0;
    for (const char* entry : order) {
        const std::size_t found = usage.find(entry, at);
        ASSERT_NE(found, std::string::npos) << entry;
        at = found;
    }
}

}  // namespace
