#pragma once
// The USB client carried by both application objects: owns the configuration,
// the controller, the connection manager, the driver and the control-channel
// server, runs the start-up and the shutdown, and implements the Application
// interface on the configuration file.

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/fileconf.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "AppServices.h"
#include "ServerDirectory.h"
#include "DelayedActions.h"
#include "Application.h"
#include "ClientDriver.h"
#include "EventBus.h"
#include "OwnedFd.h"
#include "Questions.h"
#include "Payloads.h"
#include "Result.h"
#include "SettingKeys.h"
#include "ClientHooks.h"
#include "LocaleText.h"
#include "DeviceUses.h"

class Controller;
class SignalWatcher;
class SigtermBackstop;

// Where the configuration file is, and why (see initializeAndLoadConfig).
struct ConfigLocation {
    enum Kind { Given, BesideExecutable, PerUser } kind = PerUser;
    wxString path;  // the file in use (the per-user file for PerUser)
};

// `optionPath`: the config option (or the Android default); `executablePath`:
// the running program. Pure: looks only at whether the candidate file exists.
ConfigLocation locateConfigFile(const wxString& optionPath, const wxString& executablePath);

// What the command line chose (OnCmdLineParsedImpl); administrator mode is
// also switched on by its setting as the client starts.
struct CommandLineChoices {
    wxString logTarget;
    wxString configPath;
    wxString language;
    wxString redirectPath;
    wxString controlCommand;
    bool daemonMode = false;
    bool adminMode = false;
    bool preferIPv6 = false;
    bool autoFindEnabled = true;
    bool startMinimized = false;
};

// The log target the start-up chooses from the log option and the run mode.
LogTargetKind chooseLogTargetKind(const wxString& logTarget, bool daemonMode);

class LocalApplication : public Application, public DriverHost {
public:
    explicit LocalApplication(wxAppConsole* owner);
    ~LocalApplication() override;

    // Start-up; `toolkitOnInit` runs the toolkit's own OnInit (which parses
    // the command line through OnInitCmdLineImpl and OnCmdLineParsedImpl).
    bool OnInitImpl(const std::function<bool()>& toolkitOnInit);
    void OnFatalExceptionImpl();
    bool OnCmdLineParsedImpl(wxCmdLineParser& parser);

    // The one way the core writes a text meant for the person at the terminal.
    void responseOutputter(const wxString& text);

    // Opens the configuration file (never fails: a missing file is empty).
    void initializeAndLoadConfig();

    // Creates and starts the driver on first need; does nothing once the
    // shutdown has begun. True when a driver exists afterwards.
    bool createDriver();
    DriverControl* driver() const { return driverObject.get(); }
    Controller* getController() const { return controller.get(); }
    bool shutdownBegun() const { return shutdownStarted; }

    // Asks one of the client's questions (Questions.h) in the user's
    // language: whether the user went ahead. Answered yes (and logged) when
    // running as a service, otherwise asked through showQuestion and read by
    // the questions' rule, so that dismissing it never goes ahead.
    bool askQuestion(bool isService, const questions::Question& question);
    // Whether the client may end now as far as the devices in use go: none
    // is, or the user agreed to the quit question that drops them.
    bool mayEndWhileUsingDevices();

    // The toolkit's end-of-session query: no chain, the process just ends.
    void handleQueryEndSession();

    // Starts a new instance of `executable` ("": this program) with
    // `arguments` (argv[1] on), without waiting for it.
    static void asyncRestartClient(const wxString& executable, const std::vector<wxString>& arguments);

    // Application
    wxString getConnectionIPAsString(uint16_t connectionId) override;
    wxString getSSLPeerInfoString(uint16_t connectionId) override;
    wxString getLogPath() override;
    bool hasCmdLineArg(const wxString& optionName) override;
    DriverSlot* driverSlot() override { return &driverSlotObject; }
    DeviceUses* deviceUses() override { return &deviceUseRecord; }

