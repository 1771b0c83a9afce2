// The start-up sequence: from the parsed command line to a running event loop.

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <algorithm>
#include <string>

#include "CommandLine.h"
#include "ConsoleController.h"
#include "Daemon.h"
#include "IPCPaths.h"
#include "LocalApplication.h"
#include "LogLine.h"
#include "Settings.h"
#include "SignalWatcher.h"

namespace {

// The control channel is not part of this program: nobody can answer.
const char* const kNoControlChannel = "The control channel is not available in this build";

}  // namespace

// Both the log target and the backstop's plan are chosen through this function, so they agree on
// whether a log file exists. An empty target means the system log for a daemon and memory
// otherwise; only the exact text "OSEventLog" names the system log. Anything else is taken as a
// path, so "/tmp/a.log" gives File in either mode.
LogTargetKind chooseLogTargetKind(const wxString& logTarget, bool daemonMode) {
    if (logTarget.empty()) return daemonMode ? LogTargetKind::SystemLog : LogTargetKind::Memory;
    if (logTarget == "OSEventLog") return LogTargetKind::SystemLog;
    return LogTargetKind::File;
}

// A missing service comes back as a Failure, which OnInitImpl's "IS SERVICE" probe reads as no
// client running, so the start-up goes on.
Result<wxString> LocalApplication::sendControlRequest(const wxString& command) {
    if (!services.sendControlRequest) return Failure(wxString(kNoControlChannel));
    return services.sendControlRequest(command);
}

// Returning false keeps the toolkit from entering its event loop. That is also how a successful
// control command ends, so its outcome travels in exitStatus rather than in the return value.
bool LocalApplication::OnInitImpl(const std::function<bool()>& toolkitOnInit) {
    if (!toolkitOnInit()) return false;
    if (owner && owner->argc > 0) {
        invocationName = owner->argv[0];
        invocationShortName = wxFileName(invocationName).GetFullName();
        // Skips the program name. The argc test above is what makes begin() + 1 a valid position.
        invocationArguments.assign(owner->argv.GetArguments().begin() + 1, owner->argv.GetArguments().end());
    }

    if (!options.controlCommand.empty()) {
        // Only a running client needs the orderly end SIGTERM asks for; a
        // caller waiting for a busy client's reply just ends, as the signal says.
        sigterm::restore();
        const Result<wxString> reply = sendControlRequest(options.controlCommand);
        if (reply) {
            responseOutputter(*reply);
            // Only the start of the reply counts: "FAILED: busy" gives status 1, "ERROR: unknown"
            // gives 2, and any other reply leaves exitStatus as it was. A request that got no
            // reply also ends with 2.
            if (reply->StartsWith("FAILED"))
                exitStatus = 1;
            else if (reply->StartsWith("ERROR"))
                exitStatus = 2;
        } else {
            responseOutputter(reply.error());
            exitStatus = 2;
        }
        return false;
    }

    // Only one client runs at a time.
    if (const Result<wxString> answer = sendControlRequest("IS SERVICE")) {
        // Any answer at all proves that another client is running; its text only selects the
        // message. Every path in this block returns false, so a second client never gets as far as
        // start().
        if (options.daemonMode) {
            wxLogError("An instance of %s service is already running!", kClientName);
            return false;
        }
        if (*answer == "TRUE") {
            responseOutputter(wxString::Format(
                "%s is currently running as a service, run:\n\n%s -t \"HELP\"\n\non the command line for help.",
                kClientName, invocationName));
            return false;
        }
        if (!options.startMinimized) (void)sendControlRequest("SHOW");
        return false;
    }

    const bool started = start();
    // Called for both outcomes: after the fork a parent process is waiting to hear how the start
    // went.
    finishStartUp(started);
    return started;
}

// The order matters. daemonize() comes before the timer, the backstop and the controller because a
// fork carries only the calling thread into the child. The settings are read only after
// initializeAndLoadConfig(), and each early return leaves the clean-up of the pid file to
// finishStartUp().
bool LocalApplication::start() {
    const bool vhciUnavailable = services.vhciHcdUnavailable && services.vhciHcdUnavailable();
    if (options.daemonMode) {
        // Tested before the fork, so the refusal comes from the process the user started and no
        // pid file has been written yet.
        if (vhciUnavailable && ::geteuid() != 0) {
            responseOutputter("Please run with sudo");
            return false;
        }
        if (!daemonize()) return false;
    }

    bindStartupHandlers();
    // Starting from the baseline instead of the current count turns a SIGTERM that arrived during
    // the start-up into an exit request once the loop polls.
    signalWatcher = std::make_unique<SignalWatcher>(*this, sigtermBaseline);
    signalWatcher->begin();

    chooseLogTarget();
    // Needs pidFileWritten, which daemonize() sets, and must run in the process that stays.
    armSigtermBackstop();
    logStartupRecord(kClientName, kClientVersion);
    if (IPCPaths.isAndroid)
        wxLogMessage("Android detected");
    else
        wxLogMessage("Client OS is %s", wxGetOsDescription());

    initializeAndLoadConfig();
    const wxString chosenLanguage = options.language.empty() ? settings::read(this, settings::Language) : options.language;
    if (services.setLanguage) services.setLanguage(chosenLanguage);
    // The option can only switch the setting off; when it is true the stored value is left alone.
    if (!options.autoFindEnabled) settings::write(this, settings::AutoFind, false);
    rdpMode = settings::read(this, settings::RDPMode);
    if (rdpMode) wxLogMessage("RDP Mode");
    initAdminIfSet();

    if (!prepareDriver(vhciUnavailable)) return false;

    // A setting of zero or less becomes one second, so the limit is never empty.
    hookTimeLimit = std::chrono::seconds(std::max(1, settings::read(this, settings::HookTimeLimitSec)));
    qualifyByName = settings::read(this, settings::QualifyByName);
    qualifyByInterface = settings::read(this, settings::QualifyByInterface);

    // The result is not tested here: createController() looks at ipcServer and decides whether the
    // client can do without the channel.
    startIPCServer();
    if (!createController()) return false;
    createConnectionManager();
    // Started last, when the connection manager, or the handlers standing in for it, is already in
    // place.
    controller->start();
    return true;
}

