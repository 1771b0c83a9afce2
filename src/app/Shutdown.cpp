// The first and last links of the shutdown chain, the signals that end the
// process, the restart after a settings change and the small handlers bound
// with them.
//
// The chain: AppExitRequest -> DriverShutdown (when a driver exists; it
// releases every device) -> ConnectionsShutdown -> ConnectionsShutdownComplete
// -> ApplicationShutdown. The event loop keeps running in between. After a
// SIGTERM, a chain that has not ended the process within a few seconds (the
// main thread held) is cut short by the backstop (SignalWatcher.h).

#include <execinfo.h>
#include <spawn.h>
#include <syslog.h>
#include <unistd.h>

#include <wx/log.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Controller.h"
#include "LocalApplication.h"
#include "LogLine.h"
#include "Payloads.h"
#include "SignalWatcher.h"
#include "ThreadLog.h"

extern char** environ;

namespace {

constexpr int kBacktraceFrames = 16;

}  // namespace

void LocalApplication::handleAppExitRequest(wxThreadEvent& event) {
    const auto request = bus::payloadIf<AppExitRequestPayload>(event);
    if (!request) return;
    if (shutdownStarted) {
        // One chain only: a second request (two SIGTERMs, EXIT during a quit)
        // would start the connection manager's shutdown twice.
        wxLogInfo("Already shutting down");
        return;
    }
    if (request->askIfBusy && !mayEndWhileUsingDevices()) return;
    shutdownStarted = true;
    sigterm::chainAdvanced();
    bus::post(driverObject ? EventId::DriverShutdown : EventId::ConnectionsShutdown);
}

void LocalApplication::handleShutdown(wxThreadEvent&) {
    // Each stage that ends tells the SIGTERM backstop the chain still advances.
    sigterm::chainAdvanced();
    bindings.unbindAll();
    signalWatcher.reset();
    delayed.cancelAll();

    // Producers first: the control channel's request threads, the
    // controller's hot-plug monitor, the driver's threads, then the
    // connections they feed.
    if (ipcServer) {
        ipcServer->stop();
        ipcServer.reset();
    }
    sigterm::chainAdvanced();
    if (controller) {
        controller->stop();
        controller.reset();
    }
    sigterm::chainAdvanced();
    // Normally stopped by DriverShutdown already; never delete a running one.
    if (driverObject) driverObject->stop();
    connectionManager.reset();
    // Deleted only now: a connection still open hands its answers to the
    // driver's queue until the manager has closed it.
    driverObject.reset();
    sigterm::chainAdvanced();
    // What the threads just ended logged reaches the log before it goes.
    threadlog::flush();

    {
        std::lock_guard<CLocaleMutex> lock(configMutex);
        if (config) flushConfigLocked();
    }
    if (options.daemonMode && owner) owner->ExitMainLoop();
    {
        std::lock_guard<CLocaleMutex> lock(configMutex);
        if (config && deleteConfigOnExit) config->DeleteAll();
        config.reset();
    }
    if (restartOnExit && !noRestart) restartClient();
    logEndRecord(kClientName, kClientVersion);
    bus::close();
    if (!options.daemonMode) {
        endProcess(0);
        return;
    }
    removePidFile();
}

void LocalApplication::onSigTerm() {
    systemLog(LOG_INFO, "Caught SIGTERM, shutting down client");
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
}

void LocalApplication::handleTraceMessagesCommand(wxThreadEvent& event) {
    const wxString command = event.GetString();
    if (command == "traceMsgs=on")
        traceMessages = true;
    else if (command == "traceMsgs=off")
        traceMessages = false;
}

void LocalApplication::handleGetPassword(wxThreadEvent& event) {
    const auto request = bus::payloadIf<GetPasswordPayload>(event);
    if (!request || !request->wait) return;
    // A transport thread waits for this answer: always give one. Without a
    // window (daemon mode) nobody can type it, so the key is tried without.
    if (options.daemonMode) {
        wxLogWarning("%s", "A TLS key password was asked for, but nobody can enter it in daemon mode");
        request->answerWith(wxString());
        return;
    }
    request->answerWith(askKeyPassword(request->prompt));
}

void LocalApplication::handleInstallServiceRequest(wxThreadEvent&) {
    if (driverObject && driverObject->boundDeviceCount() > 0) {
        bus::post<EventId::DisplaySingleMessageBox>(
            MessageBoxEvent(translate("INSTALL_SERVICE_BUSY_USING_MSG"), MessageBoxEvent::kError));
        return;
    }
    noRestart = true;
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
}

void LocalApplication::handleEchoRequest(wxThreadEvent& event) {
    auto* requester = dynamic_cast<wxEvtHandler*>(event.GetEventObject());
    if (!requester) return;
    wxThreadEvent* reply = bus::makeEvent(EventId::EchoReply);
    reply->SetEventObject(this);
    bus::queueTo(requester, reply);
}

void LocalApplication::handleIgnoredEvent(wxThreadEvent&) {}

void LocalApplication::handleQueryEndSession() {
    if (ipcServer) {
        ipcServer->stop();
        ipcServer.reset();
    }
    endProcess(0);
}

void LocalApplication::OnFatalExceptionImpl() {
    systemLog(LOG_ERR, wxString::Format("%s crashed, backtrace follows...", kClientName));
    void* frames[kBacktraceFrames];
    const int count = ::backtrace(frames, kBacktraceFrames);
    char** symbols = ::backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i)
        systemLog(LOG_ERR, wxString::Format("[bt]: %s", symbols ? symbols[i] : "?"));
    std::free(symbols);
    systemLog(LOG_ERR, wxString::Format("%s backtrace complete", kClientName));
    responseOutputter(
        wxString::Format("Unfortunately %s has crashed.\n\nPlease see syslog for more information.", kClientName));
}

void LocalApplication::asyncRestartClient(const wxString& executable, const std::vector<wxString>& arguments) {
    std::string path;
    if (executable.empty()) {
        char buffer[512];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n < 0) {
            const int e = errno;
            std::fprintf(stderr, "Error %d calling readlink self exe when async restarting client, %s", e,
                         std::strerror(e));
            return;
        }
        path.assign(buffer, static_cast<std::size_t>(n));
    } else {
        path = executable.utf8_str();
    }
    // Never given to a shell; the new instance gets a session of its own so
    // that it outlives this one.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> options;
    for (const wxString& argument : arguments) options.push_back(argument.utf8_string());
    std::vector<char*> argv{path.data()};
    for (std::string& option : options) argv.push_back(option.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) std::fprintf(stderr, "Error %d async restarting client, %s", rc, std::strerror(rc));
}
