#include "Connection.h"

#include <wx/log.h>
#include <wx/thread.h>

#include <cstring>
#include <ctime>

#include "Application.h"
#include "Globals.h"
#include "MessageLayouts.h"
#include "Payloads.h"
#include "ProtocolHandler.h"
#include "Settings.h"

Connection::Connection(uint16_t id, const wxString& foundText, std::unique_ptr<Transport> t, Application* app,
                       DriverSlot* slot)
    : transport(std::move(t)), application(app), driverSlot(slot) {
    connectionId = id;
    server.serverSerial = foundText;
    pingInterval = settings::read(app, settings::PingInterval);
    pingTimeout = settings::read(app, settings::PingTimeout);
    lastReceiveTime = pingSentTime = Clock::now();
    if (transport) transport->setOwner(this);

    bindings.bind(EventId::CloseConnection, &Connection::handleCloseConnection, this);
    bindings.bind(EventId::ServerConfigChangedReceived, &Connection::handleServerConfigChanged, this);
    bindings.bind(EventId::SetServerDebugLevel, &Connection::handleSetDebugLevel, this);
    bindings.bind(EventId::CreateProtocolHandler, &Connection::handleCreateProtocolHandler, this);
}

Connection::~Connection() {
    // A connection deleted while open (the manager going away) closes here
    // and now, so that no thread of it outlives it.
    if (!closeStarted) {
        beginClose();
        closeThreadRoutine();
    }
    if (closeThread.joinable()) closeThread.join();
    {
        // A device thread may still be on its way out of sendOrQueueTxMsg:
        // the send queue was closed to it, but it holds this object.
        std::unique_lock<std::mutex> lock(senderMutex);
        sendersGone.wait(lock, [this] { return senders == 0; });
    }
    bindings.unbindAll();
    if (transport) transport->setOwner(nullptr);
    transport.reset();
    // Messages still queued are freed with the queues.
}

void Connection::start() {
    if (started || !transport) return;
    started = true;
    if (transport->needsConnect()) {
        connectThread = std::thread(&Connection::connectThreadRoutine, this);
    } else {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        startThreads();
    }
}

// --- Server data --------------------------------------------------------------

ServerData Connection::getServerData() const {
    std::lock_guard<std::mutex> lock(serverDataMutex);
    return server;
}

wxString Connection::getServerName() const {
    std::lock_guard<std::mutex> lock(serverDataMutex);
    return server.serverName;
}

wxString connectionLogName(uint16_t connectionId, const wxString& serverName) {
    if (serverName.empty()) return wxString::Format("%u", unsigned{connectionId});
    return wxString::Format("%u (%s)", unsigned{connectionId}, serverName);
}

wxString Connection::logName() const { return connectionLogName(connectionId, getServerName()); }

wxString Connection::getServerSerial() const {
    std::lock_guard<std::mutex> lock(serverDataMutex);
    return server.serverSerial;
}

ServerVersion Connection::getServerVersion() const {
    std::lock_guard<std::mutex> lock(serverDataMutex);
    return server.version;
}

ProtocolHandler* Connection::getProtocolHandler() const {
    std::lock_guard<std::mutex> lock(handlerMutex);
    return protocolHandler.get();
}

std::unique_ptr<ProtocolHandler> Connection::takeProtocolHandler() {
    std::lock_guard<std::mutex> lock(handlerMutex);
    return std::move(protocolHandler);
}

bool Connection::isWaitingForSender() const { return sendQueue.waitsForRunner(); }

bool Connection::isWaitingForHandler() const {
    std::lock_guard<std::mutex> lock(handlerMutex);
    return handlerRequested && !protocolHandler && !handlerRefused && !closeRequested;
}

