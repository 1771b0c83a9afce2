/*
 * Builds and tears down the client's shared core, turns the command line into options, and carries
 * text to the user. Construction attaches the event bus and the signal handling; destruction stops
 * the working objects first, then undoes these. Parsed options later decide where a response is
 * written, whether a question is answered without asking, and which log target is used. The driver
 * is made on demand through the replaceable service functions, and connection queries give an
 * empty or null answer while there is no connection manager.
 */
#include "LocalApplication.h"

#include <syslog.h>
#include <unistd.h>

#include <wx/ffile.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "Controller.h"
#include "IPCPaths.h"
#include "SignalWatcher.h"

int exitStatus = 0;

// Built on the first call. Each application object copies it into its own `services`, so a
// function replaced here later doesn't reach an object that already exists.
AppServices& appServices() {
    static AppServices services;
    return services;
}

LocalApplication::LocalApplication(wxAppConsole* owner) : services(appServices()), owner(owner) {
    bus::attach(owner);
    // What shows a device's use (the window's row, a waiting USE) reads it
    // anew on the main thread, whichever thread changed it.
    deviceUseRecord.setChangeCallback([](uint16_t connectionId, uint32_t address) {
        bus::post<EventId::DeviceUseChanged>(QualifiedAddressPayload(address, connectionId));
    });
    // A write to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    // Read before the handler goes in, so the baseline can't include a signal that this handler
    // takes.
    sigtermBaseline = sigterm::count();
    sigterm::install();
    wxHandleFatalExceptions(true);
}

LocalApplication::~LocalApplication() {
    releaseObjects();
    // Only once every thread is stopped: a stop that hangs still ends.
    sigtermBackstop.reset();
    sigterm::restore();
    wxHandleFatalExceptions(false);
    {
        std::lock_guard<CLocaleMutex> lock(configMutex);
        config.reset();
    }
    bus::detach();
}

void LocalApplication::releaseObjects() {
    // What a start-up that ended early, or a shutdown that never came, left.
    signalWatcher.reset();
    delayed.cancelAll();
    bindings.unbindAll();
    // Hooks end before the driver and connections do, since a hook's follow-up step runs on its
    // thread.
    hooksThread.reset();  // stops a hook still running
    ipcServer.reset();
    controller.reset();
    // The driver goes before the connection manager because connectionRouter() hands it a pointer
    // that the manager supplies.
    if (driverObject) driverObject->stop();
    driverObject.reset();
    connectionManager.reset();
}

bool LocalApplication::OnCmdLineParsedImpl(wxCmdLineParser& parser) {
    wxString value;
    options.language = parser.Found("q", &value) ? value.Upper() : wxString();
    if (parser.Found("c", &value))
        options.configPath = value;
    else
        options.configPath = IPCPaths.isAndroid ? "/data/data/orvclient.ini" : "";
    options.controlCommand = parser.Found("t", &value) ? value : wxString();
    options.redirectPath = parser.Found("r", &value) ? value : wxString();
    options.adminMode = parser.Found("a");
    options.preferIPv6 = parser.Found("p");
    if (parser.Found("e")) options.autoFindEnabled = false;
    options.startMinimized = parser.Found("g");
    options.daemonMode = parser.Found("n");
    // An explicit target wins even in daemon mode: "n" alone gives "OSEventLog", "n" with "l"
    // keeps the value of "l".
    if (parser.Found("l", &value))
        options.logTarget = value;
    else
        options.logTarget = options.daemonMode ? "OSEventLog" : "";
    traceMessages = parser.Found("m");
    return true;
}

void LocalApplication::responseOutputter(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (!options.redirectPath.empty()) {
        wxFFile file;
        {
            wxLogNull quiet;  // a failure is reported below, in the client's words
            // Mode "w" empties the file, so after several responses it holds only the last one.
            file.Open(options.redirectPath, "w");
        }
        if (!file.IsOpened()) {
            wxLogMessage("%s", text);
            return;
        }
        file.Write(utf8.data(), utf8.length());
        file.Write("\n", 1);
        file.Close();
        return;
    }
    if (!options.daemonMode) {
        std::fwrite(utf8.data(), 1, utf8.length(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.length(), stderr);
    // The length is tested first, so empty text never reads before the buffer. "OK" gains a
    // newline and "OK\n" stays as it is, whereas the file and stdout routes above add one
    // regardless.
    if (utf8.length() == 0 || utf8.data()[utf8.length() - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool LocalApplication::askQuestion(bool isService, const questions::Question& question) {
    const wxString text = translate(question.textKey);
    if (isService) {
        if (wxLog::IsLevelEnabled(wxLOG_Message, wxLOG_COMPONENT))
            wxLogMessage("%s", text + " -> defaulting to YES because client is running as a service");
        return true;
    }
    return questions::agreed(question, showQuestion(text, question.style));
}

bool LocalApplication::mayEndWhileUsingDevices() {
    // With no driver or no bound device nothing is asked; in daemon mode the question is answered
    // yes at once.
    if (!driverObject || driverObject->boundDeviceCount() == 0) return true;
    return askQuestion(options.daemonMode, questions::kQuitWhileUsing);
}

int LocalApplication::showQuestion(const wxString& text, long) {
    // Without a window there is nobody to ask; the window application asks.
    wxLogMessage("%s", text + " -> no window to ask in, answering NO");
    return wxID_NO;
}

wxString LocalApplication::askKeyPassword(const wxString&) { return wxString(); }

void LocalApplication::systemLog(int priority, const wxString& text) {
    ::syslog(priority, "%s", static_cast<const char*>(text.utf8_str()));
}

// std::exit runs exit handlers and static destructors but doesn't unwind the stack, so callers'
// local objects are not destroyed.
void LocalApplication::endProcess(int status) { std::exit(status); }

wxString LocalApplication::translate(const wxString& key) const {
    return services.translate ? services.translate(key) : key;
}

bool LocalApplication::createDriver() {
    if (driverObject) return true;
    // A driver made after the shutdown began would miss DriverShutdown.
    if (shutdownStarted || !services.createDriver) return false;
    driverObject = services.createDriver(*this);
    // The object is stored before start() runs, so driver() already returns it meanwhile. A failed
    // start clears it, and a later call tries afresh.
    if (driverObject && driverObject->start()) return true;
    driverObject.reset();
    responseOutputter(wxString::Format(
        "The %s drivers could not be loaded.\n\nTry rebooting your machine and running %s again.", kClientName,
        kClientName));
    return false;
}

wxString LocalApplication::getConnectionIPAsString(uint16_t connectionId) {
    return connectionManager ? connectionManager->connectionIP(connectionId) : wxString();
}

wxString LocalApplication::getSSLPeerInfoString(uint16_t connectionId) {
    return connectionManager ? connectionManager->sslPeerInfo(connectionId) : wxString();
}

// Returns the chosen target as text, which may be "OSEventLog" or empty and not a file path.
wxString LocalApplication::getLogPath() { return options.logTarget; }

ConnectionRouter* LocalApplication::connectionRouter() {
    return connectionManager ? connectionManager->router() : nullptr;
}

bool LocalApplication::hasCmdLineArg(const wxString&) { return false; }