    // DriverHost: what the USB driver reaches through the application.
    ConnectionRouter* connectionRouter() override;
    bool messageTracing() override { return traceMessages; }
    wxString getDeviceSerial(uint16_t connectionId, uint32_t address, uint16_t* idVendor, uint16_t* idProduct,
                             bool* found) override;
    void getDeviceParentHubInfo(uint16_t connectionId, uint32_t address, uint32_t* parentHubAddress,
                                std::array<uint8_t, 16>* parentHubContainerID, uint8_t* parentHubContainerIDPrefix,
                                uint8_t* parentHubPort, bool* found) override;

    // --- Servers and devices ---
    // Every server this client is connected to with the devices it reports:
    // any thread reads it (see ServerDirectory for its lock); the handlers
    // of this object are its only writer.
    const ServerDirectory& servers() const { return directory; }
    // The server part of every per-server settings key: the name or the
    // serial, then "|" and the interface name when asked for, each with its
    // own "%" and "|" escaped (settings::serverKey), so that no server's
    // texts spell another's key; key builders escape the rest. Takes no lock.
    wxString getServerKey(const wxString& serverName, const wxString& serverSerial,
                          const wxString& interfaceName) const;
    wxString getServerKey(const ConnectionEvent& connection) const;
    // Whether a live connection's server reports the rendezvous service
    // available and enabled with this rendezvous id. Any thread.
    bool hasRendezvousServer(const std::array<uint8_t, 16>& zelvioId);

    // The other subsystems as this application reaches them.
    AppServices services;

    // Main thread: whether a request to use (release) a device can go out to
    // its server; a failure says why as the control channel answers it
    // ("FAILED: ..."). Using one makes the driver if there is none yet.
    Result<> useDeviceAllowed(uint16_t connectionId, uint32_t address);
    Result<> stopUsingDeviceAllowed(uint16_t connectionId, uint32_t address);
    // Main thread: every request to use a device goes through here (the
    // window's, auto-use's, an event's as `Lasting`; a control command's,
    // which waits on the ticket it gets). A request that joins one in flight
    // or the device's hold sends nothing; a new one goes out once its
    // before-bind hooks have run. A failure says why, as the control channel
    // answers it. With a password (the control channel's USE), the password
    // goes out first, unless the device is held already.
    Result<DeviceUses::Asked> askToUse(uint16_t connectionId, uint32_t address, DeviceUses::Asker asker);
    Result<DeviceUses::Asked> askToUseWithPassword(uint16_t connectionId, uint32_t address, const wxString& password);
    // Whether this client holds the device: its own record of the device's
    // use says so (the server's answer bound it), or the server's record
    // does.
    bool heldHere(uint16_t connectionId, const DeviceEvent& device) const;
    // Main thread: a request to stop using a device this client may not
    // release (stopUsingDeviceAllowed refused it) still lets it go when this
    // client was trying to use it: the requests that wait for it (an
    // automatic retry, a USE the server queued) are dropped and its auto-use
    // ends, as a release by hand ends it; true when one waited.
    bool dropWaitingUse(uint16_t connectionId, uint32_t address);

    // What the command line chose.
    const CommandLineChoices& commandLine() const { return options; }
    // The program as it was started (argv[0]).
    const wxString& programPath() const { return invocationName; }

    // Modes read at start-up.
    bool rdpMode = false;
    bool qualifyByName = false;
    bool qualifyByInterface = false;
    // The window application is the front end of a daemon: hub nodes are not
    // shown and KVM devices cannot be used from it.
    bool isServiceGUI = false;

    // Exit flags the settings window sets.
    bool restartOnExit = false;
    bool deleteConfigOnExit = false;
    // A service's front end: the window starts again over the service as it ends.
    bool serviceGUIRestart = false;

protected:
    CommandLineChoices options;
    // Starts as the command line says; the control channel switches it.
    std::atomic<bool> traceMessages{false};  // read by the driver's threads
    // The exit that installs the service: no restart, whatever was asked.
    bool noRestart = false;

