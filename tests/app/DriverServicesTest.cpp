// The real USB driver plugged into the application core: created on first
// need into the driver slot, gone from it with the driver, and a start that
// fails leaves no driver behind.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>

#include "AppStandIns.h"
#include "LinuxClientDriver.h"
#include "ProgramServices.h"

namespace {

using standins::TestApplication;

// Holds the driver's machine-wide lock, as a second client would.
struct HeldDriverLock {
    HeldDriverLock() {
        const char* path = LinuxClientDriver::kDefaultLockPath;
        existed = ::access(path, F_OK) == 0;
        fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldDriverLock() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    bool held;
    bool existed;
};

// One test: both halves use the machine-wide lock, so they must not run at once.
TEST(DriverServicesTest, DriverLivesInTheSlotWhileItRunsAndAFailedStartLeavesNone) {
    bool lockExisted = true;
    {
        HeldDriverLock other;
        if (!other.held) GTEST_SKIP() << "another USB driver runs on this machine, or the lock needs root";
        lockExisted = other.existed;
        TestApplication app;
        app.useStandIns();
        installDriverServices(app.services);
        char path[] = "/tmp/orv-driver-output-XXXXXX";
        ::close(::mkstemp(path));
        app.options.redirectPath = path;

        EXPECT_FALSE(app.createDriver());
        EXPECT_EQ(app.driver(), nullptr);
        EXPECT_EQ(app.driverSlot()->get(), nullptr);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "The Orvane Client drivers could not be loaded.\n\nTry rebooting your machine and "
                              "running Orvane Client again.\n");
        ::unlink(path);
    }

    TestApplication app;
    app.useStandIns();
    installDriverServices(app.services);
    app.options.daemonMode = true;
    app.startObjects();
    EXPECT_EQ(app.driverSlot()->get(), nullptr);
    ASSERT_TRUE(app.createDriver());
    ClientDriver* driver = app.driverSlot()->get();
    ASSERT_NE(driver, nullptr);
    ASSERT_TRUE(app.createDriver());
    EXPECT_EQ(app.driverSlot()->get(), driver);
    EXPECT_EQ(app.driver()->boundDeviceCount(), 0u);

    // The shutdown chain passes through the driver and ends with it gone.
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    ASSERT_TRUE(testbus::pumpUntil([&] { return app.driver() == nullptr; }));
    EXPECT_EQ(app.driverSlot()->get(), nullptr);
    if (!lockExisted) ::unlink(LinuxClientDriver::kDefaultLockPath);
}

}  // namespace

namespace {

// The driver reaches the connections through the connection manager the
// program builds in.
class ProgramServicesTest : public standins::AppTest {};

TEST_F(ProgramServicesTest, ConnectionManagerIsTheDriversRouter) {
    TestApplication app;
    AppServices program;
    installProgramServices(program);
    app.services.createConnectionManager = program.createConnectionManager;
    EXPECT_EQ(app.connectionRouter(), nullptr);
    app.createConnectionManager();
    ConnectionRouter* router = app.connectionRouter();
    ASSERT_NE(router, nullptr);

    // No connection has id 9: nothing is taken, nothing is known.
    Message msg = Message::create(18, 4, 0x10);
    EXPECT_FALSE(router->queueMsgToConnection(9, msg));
    EXPECT_TRUE(static_cast<bool>(msg));
    uint8_t major = 7, minor = 7, revision = 7;
    EXPECT_FALSE(router->getServerVersion(9, major, minor, revision));
    EXPECT_EQ(router->getServerSerial(9), "");
    EXPECT_EQ(app.getConnectionIPAsString(9), "");
}

}  // namespace
