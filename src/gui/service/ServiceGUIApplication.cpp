/*
 * Runs the main window over a client in another process, with text commands on a control socket in
 * place of local work. startUp checks that the peer is a service of a fitting version, binds the
 * forwarders, makes the window and starts the polling thread. From then on bus events from the
 * window become commands on the way out, while the thread asks for the client state and posts the
 * differences as bus events on the way in. Both directions go through request().
 * handleAppExitRequest takes it all down again, and the thread has to be joined before the members
 * it uses are destroyed.
 */
#include "ServiceGUIApplication.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

#include <chrono>

#include "GUIController.h"
#include "IPCClient.h"
#include "IPCPaths.h"
#include "MessageBoxes.h"
#include "Payloads.h"
#include "Settings.h"
#include "SignalWatcher.h"
#include "StatePoller.h"
#include "Translation.h"

using namespace servicegui;

namespace {

// The pause comes before each request, so the time from one poll to the next is this second plus
// however long the request took.
constexpr auto kPollingPause = std::chrono::seconds(1);

}  // namespace

ServiceFrontEnd::ServiceFrontEnd(wxAppConsole* owner, std::string socketPath)
    : LocalApplication(owner), socketPath(std::move(socketPath)) {
    // Nothing of a local client runs here: no control channel, driver,
    // connections or hot-plug monitor, and SIGTERM keeps its default effect
    // since no shutdown chain would answer it.
    services = AppServices();
    // The windows' own requests to the service (the settings dialog's).
    services.sendControlRequest = [this](const wxString& command) { return request(command); };
    sigterm::restore();
    isServiceGUI = true;
    owner->Bind(wxEVT_QUERY_END_SESSION, &ServiceFrontEnd::handleQueryEndSession, this);
}

ServiceFrontEnd::~ServiceFrontEnd() {
    // The orderly end is the exit handler; a front end that is destroyed
    // without it (a test, a start-up cut short) still stops its thread before
    // the members it uses go.
    endPolling();
    owner->Unbind(wxEVT_QUERY_END_SESSION, &ServiceFrontEnd::handleQueryEndSession, this);
    // After handleAppExitRequest these steps find nothing left to do: the thread is joined, the
    // bindings are released and the window pointer is null.
    frontEndBindings.unbindAll();
    if (windowController) windowController->stop();
    windowController.reset();
}

// Called on the main thread for settings and forwarded commands and on the polling thread for the
// state, so an override has to work from both, possibly at the same time. Here it only reads
// socketPath, which keeps its value after construction.
Result<wxString> ServiceFrontEnd::request(const wxString& command) { return sendIPCRequestTo(socketPath, command); }

void ServiceFrontEnd::showMessage(const wxString& text, long style) { showMessageBox(text, wxOK | style); }

void ServiceFrontEnd::restartFrontEnd() { asyncRestartClient(wxString(), {"--service-gui"}); }

std::unique_ptr<GUIController> ServiceFrontEnd::makeWindow(const wxString& target) {
    return std::make_unique<GUIController>(target, *this, true);
}

// A command that could not be built becomes a Failure without anything being sent, so callers
// treat it just like a request that failed.
Result<wxString> ServiceFrontEnd::send(const std::optional<wxString>& command) {
    if (!command) return Failure("the request could not be built");
    return request(*command);
}

// --- Start-up ---

bool ServiceFrontEnd::startUp() {
    // The checks run from the cheapest assumption up: something answers, it is a service, its
    // version fits. Nothing is bound and no thread runs until all three have passed, so an early
    // return leaves nothing to undo.
    const Result<wxString> isService = request("IS SERVICE");
    if (!isService) {
        showMessage(kServiceNotRunning, wxICON_WARNING);
        return false;
    }
    if (*isService != "TRUE") {
        // A client runs, but with its own window: show that one instead.
        (void)send(wxString("SHOW"));
        return false;
    }
    // checkServiceVersion gets the whole result, a failed request included, and an empty return
    // means that the start-up may go on.
    if (auto refusal = checkServiceVersion(request("VERSION"))) {
        showMessage(refusal->message, refusal->isError ? wxICON_ERROR : wxICON_WARNING);
        return false;
    }

    bindHandlers();
    // Set before makeWindow, so the language is already in place when the window is built.
    setCurrentLanguage(settings::read(this, settings::Language));
    qualifyByName = settings::read(this, settings::QualifyByName);
    qualifyByInterface = settings::read(this, settings::QualifyByInterface);
    const Result<wxString> logPath = request("GET LOG PATH");
    // If the path cannot be had, the window still gets a log target, the plain word "service".
    options.logTarget = logPath ? *logPath : wxString("service");
    options.adminMode = true;

    windowController = makeWindow(options.logTarget);
    // The routine waits one pause before its first request, which leaves the window that time to
    // start. windowController may be null, as an override of makeWindow can return nothing;
    // polling runs all the same.
    pollingThread = std::thread(&ServiceFrontEnd::pollingThreadRoutine, this);
    if (windowController) windowController->start();
    return true;
}

