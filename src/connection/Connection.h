#pragma once
// The client's live link to one USB server.
//
// A Connection owns its Transport and runs the threads that connect, send,
// receive and dispatch messages and that keep the link alive with pings. It
// publishes every change of its state as a ConnectionEvent (ConnectionChanged)
// and, once the server's hello is accepted, hands every further server
// message to its ProtocolHandler.
//
// States (ConnectionState): created, connecting, connected (threads running,
// ClientHello queued), hello accepted, closed (every thread joined). A
// refused hello, a link the server ends, a corrupt frame and a send the link
// refuses close at once; the ping time-out closes a link that goes silent,
// and one whose server takes nothing from a waiting send queue for as long.
//
// Memory: the send and receive queues hold at most MessageQueue's capacity
// in bytes. A thread of the link (or a device thread) that finds the send
// queue full waits for room; the main thread never waits: a message it
// cannot queue closes the link, with a record naming the full queue.
//
// Life: the ConnectionManager creates it and calls start(); a CloseConnection
// event (31) for its id, or for -1, starts the close thread; the manager
// deletes the connection when the closed ConnectionEvent arrives. The
// destructor (main thread) closes a connection that is still open, so no
// thread of the connection ever outlives it.

#include <wx/event.h>
#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "EventBus.h"
#include "Hello.h"
#include "Message.h"
#include "MessageCatalogue.h"
#include "MessageQueue.h"
#include "Transport.h"

class Application;
// "<id> (<server name>)", or the id alone while the name is unknown.
wxString connectionLogName(uint16_t connectionId, const wxString& serverName);

class ConnectionEvent;
class DriverSlot;
class ProtocolHandler;

class Connection : public wxEvtHandler, public TransportOwner {
public:
    // Takes the transport. Reads the ping settings and binds the connection's
    // four event handlers; starts nothing.
    Connection(uint16_t connectionId, const wxString& foundText, std::unique_ptr<Transport> transport,
               Application* app, DriverSlot* driverSlot);
    ~Connection() override;

    // Starts the link, exactly once: the connect thread for a transport that
    // must still connect, otherwise the send, receive, dispatch and ping
    // threads at once.
    void start();

    // Queues a message for the send thread (ownership passes). Any thread;
    // see above for a full queue.
    void queueTxMsg(Message message);
    // The same, but when nothing waits to be sent the message is written on
    // the calling thread, which then waits for the link to take it: for the
    // driver's device threads, whose requests would otherwise wait for the
    // send thread to wake. Never from the main thread. The caller first
    // calls admitSender() while it knows the connection is alive (the
    // manager, under its map lock); the destructor waits for every admitted
    // sender to leave.
    void admitSender();
    void sendOrQueueTxMsg(Message message);

    // Builds and posts the ConnectionEvent for the current state.
    void postConnectionEvent();
    ConnectionEvent makeConnectionEvent() const;

    // --- Readers for other threads --------------------------------------------
    uint16_t getConnectionId() const { return connectionId; }
    ConnectionState getState() const { return state.load(); }
    ServerData getServerData() const;
    wxString getServerName() const;
    wxString getServerSerial() const;
    // How log records name this connection: its number, and the server's
    // name once its hello has told it ("3 (Lab server)").
    wxString logName() const override;
    ServerVersion getServerVersion() const;
    // Host, port and kind of link never change after construction.
    Transport* getTransport() const { return transport.get(); }
    Application* getApplication() const { return application; }
    // The protocol handler, or null (main thread, or under the close thread).
    ProtocolHandler* getProtocolHandler() const;
    // True while the server's hello waits for the main thread to create the
    // protocol handler.
    bool isWaitingForHandler() const;
    // True once the close was asked for.
    bool isClosing() const { return closeRequested.load(); }
    // True while the close waits for a device thread that is still writing
    // its message on the link itself.
    bool isWaitingForSender() const;

    // --- Event handlers (main thread) -----------------------------------------
    void handleCloseConnection(wxThreadEvent& event);
    void handleServerConfigChanged(wxThreadEvent& event);
    void handleSetDebugLevel(wxThreadEvent& event);
    void handleCreateProtocolHandler(wxThreadEvent& event);