ConnectionEvent Connection::makeConnectionEvent() const {
    const ServerData s = getServerData();
    ConnectionEvent e;
    e.serverName = s.serverName;
    e.interfaceName = s.interfaceName;
    e.hostname = s.hostname;
    e.host = transport ? transport->getHost() : wxString();
    e.serverSerial = s.serverSerial;
    e.serverMajor = s.version.major;
    e.serverMinor = s.version.minor;
    e.serverRevision = s.version.revision;
    e.remoteAdmin = s.remoteAdmin;
    e.port = transport ? static_cast<uint32_t>(transport->getPort()) : 0;
    e.error = error.load();
    e.secure = transport && transport->isSecure();
    e.connectionId = connectionId;
    e.state = state.load();
    e.connectedTime = s.connectedTime;
    e.uuid = s.uuid;
    if (transport) std::memcpy(e.transportId.data(), transport->getTransportId(), e.transportId.size());
    e.zelvioAvailable = s.zelvioAvailable;
    e.zelvioEnabled = s.zelvioEnabled;
    e.zelvioId = s.zelvioId;
    e.zelvioPin = {static_cast<uint8_t>(s.zelvioPin >> 24), static_cast<uint8_t>(s.zelvioPin >> 16),
                   static_cast<uint8_t>(s.zelvioPin >> 8), static_cast<uint8_t>(s.zelvioPin)};
    e.zelvioAuthorized = s.zelvioAuthorized;
    return e;
}

void Connection::postConnectionEvent() { bus::post<EventId::ConnectionChanged>(makeConnectionEvent()); }

void Connection::queueTxMsg(Message message) {
    if (!wxThread::IsMain()) {
        sendQueue.put(std::move(message));
        return;
    }
    // The main thread cannot wait for a server: a queue that is full now
    // means the server has stopped taking what is sent, so the link goes.
    if (sendQueue.offer(message) == MessageQueue::Offer::Full)
        shutDownLink(wxString::Format("the send queue is full (%zu bytes wait for the server)", sendQueue.held()));
}

void Connection::shutDownLink(const wxString& cause) {
    if (receiveStop || closeRequested || shutDownRecorded.exchange(true)) return;
    wxLogMessage("Shutting down connection %s: %s", logName(), cause);
    bus::postExtraLong(EventId::CloseConnection, connectionId);
}

bool Connection::sendNow(Message& m, bool more) {
    const Result<> sent = transport->sendMsg(m, more);
    if (!sent) {
        // A link that refused a frame carries no later one in step.
        shutDownLink(sent.error());
        return false;
    }
    ++messagesSent;
    return true;
}

bool Connection::sleepUnless(const std::atomic<bool>& stop, std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(wakeMutex);
    return wakeCondition.wait_for(lock, period, [&] { return stop.load(); });
}

// --- Connecting and starting --------------------------------------------------

void Connection::connectThreadRoutine() {
    wxString failure;
    {
        std::lock_guard<std::mutex> lock(lifecycleMutex);
        if (closeRequested) return;
        state = ConnectionState::Connecting;
        postConnectionEvent();
        const Result<> connected = transport->connect();
        if (connected) {
            // A close that came during the connect finds the threads not started.
            if (!closeRequested) startThreads();
            return;
        }
        failure = connected.error();
    }
    closeOnConnectError(failure);
}

void Connection::closeOnConnectError(const wxString& text) {
    error = true;
    wxLogMessage("%s", text);
    postConnectionEvent();
    // The connection stays connecting, with its error shown, for a moment
    // before it closes itself; an earlier close request ends the wait.
    if (!sleepUnless(closeRequested, kConnectErrorCloseDelay))
        bus::postExtraLong(EventId::CloseConnection, connectionId);
}

