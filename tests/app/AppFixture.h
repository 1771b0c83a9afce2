#pragma once
// The application core on the bus for one test: its stand-ins, a real
// configuration file of its own, and a recorder of the events it posts.
// `App` is TestApplication or a test's own subclass of it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "AppStandIns.h"
#include "DeviceRecords.h"
#include "Translation.h"

template <class App>
class AppFixture : public standins::AppTest {
protected:
    // Binds the application's handlers and records the events of `ids`.
    void start(std::initializer_list<EventId> ids) {
        app.services.translate = [](const wxString& key) { return ::translate(key); };
        app.options.configPath = dir.file("orvui.ini");
        app.initializeAndLoadConfig();
        app.bindStartupHandlers();
        recorder = std::make_unique<standins::EventRecorder>(ids);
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

    // Stored values by key text, or by a key a family's builder made.
    template <class Key>
    wxString setting(const Key& key) {
        return stored::text(app, key);
    }
    template <class Key>
    void set(const Key& key, const wxString& value) {
        stored::set(app, key, value);
    }
    std::size_t deviceCount(uint16_t id) {
        const ServerDirectory::Table table = app.table();
        auto it = table.find(id);
        return it == table.end() ? 0 : it->second.devices.size();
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

    standins::TempDir dir{"orv-app"};
    std::optional<App> store;
    App& app = store.emplace();
    std::unique_ptr<standins::EventRecorder> recorder;
};