// Uses the same baseline as SignalWatcher, so both react to the same first signal. The paths stay
// empty when there is no pid file or log file of this process, and the backstop then skips that
// step.
void LocalApplication::armSigtermBackstop() {
    SigtermBackstop::Plan plan;
    plan.baseline = sigtermBaseline;
    if (pidFileWritten)
        plan.pidFile = daemonmode::pidFilePath(std::string(pidFileDirectory.utf8_str()),
                                               std::string(invocationShortName.utf8_str()));
    if (chooseLogTargetKind(options.logTarget, options.daemonMode) == LogTargetKind::File)
        plan.logFile = std::string(options.logTarget.fn_str());
    // The constructor starts the thread, which reads the plan from then on, so the plan has to be
    // complete here.
    sigtermBackstop = std::make_unique<SigtermBackstop>(std::move(plan));
    // Not fatal: the main-loop timer still answers SIGTERM as long as the main thread is free.
    if (!sigtermBackstop->running())
        wxLogWarning("%s", "The SIGTERM backstop could not be started: a held window may keep SIGTERM from "
                           "ending the client");
}

void LocalApplication::initAdminIfSet() {
    // The command line wins, and the setting is consulted only when the option is off. A stored
    // false therefore cannot undo an option given as true.
    if (!options.adminMode) options.adminMode = settings::read(this, settings::AdminMode);
    if (options.adminMode) wxLogMessage("Administrator mode");
}

bool LocalApplication::prepareDriver(bool vhciUnavailable) {
    if (!services.preloadDriver) return true;  // no driver in this program
    // Reached only by a client in the foreground, since start() has already turned a daemon away
    // in this case.
    if (vhciUnavailable && ::geteuid() != 0) {
        responseOutputter("Please run with sudo");
        const Result<> preloaded = services.preloadDriver(*this);
        if (!preloaded) reportPreloadFailure(preloaded.error());
        return false;
    }
    const Result<> preloaded = services.preloadDriver(*this);
    if (preloaded) return true;
    reportPreloadFailure(preloaded.error());
    return false;
}

// Taken by value so that an empty reason can be replaced by the general one before it goes to both
// the user and the log.
void LocalApplication::reportPreloadFailure(wxString reason) {
    if (reason.empty())
        reason = "The USB/IP virtual host controller (vhci_hcd) is not available and its kernel modules "
                 "could not be loaded";
    responseOutputter(reason);
    wxLogError("Error preloading client driver, %s", reason);
}

bool LocalApplication::daemonize() {
    auto forked = daemonmode::forkWithReadiness();
    if (!forked) {
        std::fputs(forked.error().c_str(), stderr);
        return false;
    }
    // From here on this is the child; the parent waits for finishStartUp.
    readinessPipe = std::move(*forked);
    const auto detached = daemonmode::detachSession();
    // readinessPipe is already set, so after this failure finishStartUp() still reports to the
    // waiting parent.
    if (!detached) {
        std::fputs(detached.error().c_str(), stderr);
        return false;
    }
    // Files get explicit modes where it matters; everything else is kept
    // from other users' writes.
    ::umask(022);
    // Written after the fork and the detaching, so the pid is that of the process that carries on.
    // A failed write does not stop the start; the flag just keeps removePidFile() and the backstop
    // away from a file this process did not write.
    pidFileWritten = daemonmode::writePidFile(std::string(pidFileDirectory.utf8_str()),
                                              std::string(invocationShortName.utf8_str()), ::getpid());
    daemonmode::redirectToDevNull(STDIN_FILENO);
    daemonmode::redirectToDevNull(STDOUT_FILENO);
    // Standard error stays with the caller until the start-up has ended, so
    // the reason of a failed start reaches the person who started it.
    return true;
}