// --- Application ---

wxString ServiceFrontEnd::readSetting(const wxString& key, settings::Type type, const wxString& defaultText) {
    switch (type) {
        case settings::Type::Int: {
            const Result<wxString> reply = send(buildCommand("CONFIG_READ_INT", {key, defaultText}));
            // The reply is reduced to a number and written out again: "60" stays "60", while a
            // reply without a number gives "0", as a failed request does.
            return reply ? wxString::Format("%ld", leadingNumber(*reply).value_or(0)) : wxString("0");
        }
        case settings::Type::Bool: {
            const Result<wxString> reply = send(buildCommand("CONFIG_READ_BOOL", {key, defaultText}));
            // Whatever form the reply has, the caller gets "1" or "0". With a default of "1" a
            // failed request still gives "0", as the default is known only to the command that
            // failed.
            return reply && isTrueReply(*reply) ? "1" : "0";
        }
        case settings::Type::Text: break;
    }
    // Text leaves the switch by its break and is read here; the other two types have returned by
    // now.
    const Result<wxString> reply = send(buildCommand("CONFIG_READ_STRING", {key, defaultText}));
    return reply ? *reply : wxString();
}

std::optional<wxString> ServiceFrontEnd::readSettingIfSet(const wxString& key) {
    // Sent without a default. An empty reply still counts as a set value; nullopt comes back just
    // when the request failed or could not be built.
    const Result<wxString> reply = send(buildCommand("CONFIG_READ_STRING", {key}));
    if (!reply) return std::nullopt;
    return *reply;
}

bool ServiceFrontEnd::writeSetting(const wxString& key, settings::Type type, const wxString& text, bool flush) {
    switch (type) {
        case settings::Type::Int:
            // flush travels with the integer command alone, as its third argument. In all three
            // cases true means that a reply came; its text is not looked at.
            return send(buildCommand("CONFIG_WRITE_INT", {key, text, flush ? "1" : "0"})).ok();
        case settings::Type::Bool:
            return send(buildCommand("CONFIG_WRITE_BOOL", {key, text})).ok();
        case settings::Type::Text: break;
    }
    return send(buildCommand("CONFIG_WRITE_STRING", {key, text})).ok();
}

wxString ServiceFrontEnd::getConnectionIPAsString(uint16_t connectionId) {
    // The id is written in decimal after the comma: connection 3 asks with
    // "GET_CONNECTION_IP_AS_STRING,3".
    const Result<wxString> reply = send(wxString::Format("GET_CONNECTION_IP_AS_STRING,%u", connectionId));
    return reply ? *reply : wxString();
}

wxString ServiceFrontEnd::getSSLPeerInfoString(uint16_t connectionId) {
    const Result<wxString> reply = send(wxString::Format("GET_SSL_PEER_INFO_STRING,%u", connectionId));
    return reply ? *reply : wxString();
}

wxString ServiceFrontEnd::getLogPath() {
    const Result<wxString> reply = send(wxString("GET LOG PATH"));
    return reply ? *reply : wxString();
}

bool ServiceFrontEnd::hasCmdLineArg(const wxString& optionName) {
    const Result<wxString> reply = send(buildCommand("HAS CMDLINE ARG", {optionName}));
    // The comparison is exact, so any other reply counts as no, just as a failed request does.
    return reply && *reply == "TRUE";
}

// --- Forwarders ---

template <EventId Id>
void ServiceFrontEnd::forwardPayload(wxThreadEvent& event) {
    using Payload = typename PayloadOf<Id>::type;
    // The payload class follows from the event id at compile time, so one template serves many
    // ids, and binding it to an id whose payload has no XML form stops the build. The id itself
    // goes into the XML as a number, which the receiver must number the same way.
    static_assert(std::is_base_of_v<SerializablePayload, Payload>, "only serialisable payloads travel as EVT");
    const std::optional<Payload> payload = bus::payloadIf<Payload>(event);
    // An event that carries no payload of this class is dropped without a command.
    if (!payload) return;
    (void)send(buildEventCommand(payload->toXML(static_cast<int32_t>(Id))));
}

