#pragma once
// The translator between one server and the rest of the client.
//
// Incoming: every server message the connection's dispatch thread does not
// handle itself waits in the handler's queue (or, when the handler is idle,
// is handled at once on the dispatching thread); the handler's thread looks
// the type byte up in a table of 256 entries and runs the entry, which turns
// the message into events, hands it to the USB driver, or both. A type
// without an entry is discarded.
//
// Outgoing: on the main thread, the handler turns the request events meant
// for its server into server messages on the connection's send queue.
//
// Nothing a server sends is trusted: an entry reads only bytes the message
// holds, a message too short for its type, or whose counts and lengths claim
// more than it carries, is logged and dropped, and so is a message about a
// device address this server never reported (except the answers to this
// client's own use and stop-using requests).
//
// One handler per connection, created on the main thread once the server's
// hello is accepted, and deleted by the connection's close thread after its
// bindings were removed on the main thread.

#include <wx/event.h>
#include <wx/object.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "DeviceEvent.h"
#include "EventBus.h"
#include "Hello.h"
#include "Message.h"
#include "MessageCatalogue.h"
#include "MessageQueue.h"

class Application;
class Connection;
class DriverSlot;
class DeviceUses;

// What a protocol handler uses of its connection. The Connection provides
// it; tests give a stand-in.
class HandlerLink {
public:
    virtual ~HandlerLink() = default;
    virtual uint16_t connectionId() const = 0;
    // What the hello and later changes said about the server (a copy).
    virtual ServerData serverData() const = 0;
    // The transport's host text and port.
    virtual wxString host() const = 0;
    virtual int port() const = 0;
    // The peer's IP address as text; empty when unknown.
    virtual wxString peerIP() const = 0;
    // Hands a message to the send queue; ownership passes.
    virtual void queueTxMsg(Message message) = 0;
};

// A completion of a control request the client issued itself
// (InternalCtrlTransfer, 59): it receives the answer and must not keep it.
using InternalCompletion = std::function<void(const Message& answer)>;

class ProtocolHandler : public wxObject {
public:
    // What one table entry did with a message: the events to post, in order,
    // and the message for the driver's queue (null when it was freed).
    struct Outcome {
        std::vector<std::unique_ptr<wxThreadEvent>> events;
        Message toDriver;
    };

    // `requests`: the application's requests in flight (DeviceUses.h);
    // null: the handler keeps its own.
    ProtocolHandler(Connection* connection, Application* app, DriverSlot* driverSlot);
    ProtocolHandler(std::unique_ptr<HandlerLink> link, DriverSlot* driverSlot, DeviceUses* requests = nullptr);
    // Stops the message thread when it still runs. Bindings must already be
    // gone (unbindEvents on the main thread).
    ~ProtocolHandler() override;

    // Main thread: bind / unbind the request events this handler serves.
    void bindEvents();
    void unbindEvents();

    // Starts the message thread.
    void start();
    // Appends a server message (ownership passes); any thread.
    void queueMsg(Message message);
    // The same, but the message is handled on the calling thread when the
    // message thread is idle and nothing is queued: the connection's receive
    // path, so that a transfer answer reaches the driver without a thread
    // switch. Entries run one at a time and in order either way.
    void queueOrHandleMsg(Message message);
    // Queues the stop signal and joins the message thread; messages still
    // queued behind it are discarded.
    void stop();

    // Messages the thread has taken so far (for diagnostics and tests).
    unsigned long messagesHandled() const { return handled.load(); }

    // Runs the table entry of the message's type on the calling thread and
    // returns what it did, without posting or handing anything on.
    Outcome handleMessage(Message message);
    // Posts the outcome's events, then hands its message to the driver, or
    // frees it when there is no driver.
    void apply(Outcome outcome);

    // Process-wide table of internal control completions. Ids are never 0
    // and never reused.
    static uint64_t registerInternalCtrlCompletion(InternalCompletion routine);
    static void unregisterInternalCtrlCompletion(uint64_t id);

    // Whether the handler has seen a DeviceInfo for the address.
    bool knowsDevice(uint32_t address) const;
    bool isMassStorage(uint32_t address) const;

    // --- Table entries (message thread; each takes the message) -------------
    Outcome forwardToDriver(Message m);
    Outcome handlePackedIsoTransferAck(Message m);
    Outcome handleDeviceInfo(Message m);
    Outcome handleCtrlTransferAck(Message m);
    Outcome handleBindAck(Message m);
    Outcome handleUnbindAck(Message m);
    Outcome handleServerNotice(Message m);
    Outcome handleServerMessage(Message m);
    Outcome handleServerConfigChanged(Message m);
    Outcome handleServerAdminReply(Message m);
    Outcome handleRemoteExecResponse(Message m);
    Outcome handleAvailableGadgets(Message m);
    Outcome handleInternalCtrlTransferAck(Message m);
    Outcome handleDevicePasswordAck(Message m);
    Outcome handleSendToGadgetReply(Message m);
    Outcome handleDeviceBoundTime(Message m);
    Outcome handleDeviceLastAccess(Message m);
    Outcome handlePortPowerAck(Message m);
    Outcome handleListReverseClientsAck(Message m);
    Outcome handleListIgnoredDevicesAck(Message m);