    // The program's name as invoked (argv[0]) and its last component, and
    // the options it was started with (argv[1] on), which a restart repeats.
    wxString invocationName;
    wxString invocationShortName;
    std::vector<wxString> invocationArguments;

    // Where the daemon's pid file goes ("%s.pid" in it).
    wxString pidFileDirectory = "/var/run";

    // Debug mode: on or off (never saved), and the tag of the last run.
    bool debugMode = false;
    wxString debugTag;
    // The system log a debug run is cut from, and where the cut goes.
    wxString systemLogPath = "/var/log/syslog";
    wxString debugExtractPath = "/tmp/orvane_driver.log";
    // How long a client hook may run before it is stopped.
    std::chrono::milliseconds hookTimeLimit{std::chrono::seconds(60)};

    // The servers and their devices; written only by this object's handlers.
    ServerDirectory directory;
    // Main thread only: devices whose bind the server refused as busy (asked
    // for again when they show up free), and devices another client took from
    // this one (asked for again a few seconds after they show up free).
    std::vector<QualifiedAddressPayload> busyQueue;
    std::vector<QualifiedAddressPayload> kickedDevices;
    // Main thread only, by connection id and address, for one appearance of
    // the device (the entry goes when the device or its connection goes):
    // when this client's hold of it began, how often in a row it was let go
    // soon after its attach, until when an automatic request for it waits,
    // the generation a delayed automatic request must find to go out (new
    // for every entry and renewed whenever the user lets the device go, so
    // a request made before a let-go, or for an earlier appearance, never
    // goes out), how many delayed automatic requests of this generation have
    // not come yet, whether the user asked for the current hold to end (its
    // release, whoever held the device, is then no reason to use it), and
    // whether the USE the server queued for it was auto-use's (a switch was
    // on when the server queued it).
    struct AutoReuse {
        int64_t heldSince = 0;
        int quickReleases = 0;
        int64_t waitingUntil = 0;
        uint64_t generation = 0;
        unsigned requestsWaiting = 0;
        bool releaseAsked = false;
        bool queuedForAutoUse = false;
    };
    std::map<std::pair<uint16_t, uint32_t>, AutoReuse> autoReuse;
    // The last generation an AutoReuse entry was given; never goes back.
    uint64_t autoReuseGenerations = 0;
    // This client's use of each device, from the first ask to the end of its
    // hold, shared with the links (which send the requests, take their
    // answers and the device's records), the control channel and the window:
    // a second ask joins the first, a let-go covers what is in flight and the
    // hold, and an answer to a request let go binds, queues or retries
    // nothing. Outlives the links.
    DeviceUses deviceUseRecord;
    // The device's entry, made with a generation of its own when it has none.
    AutoReuse& autoReuseOf(uint16_t connectionId, uint32_t address);
    // Main thread only: passwords typed with "remember" that wait for the
    // next successful bind of their device (one per device), and when a
    // saved password was last sent for a device (one per device).
    std::vector<AddressConnIdStringPayload> pendingPasswords;
    struct PresavedPasswordSend {
        uint16_t connectionId = 0;
        uint32_t address = 0;
        int64_t time = 0;  // wall-clock milliseconds
    };
    std::vector<PresavedPasswordSend> presavedPasswordSends;

    // Handlers bound by the start-up (and unbound by handleShutdown).
    void handleAppExitRequest(wxThreadEvent& event);
    void handleShutdown(wxThreadEvent& event);
    void handleTraceMessagesCommand(wxThreadEvent& event);
    void handleGetPassword(wxThreadEvent& event);
    void handleInstallServiceRequest(wxThreadEvent& event);
    void handleEchoRequest(wxThreadEvent& event);
    void handleIgnoredEvent(wxThreadEvent& event);
    void handleConnectionsShutdownWithoutManager(wxThreadEvent& event);
    void handleConnectionsShutdownCompleteWithoutManager(wxThreadEvent& event);

