/*
 * Translates between one server connection and the application: received messages become bus
 * events and messages for the driver, and requests from the bus become messages to the server. A
 * received message is looked up by type byte, checked and given to one handler, whose Outcome is
 * applied afterwards. Requests arrive through event bindings and share the serve templates, which
 * decide whether a request is for this connection. Both directions consult the same DeviceUses
 * record, and requestOrder makes a decision about a device and the message that follows from it
 * one step. The worker thread runs between start and stop.
 */
#include "ProtocolHandler.h"

#include <wx/log.h>

#include <algorithm>
#include <map>

#include "Application.h"
#include "ClientDriver.h"
#include "ClientMessages.h"
#include "Connection.h"
#include "DevicePassword.h"
#include "MessageCatalogue.h"
#include "MessageLayouts.h"
#include "Payloads.h"
#include "ServerMessages.h"
#include "TransferRewrites.h"
#include "Translation.h"
#include "DeviceUses.h"
#include "WireFields.h"

namespace {

// The handler's view of a real connection.
class ConnectionLink : public HandlerLink {
public:
    explicit ConnectionLink(Connection* c) : connection(c) {}
    uint16_t connectionId() const override { return connection->getConnectionId(); }
    ServerData serverData() const override { return connection->getServerData(); }
    wxString host() const override { return connection->getTransport()->getHost(); }
    int port() const override { return connection->getTransport()->getPort(); }
    wxString peerIP() const override { return connection->getTransport()->getPeerIPAsString(); }
    void queueTxMsg(Message message) override { connection->queueTxMsg(std::move(message)); }

private:
    // Not owned and used without a check, so the connection must outlive this link and the handler
    // that holds it.
    Connection* connection;
};

// Builds an event that is not sent yet: the unique_ptr owns it until apply, or a handler on the
// outgoing side, releases it to the bus.
template <EventId Id, class T>
std::unique_ptr<wxThreadEvent> event(const T& payload) {
    // Receivers look for the payload by its class, so a wrong pairing of id and class is stopped
    // when compiling instead of being ignored at run time.
    static_assert(std::is_same_v<typename PayloadOf<Id>::type, T>, "this event id carries another payload class");
    std::unique_ptr<wxThreadEvent> e(bus::makeEvent(Id));
    e->SetPayload(payload);
    return e;
}

// BindAck results as the application reads them (0 bound, 1 to 8 reasons;
// 4 for anything the server has no word for).
constexpr uint32_t kBindFailed = 4;
// The results -1 to -3 only lose their sign, while -7 to -9 also move down by one: -7 becomes 7 -
// 1 = 6 and -9 becomes 8. The value -6 does not get here, because handleBindAck reports a queued
// device before it translates the result.
uint32_t bindAckResult(int32_t r) {
    switch (r) {
        case 1: return BindAckEvent::kBound;
        case -1:
        case -2:
        case -3: return static_cast<uint32_t>(-r);
        case -7:
        case -8:
        case -9: return static_cast<uint32_t>(-r - 1);
        default: return kBindFailed;
    }
}
// Kept apart from the refusals: handleBindAck answers it with DeviceBusyQueued, not with
// BindAckReceived.
constexpr int32_t kBindBusyQueued = -6;

// What an answer does to the device, as the requests in flight judge it; one
// too short to read binds nothing this client keeps (it is released).
DeviceUses::Answer answerOf(const std::optional<BindAckFields>& ack) {
    if (ack && ack->result == layout::BindAck::kBound) return DeviceUses::Answer::Bound;
    if (ack && ack->result == kBindBusyQueued) return DeviceUses::Answer::Queued;
    return DeviceUses::Answer::Refused;
}

// Routines waiting for the answer to an internal control transfer, by the id carried in the
// message's context field. The mutex guards both the counter and the map. Ids start at 1 because a
// context of 0 means that nobody waits.
struct CompletionTable {
    std::mutex mutex;
    uint64_t next = 1;
    std::map<uint64_t, InternalCompletion> routines;
};
// One table for all handlers in the process, created on first use; the language makes that first
// call safe from several threads at once.
CompletionTable& completions() {
    static CompletionTable table;
    return table;
}

}  // namespace

// --- Life ----------------------------------------------------------------------

ProtocolHandler::ProtocolHandler(Connection* connection, Application* app, DriverSlot* driverSlot)
    : ProtocolHandler(std::make_unique<ConnectionLink>(connection), driverSlot,
                      app ? app->deviceUses() : nullptr) {}

// The initializers after link read the member, not the parameter that was moved from, so link has
// to be declared before id and serverSupportsUAS in the class.
ProtocolHandler::ProtocolHandler(std::unique_ptr<HandlerLink> l, DriverSlot* slot, DeviceUses* uses)
    : link(std::move(l)),
      driverSlot(slot),
      id(link->connectionId()),
      // The hello is accepted before the handler exists, and nothing changes
      // what it said about UAS.
      serverSupportsUAS(link->serverData().supportsUAS),
      requests(uses) {
    // Without a shared record the handler keeps its own, so requests is never null after
    // construction and the handlers use it unchecked.
    if (!requests) {
        ownRequests = std::make_unique<DeviceUses>();
        requests = ownRequests.get();
    }
}

// A std::thread destroyed while still joinable ends the program, so the worker is joined here if
// nobody called stop before.
ProtocolHandler::~ProtocolHandler() { stop(); }

void ProtocolHandler::start() {
    // A second call while the thread runs does nothing; after stop the thread is no longer
    // joinable and can be started anew.
    if (!thread.joinable()) thread = std::thread(&ProtocolHandler::msgThreadRoutine, this);
}

void ProtocolHandler::queueMsg(Message message) {
    // A null message would tell the worker to end, which only stop may do, so one from a caller is
    // dropped.
    if (message) queue.put(std::move(message));
}

// The function given to the queue counts, handles and applies just as msgThreadRoutine does, so a
// message has the same effect whether it is queued or run at once. A null message is dropped for
// the same reason as in queueMsg.
void ProtocolHandler::queueOrHandleMsg(Message message) {
    if (message)
        queue.putOrRun(std::move(message), [this](Message& m) {
            handled.fetch_add(1);
            apply(handleMessage(std::move(m)));
            return true;
        });
}