// The four toggles send a fixed word: the event's content is not read, the wanted state is not
// named and the reply is dropped.
void ServiceFrontEnd::forwardAutoFindToggle(wxThreadEvent&) { (void)send(wxString("AUTOFIND")); }
void ServiceFrontEnd::forwardAutoUseAllToggle(wxThreadEvent&) { (void)send(wxString("AUTO USE ALL")); }
void ServiceFrontEnd::forwardReverseToggle(wxThreadEvent&) { (void)send(wxString("REVERSE")); }
void ServiceFrontEnd::forwardSSLReverseToggle(wxThreadEvent&) { (void)send(wxString("SSLREVERSE")); }

// The list of the link the window asked it of: the service's connection id
// follows the serial, as another server may give the same serial.
void ServiceFrontEnd::forwardListReverseClients(wxThreadEvent& event) {
    const std::optional<ReversePayload> asked = bus::payloadIf<ReversePayload>(event);
    if (!asked) return;
    std::vector<wxString> args = {asked->serverSerial};
    // Id 0 stands for no known connection and is left out: with id 3 the arguments are the serial
    // and "3", with id 0 the serial alone.
    if (asked->connectionId != 0) args.push_back(wxString::Format("%u", static_cast<unsigned>(asked->connectionId)));
    // Unlike the other forwarders this one needs its reply, which goes back on the bus with the
    // serial and connection id that were asked for. A failed request posts nothing.
    if (const Result<wxString> reply = send(buildCommand("LIST REVERSE", args)))
        bus::post<EventId::ListReverseClientsAckReceived>(
            ListReverseClientsAckPayload(asked->serverSerial, *reply, asked->connectionId));
}

void ServiceFrontEnd::bindHandlers() {
    using E = EventId;
    using Handler = void (ServiceFrontEnd::*)(wxThreadEvent&);
    // Bound in this order; the application core's own handling of these ids
    // happens in the service.
    const std::pair<EventId, Handler> handlers[] = {
        {E::CustomCommand, &ServiceFrontEnd::forwardPayload<E::CustomCommand>},
        {E::StopUsingDeviceRequest, &ServiceFrontEnd::forwardPayload<E::StopUsingDeviceRequest>},
        {E::PerformStopUsingDevice, &ServiceFrontEnd::forwardPayload<E::PerformStopUsingDevice>},
        {E::UseDeviceRequest, &ServiceFrontEnd::forwardPayload<E::UseDeviceRequest>},
        {E::SaveDevicePassword, &ServiceFrontEnd::forwardPayload<E::SaveDevicePassword>},
        {E::IgnoreDeviceRequest, &ServiceFrontEnd::forwardPayload<E::IgnoreDeviceRequest>},
        {E::CustomDeviceEvent, &ServiceFrontEnd::forwardPayload<E::CustomDeviceEvent>},
        {E::AppExitRequest, &ServiceFrontEnd::handleAppExitRequest},
        {E::SendSetDeviceNickname, &ServiceFrontEnd::forwardPayload<E::SendSetDeviceNickname>},
        {E::ToggleAutoFind, &ServiceFrontEnd::forwardAutoFindToggle},
        {E::ToggleAutoUseAll, &ServiceFrontEnd::forwardAutoUseAllToggle},
        {E::ToggleAutoUseHub, &ServiceFrontEnd::forwardPayload<E::ToggleAutoUseHub>},
        {E::ToggleAutoUsePort, &ServiceFrontEnd::forwardPayload<E::ToggleAutoUsePort>},
        {E::ToggleAutoUseDevice, &ServiceFrontEnd::forwardPayload<E::ToggleAutoUseDevice>},
        {E::ToggleAutoUseDevicePort, &ServiceFrontEnd::forwardPayload<E::ToggleAutoUseDevicePort>},
        {E::SendRenameServer, &ServiceFrontEnd::forwardPayload<E::SendRenameServer>},
        {E::SendDevicePassword, &ServiceFrontEnd::forwardPayload<E::SendDevicePassword>},
        {E::ToggleReverseLookup, &ServiceFrontEnd::forwardReverseToggle},
        {E::ToggleSSLReverseLookup, &ServiceFrontEnd::forwardSSLReverseToggle},
        {E::AddManualHub, &ServiceFrontEnd::forwardPayload<E::AddManualHub>},
        {E::RemoveManualHub, &ServiceFrontEnd::forwardPayload<E::RemoveManualHub>},
        {E::AddZelvioAddress, &ServiceFrontEnd::forwardPayload<E::AddZelvioAddress>},
        {E::RemoveZelvioAddress, &ServiceFrontEnd::forwardPayload<E::RemoveZelvioAddress>},
        {E::SendListReverseClientsOfLink, &ServiceFrontEnd::forwardListReverseClients},
        {E::SendAddReverseClient, &ServiceFrontEnd::forwardPayload<E::SendAddReverseClient>},
        {E::SendRemoveReverseClient, &ServiceFrontEnd::forwardPayload<E::SendRemoveReverseClient>},
        {E::InstallServiceRequest, &ServiceFrontEnd::handleInstallUninstallService},
    };
    // The bindings are collected in one object, so a single unbindAll() ends all forwarding.
    for (const auto& [id, handler] : handlers) frontEndBindings.bind(id, handler, this);
}

