/*
 * Describes the client's options to the toolkit's parser and decides, from the raw arguments,
 * which front end a start belongs to. The two routing functions share one exact-match search over
 * argv and do not use the parser, so they can be asked before any application object exists.
 * Switches tested there and options in the table are separate lists: a new console option has to
 * be entered in both.
 */
#include "CommandLine.h"

#include <cstring>
#include <initializer_list>

void OnInitCmdLineImpl(wxCmdLineParser& parser) {
    parser.SetLogo(wxString::Format("%s %s, %s", kClientName, kClientVersion,
                                    "Use USB devices over a network"));
    // The closing wxCMD_LINE_NONE row marks the end of the table for SetDesc and must stay last.
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "Display this help", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_OPTION, "c", "config", "configuration file to use", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, "a", "admin", "administrator mode", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, "t", "control", "Issue command to running client", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, "p", "preferipv6", "Prefer IPv6/IPv4 dual-stack", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, "q", "language",
         "Set language [EN-US, ZH-CN, FR-FR, RU-RU, DE-DE, IT-IT, ES-AR, JP-JP, KO-KO, BG-BG]",
         wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, "e", "autofind-off", "Start with auto-find off", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "g", "start-minimized", "Start the client minimized", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, "r", "redirect",
         "When used with argument t, redirect output to file instead of console", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_OPTION, "l", "log", "log file to write (\"OSEventLog\"=syslog)", wxCMD_LINE_VAL_STRING, 0},
        {wxCMD_LINE_SWITCH, "m", nullptr, "log every message to and from the servers", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "n", "daemon", "run as a daemon", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_SWITCH, "s", "service-gui",
         "open the window of the client that runs as a daemon (takes no other option)", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(entries);
    // Only a dash introduces an option, so an argument such as /tmp/x is never taken for one.
    parser.SetSwitchChars("-");
}

namespace {

// Compares whole arguments from index 1, skipping the program name and null entries. With "-t" in
// the list, "-t LIST" matches but "-tLIST" does not, and an option's value that equals a switch
// matches too.
bool anyArgumentIs(int argc, const char* const* argv, std::initializer_list<const char*> switches) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        for (const char* s : switches)
            if (std::strcmp(argv[i], s) == 0) return true;
    }
    return false;
}

}  // namespace

bool routesToConsole(int argc, const char* const* argv) {
    // Help goes to the console application too: it needs no display.
    return anyArgumentIs(argc, argv,
                         {"-d", "--drivers", "-i", "--install-service", "-w", "-u", "--uninstall-service", "-t",
                          "--control", "-n", "-h", "--help"});
}

// Can be true together with routesToConsole, as for "-s -h", so the order in which a caller asks
// decides.
bool routesToServiceFrontEnd(int argc, const char* const* argv) {
    return anyArgumentIs(argc, argv, {"-s", "--service-gui"});
}
