// Entry of the display tests: starts the toolkit with its GUI (on the X
// display of its own that run-on-xvfb.sh provides) and attaches the bus, so
// tests can create bitmaps, icons and windows. A critical of the toolkit
// (or a warning of GTK about a widget) fails the running test.
//
// Started by hand without a display, as the README's examples run them, the
// program starts itself again on a display of its own, as CTest starts it.

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/debug.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ToolkitLog.h"
#include "ToolkitRun.h"

namespace {

// The toolkit's own assertion would open a modal dialog that nobody answers
// on a virtual display; it fails the running test instead.
void failTestOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                      const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion in " << func << ": " << cond << " " << msg;
}

// Never returns when it could start the program again.
void startAgainOnADisplayOfItsOwn(int argc, char** argv) {
    static char bash[] = "/bin/bash", script[] = ORV_DISPLAY_SCRIPT, screen[] = "-screen", zero[] = "0",
                size[] = "1920x1080x24", nolisten[] = "-nolisten", tcp[] = "tcp", dashes[] = "--";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::vector<char*> args{bash, script, screen, zero, size, nolisten, tcp, dashes, self};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    // The wrapper gives the program the rest of its desktop too: the
    // toolkit's settings kept in memory (nothing a test does reaches the
    // user's), no session bus (not the user's, and none started).
    ::execv(bash, args.data());
    std::perror("starting the tests on a virtual display");
}

}  // namespace

int main(int argc, char** argv) {
    // CTest reads the output through a pipe: line by line, what a test that
    // runs past its time printed is still in its record.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* display = std::getenv("DISPLAY");
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if ((!display || !*display) && !listing) startAgainOnADisplayOfItsOwn(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxSetAssertHandler(failTestOnAssert);
    display::listenToToolkit(true);
    return runTestsInToolkit(new wxApp, argv[0]);
}
