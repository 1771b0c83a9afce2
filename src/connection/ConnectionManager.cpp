/*
 * Turns servers found on the event bus into running connections, and looks those connections up by
 * id for the rest of the client. A found server is compared with the connections already held and
 * either dropped, kept until a closing link has ended, or started under a free id. Closing is only
 * requested here, by event; an entry leaves the map when its closed event comes back and is freed
 * after the map lock is released. The mutex mapMutex guards the connections and what is recorded
 * about them, while one thread times refreshes and another waits out the shutdown.
 */
#include "ConnectionManager.h"

#include <wx/log.h>

#include "Application.h"
#include "Payloads.h"
#include "Transport.h"
#include "Settings.h"

ConnectionManager::ConnectionManager(Application* app, DriverSlot* slot, LookupServiceFactory lookupFactory)
    : application(app), driverSlot(slot) {
    const wxString caFile = settings::read(app, settings::SSLCAFile);
    if (!caFile.empty()) wxLogMessage("Using SSL CA File %s", caFile);

    bindings.bind(EventId::ServerFound, &ConnectionManager::handleServerFound, this);
    bindings.bind(EventId::RemoveManualHub, &ConnectionManager::handleRemoveServer, this);
    bindings.bind(EventId::ConnectionChanged, &ConnectionManager::handleConnectionEvent, this);
    bindings.bind(EventId::ConnectionsShutdown, &ConnectionManager::handleShutdown, this);
    bindings.bind(EventId::AutoRefreshLookups, &ConnectionManager::handleLookupStateControl, this);
    bindings.bind(EventId::CloseAllConnections, &ConnectionManager::handleCloseAllConnections, this);
    bindings.bind(EventId::ConnectionsShutdownComplete, &ConnectionManager::handleShutdownComplete, this);
    bindings.bind(EventId::PauseServerFound, &ConnectionManager::handlePauseServerFound, this);
    bindings.bind(EventId::ResumeServerFound, &ConnectionManager::handleResumeServerFound, this);

    // Created after the bindings, so a server that a new finder reports at once already has its
    // handler.
    if (lookupFactory) lookupServices = lookupFactory(app);

    autoRefreshThread = std::thread(&ConnectionManager::autoRefreshThreadRoutine, this);
}

ConnectionManager::~ConnectionManager() {
    bindings.unbindAll();
    stopAutoRefresh();
    // The shutdown thread is joined first because it may itself be joining autoRefreshThread, and
    // two threads must not join the same one.
    if (shutdownThread.joinable()) shutdownThread.join();
    if (autoRefreshThread.joinable()) autoRefreshThread.join();

    // Each connection still open closes as it goes, outside the map lock.
    std::unordered_map<uint16_t, std::unique_ptr<Connection>> left;
    {
        std::lock_guard<std::mutex> lock(mapMutex);
        // Destroying a Connection joins its threads and waits for admitted senders. Doing that
        // under mapMutex would hold up every lookup by id, so the entries are moved out first.
        left.swap(connections);
        foundAs.clear();
    }
    left.clear();
    removeLookupServices();
}

// --- Routing ------------------------------------------------------------------

bool ConnectionManager::queueMsgToConnection(uint16_t connectionId, Message& message) {
    // Used after the lock is released. It stays valid because the destructor of Connection waits
    // for every sender admitted below. The write may block, so this must not be called on the main
    // thread.
    Connection* connection;
    {
        std::lock_guard<std::mutex> lock(mapMutex);
        auto it = connections.find(connectionId);
        // An unknown id leaves the message unmoved, so the caller still has it.
        if (it == connections.end()) return false;
        connection = it->second.get();
        // Must happen under the same lock as the lookup; otherwise the closed event could remove
        // and free the connection in between.
        connection->admitSender();
    }
    // Outside the map lock: the write may wait for the link.
    connection->sendOrQueueTxMsg(std::move(message));
    // Means that the connection was found and given the message, not that the server received it.
    return true;
}

wxString ConnectionManager::getConnectionIPAsString(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mapMutex);
    auto it = connections.find(connectionId);
    if (it == connections.end() || !it->second->getTransport()) return {};
    return it->second->getTransport()->getPeerIPAsString();
}

wxString ConnectionManager::getPeerCertificateInfo(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mapMutex);
    auto it = connections.find(connectionId);
    if (it == connections.end() || !it->second->getTransport()) return {};
    return it->second->getTransport()->getPeerCertificateInfo();
}

wxString ConnectionManager::getServerSerial(uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(mapMutex);
    auto it = connections.find(connectionId);
    return it == connections.end() ? wxString() : it->second->getServerSerial();
}

// Returns false for an unknown id and then leaves the three outputs as they were.
bool ConnectionManager::getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) {
    std::lock_guard<std::mutex> lock(mapMutex);
    auto it = connections.find(connectionId);
    if (it == connections.end()) return false;
    const ServerVersion v = it->second->getServerVersion();
    major = v.major;
    minor = v.minor;
    revision = v.revision;
    return true;
}

size_t ConnectionManager::connectionCount() const {
    std::lock_guard<std::mutex> lock(mapMutex);
    return connections.size();
}