void Connection::startThreads() {
    {
        std::lock_guard<std::mutex> lock(serverDataMutex);
        // Seconds since 1970 in UTC: the toolkit's clock would give the same
        // value by way of the time-zone tables, which are not meant for
        // several threads at once.
        server.connectedTime = static_cast<int64_t>(std::time(nullptr));
    }
    {
        // The ping clock starts with the link, not with the object: a slow
        // connect must not count as silence.
        std::lock_guard<std::mutex> lock(receiveTimeMutex);
        lastReceiveTime = Clock::now();
    }
    sendWaitSince = Clock::now();
    state = ConnectionState::Connected;
    postConnectionEvent();
    sendThread = std::thread(&Connection::sendThreadRoutine, this);
    receiveThread = std::thread(&Connection::receiveThreadRoutine, this);
    dispatchThread = std::thread(&Connection::dispatchThreadRoutine, this);
    queueTxMsg(buildClientHello(getClientIdentity(application), hello::localHostName(), hello::clientVersion()));
    // The first Ping follows the hello at once; the ping thread sends the
    // later ones.
    sendPing();
    pingThread = std::thread(&Connection::serverPingThreadRoutine, this);
}

// --- The link's threads -------------------------------------------------------

void Connection::sendThreadRoutine() {
    for (;;) {
        bool more = false;
        Message m = sendQueue.take(&more);
        if (!m) break;
        if (!sendNow(m, more)) {
            sendQueue.halt();
            break;
        }
        sendQueue.finish();
    }
    sendEnded = true;
}

void Connection::admitSender() {
    std::lock_guard<std::mutex> lock(senderMutex);
    ++senders;
}

void Connection::sendOrQueueTxMsg(Message message) {
    // Before the server's hello the client's own hello must go first, and
    // only the send thread orders that.
    if (state.load() != ConnectionState::HelloAccepted)
        queueTxMsg(std::move(message));
    else
        sendQueue.putOrRun(std::move(message), [this](Message& m) { return sendNow(m, false); });
    std::lock_guard<std::mutex> lock(senderMutex);
    if (--senders == 0) sendersGone.notify_all();
}

void Connection::receiveThreadRoutine() {
    while (!receiveStop) {
        Message m = transport->readMsg();
        if (!m) break;
        // The link is alive when a message arrives, not when it is handed
        // out: the hello waits for the main thread, which a busy machine can
        // hold for longer than the ping time-out, and the pongs behind it
        // are the server talking all the same.
        {
            std::lock_guard<std::mutex> lock(receiveTimeMutex);
            lastReceiveTime = Clock::now();
        }
        // Dispatched here while the dispatch thread has nothing to do; the
        // hello waits for the main thread, so it goes to the dispatch thread
        // and the link is read on meanwhile.
        if (m.type() == typeByte(MsgType::ServerHello))
            receiveQueue.put(std::move(m));
        else
            receiveQueue.putOrRun(std::move(m), [this](Message& msg) {
                dispatch(std::move(msg));
                return true;
            });
    }
    receiveEnded = true;
    // A link the server ended or spoiled carries nothing more: closing now
    // tells the user at once and why, instead of pinging a dead link until
    // the ping time-out blames the silence.
    shutDownLink(transport->lastReadFailure().empty() ? wxString("the link ended") : transport->lastReadFailure());
}

void Connection::dispatchThreadRoutine() {
    for (;;) {
        Message m = receiveQueue.take();
        if (!m) break;
        dispatch(std::move(m));
        receiveQueue.finish();
    }
    dispatchEnded = true;
}

void Connection::dispatch(Message m) {
    const Clock::time_point received = Clock::now();
    switch (static_cast<MsgType>(m.type())) {
    case MsgType::ClientTimeRequest:
        queueTxMsg(buildClientTimeReply(static_cast<uint32_t>(std::time(nullptr))));
        break;
    case MsgType::Pong: {
        float latency;
        {
            std::lock_guard<std::mutex> lock(pingMutex);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(received - pingSentTime);
            latency = static_cast<float>(ns.count()) / 1000000.0f;
        }
        ConnectionLatencyStatisticPayload sample;
        sample.connectionId = connectionId;
        sample.latency = latency;
        sample.connectionName = getServerName();
        bus::post<EventId::LatencyMeasured>(sample);
        break;
    }
    default:
        if (dispatchHandler) {
            dispatchHandler->queueOrHandleMsg(std::move(m));
        } else if (m.type() == typeByte(MsgType::ServerHello) && !helloTaken) {
            helloTaken = true;
            dispatchHandler = bindToProtocolHandler(m);
            // A server whose hello was refused is never shown as
            // connected: its link is closing.
            if (dispatchHandler) {
                state = withHelloHandled(state.load());
                postConnectionEvent();
            }
        }
        // Anything else before the handler exists has nowhere to go.
        break;
    }
}