    // How long the hello waits for the main thread to create the handler.
    static constexpr std::chrono::milliseconds kHandlerWaitLimit{30000};
    // Pause between a failed connect and the connection's own close.
    static constexpr std::chrono::seconds kConnectErrorCloseDelay{3};

private:
    using Clock = std::chrono::steady_clock;

    void connectThreadRoutine();
    void closeOnConnectError(const wxString& text);
    void startThreads();
    void sendThreadRoutine();
    void receiveThreadRoutine();
    void dispatchThreadRoutine();
    // One received message, on the dispatch thread or, when that is idle, on
    // the receive thread; never on both at once (the receive queue orders them).
    void dispatch(Message m);
    void serverPingThreadRoutine();
    void sendPing();
    // Writes one message on the calling thread (the send thread's turn); a
    // refusal closes the link with its cause.
    bool sendNow(Message& m, bool more);
    // The link cannot go on: one record "Shutting down connection N: <cause>"
    // and the close, unless the client is closing it already. Any thread.
    void shutDownLink(const wxString& cause);
    // Whether a send queue that still holds messages has seen none leave for
    // a whole ping time-out (ping thread).
    bool sendQueueStalled(Clock::time_point now);
    void closeThreadRoutine();
    // The first close request on the main thread: no handler may be created
    // from now on, and every wait of the connection is woken.
    void beginClose();

    // Takes over the server's hello and has the main thread create the
    // protocol handler; returns the handler, or null when none was created.
    ProtocolHandler* bindToProtocolHandler(const Message& hello);
    // The protocol handler, taken out under handlerMutex (close thread).
    std::unique_ptr<ProtocolHandler> takeProtocolHandler();

    // Sleeps up to `period` unless `stop` becomes true first; true when stopped.
    bool sleepUnless(const std::atomic<bool>& stop, std::chrono::milliseconds period);

    std::unique_ptr<Transport> transport;
    Application* application;
    DriverSlot* driverSlot;
    int pingInterval;
    int pingTimeout;

    mutable std::mutex serverDataMutex;
    ServerData server;

    MessageQueue sendQueue;
    MessageQueue receiveQueue;
    // What dispatch() keeps between messages; only dispatch() touches them.
    // The handler is owned below (protocolHandler) and outlives the dispatch
    // thread.
    ProtocolHandler* dispatchHandler = nullptr;
    bool helloTaken = false;

    std::mutex receiveTimeMutex;
    Clock::time_point lastReceiveTime;
    std::mutex pingMutex;
    Clock::time_point pingSentTime;

    std::thread connectThread;
    std::thread sendThread;
    std::thread receiveThread;
    std::thread dispatchThread;
    std::thread pingThread;
    std::thread closeThread;

    std::atomic<bool> pingStop{false};
    std::atomic<bool> dispatchEnded{false};
    // Set by the first shutDownLink: a link that fails both ways gives one record.
    std::atomic<bool> shutDownRecorded{false};
    // Messages the link has taken so far, and what the ping thread saw of it.
    std::atomic<unsigned long long> messagesSent{0};
    unsigned long long sentSeen = 0;
    Clock::time_point sendWaitSince;
    // Set once on the main thread when the close begins; read anywhere.
    std::atomic<bool> closeRequested{false};

    // Orders connecting, starting and closing.
    std::mutex lifecycleMutex;
    bool started = false;       // start() ran (main thread)
    bool closeStarted = false;  // main thread only

    // The wait for the protocol handler. Everything below is guarded by
    // handlerMutex.
    mutable std::mutex handlerMutex;
    std::condition_variable handlerCondition;
    std::unique_ptr<ProtocolHandler> protocolHandler;
    bool handlerRequested = false;  // the hello asked the main thread for one
    bool handlerRefused = false;    // too late: the hello gave up or the close began

    std::mutex senderMutex;
    std::condition_variable sendersGone;
    int senders = 0;

    // Wakes the ping thread and the delayed close early.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;

    bus::Bindings bindings;
};
