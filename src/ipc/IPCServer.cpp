/*
 * Carries a text command from a transport thread to the main thread and gives the reply back.
 * processRequest enters the request in `requests` and hands it over; handleIPCRequest parses it
 * there, dispatch picks the command's handler, and the result goes back through the shared
 * SyncClass. A command that needs a server's answer leaves a ListenFor in `listenFors`, which the
 * event handlers below match by device, kind and ticket, or by serial, and complete. Requests and
 * waits each have their own mutex, since transport threads add and remove entries while the main
 * thread walks them.
 */
#include "IPCServer.h"

#include <wx/log.h>

#include <vector>

#include "Application.h"
#include "ControlledClient.h"
#include "DeviceUses.h"
#include "Payloads.h"

// Both command sets are in the table before the IPCRequest handler is bound, so the first request
// dispatched already finds every command.
IPCServer::IPCServer(Application& application, bool isService) : application(application), isService(isService) {
    addChannelCommands(commands);
    addCommandSet(commands);
    bindings.bind(EventId::DeviceChanged, &IPCServer::handleDeviceEvent, this);
    bindings.bind(EventId::DeviceUseChanged, &IPCServer::handleDeviceUseChanged, this);
    bindings.bind(EventId::BindAckReceived, &IPCServer::handleBindAck, this);
    bindings.bind(EventId::UnbindAckReceived, &IPCServer::handleUnbindAck, this);
    bindings.bind(EventId::IPCRequest, &IPCServer::handleIPCRequest, this);
    bindings.bind(EventId::ListReverseClientsAckReceived, &IPCServer::handleListReverseClientsAck, this);
}

IPCServer::~IPCServer() = default;

void IPCServer::unbindEvents() { bindings.unbindAll(); }

// Runs on the main thread. With the handlers unbound first, a request still queued is no longer
// dispatched, and its waiting thread gets the shutdown reply from answerOutstanding instead.
void IPCServer::stop() {
    unbindEvents();
    answerOutstanding();
}

// `stopping` is set under the same mutex that processRequest holds while it checks the flag and
// inserts. A request is therefore either in the copy taken here or refused at the door, and none
// is left waiting between the two. The copy lets the requests be completed without
// `requestsMutex`, which their threads need in order to erase themselves.
void IPCServer::answerOutstanding() {
    std::vector<std::shared_ptr<SyncClass>> open;
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        stopping = true;
        open.assign(requests.begin(), requests.end());
    }
    for (const auto& sync : open) sync->complete(kShuttingDownReply);
    std::lock_guard<std::mutex> lock(listenForMutex);
    for (const auto& wait : listenFors) wait->complete(wxString(), kShuttingDownFailure);
}

wxString IPCServer::processRequest(const wxString& text, bool privileged) {
    auto sync = std::make_shared<SyncClass>();
    {
        std::lock_guard<std::mutex> lock(requestsMutex);
        if (stopping) return kShuttingDownReply;
        requests.insert(sync);
    }
    // No lock is held across this call: it lasts as long as the command does, and other requests
    // as well as answerOutstanding must get at `requests` meanwhile. The callback takes the
    // command's wait out of `listenFors` again.
    const wxString reply = blocking::runOnMainThread(
        sync, text, privileged, [this](const std::shared_ptr<ListenFor>& wait) { dropListenFor(wait); },
        blocking::kCommandLimit, listenStep);
    std::lock_guard<std::mutex> lock(requestsMutex);
    requests.erase(sync);
    return reply;
}

// Enters the wait in the list the handlers search and in the request, from which handleIPCRequest
// passes it on with the reply. This happens while the command still runs on the main thread, so an
// answer handled there later finds the wait in place.
std::shared_ptr<ListenFor> IPCServer::registerWait(ControlRequest& request, std::shared_ptr<ListenFor> wait) {
    {
        std::lock_guard<std::mutex> lock(listenForMutex);
        listenFors.push_back(wait);
    }
    request.wait = wait;
    return wait;
}

std::shared_ptr<ListenFor> IPCServer::addListenFor(ControlRequest& request, uint32_t address, uint16_t connectionId,
                                                   int kind, uint64_t ticket) {
    auto wait = std::make_shared<ListenFor>();
    wait->address = address;
    wait->connectionId = connectionId;
    wait->kind = kind;
    wait->ticket = ticket;
    return registerWait(request, std::move(wait));
}

std::shared_ptr<ListenFor> IPCServer::addListWait(ControlRequest& request, const wxString& serverSerial,
                                                  uint16_t connectionId) {
    auto wait = std::make_shared<ListenFor>();
    wait->key = serverSerial.Clone();
    wait->connectionId = connectionId;
    // Marks a wait that ends with a text instead of a device's state. The device, bind and unbind
    // handlers skip such waits, and handleListReverseClientsAck looks at no others.
    wait->replyWithResult = true;
    return registerWait(request, std::move(wait));
}