void Connection::serverPingThreadRoutine() {
    const auto interval = std::chrono::seconds(std::max(1, pingInterval));
    for (;;) {
        if (sleepUnless(pingStop, interval)) return;

        // Whole seconds since the last message. Counted from the real elapsed
        // time, so that a late wake-up near a second's boundary cannot make a
        // link look silent a second early.
        const Clock::time_point now = Clock::now();
        bool silent;
        {
            std::lock_guard<std::mutex> lock(receiveTimeMutex);
            silent = std::chrono::duration_cast<std::chrono::seconds>(now - lastReceiveTime).count() >= pingTimeout;
        }
        if (silent) {
            wxLogMessage("Server ping timeout, shutting down connection %s...", logName());
            bus::postExtraLong(EventId::CloseConnection, connectionId);
            return;
        }
        // A server that goes on talking but takes nothing in holds the send
        // queue full; that is as dead a link as a silent one.
        if (sendQueueStalled(now)) {
            shutDownLink(wxString::Format("the server has taken nothing from the send queue for %d s (%zu bytes wait)",
                                          pingTimeout, sendQueue.held()));
            return;
        }
        sendPing();
    }
}

bool Connection::sendQueueStalled(Clock::time_point now) {
    const unsigned long long sent = messagesSent.load();
    if (sent != sentSeen || sendQueue.held() == 0) {
        sentSeen = sent;
        sendWaitSince = now;
        return false;
    }
    return now - sendWaitSince >= std::chrono::seconds(std::max(1, pingTimeout));
}

void Connection::sendPing() {
    {
        std::lock_guard<std::mutex> lock(pingMutex);
        pingSentTime = Clock::now();
    }
    // Never waits: a ping that finds the queue full is left out, and the
    // stall check above ends such a link.
    Message ping = makeMessage(MsgType::Ping);
    sendQueue.offer(ping);
}

// --- Hello and handler --------------------------------------------------------

ProtocolHandler* Connection::bindToProtocolHandler(const Message& serverHello) {
    // A server whose hello cannot be taken cannot be used: its link closes,
    // so the user sees it gone rather than connected without a name.
    const std::optional<ServerHelloFields> fields = decodeServerHello(serverHello);
    if (!fields) {
        wxLogError("Connection %s: %s", logName(), describeRefusal(serverHello));
        bus::postExtraLong(EventId::CloseConnection, connectionId);
        return nullptr;
    }
    if (fields->protocolVersion != layout::ServerHello::kProtocolVersion) {
        const wxString page = settings::read(application, settings::DownloadPage);
        wxLogError("Protocol version %d is not handled. You need to upgrade your client AND server. "
                   "Please visit %s to download",
                   int{fields->protocolVersion}, page);
        bus::postExtraLong(EventId::CloseConnection, connectionId);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(serverDataMutex);
        hello::applyServerHello(*fields, server);
    }

    // The main thread creates the handler; the wait ends when it has, when a
    // close begins (no handler is made after that), or at the time limit.
    std::unique_lock<std::mutex> lock(handlerMutex);
    if (closeRequested || handlerRefused) return nullptr;
    handlerRequested = true;
    if (bus::postExtraLong(EventId::CreateProtocolHandler, connectionId)) {
        bus::waitFor(lock, handlerCondition, kHandlerWaitLimit,
                     [this] { return protocolHandler != nullptr || handlerRefused || closeRequested.load(); });
    }
    if (protocolHandler) return protocolHandler.get();
    // From here on a late creation is refused, so no handler appears that
    // this thread does not know of.
    handlerRefused = true;
    if (!closeRequested && !bus::isClosed()) {
        wxLogError("Connection %s: no protocol handler was created in time, closing", logName());
        lock.unlock();
        bus::postExtraLong(EventId::CloseConnection, connectionId);
    }
    return nullptr;
}

