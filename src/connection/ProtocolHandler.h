#pragma once
// The translator between one server and the rest of the client: server
// messages become events or go to the driver, request events become server
// messages.
//
// One handler per connection, created on the main thread by
// Connection::handleCreateProtocolHandler once the server's hello is accepted,
// and deleted by the connection's close thread after its bindings were
// removed on the main thread.
//
// Incoming messages wait in the handler's queue and run on its own thread
// through a table of 256 entries indexed by the type byte; a type without an
// entry is discarded.

#include <wx/object.h>

#include <array>
#include <atomic>
#include <thread>

#include "EventBus.h"
#include "Message.h"
#include "MessageQueue.h"

class Application;
class Connection;
class DriverSlot;

class ProtocolHandler : public wxObject {
public:
    ProtocolHandler(Connection* connection, Application* app, DriverSlot* driverSlot);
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
    // Queues the stop signal and joins the message thread.
    void stop();

    // Messages the thread has taken so far (for diagnostics and tests).
    unsigned long messagesHandled() const { return handled.load(); }

private:
    using Entry = void (ProtocolHandler::*)(Message message);

    void msgThreadRoutine();

    Connection* connection;
    Application* application;
    DriverSlot* driverSlot;

    std::array<Entry, 256> table{};
    MessageQueue queue;
    std::thread thread;
    std::atomic<unsigned long> handled{0};
    bus::Bindings bindings;
};
