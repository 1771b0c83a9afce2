#pragma once
// Stand-ins for the parts the application core starts and stops (driver,
// connection manager, control channel, hot-plug monitor), all writing into
// one journal so that tests can check the order of what happened, and a
// LocalApplication whose process-level effects (system log, ending the
// process, restarts, questions) are recorded instead of done.

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BusHarness.h"
#include "BusRecorder.h"
#include "LocalApplication.h"
#include "Payloads.h"
#include "StoredSettings.h"
#include "TempDir.h"

namespace standins {

struct Journal {
    std::vector<std::string> entries;
    void add(const std::string& entry) { entries.push_back(entry); }
    bool has(const std::string& entry) const {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
    // Position of an entry, or -1.
    int at(const std::string& entry) const {
        auto it = std::find(entries.begin(), entries.end(), entry);
        return it == entries.end() ? -1 : static_cast<int>(it - entries.begin());
    }
};

// Behaves like the real driver on the chain: DriverShutdown stops it and
// passes the chain on to the connections.
class Driver : public wxEvtHandler, public DriverControl {
public:
    Driver(Journal& journal, std::size_t devices, bool startWorks = true, bool handlesShutdown = true)
        : journal(journal), devices(devices), startWorks(startWorks) {
        if (handlesShutdown) bindings.bind(EventId::DriverShutdown, &Driver::handleDriverShutdown, this);
    }
    ~Driver() override { journal.add(stopped ? "driver deleted" : "driver deleted while running"); }
    bool start() override {
        journal.add("driver start");
        return startWorks;
    }
    void stop() override {
        if (stopped) return;
        stopped = true;
        journal.add("driver stop");
    }
    std::size_t boundDeviceCount() override { return devices; }
    void releaseDevice(uint16_t connectionId, uint32_t address) override {
        journal.add("driver release " + std::to_string(connectionId) + ":" + std::to_string(address));
    }

private:
    void handleDriverShutdown(wxThreadEvent&) {
        bindings.unbindAll();
        stop();
        bus::post(EventId::ConnectionsShutdown);
    }
    Journal& journal;
    std::size_t devices;
    bool startWorks;
    bool stopped = false;
    bus::Bindings bindings;
};

// Closes its (no) connections and ends with ApplicationShutdown.
class ConnectionManager : public wxEvtHandler, public ConnectionManagerControl {
public:
    explicit ConnectionManager(Journal& journal) : journal(journal) {
        bindings.bind(EventId::ConnectionsShutdown, &ConnectionManager::handleShutdown, this);
        bindings.bind(EventId::ConnectionsShutdownComplete, &ConnectionManager::handleShutdownComplete, this);
    }
    ~ConnectionManager() override { journal.add("connection manager deleted"); }
    wxString connectionIP(uint16_t id) override { return id == 7 ? "10.0.0.7" : ""; }
    wxString sslPeerInfo(uint16_t id) override { return id == 7 ? "CN=server" : ""; }

private:
    void handleShutdown(wxThreadEvent&) {
        journal.add("connections closing");
        bus::post(EventId::ConnectionsShutdownComplete);
    }
    void handleShutdownComplete(wxThreadEvent&) {
        bindings.unbindAll();
        bus::post(EventId::ApplicationShutdown);
    }
    Journal& journal;
    bus::Bindings bindings;
};

class ControlChannel : public ControlChannelServer {
public:
    ControlChannel(Journal& journal, bool startWorks) : journal(journal), startWorks(startWorks) {}
    ~ControlChannel() override { journal.add("ipc deleted"); }
    Result<> start() override {
        journal.add("ipc start");
        if (startWorks) return {};
        return Failure("the stand-in channel does not start");
    }
    void stop() override { journal.add("ipc stop"); }

private:
    Journal& journal;
    bool startWorks;
};

class Monitor : public HotPlugMonitorRun {
public:
    explicit Monitor(Journal& journal) : journal(journal) { journal.add("monitor started"); }
    ~Monitor() override { journal.add("monitor stopped"); }

private:
    Journal& journal;
};

// The app tests' name for the shared recorder of bus events.
using EventRecorder = BusRecorder;

// The journal outlives the application's own clean-up, which stops and
// deletes stand-ins that write into it.
struct JournalHolder {
    Journal journal;
};

class TestApplication : public JournalHolder, public LocalApplication {
public:
    TestApplication() : LocalApplication(wxTheApp) {}
    ~TestApplication() override { releaseObjects(); }

