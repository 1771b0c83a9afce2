#pragma once
// Control of the maker's own USB hubs on a server: power of downstream ports
// 1 to 4, hand-over of port 1 to an alternate host and back, the HFC
// function, a restart into the boot ROM and a reset. The client never
// attaches such a hub; each function is one USB control request that the
// server performs on the hub (InternalCtrlTransfer), answered by
// InternalCtrlTransferAck.
//
// Users reach the functions through the hub's context menu in the device
// tree (the window part, HubControlMenu) and through custom device events.
// One hub manager exists, created and deleted by the KVM controller on the
// main thread.

#include <wx/event.h>

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <list>
#include <array>
#include <atomic>
#include <optional>

#include "EventBus.h"
#include "HubRequests.h"
#include "RoutineThreads.h"

class Application;
class ConnectionRouter;
class HubManager;

// The window part: while it lives, the tree's hub menus get the hub control
// submenu. Made by the factory given to the hub manager.
class HubMenuRegistration {
public:
    virtual ~HubMenuRegistration() = default;
};
using HubMenuFactory = std::function<std::unique_ptr<HubMenuRegistration>(HubManager&)>;

// One hub control request: the setup packet and its data stage.
struct HubRequest {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    std::array<uint8_t, 2> data;
    uint8_t dataLength;

    static HubRequest portPower(uint8_t port, bool on);
    static HubRequest hostSwitch();
    static HubRequest hostSwitchBack();
    static HubRequest hubReset();
    static HubRequest bootFromRom();
    static HubRequest hfc(bool on);

    std::array<uint8_t, 8> setup() const;
};

class HubManager : public wxEvtHandler {
public:
    // The connection manager as it is at the time of a request; null while
    // there is none.
    using RouterSource = std::function<ConnectionRouter*()>;

    // Main thread: binds the hub events and makes the menu part, if any.
    HubManager(Application* application, RouterSource router, HubMenuFactory menu = {});
    // Ends running power cycles (each powers its port on again), removes the
    // menu part and unbinds.
    ~HubManager() override;

    // Any thread.
    void switchPortPower(uint16_t connectionId, uint32_t address, uint8_t port, bool on);
    void powerOffPort(uint16_t connectionId, uint32_t address, uint8_t port);
    void powerOnPort(uint16_t connectionId, uint32_t address, uint8_t port);
    // Off, 3 s, on, on a thread of its own; returns at once.
    void startPowerCycle(uint16_t connectionId, uint32_t address, uint8_t port);

    // Main thread; each waits for the hub's answer, at most kAckLimit in all.
    void bootHubROM(uint16_t connectionId, uint32_t address);
    void enableOrvHubHFC(uint16_t connectionId, uint32_t address, bool on);

    // How long the main thread waits for an awaited request's answer before
    // it gives up and reports failure.
    static constexpr std::chrono::milliseconds kAckLimit{2000};
    static constexpr std::chrono::milliseconds kPowerCyclePause{3000};
    // The result reported when a request cannot be sent, and when no answer
    // came within kAckLimit.
    static constexpr int32_t kResultNotSent = 19;
    static constexpr int32_t kResultNoAnswer = -1;
    // What a server answers to a port power request it cannot carry out yet.
    static constexpr int32_t kResultNeedsServerReboot = 1168;

    Application* getApplication() const { return application; }

private:
    void handleSwitchFlexConnect(wxThreadEvent& event);
    void handleSwitchFlexDisconnect(wxThreadEvent& event);
    void handleHubCommand(wxThreadEvent& event);
    void handleHFCOn(wxThreadEvent& event);
    void handleHFCOff(wxThreadEvent& event);
    void handleBootHubROM(wxThreadEvent& event);
    void handleRebootHub(wxThreadEvent& event);

    static void hubRequestAckCallback(const Message& ack);
    static void handleSwitchPortPowerHubAck(const Message& ack);

    // Builds and hands the request to the connection; true when sent. With a
    // completion, the request's token is entered first (and taken out again
    // when it cannot be sent); `token` gets it.
    bool sendRequest(uint16_t connectionId, uint32_t address, const HubRequest& request,
                     HubRequestCompletion completion = {}, uint64_t* token = nullptr);
    // Main thread: sends and waits for the answer's result (kResultNoAnswer
    // when none came in time); nothing when the request could not be sent.
    std::optional<int32_t> awaitRequest(uint16_t connectionId, uint32_t address, const HubRequest& request);
    bool sendHubReset(uint16_t connectionId, uint32_t address);

    void powerCyclePortThreadRoutine(uint16_t connectionId, uint32_t address, uint8_t port);

    Application* const application;
    const RouterSource router;
    bus::Bindings bindings;
    std::unique_ptr<HubMenuRegistration> menu;

    // Power cycles in progress; the destructor wakes and joins them.
    std::mutex cyclesMutex;
    std::condition_variable cyclesCondition;
    bool closing = false;
    RoutineThreads cycles;
};
