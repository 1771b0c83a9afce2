#pragma once
// Owns every Connection and every server finder.
//
// Finders report servers (ServerFound); the manager drops those it is
// already connected to, gives each new one a connection id (never 0) and
// creates its connection. A found server is one already connected when its
// link goes to the same host and port, or when the same finder found that
// connection under the same text (while the text still tells the server
// apart, see FoundText). What a server says of itself in its hello (its
// serial, its name) never counts: a server that picks another's found text
// as its serial must not keep that server out. The manager routes messages
// from the driver and the hub manager to a connection by id, keeps the
// finders refreshing, and at shutdown closes every connection and reports
// ConnectionsShutdownComplete.
//
// One manager per process, created on the main thread after the driver slot
// and the configuration exist. Every handler runs on the main thread; the
// routing and lookup functions may be called from any thread.

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ClientDriver.h"
#include "Connection.h"
#include "EventBus.h"
#include "LookupService.h"
#include "Message.h"
#include "MessageCatalogue.h"

class Application;
class DriverSlot;

class ConnectionManager : public wxObject, public ConnectionRouter {
public:
    ConnectionManager(Application* app, DriverSlot* driverSlot, LookupServiceFactory lookupFactory = {});
    // Stops the manager's threads, closes every connection still open (each
    // joins its threads) and deletes the finders. Main thread.
    ~ConnectionManager() override;

    // Hands the message to that connection's send queue and returns true (the
    // message is left null); false for an unknown id, and the message stays
    // with the caller.
    bool queueMsgToConnection(uint16_t connectionId, Message& message) override;
    // The server's serial (the found text until the hello); empty for an unknown id.
    wxString getServerSerial(uint16_t connectionId) override;
    // The server version of that connection's hello; false for an unknown id.
    bool getServerVersion(uint16_t connectionId, uint8_t& major, uint8_t& minor, uint8_t& revision) override;
    // The peer's IP text; empty for an unknown id.
    wxString getConnectionIPAsString(uint16_t connectionId);
    // The server's TLS certificate as text; empty for plain links and unknown ids.
    wxString getPeerCertificateInfo(uint16_t connectionId);

    size_t connectionCount() const;
    std::vector<uint16_t> connectionIds() const;
    const std::vector<std::unique_ptr<LookupService>>& getLookupServices() const { return lookupServices; }

    // The shutdown gives up waiting for connections to close after this long.
    static constexpr std::chrono::seconds kShutdownLimit{30};

    // --- Event handlers (main thread) -----------------------------------------
    void handleServerFound(wxThreadEvent& event);
    void handleRemoveServer(wxThreadEvent& event);
    void handleConnectionEvent(wxThreadEvent& event);
    void handleShutdown(wxThreadEvent& event);
    void handleLookupStateControl(wxThreadEvent& event);
    void handleCloseAllConnections(wxThreadEvent& event);
    void handleShutdownComplete(wxThreadEvent& event);
    void handlePauseServerFound(wxThreadEvent& event);
    void handleResumeServerFound(wxThreadEvent& event);

    // For tests: the value the next id search starts from.
    void setNextConnectionId(uint16_t id);

private:
    void autoRefreshThreadRoutine();
    void shutdownThreadRoutine();
    void stopAutoRefresh();
    void removeLookupServices();
    // The first free id from the counter on, or 0 when every id is in use
    // (map mutex held).
    uint16_t chooseConnectionId();
    // What a connection's server was found as: the finder's text for it, the
    // kind of text, and the finder (only compared, never called).
    struct FoundAs {
        wxString text;
        FoundText kind = FoundText::NamesTheServer;
        const LookupService* finder = nullptr;
    };
    // Registers and starts a connection for a found server (map mutex held).
    void startConnectionLocked(std::unique_ptr<Transport> transport, FoundAs as);
    // Whether a server found as `as` is the one of `connection` by its
    // found text (map mutex held).
    bool foundAsTheSame(const Connection& connection, const FoundAs& as) const;

    Application* application;
    DriverSlot* driverSlot;

    mutable std::mutex mapMutex;
    std::condition_variable mapChanged;
    std::unordered_map<uint16_t, std::unique_ptr<Connection>> connections;
    // What each of `connections` was found as, by the same id.
    std::unordered_map<uint16_t, FoundAs> foundAs;
    uint16_t nextConnectionId = 1;
    // Servers found again while their connection (by id) was closing; each
    // is connected once that connection has closed. Under the map mutex.
    struct FoundServer {
        std::unique_ptr<Transport> transport;
        FoundAs as;
    };
    std::unordered_map<uint16_t, FoundServer> foundWhileClosing;
    bool shuttingDown = false;  // under the map mutex

    bool paused = false;  // main thread only
    std::vector<std::unique_ptr<LookupService>> lookupServices;

    std::thread autoRefreshThread;
    std::atomic<bool> autoRefreshStop{false};
    std::mutex autoRefreshMutex;
    std::condition_variable autoRefreshWake;

    std::thread shutdownThread;

    bus::Bindings bindings;
};