// The wait leaves the list first, so no handler can find it once its ticket is given up.
// `listenForMutex` is released before the wait's own mutex is taken. The ticket is then either
// passed to the main thread with UseCommandGaveUp, after a timeout, or closed here, which also
// happens when that event cannot be posted.
void IPCServer::dropListenFor(const std::shared_ptr<ListenFor>& wait) {
    {
        std::lock_guard<std::mutex> lock(listenForMutex);
        listenFors.remove(wait);
    }
    if (wait->ticket == 0) return;
    DeviceUses* uses = application.deviceUses();
    if (!uses) return;
    bool gaveUp = false;
    {
        std::lock_guard<std::mutex> lock(wait->mutex);
        gaveUp = wait->timedOut;
    }
    // A USE that answered FAILED for its time limit leaves nothing held for
    // it: the main thread lets its request go unless something else wants it.
    if (!gaveUp || !requestcarried::post<EventId::UseCommandGaveUp>(
                       QualifiedAddressPayload(wait->address, wait->connectionId), wait->ticket))
        uses->closeTicket(wait->ticket);
}

std::optional<DeviceEvent> IPCServer::reportedDevice(uint16_t connectionId, uint32_t address) {
    if (!client) return std::nullopt;
    return client->servers().device(connectionId, address);
}

// An unknown word is answered before access is looked at, so an unprivileged caller gets the
// unknown-request error for it and the refusal text for an owner's command. A refused command's
// handler never runs.
wxString IPCServer::dispatch(ControlRequest& request) {
    const CommandHandler* command = commands.find(request.word);
    if (!command) return wxString::Format("ERROR: Unknown IPC request \"%s\"", request.received);
    if (!request.privileged && commandAccess(request.word) == CommandAccess::Owner) {
        wxLogWarning("IPC request \"%s\" refused: the caller is neither root nor the client's user", request.word);
        return refusalText(request.word);
    }
    return (*command)(*this, request);
}

// `request.wait` stays unset unless the command registered one. With a wait, the reply given here
// is not the end of the exchange: the failure or result set on the wait later completes it.
void IPCServer::handleIPCRequest(wxThreadEvent& event) {
    const auto payload = bus::payloadIf<IPCRequestPayload>(event);
    if (!payload || !payload->sync) return;
    ControlRequest request = ControlRequest::parse(payload->command, payload->privileged);
    const wxString reply = dispatch(request);
    payload->sync->complete(reply, request.wait);
}

// An empty failure text means success. For example, a report that device 5 on connection 2 is free
// ends each kind 1 wait for that pair, while a kind 0 wait goes on until the report shows this
// client as the holder.
void IPCServer::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const auto device = bus::payloadIf<DeviceEvent>(event);
    if (!device) return;
    std::lock_guard<std::mutex> lock(listenForMutex);
    for (const auto& wait : listenFors) {
        if (wait->replyWithResult || wait->address != device->address || wait->connectionId != device->connectionId)
            continue;
        // A USE with a ticket ends as its own request does (handleDeviceUseChanged).
        const bool usedByUs = device->isInUse() && wait->kind == 0 && wait->ticket == 0 && device->isHeldByThisClient();
        const bool released = !device->isInUse() && wait->kind == 1;
        if (usedByUs || released) wait->complete(wxString(), wxString());
    }
}

// The event names just the device, so each waiting USE asks for the outcome of its own ticket. Two
// USEs of one device can thus end differently, and a pending one keeps waiting.
void IPCServer::handleDeviceUseChanged(wxThreadEvent& event) {
    event.Skip();
    const auto device = bus::payloadIf<QualifiedAddressPayload>(event);
    DeviceUses* uses = application.deviceUses();
    if (!device || !uses) return;
    std::lock_guard<std::mutex> lock(listenForMutex);
    for (const auto& wait : listenFors) {
        if (wait->replyWithResult || wait->kind != 0 || wait->ticket == 0 || wait->address != device->address ||
            wait->connectionId != device->connectionId)
            continue;
        switch (uses->outcome(wait->ticket)) {
            case DeviceUses::Outcome::Held: wait->complete(wxString(), wxString()); break;
            case DeviceUses::Outcome::LetGo: wait->complete(wxString(), bindFailureText(BindAckEvent::kLetGo)); break;
            case DeviceUses::Outcome::Pending: break;
        }
    }
}

