#pragma once
// The fixture of the tests of hooks, passwords, custom events, port power and
// debug mode: the application core with its stand-ins, a real configuration
// file, a clock the test moves, and a recorder of what it posts.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "AppStandIns.h"
#include "DeviceRecords.h"
#include "Translation.h"

class AccessoryApp : public standins::TestApplication {
public:
    int64_t clock = 1'000'000;  // wall-clock milliseconds as the app sees them
    std::size_t connections = 1;

    using LocalApplication::hookRunner;


protected:
    int64_t nowMilliseconds() override { return clock; }
};

class AccessoryTest : public standins::AppTest {
protected:
    // The stand-in manager with as many connections as the test says.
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
        app.services.translate = [](const wxString& key) { return ::translate(key); };
        app.configPath = dir.file("orvui.ini");
        app.initializeAndLoadConfig();
        app.bindStartupHandlers();
        recorder = std::make_unique<standins::EventRecorder>(std::initializer_list<EventId>{
            EventId::PerformUseDevice, EventId::PerformStopUsingDevice, EventId::RequestDevicePassword,
            EventId::SendDevicePassword, EventId::SaveDevicePassword, EventId::SetConfigEntry,
            EventId::SendCustomEvent, EventId::SendPortPower, EventId::PortPowerCycle, EventId::SendClaimPort,
            EventId::SendReleasePort, EventId::SendAutoProbeOff, EventId::SendAutoProbeOn, EventId::SendIgnoreDevice,
            EventId::DriverCommand, EventId::TraceMessagesCommand, EventId::SetDriverDebugLevel,
            EventId::DebugFinished, EventId::DisplaySingleMessageBox});
    }
    void TearDown() override {
        recorder.reset();
        store.reset();  // the application detaches the bus when it goes
        AppTest::TearDown();
    }

    template <EventId Id, class T>
    void send(const T& payload) {
        bus::post<Id>(payload);
        testbus::pump();
    }
    void sendBare(EventId id) {
        bus::post(id);
        testbus::pump();
    }
    void connect(uint16_t id, const wxString& host = "10.0.0.5", uint32_t port = 7575,
                 const wxString& serial = devicerecords::kSerial, const wxString& name = "Server One") {
        send<EventId::ConnectionChanged>(
            devicerecords::connection(id, ConnectionEvent::kHelloAccepted, host, port, serial, name));
    }
    void report(const DeviceEvent& d) { send<EventId::DeviceChanged>(d); }

    wxString setting(const wxString& key) { return app.configReadString(key, wxString("<missing>")); }
    void set(const wxString& key, const wxString& value) { app.configWriteString(key, value); }
    std::size_t deviceCount(uint16_t id) {
        std::lock_guard<std::mutex> lock(app.serverListMutex);
        auto it = app.connectionStates.find(id);
        return it == app.connectionStates.end() ? 0 : it->second.devices.size();
    }

    // The payloads of every recorded event of an id.
    template <class T>
    std::vector<T> posted(EventId id) {
        std::vector<T> out;
        for (const wxThreadEvent& e : recorder->events)
            if (e.GetId() == static_cast<int>(id))
                if (auto p = bus::payloadIf<T>(e)) out.push_back(*p);
        return out;
    }

    TempDir dir{"orv-accessory"};
    std::optional<AccessoryApp> store;
    AccessoryApp& app = store.emplace();
    std::unique_ptr<standins::EventRecorder> recorder;
};