    // Server and device state.
    void handleConnectionEvent(wxThreadEvent& event);
    void handleOsDeviceBound(wxThreadEvent& event);
    void handleStopUsingAllOnServer(wxThreadEvent& event);
    void handleStopUsingAllOnLink(wxThreadEvent& event);
    void handleStopUsingAllLocal(wxThreadEvent& event);
    // Using and releasing devices.
    void handleUseDevice(wxThreadEvent& event);
    void handleStopUsingDevice(wxThreadEvent& event);
    void handleBindAck(wxThreadEvent& event);
    void handleBindAckSucceeded(const BindAckEvent& ack);
    // `lasting`: something that never gives up asked for the request (a
    // request that goes on with a password keeps it).
    void handleBindAckFailed(const BindAckEvent& ack, bool lasting);
    // Why a use failed, in the user's language, and the whole message of it
    // with the device (`product` empty: a device no longer known).
    wxString useFailureReason(const BindAckEvent& ack) const;
    wxString useFailureText(const BindAckEvent& ack, const wxString& product, const wxString& serverName) const;
    void handleUnbindAck(wxThreadEvent& event);
    void handleDeviceBusyQueued(wxThreadEvent& event);
    void handleUseCommandGaveUp(wxThreadEvent& event);
    void handleRenameDevice(wxThreadEvent& event);
    // Device records and auto-use.
    void handleDeviceEvent(wxThreadEvent& event);
    void handleToggleAutoUseAll(wxThreadEvent& event);
    void handleToggleAutoUseHub(wxThreadEvent& event);
    void handleToggleAutoUseDevicePort(wxThreadEvent& event);
    void handleToggleAutoUseDevice(wxThreadEvent& event);
    void handleToggleAutoUsePort(wxThreadEvent& event);
    void handleAutoUseDevicePort(wxThreadEvent& event);
    void handleAutoUseDevice(wxThreadEvent& event);
    void handleAutoUseHub(wxThreadEvent& event);
    void handleAutoUsePort(wxThreadEvent& event);
    void handleClearAutoUse(wxThreadEvent& event);
    void bindDeviceHandlers();