    // What the process-level seams were asked to do.
    std::vector<std::pair<int, std::string>> systemRecords;
    std::vector<int> endedWith;
    int restarts = 0;
    // What the question's box returns from its modal run (wxID_YES, or
    // wxID_CANCEL for Escape or the close box).
    int answer = wxID_YES;
    std::vector<std::string> questions;
    wxString keyPassword;

    // Plugs every stand-in in. `devices`: what the driver will hold.
    void useStandIns(std::size_t devices = 0, bool ipcWorks = true) {
        services = AppServices();
        services.createDriver = [this, devices](LocalApplication&) {
            return std::make_unique<Driver>(journal, devices);
        };
        services.createConnectionManager = [this](LocalApplication&) {
            return std::make_unique<ConnectionManager>(journal);
        };
        services.createControlChannel = [this, ipcWorks](bool, LocalApplication&) {
            return std::make_unique<ControlChannel>(journal, ipcWorks);
        };
        services.startHotPlugMonitor = [this] { return std::make_unique<Monitor>(journal); };
    }

    // The start-up steps after the daemon fork, for tests that do not run
    // the whole start-up.
    void startObjects() {
        bindStartupHandlers();
        startIPCServer();
        createController();
        createConnectionManager();
    }

    using LocalApplication::bindStartupHandlers;
    // The state a test sets up or looks into directly.
    using LocalApplication::autoReuse;
    using LocalApplication::busyQueue;
    using LocalApplication::debugExtractPath;
    using LocalApplication::debugMode;
    using LocalApplication::debugTag;
    using LocalApplication::delayed;
    using LocalApplication::hookTimeLimit;
    using LocalApplication::invocationArguments;
    using LocalApplication::invocationName;
    using LocalApplication::invocationShortName;
    using LocalApplication::kickedDevices;
    using LocalApplication::noRestart;
    using LocalApplication::options;
    using LocalApplication::pendingPasswords;
    using LocalApplication::pidFileDirectory;
    using LocalApplication::systemLogPath;
    using LocalApplication::traceMessages;
    using LocalApplication::createConnectionManager;
    using LocalApplication::createController;
    using LocalApplication::start;
    using LocalApplication::startIPCServer;
    // A copy of the server directory's table as it is now.
    ServerDirectory::Table table() const {
        return servers().visit([](const ServerDirectory::Table& t) { return t; });
    }
    bool pidFileIsWritten() const { return pidFileWritten; }
    void markPidFileWritten() { pidFileWritten = true; }
    bool hasConfig() const { return config != nullptr; }
    bool hasIpcServer() const { return ipcServer != nullptr; }
    bool hasConnectionManager() const { return connectionManager != nullptr; }

protected:
    int showQuestion(const wxString& text, long) override {
        questions.push_back(text.utf8_string());
        return answer;
    }
    wxString askKeyPassword(const wxString& prompt) override {
        questions.push_back(prompt.ToStdString());
        return keyPassword;
    }
    void systemLog(int priority, const wxString& text) override {
        systemRecords.emplace_back(priority, text.ToStdString());
    }
    void endProcess(int status) override { endedWith.push_back(status); }
    // Counted; and started for real when a test names the program to start.
    void restartClient() override {
        ++restarts;
        if (!restartWith.empty()) LocalApplication::restartClient();
    }
    wxString restartProgram() const override { return restartWith; }

public:
    wxString restartWith;
};

using ::TempDir;

// A whole file's text ("" when it cannot be read).
inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture: leaves the bus attached and the queue empty for the next test
// (a LocalApplication detaches the bus when it goes).
class AppTest : public ::testing::Test {
protected:
    void TearDown() override {
        testbus::reopen();
        testbus::pump();
    }
};

}  // namespace standins