void LocalApplication::finishStartUp(bool started) {
    // Without a pipe there was no fork, so nobody is waiting and there is no pid file to take
    // back.
    if (!readinessPipe) return;
    // Removed before the parent is told, so a caller that sees the start fail no longer finds the
    // pid file.
    if (!started) removePidFile();
    daemonmode::endStartUp(readinessPipe, started);
}

// Runs after a failed start or at the end of handleShutdown(). Clearing the flag makes a repeated
// call do nothing.
void LocalApplication::removePidFile() {
    if (!pidFileWritten) return;
    daemonmode::removePidFile(std::string(pidFileDirectory.utf8_str()),
                              std::string(invocationShortName.utf8_str()));
    pidFileWritten = false;
}

void LocalApplication::bindStartupHandlers() {
    // The application core binds first, so for ids that others bind too its
    // handler runs last. Handlers of the device, auto-use, password, hook and
    // lookup-toggle parts join this table in the same order.
    bindings.bind(EventId::AppExitRequest, &LocalApplication::handleAppExitRequest, this);
    bindings.bind(EventId::ApplicationShutdown, &LocalApplication::handleShutdown, this);
    bindings.bind(EventId::TraceMessagesCommand, &LocalApplication::handleTraceMessagesCommand, this);
    bindings.bind(EventId::GetPassword, &LocalApplication::handleGetPassword, this);
    bindings.bind(EventId::InstallServiceRequest, &LocalApplication::handleInstallServiceRequest, this);
    bindings.bind(EventId::EchoRequest, &LocalApplication::handleEchoRequest, this);
    bindings.bind(EventId::IgnoredEvent, &LocalApplication::handleIgnoredEvent, this);
    bindDeviceHandlers();
    bindAccessoryHandlers();
}

void LocalApplication::chooseLogTarget() {
    const LogTargetKind kind = chooseLogTargetKind(options.logTarget, options.daemonMode);
    if (!services.createLogTarget) return;
    // The path is passed only for a file target; the name "OSEventLog" is never handed on as if it
    // were one.
    wxLog* target = services.createLogTarget(*this, kind, kind == LogTargetKind::File ? options.logTarget : wxString());
    if (!target) return;
    logTargetObject = target;
    // SetActiveTarget returns the previous target and gives up its ownership, so it is deleted
    // here; deleting null is harmless.
    delete wxLog::SetActiveTarget(target);
}

// Afterwards a null ipcServer means there is no channel, which createController() and the shutdown
// handlers rely on. controlChannelFailure is filled only when a channel was made but did not
// start.
bool LocalApplication::startIPCServer() {
    if (!services.createControlChannel) return false;
    ipcServer = services.createControlChannel(options.daemonMode, *this);
    if (!ipcServer) return false;
    const Result<> started = ipcServer->start();
    if (started) {
        wxLogMessage("IPC available at %s", IPCPaths.requestPipe);
        return true;
    }
    controlChannelFailure = started.error();
    ipcServer->stop();
    ipcServer.reset();
    return false;
}

bool LocalApplication::createController() {
    if (options.daemonMode) {
        if (!ipcServer) {
            // A daemon whose channel could not be set up refuses to start, whereas one whose
            // program has no channel service runs on with a warning. A foreground client does not
            // look at the channel at all.
            if (services.createControlChannel) {
                // The reason too: the person who started the daemon has
                // nothing else to go on until they find the log.
                responseOutputter(controlChannelFailure.empty()
                                      ? wxString::Format("%s cannot be started", kClientName)
                                      : wxString::Format("%s cannot be started: %s", kClientName,
                                                         controlChannelFailure));
                return false;
            }
            wxLogWarning("%s; the client runs without it", kNoControlChannel);
        }
        controller = makeController();
        wxLogMessage("%s is running as a service", kClientName);
        return true;
    }
    controller = makeController();
    return true;
}

std::unique_ptr<Controller> LocalApplication::makeController() {
    return std::make_unique<ConsoleController>(options.logTarget, *this, options.adminMode);
}

void LocalApplication::createConnectionManager() {
    if (services.createConnectionManager) {
        connectionManager = services.createConnectionManager(*this);
        return;
    }
    // No connections in this program: the chain's middle links are empty.
    bindings.bind(EventId::ConnectionsShutdown, &LocalApplication::handleConnectionsShutdownWithoutManager, this);
    bindings.bind(EventId::ConnectionsShutdownComplete,
                  &LocalApplication::handleConnectionsShutdownCompleteWithoutManager, this);
}

// Without a manager and a driver the chain runs AppExitRequest, ConnectionsShutdown,
// ConnectionsShutdownComplete, ApplicationShutdown. This handler and the next each post the
// following link; if either were unbound, handleShutdown() would never be reached.
void LocalApplication::handleConnectionsShutdownWithoutManager(wxThreadEvent&) {
    bus::post(EventId::ConnectionsShutdownComplete);
}

void LocalApplication::handleConnectionsShutdownCompleteWithoutManager(wxThreadEvent&) {
    bus::post(EventId::ApplicationShutdown);
}
