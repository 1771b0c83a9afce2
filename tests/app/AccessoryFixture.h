#pragma once
// The fixture of the tests of hooks, passwords, custom events, port power and
// debug mode: the application core with a clock the test moves and a
// connection manager with as many connections as the test says.

#include "AppFixture.h"

class AccessoryApp : public standins::TestApplication {
public:
    int64_t clock = 1'000'000;  // wall-clock milliseconds as the app sees them
    std::size_t connections = 1;

    using LocalApplication::hookRunner;

protected:
    int64_t nowMilliseconds() override { return clock; }
};

class AccessoryTest : public AppFixture<AccessoryApp> {
protected:
    class CountingManager : public standins::ConnectionManager {
    public:
        CountingManager(standins::Journal& journal, const std::size_t& count)
            : standins::ConnectionManager(journal), count(count) {}
        std::size_t connectionCount() override { return count; }

    private:
        const std::size_t& count;
    };

    void SetUp() override {
        app.useStandIns();
        app.services.createConnectionManager = [this](LocalApplication&) {
            return std::make_unique<CountingManager>(app.journal, app.connections);
        };
        start({EventId::PerformUseDevice, EventId::PerformStopUsingDevice, EventId::RequestDevicePassword,
               EventId::SendDevicePassword, EventId::SaveDevicePassword, EventId::SetConfigEntry,
               EventId::SendCustomEvent, EventId::SendPortPower, EventId::PortPowerCycle, EventId::SendClaimPort,
               EventId::SendReleasePort, EventId::SendAutoProbeOff, EventId::SendAutoProbeOn,
               EventId::SendIgnoreDevice, EventId::DriverCommand, EventId::TraceMessagesCommand,
               EventId::SetDriverDebugLevel, EventId::DebugFinished, EventId::DisplaySingleMessageBox});
    }
};