// The empty text means "no failure to report", not success; handleBindAck tells the two apart with
// `bound`. Code 8 gives "FAILED: Already in use", and a code not listed gives a bare "FAILED".
wxString IPCServer::bindFailureText(uint32_t result) {
    switch (result) {
        case 0:
        case 5:
        case 6:
        case 7:
            return wxString();
        case 1:
            return "FAILED: Error";
        case 4:
            return "FAILED: Unauthorized";
        case 8:
            return "FAILED: Already in use";
        case BindAckEvent::kIncomplete:
            return "FAILED: The server's answer was incomplete";
        case BindAckEvent::kAttachFailed:
            return "FAILED: The device could not be attached to this computer";
        case BindAckEvent::kLetGo:
            return "FAILED: The device was let go before the server's answer came";
        default:
            return "FAILED";
    }
}

void IPCServer::handleBindAck(wxThreadEvent& event) {
    event.Skip();
    const auto ack = bus::payloadIf<BindAckEvent>(event);
    if (!ack) return;
    wxString failure = bindFailureText(ack->result);
    const bool bound = ack->result == BindAckEvent::kBound;
    // Codes such as 5 stop here, as they settle nothing. A bound answer goes on, because it ends
    // the USEs whose ticket it answers.
    if (failure.empty() && !bound) return;
    // Scripts read the control channel's answers in English, whatever the
    // user's language.
    if (!ack->reason.empty()) failure += ": " + ack->reasonIn("EN-US");
    DeviceUses* uses = application.deviceUses();
    // A bind answer is a "USE"'s only: a wait for the device's release (kind
    // 1) is not about this bind. A USE with a ticket takes the answers to its
    // own request, and every USE that joined that request takes it too; one
    // without takes the first failure about the device.
    std::lock_guard<std::mutex> lock(listenForMutex);
    for (const auto& wait : listenFors) {
        if (wait->replyWithResult || wait->kind != 0 || wait->address != ack->address ||
            wait->connectionId != ack->connectionId)
            continue;
        if (wait->ticket != 0) {
            if (uses && uses->ticketAnswers(wait->ticket, ack->request))
                wait->complete(wxString(), bound ? wxString() : failure);
            continue;
        }
        // Success does not end a USE without a ticket: handleDeviceEvent does that once the device
        // is reported as held by this client.
        if (bound) continue;
        // A finished wait stays in the list until its thread drops it. Skipping it lets the
        // failure reach the first ticketless USE still waiting, instead of being spent on one
        // already answered.
        std::unique_lock<std::mutex> waitLock(wait->mutex);
        if (wait->done) continue;
        waitLock.unlock();
        wait->complete(wxString(), failure);
        return;
    }
}

// A refusal fails every wait for this device's release, with the server's error number in the
// text.
void IPCServer::handleUnbindAck(wxThreadEvent& event) {
    event.Skip();
    const auto ack = bus::payloadIf<UnbindAckEvent>(event);
    if (!ack) return;
    if (ack->refused()) {
        const wxString failure =
            wxString::Format("FAILED: The server refused to release the device (error %d)", ack->refusedWith);
        std::lock_guard<std::mutex> lock(listenForMutex);
        for (const auto& wait : listenFors)
            if (!wait->replyWithResult && wait->kind == 1 && wait->address == ack->address &&
                wait->connectionId == ack->connectionId)
                wait->complete(wxString(), failure);
        return;
    }
    // The server has let the device go. A device this client's table shows
    // in use ends its wait with the change that reports it free; one already
    // free gets no such change, so the answer itself ends the wait.
    const std::optional<DeviceEvent> device = reportedDevice(ack->connectionId, ack->address);
    // A device missing from the table counts as free here, since no later change would be reported
    // for it under this pair.
    if (device && device->isInUse()) return;
    std::lock_guard<std::mutex> lock(listenForMutex);
    for (const auto& wait : listenFors)
        if (!wait->replyWithResult && wait->kind == 1 && wait->address == ack->address &&
            wait->connectionId == ack->connectionId)
            wait->complete(wxString(), wxString());
}

// Here the first argument carries the reply. A wait registered for connection 3 ignores a list
// from connection 4 even when the serial matches, while one registered with 0 takes either.
void IPCServer::handleListReverseClientsAck(wxThreadEvent& event) {
    event.Skip();
    const auto list = bus::payloadIf<ListReverseClientsAckPayload>(event);
    if (!list) return;
    std::lock_guard<std::mutex> lock(listenForMutex);
    for (const auto& wait : listenFors)
        if (wait->replyWithResult && wait->key == list->serverSerial &&
            (wait->connectionId == 0 || wait->connectionId == list->connectionId))
            wait->complete(list->clients, wxString());
}