// A snapshot in no particular order; a connection may be gone by the time its id is used.
std::vector<uint16_t> ConnectionManager::connectionIds() const {
    std::lock_guard<std::mutex> lock(mapMutex);
    std::vector<uint16_t> ids;
    for (const auto& entry : connections) ids.push_back(entry.first);
    return ids;
}

void ConnectionManager::setNextConnectionId(uint16_t id) {
    std::lock_guard<std::mutex> lock(mapMutex);
    nextConnectionId = id;
}

// Call with mapMutex held. Searches upwards from nextConnectionId, skipping ids in use and 0,
// which is the answer for "none free". With 65535 taken, the cast wraps 65536 to 0, which becomes
// 1, and the search goes on from there. The 65535 tries visit each possible id once.
uint16_t ConnectionManager::chooseConnectionId() {
    uint16_t id = nextConnectionId == 0 ? 1 : nextConnectionId;
    for (unsigned tries = 0; tries < 65535; ++tries) {
        if (!connections.count(id)) return id;
        id = static_cast<uint16_t>(id + 1);
        if (id == 0) id = 1;
    }
    return 0;
}

// --- Found servers ------------------------------------------------------------

void ConnectionManager::handleServerFound(wxThreadEvent& event) {
    auto found = bus::payloadIf<LookupStateChangePayload>(event);
    if (!found) return;
    // Every way out below that does not make a connection frees the transport.
    std::unique_ptr<Transport> transport = found->transport.take();
    // A server found during a pause is not remembered; it has to be found again after the resume.
    if (!transport || paused) return;

    const FoundAs as{found->description, found->kind, found->lookupService};
    std::lock_guard<std::mutex> lock(mapMutex);
    for (const auto& [id, connection] : connections) {
        const Transport* existing = connection->getTransport();
        // The first test can match by the finder's text even when host and port differ; the second
        // catches one endpoint found under different texts.
        const bool sameServer =
            foundAsTheSame(*connection, as) ||
            (existing && existing->getPort() == transport->getPort() && isSameHost(existing->getHost(), transport->getHost()));
        if (!sameServer) continue;
        // A server found again while its last link is still closing (removed
        // and added again at once) is connected as soon as that link has
        // closed, not only at the next refresh, which may never come.
        if (connection->isClosing() && !shuttingDown)
            foundWhileClosing[id] = FoundServer{std::move(transport), as};
        // For a connection that is not closing, the duplicate transport is freed on this return.
        // Repeated finds during one close overwrite each other, so at most one server waits per
        // id.
        return;
    }
    startConnectionLocked(std::move(transport), as);
}

// Call with mapMutex held. A text that names the server matches for the connection's whole life;
// any other kind matches only until saidHello is set, after which host and port must decide.
bool ConnectionManager::foundAsTheSame(const Connection& connection, const FoundAs& as) const {
    const auto it = foundAs.find(connection.getConnectionId());
    if (it == foundAs.end()) return false;
    const FoundAs& known = it->second;
    // A text one finder found says nothing of what another found: a manual
    // entry is no name a server publishes itself under.
    if (known.finder != as.finder || known.text != as.text) return false;
    return known.kind == FoundText::NamesTheServer || !connection.getServerData().saidHello;
}

// Call with mapMutex held. When no id is free, the transport is freed on return and nothing is
// registered.
void ConnectionManager::startConnectionLocked(std::unique_ptr<Transport> transport, FoundAs as) {
    const uint16_t id = chooseConnectionId();
    if (id == 0) {
        wxLogError("No free connection id for %s:%d", transport->getHost(), transport->getPort());
        return;
    }
    // Registered before the lock goes, so a message for the new id always
    // finds its connection.
    auto connection = std::make_unique<Connection>(id, as.text, std::move(transport), application, driverSlot);
    connection->start();
    connections[id] = std::move(connection);
    foundAs[id] = std::move(as);
    // Moving on even if this id is soon free delays its reuse: after 3 closes, the next server
    // still gets 4. After 65535 this becomes 0, which chooseConnectionId reads as 1.
    nextConnectionId = static_cast<uint16_t>(id + 1);
}

void ConnectionManager::handleRemoveServer(wxThreadEvent& event) {
    event.Skip();
    auto server = bus::payloadIf<HostPortPayload>(event);
    if (!server) return;
    std::lock_guard<std::mutex> lock(mapMutex);
    for (const auto& [id, connection] : connections) {
        const Transport* t = connection->getTransport();
        if (t && static_cast<uint32_t>(t->getPort()) == server->port && isSameHost(t->getHost(), server->host)) {
            // Only requests the close. The entry stays in the map until handleConnectionEvent sees
            // the closed state, so the same server found meanwhile is still matched against it.
            bus::postExtraLong(EventId::CloseConnection, id);
            return;
        }
    }
}