    // --- Event handlers (main thread) ---------------------------------------
    void handleDeviceEvent(wxThreadEvent& event);
    void handlePerformUseDevice(wxThreadEvent& event);
    void handlePerformStopUsingDevice(wxThreadEvent& event);
    void handleRenameServer(wxThreadEvent& event);
    void handleRenameServerByHostnamePort(wxThreadEvent& event);
    void handleSetDeviceNickname(wxThreadEvent& event);
    void handleCustomEvent(wxThreadEvent& event);
    void handlePortPowerControl(wxThreadEvent& event);
    void handleServerAdminRequest(wxThreadEvent& event);
    void handleRemoteExecRequest(wxThreadEvent& event);
    void handleSetAdminPassword(wxThreadEvent& event);
    void handleIgnoreDevice(wxThreadEvent& event);
    void handleAddReverseClient(wxThreadEvent& event);
    void handleRemoveReverseClient(wxThreadEvent& event);
    void handleToggleZelvio(wxThreadEvent& event);
    void handleClaimPort(wxThreadEvent& event);
    void handleReleasePort(wxThreadEvent& event);
    void handleListReverseClients(wxThreadEvent& event);
    void handleListLinkReverseClients(wxThreadEvent& event);
    void handleListIgnoredDevices(wxThreadEvent& event);
    void handleRemoveIgnoredDevice(wxThreadEvent& event);
    void handleGetDeviceBoundTime(wxThreadEvent& event);
    void handleDevicePassword(wxThreadEvent& event);
    void handleGetDeviceLastAccess(wxThreadEvent& event);
    void handleAutoProbeOff(wxThreadEvent& event);
    void handleAutoProbeOn(wxThreadEvent& event);
    void handleGetAvailableGadgets(wxThreadEvent& event);
    void handleSendToGadget(wxThreadEvent& event);

private:
    // The connection as log records name it.
    wxString logName() const;
    // What the user is told when the server refuses to let a device go.
    wxString releaseRefusalText(uint32_t address, int32_t result) const;
    using Entry = Outcome (ProtocolHandler::*)(Message m);
    static const std::array<Entry, 256>& table();

    void msgThreadRoutine();

    // Checks shared by several entries; each logs why it refuses.
    bool fromKnownDevice(const Message& m) const;
    // The driver's copy of the message when the address is known, else nothing.
    Outcome toDriverIfKnown(Message m) const;

    // Request side: whether a payload is for this connection, and the queueing
    // of the message it becomes.
    bool isMine(uint16_t connectionId) const { return connectionId == id; }
    bool isMyServer(const wxString& serverSerial) const;
    void send(Message m);
    void sendReverseClientMsg(wxThreadEvent& event, MsgType type);
    enum class Then { PassOn, Consume };
    template <class P, class Match, class Build>
    void serve(wxThreadEvent& event, Then then, Match match, Build build);
    template <class P, class Build>
    void serveById(wxThreadEvent& event, Then then, Build build);
    template <class P, class Build>
    void serveBySerial(wxThreadEvent& event, Then then, Build build);

    std::unique_ptr<HandlerLink> link;
    DriverSlot* driverSlot;
    const uint16_t id;
    const bool serverSupportsUAS;

    MessageQueue queue;
    std::thread thread;
    std::atomic<unsigned long> handled{0};
    bus::Bindings bindings;

    // Written on the main thread, read on the message thread.
    mutable std::mutex massStorageMutex;
    std::set<uint32_t> massStorage;
    // Every address a DeviceInfo named, with the product it last reported
    // (what the user is told of the device); the message thread's alone.
    std::unordered_map<uint32_t, wxString> knownDevices;
    // This client's requests to use devices, from the application's ask to
    // its acting on the answer, with the let-gos made meanwhile: the
    // application's, or this handler's own. The requests of this link that
    // went out wait there for their BindAck: their answers reach the
    // application whether or not the server ever reported the device.
    DeviceUses* requests;
    std::unique_ptr<DeviceUses> ownRequests;
    // Held while a request's fate is decided and its messages queued (the
    // UseDevice on the main thread, the release of a bind let go on either
    // thread), so that they reach the server in the order decided.
    std::mutex requestOrder;
    // Who asked for a release: the application, or this handler for a
    // device bound by an answer to a request let go (its answer concerns
    // nobody else: nothing was attached, nobody waits for it).
    enum class Release { Asked, LetGo };
    // Per address, the releases still waiting for their UnbindAck, oldest
    // first: their answers reach the application whether or not the server
    // ever reported the device. Written on both threads.
    std::mutex askedMutex;
    std::map<uint32_t, std::deque<Release>> askedToRelease;
    void noteRelease(uint32_t address, Release who);
    // Takes the oldest release of the address; nothing when there was none.
    std::optional<Release> takeRelease(uint32_t address);
    // Whether a release of this handler's own waits for its answer.
    bool letGoReleaseWaits(uint32_t address);
    // Asks the server to let the device go, expecting its UnbindAck.
    void sendStopUsingDevice(uint32_t address, Release who = Release::Asked);
    // The record of a device bound for this client while a release of the
    // handler's own waits: the device is not this client's to show, unless
    // the server refuses to let it go (message thread).
    std::unordered_map<uint32_t, DeviceEvent> withheld;
    // The answer the application reads for a request let go.
    std::unique_ptr<wxThreadEvent> letGoAnswer(uint32_t address, uint64_t request) const;
};