// The null message makes msgThreadRoutine return. The join comes before the clear, so the worker
// is no longer taking messages when the remaining ones are dropped. Not to be called on the worker
// thread, which cannot join itself. A handler that was never started, or is already stopped,
// returns at once.
void ProtocolHandler::stop() {
    if (!thread.joinable()) return;
    queue.put(Message());
    thread.join();
    queue.clear();
}

void ProtocolHandler::msgThreadRoutine() {
    for (;;) {
        Message m = queue.take();
        if (!m) return;
        handled.fetch_add(1);
        apply(handleMessage(std::move(m)));
        // Comes after apply, so by then the message's events are queued and the driver has its
        // part. The null message that ends the loop gets no such call.
        queue.finish();
    }
}

// Built once, on the first call, and only read afterwards. A slot left null means the type is not
// handled, and handleMessage ignores such a message without a log line.
const std::array<ProtocolHandler::Entry, 256>& ProtocolHandler::table() {
    static const std::array<Entry, 256> entries = [] {
        std::array<Entry, 256> t{};
        // Transfer answers and pass-through messages go to the driver; the
        // few that need reading first get their own handlers below.
        for (const MsgTypeInfo& info : allMsgTypes())
            if (info.sentByServer() && (info.kind == MsgKind::Transfer || info.kind == MsgKind::PassThrough))
                t[info.value] = &ProtocolHandler::forwardToDriver;
        // These assignments must follow the loop, which would otherwise put forwardToDriver over
        // the special handler of a transfer or pass-through type.
        t[typeByte(MsgType::UnbindAck)] = &ProtocolHandler::handleUnbindAck;
        t[typeByte(MsgType::CtrlTransferAck)] = &ProtocolHandler::handleCtrlTransferAck;
        t[typeByte(MsgType::DeviceInfo)] = &ProtocolHandler::handleDeviceInfo;
        t[typeByte(MsgType::ServerNotice)] = &ProtocolHandler::handleServerNotice;
        t[typeByte(MsgType::BindAck)] = &ProtocolHandler::handleBindAck;
        t[typeByte(MsgType::ServerConfigChanged)] = &ProtocolHandler::handleServerConfigChanged;
        t[typeByte(MsgType::ServerMessage)] = &ProtocolHandler::handleServerMessage;
        t[typeByte(MsgType::PortPowerAck)] = &ProtocolHandler::handlePortPowerAck;
        t[typeByte(MsgType::ServerAdminReply)] = &ProtocolHandler::handleServerAdminReply;
        t[typeByte(MsgType::RemoteExecReply)] = &ProtocolHandler::handleRemoteExecResponse;
        t[typeByte(MsgType::InternalCtrlTransferAck)] = &ProtocolHandler::handleInternalCtrlTransferAck;
        t[typeByte(MsgType::ListReverseClientsAck)] = &ProtocolHandler::handleListReverseClientsAck;
        t[typeByte(MsgType::DevicePasswordAck)] = &ProtocolHandler::handleDevicePasswordAck;
        t[typeByte(MsgType::PackedIsoTransferAck)] = &ProtocolHandler::handlePackedIsoTransferAck;
        t[typeByte(MsgType::ListIgnoredDevicesAck)] = &ProtocolHandler::handleListIgnoredDevicesAck;
        t[typeByte(MsgType::DeviceBoundTime)] = &ProtocolHandler::handleDeviceBoundTime;
        t[typeByte(MsgType::DeviceLastAccess)] = &ProtocolHandler::handleDeviceLastAccess;
        t[typeByte(MsgType::AvailableGadgets)] = &ProtocolHandler::handleAvailableGadgets;
        t[typeByte(MsgType::SendToGadget)] = &ProtocolHandler::handleSendToGadgetReply;
        return t;
    }();
    return entries;
}

// The checks run before any handler does, so a handler can count on a non-null message whose
// header length matches its payload and which describeRefusal had nothing against. The message is
// moved only in the last line, because the log lines before it still read its type.
ProtocolHandler::Outcome ProtocolHandler::handleMessage(Message m) {
    if (!m) return {};
    const Entry entry = table()[m.type()];
    if (!entry) return {};
    if (!m.consistent()) {
        wxLogError("Connection %s: dropped %s whose header length does not match its payload", logName(),
                   msgTypeName(m.type()));
        return {};
    }
    if (const wxString refusal = describeRefusal(m); !refusal.empty()) {
        wxLogError("Connection %s: dropped %s", logName(), refusal);
        return {};
    }
    return (this->*entry)(std::move(m));
}

// The bus takes ownership of each event. Events are queued before the driver gets the message, so
// for a successful bind BindAckReceived is already queued when the driver learns of the device.
void ProtocolHandler::apply(Outcome outcome) {
    for (auto& e : outcome.events) bus::queue(e.release());
    if (outcome.toDriver && driverSlot) driverSlot->put(outcome.toDriver, id);
    // Without a driver the message is freed here.
}

// --- Incoming ------------------------------------------------------------------

bool ProtocolHandler::knowsDevice(uint32_t address) const { return knownDevices.count(address) != 0; }

// Locked because the set is filled by handleDeviceEvent on the main thread, while transfer answers
// ask for it as messages are handled.
bool ProtocolHandler::isMassStorage(uint32_t address) const {
    std::lock_guard<std::mutex> lock(massStorageMutex);
    return massStorage.count(address) != 0;
}

wxString ProtocolHandler::logName() const { return connectionLogName(id, link->serverData().serverName); }

// The gate for messages that concern one device. The address must have come in an earlier
// DeviceInfo on this connection; otherwise the message is logged and the caller drops it.
bool ProtocolHandler::fromKnownDevice(const Message& m) const {
    if (knowsDevice(m.header().address)) return true;
    wxLogWarning("Connection %s: dropped %s for device %u, which the server never reported", logName(),
                 msgTypeName(m.type()), m.header().address);
    return false;
}