void ConnectionManager::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    auto record = bus::payloadIf<ConnectionEvent>(event);
    if (!record || record->state != ConnectionEvent::kClosed) return;
    std::unique_ptr<Connection> closed;
    FoundServer next;
    {
        std::lock_guard<std::mutex> lock(mapMutex);
        auto it = connections.find(record->connectionId);
        // Only a connection that really reached the end is removed: a stale
        // record must not take a live connection that got the same id.
        if (it != connections.end() && it->second->getState() == ConnectionState::Closed) {
            closed = std::move(it->second);
            connections.erase(it);
            foundAs.erase(record->connectionId);
            // The waiting server is taken out in any case; if paused or shutting down, its
            // transport is freed when this handler returns.
            if (auto waiting = foundWhileClosing.find(record->connectionId); waiting != foundWhileClosing.end()) {
                next = std::move(waiting->second);
                foundWhileClosing.erase(waiting);
            }
            if (next.transport && !paused && !shuttingDown)
                startConnectionLocked(std::move(next.transport), std::move(next.as));
        }
    }
    // Wakes shutdownThreadRoutine, which checks again whether the map is empty.
    mapChanged.notify_all();
    // Freed here, outside the map lock.
    closed.reset();
}

// --- Finders ------------------------------------------------------------------

void ConnectionManager::handleLookupStateControl(wxThreadEvent&) {
    bus::post<EventId::LookupStateControl>(LookupStateControlEvent(wxString(), LookupStateControlEvent::kRefresh));
}

void ConnectionManager::handlePauseServerFound(wxThreadEvent& event) {
    event.Skip();
    // Connections already running are untouched; a server waiting for a closing link is also not
    // started while this is set.
    paused = true;
}

void ConnectionManager::handleResumeServerFound(wxThreadEvent& event) {
    event.Skip();
    paused = false;
}

void ConnectionManager::autoRefreshThreadRoutine() {
    // Read once, in seconds, so a changed setting has no effect on a running thread.
    const int period = settings::read(application, settings::AutoRefreshLookupPeriod);
    // A period of 0 or less switches the automatic refresh off.
    if (period <= 0) return;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(autoRefreshMutex);
            // Waiting comes first: with a period of 60 the first refresh is posted after about 60
            // s, not at the start. The predicate also catches a stop requested before the wait
            // began.
            if (autoRefreshWake.wait_for(lock, std::chrono::seconds(period), [this] { return autoRefreshStop.load(); }))
                return;
        }
        bus::post(EventId::AutoRefreshLookups);
    }
}

void ConnectionManager::stopAutoRefresh() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise the thread could test it,
        // miss the notification and sleep for a whole period more.
        std::lock_guard<std::mutex> lock(autoRefreshMutex);
        autoRefreshStop = true;
    }
    autoRefreshWake.notify_all();
}

void ConnectionManager::removeLookupServices() {
    // Running this again is harmless, as the destructor does after a completed shutdown: the list
    // is then empty.
    for (auto& service : lookupServices) service->unbindEvents();
    lookupServices.clear();
}

// --- Closing everything -------------------------------------------------------

void ConnectionManager::handleCloseAllConnections(wxThreadEvent&) {
    bus::postExtraLong(EventId::CloseConnection, -1);
}

void ConnectionManager::handleShutdown(wxThreadEvent&) {
    // The thread stays joinable until the destructor joins it, so a repeated shutdown request does
    // nothing.
    if (shutdownThread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mapMutex);
        shuttingDown = true;
        foundWhileClosing.clear();
    }
    // Needs its own thread: connections leave the map through handleConnectionEvent, which could
    // not run if a handler waited here for the map to empty.
    shutdownThread = std::thread(&ConnectionManager::shutdownThreadRoutine, this);
}

void ConnectionManager::shutdownThreadRoutine() {
    stopAutoRefresh();
    // Joined before the stop is posted, so the timer posts no refresh after it.
    if (autoRefreshThread.joinable()) autoRefreshThread.join();

    bus::post<EventId::LookupStateControl>(LookupStateControlEvent(wxString(), LookupStateControlEvent::kStop));
    bus::postExtraLong(EventId::CloseConnection, -1);

    // Every connection removes itself when its close has ended. The wait is
    // bounded so that one stuck link cannot keep the client from ending.
    const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
    size_t left;
    {
        std::unique_lock<std::mutex> lock(mapMutex);
        // The wait releases mapMutex so that entries can be erased. Nothing signals mapChanged
        // when the bus closes or the deadline passes, so both are checked at least about every 300
        // ms.
        while (!connections.empty() && !bus::isClosed() && std::chrono::steady_clock::now() < deadline)
            mapChanged.wait_for(lock, std::chrono::milliseconds(300));
        left = connections.size();
    }
    if (left)
        wxLogError("%u connection(s) still open after %d s, shutting down anyway", unsigned(left),
                   int(kShutdownLimit.count()));
    // Posted even when connections are left over; the destructor closes those.
    bus::post(EventId::ConnectionsShutdownComplete);
}

void ConnectionManager::handleShutdownComplete(wxThreadEvent&) {
    // Unbinding comes first, so no event reaches this manager while its finders are removed; the
    // application is told to end last.
    bindings.unbindAll();
    removeLookupServices();
    bus::post(EventId::ApplicationShutdown);
}