    // Posts UseDeviceRequest for the device after `seconds` (at once when
    // that is 0 or less), on a main-loop timer that the shutdown cancels;
    // every such request is auto-use's, and a delayed one goes out only if
    // the device is still auto-used then (autoUseStillAsks).
    virtual void delayedUseDevice(uint32_t address, uint16_t connectionId, int seconds);
    // Whether an automatic request made in the device's entry generation
    // `generation` may go out now: the entry still has it (the user has not
    // let the device go since, and the device has not gone away) and a
    // switch still asks for it.
    bool autoUseStillAsks(uint16_t connectionId, uint32_t address, uint64_t generation);
    // What kind of let-go: the user's stop request drops every request that
    // waits for the device; an auto-use switch turned off drops auto-use's
    // own (a USE the user made, queued by the server or on its way, stays).
    enum class LetGo { StopRequest, AutoUseEnded };
    // The user let the device go: the delayed automatic requests waiting for
    // it are dropped, and as `kind` says the USE the server queued for it and
    // the requests in flight (their answers bind and queue nothing);
    // `releaseFollows`: the let-go itself asks the server to release the
    // device. True when any of them waited.
    bool letGoOfDevice(uint16_t connectionId, uint32_t address, LetGo kind, bool releaseFollows = false);
    // A stop request of the user for the device (STOP USING, STOP USING ALL,
    // STOP USING ALL LOCAL, the tree's menu, a KVM window's close): it is let
    // go, and a hold (this client's or another's) that the request ends is
    // no reason to use the device when the record shows it free. Called as
    // the request is sent; true when a request waited for the device.
    bool stopUsingAsked(uint16_t connectionId, const DeviceEvent& device);
    // STOP USING ALL for one server: each of its present devices, under the
    // server-list lock.
    void stopUsingAllOf(uint16_t connectionId, const ServerConnectionState& server);
    // A release by hand ends the device's auto-use: each of its switches
    // that is on is turned off.
    void endAutoUse(const settings::AutoUseKeys& keys);
    // After an auto-use switch went off: every device no switch asks for any
    // more is let go.
    void letGoOfDevicesNoLongerAutoUsed();
    // Whether any of a device's auto-use switches is on (none outranks another).
    bool autoUseOn(const settings::AutoUseKeys& keys);
    // Posts the stored record of a device as a switch of the given id.
    void postToggleAutoUse(uint32_t address, uint16_t connectionId, EventId id);
    // The common tail of the switches that turn auto-use on.
    void useNow(uint32_t address, uint16_t connectionId);
    // The auto-use delay setting in seconds.
    int autoUseDelaySeconds();
    // The auto-use retry delay setting in seconds (above 0).
    int retryAutoUseDelaySeconds();
    // An automatic request for a device this client just held (`released`),
    // or whose bind just failed: it waits the retry delay, doubled for every
    // time in a row the device failed or was let go soon after its attach;
    // returns the delay. Main thread.
    int scheduleAutoReuse(uint32_t address, uint16_t connectionId, bool released);
    // Whether an automatic request for the device is waiting (no other is made).
    bool autoReuseWaiting(uint32_t address, uint16_t connectionId);
    // A device-level switch: `scope` is the key it flips; the other two
    // device-level keys of the device are switched off.
    void toggleDeviceLevelAutoUse(wxThreadEvent& event, settings::AutoUseKey settings::AutoUseKeys::*scope);
    // Device passwords (DevicePasswords.cpp).
    void handleSaveDevicePassword(wxThreadEvent& event);
    // The saved password item of a device of this connection, "" when none.
    wxString getPresavedPassword(uint32_t address, const ConnectionEvent& connection);
    bool hasPresavedPassword(uint32_t address, const ConnectionEvent& connection) {
        return !getPresavedPassword(address, connection).empty();
    }
    // After a successful bind: a password kept for the device proved right
    // and is saved now.
    void savePendingPassword(uint32_t address, uint16_t connectionId);
    // After bind result 6 or 7: sends the saved password once, or asks the
    // user; either goes on as the request in flight the answer was for
    // (`automatic`: auto-use asked for the device and goes on with its saved
    // password; `lasting`: something that never gives up asked for it, or
    // only control commands that may).
    void requestDevicePassword(const BindAckEvent& ack, bool automatic, bool lasting);
    // Wall-clock milliseconds; tests move it.
    virtual int64_t nowMilliseconds();

    // Client hooks (HookUse.cpp).
    void handleSetConfigEntry(wxThreadEvent& event);
    // The commands of a moment for a device (called inside a visit of the directory).
    hooks::Commands findHookCommands(hooks::Moment moment, const DeviceEvent& device, const wxString& serverKey);
    // Runs the commands on the hook thread, then `then` there (it posts).
    void runHooks(hooks::Commands commands, std::function<void()> then = nullptr);
    hooks::Runner& hookRunner();

    // Ignore, custom commands and custom device events (CustomEvents.cpp).
    void handleIgnoreDevice(wxThreadEvent& event);
    void handleCustomCommand(wxThreadEvent& event);
    void handleCustomDeviceEvent(wxThreadEvent& event);

    // Port power and debug mode (PortPowerAndDebug.cpp).
    void handlePortPowerCycle(wxThreadEvent& event);
    void handlePortPowerControlAck(wxThreadEvent& event);
    void handleDebugModeToggle(wxThreadEvent& event);
    void handleDebugFinished(wxThreadEvent& event);
    // Copies the system-log lines of the last debug run into the extract file.
    void writeDebugExtract();
    void bindAccessoryHandlers();