void Connection::handleCreateProtocolHandler(wxThreadEvent& event) {
    if (event.GetExtraLong() != static_cast<long>(connectionId)) {
        event.Skip();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        // Only the hello's own request creates a handler, once, and never
        // after the close began: its bindings would outlive it.
        if (!handlerRequested || handlerRefused || protocolHandler || closeStarted) {
            handlerRefused = handlerRefused || closeStarted;
            return;
        }
        auto handler = std::make_unique<ProtocolHandler>(this, application, driverSlot);
        handler->bindEvents();
        queueTxMsg(makeMessage(MsgType::ClientReady));
        handler->start();
        protocolHandler = std::move(handler);
    }
    handlerCondition.notify_all();
}

void Connection::handleServerConfigChanged(wxThreadEvent& event) {
    event.Skip();
    auto change = bus::payloadIf<ServerConfigChangedEvent>(event);
    if (!change || change->connectionId != connectionId) return;
    {
        std::lock_guard<std::mutex> lock(serverDataMutex);
        server.serverName = change->serverName;
        server.zelvioAvailable = change->zelvioAvailable;
        server.zelvioEnabled = change->zelvioEnabled;
        server.zelvioId = change->zelvioId;
        server.zelvioAuthorized = change->zelvioAuthorized;
    }
    postConnectionEvent();
}

void Connection::handleSetDebugLevel(wxThreadEvent& event) {
    auto request = bus::payloadIf<SetDebugLevelPayload>(event);
    if (!request) return;
    queueTxMsg(buildSetDebugLevel(request->level, request->tag));
}

// --- Closing ------------------------------------------------------------------

void Connection::handleCloseConnection(wxThreadEvent& event) {
    event.Skip();
    const long target = event.GetExtraLong();
    if ((target != -1 && target != static_cast<long>(connectionId)) || closeStarted) return;
    beginClose();
    closeThread = std::thread(&Connection::closeThreadRoutine, this);
}

void Connection::beginClose() {
    closeStarted = true;
    ProtocolHandler* handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        closeRequested = true;
        handler = protocolHandler.get();
    }
    handlerCondition.notify_all();
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
    }
    wakeCondition.notify_all();
    // The handler's bindings go on the main thread, before the close thread
    // deletes it.
    if (handler) handler->unbindEvents();
}

void Connection::closeThreadRoutine() {
    // A connect in progress finishes first (bounded by the transport's connect
    // time-outs); it starts no threads once the close was requested.
    if (connectThread.joinable()) connectThread.join();

    std::unique_lock<std::mutex> lock(lifecycleMutex);
    if (state.load() == ConnectionState::Closed) return;
    // Stop first, so the framing knows the link ends on purpose.
    receiveStop = true;
    if (transport) transport->close();
    // Nothing reaches the server from here on: what waits to be sent is
    // freed, and a thread waiting for room in the queue goes on.
    sendQueue.halt();
    if (receiveThread.joinable()) receiveThread.join();

    receiveQueue.put(Message());
    if (dispatchThread.joinable()) dispatchThread.join();

    {
        std::lock_guard<std::mutex> wake(wakeMutex);
        pingStop = true;
    }
    wakeCondition.notify_all();
    if (pingThread.joinable()) pingThread.join();

    queueTxMsg(Message());
    if (sendThread.joinable()) sendThread.join();
    // No sender may reach the transport from here on, started or not; a
    // device thread already writing its message itself is waited for (the
    // link is shut, so its write returns), since the TLS session and the
    // frame buffer it writes from are freed below.
    sendQueue.haltAndWaitForRunners();

    if (std::unique_ptr<ProtocolHandler> handler = takeProtocolHandler()) handler->stop();

    if (transport) {
        transport->freeSSL();
        transport->releaseCompressionBuffer();
    }
    state = ConnectionState::Closed;
    lock.unlock();
    postConnectionEvent();
}
