#pragma once
// The control channel's server: runs one text command at a time on the main
// thread for the transport threads (PosixIPCServer), and completes the waits
// of commands that wait for a server's answer.

#include <wx/object.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "BlockingRequests.h"
#include "ControlCommands.h"
#include "DeviceAddresses.h"
#include "DeviceEvent.h"
#include "EventBus.h"
#include "Result.h"

class Application;
class ControlledClient;

class IPCServer : public wxObject {
public:
    // Reply of a request that meets a stopping server.
    static constexpr const char* kShuttingDownReply = "ERROR: client is shutting down";
    // Failure text of a wait for a server answer that the stop cut short.
    static constexpr const char* kShuttingDownFailure = "FAILED: client is shutting down";

    // Binds the handlers on the application object (main thread).
    IPCServer(Application& application, bool isService);
    ~IPCServer() override;

    // Creates the transports and their threads; the reason when the channel
    // cannot serve (the caller then calls stop and deletes it).
    virtual Result<> start() = 0;
    // Main thread, before deletion: unbinds the handlers, answers every
    // request still in progress, ends and joins the transports' threads.
    virtual void stop();

    // Transport thread: runs `text` on the main thread and returns the reply;
    // `privileged` when the caller is root or the client's own user.
    wxString processRequest(const wxString& text, bool privileged);

    // Main thread, for commands: registers a wait for a device (kind 0: in use
    // by this client; kind 1: free) and stores it in `request`. A USE's wait
    // with a ticket (DeviceUses.h) ends with its own request's answer only.
    std::shared_ptr<ListenFor> addListenFor(ControlRequest& request, uint32_t address, uint16_t connectionId,
                                            int kind, uint64_t ticket = 0);
    // Main thread: a wait for a server's reverse-client list, keyed by its
    // serial and the connection asked (0: any that gives the serial).
    std::shared_ptr<ListenFor> addListWait(ControlRequest& request, const wxString& serverSerial,
                                           uint16_t connectionId = 0);

    // Main thread: the device `text` names in one of the forms of
    // DeviceAddresses.h ("host.N", "host:port.N" or one number); else the
    // command's reply, the reason logged: `invalid` when it names nothing,
    // and when it names several servers, each of them with the address LIST
    // shows for the device there.
    Result<deviceaddress::Named> namedDevice(const wxString& text, const wxString& invalid);

    // Main thread: the record of a device as its server last reported it to
    // the client; nothing without a client table or when none matches.
    std::optional<DeviceEvent> reportedDevice(uint16_t connectionId, uint32_t address);

    // Main thread: the dispatcher, run by the IPCRequest handler.
    wxString dispatch(ControlRequest& request);

    // Handlers (main thread). The completion handlers always pass the event on.
    void handleIPCRequest(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleDeviceUseChanged(wxThreadEvent& event);
    void handleBindAck(wxThreadEvent& event);
    void handleUnbindAck(wxThreadEvent& event);
    void handleListReverseClientsAck(wxThreadEvent& event);
    void unbindEvents();

    // The failure text of a bind acknowledgement's result code; empty for the
    // codes that complete nothing (0, 5, 6, 7).
    static wxString bindFailureText(uint32_t result);

    Application& application;
    // The running client's tables; null until set, and then the reports are
    // empty and no device address can be named by host name.
    ControlledClient* client = nullptr;
    const bool isService;
    CommandTable commands;
    // How long a command waits for a server's answer.
    std::chrono::seconds listenStep{blocking::kListenStepSeconds};

protected:
    bool isStopping() const { return stopping.load(); }
    // Sets `stopping` and answers every request and wait still open.
    void answerOutstanding();

private:
    std::shared_ptr<ListenFor> registerWait(ControlRequest& request, std::shared_ptr<ListenFor> wait);
    void dropListenFor(const std::shared_ptr<ListenFor>& wait);

    bus::Bindings bindings;
    std::atomic<bool> stopping{false};

    // Requests in progress (transport threads), so that stop can answer them.
    std::mutex requestsMutex;
    std::set<std::shared_ptr<SyncClass>> requests;

    // Waits for server answers; the list does not own their lifetime.
    std::mutex listenForMutex;
    std::list<std::shared_ptr<ListenFor>> listenFors;
};