ProtocolHandler::Outcome ProtocolHandler::toDriverIfKnown(Message m) const {
    Outcome o;
    if (fromKnownDevice(m)) o.toDriver = std::move(m);
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::forwardToDriver(Message m) { return toDriverIfKnown(std::move(m)); }

ProtocolHandler::Outcome ProtocolHandler::handlePackedIsoTransferAck(Message m) {
    // Checked before the unpacking, so that no work is done on a message that would be dropped
    // anyway.
    if (!fromKnownDevice(m)) return {};
    // Rewrites the message in place and returns the reason when it cannot; an empty text means the
    // message may go to the driver.
    if (const wxString why = rewrite::unpackPackedIsoTransferAck(m); !why.empty()) {
        wxLogError("Connection %s: dropped PackedIsoTransferAck for device %u: %s", logName(), m.header().address, why);
        return {};
    }
    return toDriverIfKnown(std::move(m));
}

ProtocolHandler::Outcome ProtocolHandler::handleCtrlTransferAck(Message m) {
    if (!fromKnownDevice(m)) return {};
    // The descriptor is changed only when all three hold: the server said it does not support UAS,
    // the message answers a request for the configuration descriptor, and the device is known as
    // mass storage. The set lookup stands last, so its lock is taken only for such answers.
    if (!serverSupportsUAS && rewrite::isConfigurationDescriptorAnswer(m) && isMassStorage(m.header().address))
        rewrite::hideUASInterfaces(m);
    return toDriverIfKnown(std::move(m));
}

ProtocolHandler::Outcome ProtocolHandler::handleDeviceInfo(Message m) {
    auto e = decodeDeviceInfo(m);
    if (!e) return {};
    // Registers the address for fromKnownDevice and keeps the product name for releaseRefusalText.
    // The entry is not removed when the device goes, so late answers about it still pass the
    // check.
    knownDevices[e->address] = e->product;
    // Read once, so that the serial, the names and the UUID in the event belong to the same state
    // of the server data.
    const ServerData server = link->serverData();
    e->connectionId = id;
    e->serverSerial = server.serverSerial;
    e->serverName = server.serverName;
    e->serverInterfaceName = server.interfaceName;
    e->connectionUUID = server.uuid;
    const bool heldByThisClient = e->isPresent() && e->isInUse() && e->isHeldByThisClient();
    // The record of requests is brought up to date even when the event is withheld below: it
    // learns either that the device is gone or whether the server shows it as held by this client.
    if (isGone(e->state))
        requests->deviceGone(id, e->address);
    else
        requests->recordShows(id, e->address, heldByThisClient);
    if (heldByThisClient && letGoReleaseWaits(e->address)) {
        // Bound by an answer to a request let go, and being released: never
        // shown as this client's, unless the server keeps it so.
        withheld[e->address] = *e;
        return {};
    }
    Outcome o;
    o.events.push_back(event<EventId::DeviceChanged>(*e));
    return o;
}

// An UnbindAck does not say who asked for the release, so the askers are kept in a queue for each
// address and answers are matched to them in the order of sending.
void ProtocolHandler::noteRelease(uint32_t address, Release who) {
    std::lock_guard<std::mutex> lock(askedMutex);
    askedToRelease[address].push_back(who);
}

// Takes the oldest asker off the queue. For releases noted as the user's and then LetGo, the first
// answer counts as the user's and the second as LetGo. Without a note the result is empty.
std::optional<ProtocolHandler::Release> ProtocolHandler::takeRelease(uint32_t address) {
    std::lock_guard<std::mutex> lock(askedMutex);
    auto it = askedToRelease.find(address);
    if (it == askedToRelease.end()) return std::nullopt;
    const Release who = it->second.front();
    it->second.pop_front();
    // A queue in the map is never empty, which is what makes the call of front above valid.
    if (it->second.empty()) askedToRelease.erase(it);
    return who;
}

// Looks through the whole queue, since a LetGo release may stand behind others for the same
// address.
bool ProtocolHandler::letGoReleaseWaits(uint32_t address) {
    std::lock_guard<std::mutex> lock(askedMutex);
    auto it = askedToRelease.find(address);
    return it != askedToRelease.end() &&
           std::find(it->second.begin(), it->second.end(), Release::LetGo) != it->second.end();
}

// Both notes are made before the message goes out. The answer is handled on another thread, and
// one that came before the note would find no asker in handleUnbindAck.
void ProtocolHandler::sendStopUsingDevice(uint32_t address, Release who) {
    requests->releasing(id, address);
    noteRelease(address, who);
    send(buildEmpty(MsgType::StopUsingDevice, address));
}

// Ends a request that was let go, whichever step finds it out: the answer to the bind, the
// password's acceptance, or the moment the request or its password was due to be sent.
std::unique_ptr<wxThreadEvent> ProtocolHandler::letGoAnswer(uint32_t address, uint64_t request) const {
    BindAckEvent answer(address, id, BindAckEvent::kLetGo);
    answer.request = request;
    return event<EventId::BindAckReceived>(answer);
}

// Settles one UseDevice request. The result is reduced to bound, queued or refused, the record of
// requests gives the verdict, and from that follow a release, an event and perhaps the message for
// the driver. A message that answers no request of this client and names an unknown device is
// dropped.
ProtocolHandler::Outcome ProtocolHandler::handleBindAck(Message m) {
    const uint32_t address = m.header().address;
    // What the answer does is decided, and a release it calls for queued,
    // before a UseDevice asked for later can go out.
    std::lock_guard<std::mutex> order(requestOrder);
    // The answer to a request of ours, whatever the server reported before.
    if (!requests->awaitsAnswer(id, address) && !fromKnownDevice(m)) return {};
    const auto ack = decodeBindAck(m);
    using Answer = DeviceUses::Answer;
    const Answer answer = answerOf(ack);
    // Called for a short answer too, which answerOf counts as refused, so that the request does
    // not stay open in the record.
    const DeviceUses::Verdict verdict = requests->answered(id, address, answer);
    Outcome o;
    if (!ack) {
        // The driver would attach from bytes that are not there. The server
        // holds the device for this client all the same: let it go, so that
        // both sides see it free.
        wxLogError("Connection %s: BindAck for device %u is too short to attach the device (%u payload bytes), "
                   "releasing it",
                   logName(), address, m.payloadLength());
        // Recorded as an ordinary release, not as LetGo, so its answer takes the normal path
        // through handleUnbindAck.
        sendStopUsingDevice(address);
        // Either way the request gets exactly one answer with its id: let go if the user gave it
        // up meanwhile, incomplete otherwise.
        if (verdict.letGo) {
            o.events.push_back(letGoAnswer(address, verdict.id));
        } else {
            BindAckEvent incomplete(address, id, BindAckEvent::kIncomplete);
            incomplete.request = verdict.id;
            o.events.push_back(event<EventId::BindAckReceived>(incomplete));
        }
        return o;
    }
    // Bound for this client with nothing that wants it: released before
    // anyone sees it, and never attached.
    if (verdict.release) sendStopUsingDevice(address, Release::LetGo);
    // This path returns without giving the message to the driver, so the device is not attached
    // even if the server reported it bound.
    if (verdict.letGo) {
        const char* const outcome = verdict.release          ? "releasing it"
                                    : answer == Answer::Bound ? "kept for a later request, or as this client holds it"
                                                              : "nothing to do";
        wxLogMessage("Connection %s: device %u was let go before the server answered the request to use it "
                     "(result %d): %s",
                     logName(), address, ack->result, outcome);
        o.events.push_back(letGoAnswer(address, verdict.id));
        return o;
    }
    // Neither a success nor a refusal: no BindAckReceived is sent and the driver gets nothing.
    if (answer == Answer::Queued) {
        o.events.push_back(event<EventId::DeviceBusyQueued>(QualifiedAddressPayload(address, id)));
        return o;
    }
    BindAckEvent result(address, id, bindAckResult(ack->result));
    result.request = verdict.id;
    o.events.push_back(event<EventId::BindAckReceived>(result));
    // The verdict decides about attaching, not the result alone. The message is moved last, after
    // everything needed from it has been read.
    if (verdict.attach) o.toDriver = std::move(m);
    return o;
}

// The text is nested: device, server name, host and port come first, then the translated reason,
// and all of it is put into a second translated text. Translations must therefore keep one integer
// placeholder in RELEASE_REFUSED_BY_SERVER and one string placeholder in ERROR_UNSHARING_DEVICE.
wxString ProtocolHandler::releaseRefusalText(uint32_t address, int32_t result) const {
    // Which device on which server, as several refusals each get a row of
    // their own; a device the server never reported is named by its address.
    const auto known = knownDevices.find(address);
    // A device reported with an empty product name is shown by its address too, as empty quotes
    // would tell the user nothing.
    const wxString device = known != knownDevices.end() && !known->second.empty()
                                ? wxString::Format("\"%s\"", known->second)
                                : wxString::Format("%u", address);
    const wxString why = wxString::Format("%s (%s, %s:%d): %s", device, link->serverData().serverName, link->host(),
                                          link->port(), wxString::Format(translate("RELEASE_REFUSED_BY_SERVER"), result));
    return wxString::Format(translate("ERROR_UNSHARING_DEVICE"), why);
}

ProtocolHandler::Outcome ProtocolHandler::handleUnbindAck(Message m) {
    const uint32_t address = m.header().address;
    // Taken before any check can return, since each answer must use up one note; a note left
    // behind would give the next answer to the wrong asker.
    const std::optional<Release> asked = takeRelease(address);
    if (!asked && !fromKnownDevice(m)) return {};
    // An answer too short to hold a result counts as error -1, so the device is treated as not
    // released.
    const int32_t result = decodeResult(m).value_or(-1);
    requests->releaseAnswered(id, address, result >= 0);
    Outcome o;
    // An empty asker does not equal LetGo, so an answer without a note takes the general path
    // below.
    if (asked == Release::LetGo) {
        // The handler's own release of a device bound for a request let go:
        // nothing was attached, nobody waits for it.
        std::optional<DeviceEvent> record;
        // This answer's own note is already gone, so the question is whether another LetGo release
        // is still open. With two of them, the first answer leaves the withheld record in place
        // and the second takes it out.
        if (!letGoReleaseWaits(address)) {
            if (auto it = withheld.find(address); it != withheld.end()) {
                record = it->second;
                withheld.erase(it);
            }
        }
        // On success a withheld record is simply dropped: the device was never shown as this
        // client's, so there is nothing to correct.
        if (result >= 0) {
            wxLogMessage("Connection %s: device %u, bound for a request let go, is released", logName(), address);
        } else if (record) {
            // The device stays this client's: shown so, the user can let it go.
            wxLogWarning("Connection %s: the server refused to release device %u, bound for a request let go "
                         "(error %d); it stays in use by this client",
                         logName(), address, result);
            o.events.push_back(event<EventId::DeviceChanged>(*record));
        } else {
            // Released already (the let-go's own release came first), or
            // never shown as this client's: its records tell.
            wxLogMessage("Connection %s: the server answered the release of device %u, bound for a request let "
                         "go, with error %d",
                         logName(), address, result);
        }
        return o;
    }
    // The user sees why the release failed and the waiting request gets a refusal. The message
    // itself is not forwarded, so the driver does not detach a device the server still holds for
    // this client.
    if (result < 0) {
        wxLogWarning("Connection %s: the server refused to release device %u (error %d)", logName(),
                     m.header().address, result);
        o.events.push_back(event<EventId::DisplayCoalescableMessageBox>(
            MessageBoxEvent(releaseRefusalText(m.header().address, result), MessageBoxEvent::kError)));
        // The driver keeps the device; a request waiting for its release
        // learns of the refusal now instead of waiting out its time.
        o.events.push_back(event<EventId::UnbindAckReceived>(
            UnbindAckEvent::refusal(m.header().address, id, result)));
        return o;
    }
    o.events.push_back(
        event<EventId::UnbindAckReceived>(UnbindAckEvent(m.header().address, id, static_cast<uint32_t>(result))));
    // Only a successful release reaches the driver. The event was built first, because it reads
    // the address from the message moved here.
    o.toDriver = std::move(m);
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleServerNotice(Message m) {
    const wxString text = wxString::Format("%s (%s:%d)", translate(decodeServerNotice(m)), link->host(), link->port());
    Outcome o;
    o.events.push_back(
        event<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(text, MessageBoxEvent::kInformation)));
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleServerMessage(Message m) {
    const auto text = decodeServerMessage(m);
    Outcome o;
    if (text)
        o.events.push_back(
            event<EventId::DisplaySingleMessageBox>(MessageBoxEvent(*text, MessageBoxEvent::kInformation)));
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleServerConfigChanged(Message m) {
    auto c = decodeServerConfigChanged(m);
    Outcome o;
    if (!c) return o;
    c->connectionId = id;
    o.events.push_back(event<EventId::ServerConfigChangedReceived>(*c));
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleServerAdminReply(Message m) {
    Outcome o;
    // The message ends with this call and the event is handled later, so the payload object must
    // hold its own bytes and not point into the message.
    o.events.push_back(event<EventId::StartServerAdmin>(StartServerAdminPayload(
        m.payload(), static_cast<int32_t>(m.payloadLength()), id, link->serverData().serverName)));
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleRemoteExecResponse(Message m) {
    Outcome o;
    o.events.push_back(event<EventId::RemoteExecResponseReceived>(
        RemoteExecResponse(m.payload(), static_cast<int32_t>(m.payloadLength()), id)));
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleAvailableGadgets(Message m) {
    if (!fromKnownDevice(m)) return {};
    const auto g = decodeAvailableGadgets(m);
    Outcome o;
    if (!g) {
        // Decoding gave no result, so the count is read again straight from its offset for the log
        // line.
        wxLogError("Connection %s: dropped AvailableGadgets whose record count %d does not fit its %u payload bytes",
                   logName(), wire::Reader(m).i32(layout::AvailableGadgets::count.offset), m.payloadLength());
        return o;
    }
    o.events.push_back(event<EventId::AvailableGadgetsReceived>(
        AvailableGadgetsPayload(id, m.header().address, g->count, g->records.data())));
    return o;
}

// Finds the routine by the context the request was sent with. The routine is copied under the lock
// and called after it, and its entry stays in the table until it is unregistered.
ProtocolHandler::Outcome ProtocolHandler::handleInternalCtrlTransferAck(Message m) {
    const uint64_t context = m.header().context;
    // Registered ids start at 1, so 0 marks a transfer that nobody waits for.
    if (context == 0) return {};
    InternalCompletion routine;
    {
        CompletionTable& table = completions();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.routines.find(context);
        if (it != table.routines.end()) routine = it->second;
    }
    // Called without the table's lock, so that a routine may register more.
    if (routine) routine(m);
    return {};
}

// The server has accepted the password, so the use of the device goes on with a new
// UseDeviceRequest that carries the id of the waiting request. If the device was let go in the
// meantime, the request is answered as let go instead.
ProtocolHandler::Outcome ProtocolHandler::handleDevicePasswordAck(Message m) {
    if (!fromKnownDevice(m)) return {};
    const uint32_t address = m.header().address;
    // Decided, and a release queued, before a UseDevice asked for later can go out.
    std::lock_guard<std::mutex> order(requestOrder);
    // Tells in one step whether the request was let go, whether the device must be released as
    // well, and the id under which the request is known.
    const DeviceUses::Departure taken = requests->passwordTaken(id, address);
    Outcome o;
    if (taken.letGo) {
        wxLogMessage("Connection %s: device %u was let go before the server accepted the password sent for it: "
                     "it is not asked for",
                     logName(), address);
        if (taken.release) sendStopUsingDevice(address, Release::LetGo);
        o.events.push_back(letGoAnswer(address, taken.id));
        return o;
    }
    // The request goes on (one nobody recorded is asked for as the user's).
    o.events.push_back(
        requestcarried::event<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, id), taken.id));
    return o;
}

// The reply leads straight to a request to use the device, as if it had been asked for. No request
// id is carried, unlike after a password.
ProtocolHandler::Outcome ProtocolHandler::handleSendToGadgetReply(Message m) {
    Outcome o;
    if (fromKnownDevice(m))
        o.events.push_back(event<EventId::UseDeviceRequest>(QualifiedAddressPayload(m.header().address, id)));
    return o;
}

// A payload too short for the time gives 0, so whoever asked gets an answer in any case.
ProtocolHandler::Outcome ProtocolHandler::handleDeviceBoundTime(Message m) {
    Outcome o;
    if (fromKnownDevice(m))
        o.events.push_back(event<EventId::DeviceBoundTimeReceived>(
            QuafliedAddressTimePayload(m.header().address, id, decodeDeviceBoundTime(m).value_or(0))));
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleDeviceLastAccess(Message m) {
    Outcome o;
    if (fromKnownDevice(m))
        o.events.push_back(event<EventId::DeviceLastAccessReceived>(
            QuafliedAddressTimePayload(m.header().address, id, int64_t{decodeResult(m).value_or(0)})));
    // The server sends this value in four bytes; the event's payload takes it widened to 64 bits.
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handlePortPowerAck(Message m) {
    Outcome o;
    if (fromKnownDevice(m))
        o.events.push_back(event<EventId::PortPowerControlAck>(
            PortPowerControlAckPayload(m.header().address, id, static_cast<uint32_t>(decodeResult(m).value_or(0)))));
    return o;
}

// No check for a known device here, since the list belongs to the server as a whole. The event
// names both its serial and the connection, so a receiver can tell apart servers that give the
// same serial.
ProtocolHandler::Outcome ProtocolHandler::handleListReverseClientsAck(Message m) {
    Outcome o;
    o.events.push_back(event<EventId::ListReverseClientsAckReceived>(
        ListReverseClientsAckPayload(link->serverData().serverSerial, decodeListText(m), id)));
    return o;
}

ProtocolHandler::Outcome ProtocolHandler::handleListIgnoredDevicesAck(Message m) {
    Outcome o;
    // With its link: a list that comes late is not the list of a dialog
    // opened since for another server.
    o.events.push_back(event<EventId::IgnoredDevicesList>(AddressConnIdStringPayload(0, id, decodeListText(m))));
    return o;
}

// The caller must put the returned id into the context field of its message; that is how
// handleInternalCtrlTransferAck finds the routine. Ids only count up, so a late answer does not
// meet a routine registered after it.
uint64_t ProtocolHandler::registerInternalCtrlCompletion(InternalCompletion routine) {
    CompletionTable& table = completions();
    std::lock_guard<std::mutex> lock(table.mutex);
    const uint64_t completionId = table.next++;
    table.routines.emplace(completionId, std::move(routine));
    return completionId;
}

// An unknown id is ignored. An answer being handled may already have copied the routine and can
// still call it after this returns, so whatever the routine captures must live long enough for
// that.
void ProtocolHandler::unregisterInternalCtrlCompletion(uint64_t completionId) {
    CompletionTable& table = completions();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.routines.erase(completionId);
}

// --- Outgoing (main thread) ----------------------------------------------------

namespace {

struct Binding {
    EventId id;
    void (ProtocolHandler::*handler)(wxThreadEvent&);
};

// In this order: the newest binding runs first, so the order decides nothing
// between these ids but keeps the set in one place.
constexpr Binding kBindings[] = {
    {EventId::PerformUseDevice, &ProtocolHandler::handlePerformUseDevice},
    {EventId::PerformStopUsingDevice, &ProtocolHandler::handlePerformStopUsingDevice},
    {EventId::SendRenameServer, &ProtocolHandler::handleRenameServer},
    {EventId::SendRenameServerByHostPort, &ProtocolHandler::handleRenameServerByHostnamePort},
    {EventId::SendSetDeviceNickname, &ProtocolHandler::handleSetDeviceNickname},
    {EventId::SendCustomEvent, &ProtocolHandler::handleCustomEvent},
    {EventId::SendPortPower, &ProtocolHandler::handlePortPowerControl},
    {EventId::SendServerAdminRequest, &ProtocolHandler::handleServerAdminRequest},
    {EventId::SendRemoteExec, &ProtocolHandler::handleRemoteExecRequest},
    {EventId::SendSetAdminPassword, &ProtocolHandler::handleSetAdminPassword},
    {EventId::SendIgnoreDevice, &ProtocolHandler::handleIgnoreDevice},
    {EventId::SendAddReverseClient, &ProtocolHandler::handleAddReverseClient},
    {EventId::SendRemoveReverseClient, &ProtocolHandler::handleRemoveReverseClient},
    {EventId::SendRemoveIgnoredDevice, &ProtocolHandler::handleRemoveIgnoredDevice},
    {EventId::SendListReverseClients, &ProtocolHandler::handleListReverseClients},
    {EventId::SendListReverseClientsOfLink, &ProtocolHandler::handleListLinkReverseClients},
    {EventId::SendListIgnoredDevices, &ProtocolHandler::handleListIgnoredDevices},
    {EventId::SendGetDeviceBoundTime, &ProtocolHandler::handleGetDeviceBoundTime},
    {EventId::SendDevicePassword, &ProtocolHandler::handleDevicePassword},
    {EventId::SendToggleZelvio, &ProtocolHandler::handleToggleZelvio},
    {EventId::DeviceChanged, &ProtocolHandler::handleDeviceEvent},
    {EventId::SendClaimPort, &ProtocolHandler::handleClaimPort},
    {EventId::SendReleasePort, &ProtocolHandler::handleReleasePort},
    {EventId::SendGetDeviceLastAccess, &ProtocolHandler::handleGetDeviceLastAccess},
    {EventId::SendAutoProbeOff, &ProtocolHandler::handleAutoProbeOff},
    {EventId::SendAutoProbeOn, &ProtocolHandler::handleAutoProbeOn},
    {EventId::SendGetAvailableGadgets, &ProtocolHandler::handleGetAvailableGadgets},
    {EventId::SendDeviceToGadget, &ProtocolHandler::handleSendToGadget},
};

}  // namespace

// Every handler binds the same ids, so with several connections an event passes from one handler
// to the next until one consumes it. That is why each handler must skip what is not meant for it.
void ProtocolHandler::bindEvents() {
    for (const Binding& b : kBindings) bindings.bind(b.id, b.handler, this);
}

// Ends only the outgoing side; the worker thread goes on with received messages until stop.
void ProtocolHandler::unbindEvents() { bindings.unbindAll(); }

bool ProtocolHandler::isMyServer(const wxString& serverSerial) const {
    return serverSerial == link->serverData().serverSerial;
}

// Every message to the server leaves through here. One that is too large is logged and dropped,
// and the caller gets no sign of it.
void ProtocolHandler::send(Message m) {
    // A message the framing would refuse would end the connection's send
    // thread, and with it the link: refuse it here instead.
    if (m.size() > kMaxMessageSize) {
        wxLogError("Connection %s: %s of %zu bytes is too large to send", logName(), msgTypeName(m.type()), m.size());
        return;
    }
    link->queueTxMsg(std::move(m));
}

// The shape of every request: the payload, whether it is for this
// connection, the message it becomes (null: nothing to send), and whether
// the event goes on to later handlers once served. A request that is not
// for this connection always goes on.
template <class P, class Match, class Build>
void ProtocolHandler::serve(wxThreadEvent& event, Then then, Match match, Build build) {
    // A payload of another class counts as not for this connection and goes on to the other
    // handlers.
    const auto payload = bus::payloadIf<P>(event);
    if (!payload || !match(*payload)) {
        event.Skip();
        return;
    }
    // A null message still counts as served. Builders that must send while they hold requestOrder
    // do so themselves and return null.
    if (Message m = build(*payload)) send(std::move(m));
    if (then == Then::PassOn) event.Skip();
}

template <class P, class Build>
void ProtocolHandler::serveById(wxThreadEvent& event, Then then, Build build) {
    serve<P>(
        event, then, [this](const P& p) { return isMine(p.connectionId); }, build);
}

// A request made for one server's link names its connection: another
// server that gives the same serial (servers prove nothing of who they are)
// does not take it, nor does a later link that got the connection's id. One
// that knows only a serial goes to every server that gives it, as ever.
template <class P, class Build>
void ProtocolHandler::serveBySerial(wxThreadEvent& event, Then then, Build build) {
    // With connection id 0 each connection whose server has the serial takes the request. With id
    // 7 only connection 7 does, and only if its serial matches as well.
    serve<P>(
        event, then,
        [this](const P& p) { return (p.connectionId == 0 || isMine(p.connectionId)) && isMyServer(p.serverSerial); },
        build);
}

// Keeps the set that handleCtrlTransferAck asks. The DeviceChanged event it reads is the one
// handleDeviceInfo queued, so a device enters the set only once the main thread has handled that
// event.
void ProtocolHandler::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const auto d = bus::payloadIf<DeviceEvent>(event);
    // Only a device with a single configuration whose first interface has class 8, mass storage in
    // the USB standard, is considered.
    if (!d || !isMine(d->connectionId) || d->numConfigurations != 1 || d->firstInterfaceClass != 8) return;
    std::lock_guard<std::mutex> lock(massStorageMutex);
    if (!isGone(d->state))
        massStorage.insert(d->address);
    else
        massStorage.erase(d->address);
}

// The record of requests decides between three ends: UseDevice is sent, nothing is sent because
// the device is held or already asked for, or the request was let go and is answered at once.
void ProtocolHandler::handlePerformUseDevice(wxThreadEvent& event) {
    serveById<QualifiedAddressPayload>(event, Then::PassOn, [this](const auto& p) {
        // The request's fate and its message, in the order the answers of
        // earlier requests decided theirs.
        std::lock_guard<std::mutex> order(requestOrder);
        const DeviceUses::Departure departure = requests->depart(id, p.address);
        if (!departure.letGo && departure.send) {
            send(buildEmpty(MsgType::UseDevice, p.address));
            // The message went out while the lock was held. Returned to serve instead, it would be
            // sent after the unlock, and a release decided in between could overtake it.
            return Message();
        }
        if (!departure.letGo) {
            wxLogMessage("Connection %s: the request to use device %u is not sent: this client holds the device, "
                         "or its request for it is on its way",
                         logName(), p.address);
            return Message();
        }
        wxLogMessage("Connection %s: the request to use device %u is not sent: the device was let go since it "
                     "was asked for",
                     logName(), p.address);
        // Giving up the request may leave a device bound that nothing wants any more; it is then
        // released under the same lock.
        if (departure.release) sendStopUsingDevice(p.address, Release::LetGo);
        // Queued directly, as this side has no Outcome for apply to work through.
        bus::queue(letGoAnswer(p.address, departure.id).release());
        return Message();
    });
}

// The driver is told first and the server asked second. The lock is taken only after the driver
// call, so answers being handled do not wait for the driver. With no driver in the slot only the
// server is asked.
void ProtocolHandler::handlePerformStopUsingDevice(wxThreadEvent& event) {
    serveById<QualifiedAddressPayload>(event, Then::PassOn, [this](const auto& p) {
        if (ClientDriver* driver = driverSlot ? driverSlot->get() : nullptr)
            driver->notifyStopUsingDevice(p.address, p.connectionId);
        std::lock_guard<std::mutex> order(requestOrder);
        sendStopUsingDevice(p.address);
        return Message();
    });
}

void ProtocolHandler::handleRenameServer(wxThreadEvent& event) {
    serveBySerial<RenameServerPayload>(event, Then::PassOn,
                                       [](const auto& p) { return buildRenameServer(p.serverName); });
}

void ProtocolHandler::handleRenameServerByHostnamePort(wxThreadEvent& event) {
    // With a host name from the hello, the request names either that name or
    // the peer's address; without one, the host the transport connects to.
    // The control channel names the one connection it found them to name:
    // another server that calls itself by this one's address is not renamed.
    auto match = [this](const RenameServerByHostnamePortEvent& p) {
        if (p.port != link->port()) return false;
        // A connection id settles the matter once the port agrees; the host names are then not
        // compared.
        if (p.connectionId != 0) return p.connectionId == id;
        const wxString helloHost = link->serverData().hostname;
        if (helloHost.empty()) return p.hostname == link->host();
        return p.hostname == helloHost || p.hostname == link->peerIP();
    };
    serve<RenameServerByHostnamePortEvent>(event, Then::PassOn, match,
                                           [](const auto& p) { return buildRenameServer(p.serverName); });
}

void ProtocolHandler::handleSetDeviceNickname(wxThreadEvent& event) {
    serveById<SetDeviceNicknamePayload>(event, Then::PassOn, [](const auto& p) {
        return buildSetDeviceNickname(p.idVendor, p.idProduct, p.address, p.nickname, p.deviceSerial);
    });
}

void ProtocolHandler::handleCustomEvent(wxThreadEvent& event) {
    serveById<AddressConnIdStringPayload>(
        event, Then::PassOn, [](const auto& p) { return buildTextWithZero(MsgType::CustomEvent, p.string); });
}

void ProtocolHandler::handlePortPowerControl(wxThreadEvent& event) {
    serveById<PortPowerControlPayload>(event, Then::PassOn,
                                       [](const auto& p) { return buildPortPower(p.address, p.on != 0); });
}

// This request has no payload object: the connection id travels in the event's extra long, so the
// serve templates do not fit. The event is always passed on.
void ProtocolHandler::handleServerAdminRequest(wxThreadEvent& event) {
    event.Skip();
    if (event.GetExtraLong() == long{id}) send(buildEmpty(MsgType::ServerAdminRequest));
}

void ProtocolHandler::handleRemoteExecRequest(wxThreadEvent& event) {
    serveById<EncryptedRequest>(event, Then::PassOn,
                                [](const auto& p) { return buildOpaque(MsgType::AdminRemoteExec, p.data); });
}

void ProtocolHandler::handleSetAdminPassword(wxThreadEvent& event) {
    serveById<EncryptedRequest>(event, Then::PassOn,
                                [](const auto& p) { return buildOpaque(MsgType::AdminSetPassword, p.data); });
}

// Checks the version before building, so that the user is told why nothing happens: a 2.4.2 server
// leads to the message box, a 2.4.3 server gets the message. The event goes on to later handlers
// in both cases.
void ProtocolHandler::handleIgnoreDevice(wxThreadEvent& event) {
    serveById<IgnoreDevicePayload>(event, Then::PassOn, [this](const auto& p) {
        const ServerVersion v = link->serverData().version;
        if (serverTakesIgnoreDevice(v))
            return buildIgnoreDevice(p.idVendor, p.idProduct, p.qualifyBySerial, p.deviceSerial);
        bus::post<EventId::DisplayCoalescableMessageBox>(MessageBoxEvent(
            wxString::Format(translate("IGNORE_NEEDS_NEWER_SERVER"), v.major, v.minor, v.revision),
            MessageBoxEvent::kError));
        return Message();
    });
}

// Adding and removing differ only in the message type; both need the server's serial to match, and
// the connection id too when one is given.
void ProtocolHandler::sendReverseClientMsg(wxThreadEvent& event, MsgType type) {
    serveBySerial<ReversePayload>(event, Then::PassOn, [type](const auto& p) {
        return buildReverseClient(type, p.clientHost, static_cast<int>(p.clientPort));
    });
}

void ProtocolHandler::handleAddReverseClient(wxThreadEvent& event) {
    sendReverseClientMsg(event, MsgType::AddReverseClient);
}

void ProtocolHandler::handleRemoveReverseClient(wxThreadEvent& event) {
    sendReverseClientMsg(event, MsgType::RemoveReverseClient);
}

void ProtocolHandler::handleToggleZelvio(wxThreadEvent& event) {
    serveBySerial<ToggleZelvioPayload>(event, Then::PassOn, [](const auto& p) { return buildToggleZelvio(p.on); });
}

void ProtocolHandler::handleClaimPort(wxThreadEvent& event) {
    serveById<QualifiedAddressPayload>(event, Then::PassOn,
                                       [](const auto& p) { return buildEmpty(MsgType::ClaimPort, p.address); });
}

void ProtocolHandler::handleReleasePort(wxThreadEvent& event) {
    serveById<QualifiedAddressPayload>(event, Then::PassOn,
                                       [](const auto& p) { return buildEmpty(MsgType::ReleasePort, p.address); });
}

// Consumed by the first handler whose serial matches. If two servers give the same serial, only
// the one whose handler runs first is asked.
void ProtocolHandler::handleListReverseClients(wxThreadEvent& event) {
    serve<StringPayload>(
        event, Then::Consume, [this](const StringPayload& p) { return isMyServer(p.string); },
        [](const auto&) { return buildEmpty(MsgType::ListReverseClients); });
}

// The list of the link a window or a command asked, whatever other servers
// give the same serial: the answer says which link it came from.
void ProtocolHandler::handleListLinkReverseClients(wxThreadEvent& event) {
    serveBySerial<ReversePayload>(event, Then::Consume, [](const auto&) { return buildEmpty(MsgType::ListReverseClients); });
}

void ProtocolHandler::handleListIgnoredDevices(wxThreadEvent& event) {
    serveById<AddressConnIdStringPayload>(event, Then::Consume,
                                          [](const auto&) { return buildEmpty(MsgType::ListIgnoredDevices); });
}

void ProtocolHandler::handleRemoveIgnoredDevice(wxThreadEvent& event) {
    serveById<AddressConnIdStringPayload>(
        event, Then::Consume, [](const auto& p) { return buildTextWithZero(MsgType::RemoveIgnoredDevice, p.string); });
}

// The answer comes back as DeviceBoundTime and leaves handleDeviceBoundTime as an event with the
// same address and connection id.
void ProtocolHandler::handleGetDeviceBoundTime(wxThreadEvent& event) {
    serveById<AddressConnIdStringPayload>(
        event, Then::Consume, [](const auto& p) { return buildEmpty(MsgType::GetDeviceBoundTime, p.address); });
}

// Sends the password for a request that waits for one. If the server accepts it,
// handleDevicePasswordAck takes the request further.
void ProtocolHandler::handleDevicePassword(wxThreadEvent& event) {
    // Read here because the builder below sees only the payload, while the request id is attached
    // to the event.
    const DeviceUses::Id request = requestcarried::of(event);
    serveById<AddressConnIdStringPayload>(event, Then::Consume, [this, request](const auto& p) {
        // The request's fate and its message, in the order the answers of
        // earlier requests decided theirs.
        std::lock_guard<std::mutex> order(requestOrder);
        const DeviceUses::Departure departure = requests->departPassword(id, p.address, request);
        // An id of 0 means that no waiting request was found; the password is then not sent, even
        // if nothing was let go.
        if (departure.id != 0 && !departure.letGo) {
            const auto parts = devicepassword::split(p.string);
            // Sent under the lock for the same reason as UseDevice, and null is returned so that
            // serve does not send again.
            send(buildDevicePassword(p.address, parts.digestHex, parts.user));
            return Message();
        }
        if (!departure.letGo) {
            wxLogMessage("Connection %s: the password for device %u is not sent: its request waits no more",
                         logName(), p.address);
            return Message();
        }
        wxLogMessage("Connection %s: the password for device %u is not sent: the device was let go since it was "
                     "asked for",
                     logName(), p.address);
        if (departure.release) sendStopUsingDevice(p.address, Release::LetGo);
        bus::queue(letGoAnswer(p.address, departure.id).release());
        return Message();
    });
}

void ProtocolHandler::handleGetDeviceLastAccess(wxThreadEvent& event) {
    serveById<QualifiedAddressPayload>(
        event, Then::Consume, [](const auto& p) { return buildEmpty(MsgType::GetDeviceLastAccess, p.address); });
}

// The payload serves only to pick the connection; its address is not used, since the message names
// no device.
void ProtocolHandler::handleAutoProbeOff(wxThreadEvent& event) {
    serveById<QualifiedAddressPayload>(event, Then::Consume,
                                       [](const auto&) { return buildEmpty(MsgType::AutoProbeOff); });
}

void ProtocolHandler::handleAutoProbeOn(wxThreadEvent& event) {
    serveById<QualifiedAddressPayload>(event, Then::Consume,
                                       [](const auto&) { return buildEmpty(MsgType::AutoProbeOn); });
}

void ProtocolHandler::handleGetAvailableGadgets(wxThreadEvent& event) {
    // Older servers do not know the request; it is consumed all the same.
    serveById<QualifiedAddressPayload>(event, Then::Consume, [this](const auto& p) {
        // A 4.8.0 server is sent nothing, a 4.8.1 server gets the request.
        return serverTakesGadgets(link->serverData().version) ? buildEmpty(MsgType::GetAvailableGadgets, p.address)
                                                              : Message();
    });
}

void ProtocolHandler::handleSendToGadget(wxThreadEvent& event) {
    // Two connection ids are in play: myConnectionId picks the handler that sends, and
    // targetConnectionId travels in the message. The payload has no connectionId for serveById to
    // test, so the match is given here.
    serve<SendToGadgetPayload>(
        event, Then::Consume, [this](const SendToGadgetPayload& p) { return isMine(p.myConnectionId); },
        [](const auto& p) { return buildSendToGadget(p.address, p.targetConnectionId); });
}