// --- The end ---

void ServiceFrontEnd::handleAppExitRequest(wxThreadEvent&) {
    // Devices in use stay in use: they belong to the service.
    if (windowController) windowController->stop();
    windowController.reset();
    frontEndBindings.unbindAll();
    // Blocks the main thread until a request under way has returned. It comes before the restart,
    // so this process has stopped asking by the time its successor starts.
    endPolling();
    // Settings were saved: the window comes back over the service, in the
    // language now set there.
    if (serviceGUIRestart) restartFrontEnd();
    endProcess(0);
}

void ServiceFrontEnd::handleQueryEndSession(wxCloseEvent&) { endProcess(0); }

void ServiceFrontEnd::handleInstallUninstallService(wxThreadEvent&) {
    // No command is sent for this; the request just ends the front end by way of
    // handleAppExitRequest.
    bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
}

// --- Polling ---

void ServiceFrontEnd::endPolling() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise it could change between the
        // waiting thread's check and its going to sleep, the notification would be missed and the
        // full pause would pass.
        std::lock_guard<std::mutex> lock(pauseMutex);
        stopPolling = true;
    }
    pauseEnd.notify_all();
    // Not joinable when startUp never got as far as the thread or when it was joined before, so a
    // second call does no harm. It must not be called on the polling thread, which would then be
    // joining itself.
    if (pollingThread.joinable()) pollingThread.join();
}

void ServiceFrontEnd::pollingThreadRoutine() {
    StatePoller poller;
    while (!stopPolling) {
        {
            // Only the end of the front end shortens the pause (a signal does not).
            std::unique_lock<std::mutex> lock(pauseMutex);
            // True means that the front end is ending, false that the second has passed; a
            // spurious wake-up goes on waiting. The lock is dropped at the end of this block, so
            // endPolling can set the flag while a request is running.
            if (pauseEnd.wait_for(lock, kPollingPause, [this] { return stopPolling.load(); })) return;
        }
        // The poller lives as long as this loop and sees failed requests too; it decides which
        // changes, message and stop follow from each result.
        const PollOutcome outcome = poller.next(request("GET CLIENT STATE"));
        for (const StateChange& change : outcome.changes) {
            switch (change.kind) {
            case StateChange::Connection:
                bus::post<EventId::ConnectionChanged>(change.connection);
                break;
            case StateChange::Device:
                bus::post<EventId::DeviceChanged>(change.device);
                break;
            case StateChange::SerialBound:
                bus::post<EventId::OsSerialDeviceBound>(change.bound);
                break;
            }
        }
        // Changes go out before the message. Message and stop are separate: a message without stop
        // lets the polling go on.
        if (!outcome.message.empty()) reportAndExit(outcome.message);
        if (outcome.stop) return;
    }
}

void ServiceFrontEnd::reportAndExit(const wxString& message) {
    // Queued, not waited for: if this thread waited for the message box, endPolling on the main
    // thread could not join it. The text is captured by copy, as the outcome it came from is gone
    // by then.
    mainThread.CallAfter([this, message] {
        showMessage(message, wxICON_ERROR);
        bus::post<EventId::AppExitRequest>(AppExitRequestPayload(false));
    });
}

// --- The toolkit's application object ---

ServiceGUIApplication::ServiceGUIApplication() : ServiceFrontEnd(this, IPCPaths.socketPath()) {}

// SetActiveTarget hands back the former target, which then belongs to the caller and is deleted
// here. The new target is in place before startUp, so what the first requests log already goes to
// standard error.
bool ServiceGUIApplication::OnInit() {
    // The front end's own few records go to its standard error; the
    // toolkit's default would put each one up in a message box.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return startUp();
}
