// Test programs whose tests pass and which then do not end, or leave
// something running that holds their output, as a fault in a test program
// can: check-program-endings.sh runs each case alone (--gtest_filter) and
// checks that such a program is ended, says what held it, and leaves nothing
// behind. Built with the console tests' main and with the window tests' main.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Waits for a byte that nobody writes.
[[gnu::noinline]] void waitForAByteNobodyWrites() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    char byte;
    while (::read(ends[0], &byte, 1) != 1) {
    }
}

// A worker that the program's exit joins, as a static object owning a
// thread does.
struct JoinedAtExit {
    std::thread thread;
    ~JoinedAtExit() {
        if (thread.joinable()) thread.join();
    }
};
JoinedAtExit joinedAtExit;

// How what a test starts leaves it.
enum class Leaves {
    // As a child of the program, holding its output.
    child,
    // As a daemon leaves its starter: in a session of its own, its standard
    // streams on /dev/null.
    daemon,
    // In a session of its own with an empty environment (nothing of what the
    // program carries, no run's mark), still holding the program's output.
    stranger,
};

// Starts `argv` (from the PATH); false when it could not be started.
bool start(std::vector<const char*> argv, Leaves leaves) {
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (leaves == Leaves::daemon)
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    if (leaves != Leaves::child) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* noEnvironment[] = {nullptr};
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv.data()),
                                    leaves == Leaves::stranger ? noEnvironment : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0;
}

}  // namespace

TEST(UnendingProgram, PassesWithAThreadItsExitWaitsFor) {
    joinedAtExit.thread = std::thread(waitForAByteNobodyWrites);
}

TEST(UnendingProgram, PassesWithAChildHoldingItsOutput) {
    ASSERT_TRUE(start({"sleep", "600"}, Leaves::child));
}

TEST(UnendingProgram, PassesWithADaemonLeftBehind) {
    ASSERT_TRUE(start({"sleep", "601"}, Leaves::daemon));
}

TEST(UnendingProgram, PassesWithAStrangerHoldingItsOutput) {
    ASSERT_TRUE(start({"sleep", "602"}, Leaves::stranger));
}

TEST(UnendingProgram, HangsInItsTest) {
    std::printf("the test waits\n");
    std::fflush(stdout);
    waitForAByteNobodyWrites();
}