    // Steps of the start-up that tests drive one by one.
    bool start();
    void bindStartupHandlers();
    void initAdminIfSet();
    bool prepareDriver(bool vhciUnavailable);
    void reportPreloadFailure(wxString reason);
    void chooseLogTarget();
    // Starts the SIGTERM backstop, after the daemon's fork and the choice of
    // the log (it removes the pid file and writes to that log).
    void armSigtermBackstop();
    bool startIPCServer();
    bool createController();
    void createConnectionManager();

    // Shows a question's message box of `style`: what its modal run
    // returned (wxID_YES, wxID_CANCEL...), read only by askQuestion. Without
    // a window nobody is asked; the window application overrides it.
    virtual int showQuestion(const wxString& text, long style);
    // Asks for a TLS key password (hidden entry); "" when cancelled or when
    // there is no window to ask in.
    virtual wxString askKeyPassword(const wxString& prompt);
    // Writes one system-log record (the crash report, the SIGTERM record).
    virtual void systemLog(int priority, const wxString& text);
    // Ends the process at once (shutdown outside daemon mode, end of session).
    virtual void endProcess(int status);
    // The restart after a settings change that needs one: the same options,
    // so that a client started on another configuration file (or language,
    // or log) comes back on it.
    virtual void restartClient() { asyncRestartClient(restartProgram(), invocationArguments); }
    // The program the restart starts; "" for this one (tests name another).
    virtual wxString restartProgram() const { return wxString(); }
    // Builds the controller; the window application builds its window
    // controller here when not in daemon mode.
    virtual std::unique_ptr<Controller> makeController();

    // Stops and deletes the objects with threads. The application objects
    // call it from their own destructors, so those threads never call into
    // an object that is half destroyed; safe to call more than once.
    void releaseObjects();

    wxString translate(const wxString& key) const;
    Result<wxString> sendControlRequest(const wxString& command);
    void removePidFile();

    wxAppConsole* owner;
    bus::Bindings bindings;

    std::unique_ptr<wxFileConfig> config;
    // Held for every use of `config`, in the C locale's terms (LocaleText.h).
    CLocaleMutex configMutex;
    // Application: the settings in the configuration file (Configuration.cpp).
    wxString readSetting(const wxString& key, settings::Type type, const wxString& defaultText) override;
    std::optional<wxString> readSettingIfSet(const wxString& key) override;
    bool writeSetting(const wxString& key, settings::Type type, const wxString& text, bool flush) override;
    // Writes the file out owner-only; configMutex held, config set.
    void flushConfigLocked();

    std::unique_ptr<ControlChannelServer> ipcServer;
    // Why the control channel did not start, for a daemon's start-up message.
    wxString controlChannelFailure;
    std::unique_ptr<Controller> controller;
    DriverSlot driverSlotObject;  // outlives the driver, which empties it when it goes
    std::unique_ptr<DriverControl> driverObject;
    std::unique_ptr<ConnectionManagerControl> connectionManager;
    wxLog* logTargetObject = nullptr;
    std::unique_ptr<SignalWatcher> signalWatcher;
    // Ends the process if a SIGTERM's chain has not ended it in time; it stays until
    // this object goes, through the whole orderly end.
    std::unique_ptr<SigtermBackstop> sigtermBackstop;
    DelayedActions delayed;
    std::unique_ptr<hooks::Runner> hooksThread;

    unsigned sigtermBaseline = 0;
    bool shutdownStarted = false;
    bool pidFileWritten = false;
    OwnedFd readinessPipe;  // daemon: the pipe to the waiting parent

private:
    // Called by the signal watcher on the main thread, once per SIGTERM.
    friend class SignalWatcher;
    void onSigTerm();
    bool daemonize();
    // Daemon: lets go of the caller's standard error and tells the waiting
    // parent how the start-up ended.
    void finishStartUp(bool started);
};

// The process exit status returned by main; only the control path changes it.
extern int exitStatus;
