#pragma once
// The keyboard/mouse emulator adapter: on its far side it presents an
// emulated USB keyboard and mouse to the target computer. The client answers
// the adapter's descriptor requests from fixed tables and turns the viewer's
// and the keyboard passthrough's input requests into keyboard and mouse
// frames.
//
// Mouse movement is coalesced: the first movement of a burst waits at most
// 40 ms on a one-shot thread, gathering what arrives meanwhile, so the link
// carries at most one movement frame per 40 ms; a change of buttons, wheel,
// pan or extra goes out at once, after the movement before it. Every frame
// keeps the kind (absolute or relative) of the request it was made from,
// whatever the mode is when it leaves: a request of the other kind than the
// one before it is a change, so movements of the two kinds never merge.

#include <wx/event.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Dongle.h"
#include "KVMPayloads.h"
#include "Settings.h"

class Application;

class EmulatorDongle : public Dongle {
public:
    // Main thread. Reads the mouse mode and the keyboard-only setting, binds
    // the emulator's events and starts the serial I/O (not for a placeholder
    // record).
    EmulatorDongle(const OsDeviceBoundEventPayload& device, Application* application);
    // Sends a pending movement, unbinds, then stops the link.
    ~EmulatorDongle() override;

    uint32_t getMouseMode() const { return mouseMode.load(); }
    // How long the first movement of a burst waits for more (40 ms); tests
    // lengthen it so that what they send counts as one burst however slow
    // the machine. Main thread, before any movement.
    void setCoalesceWindow(std::chrono::milliseconds window) { coalesceWindow = window; }

    // The mouse-mode key of the adapter (settings::mouseModeKey: both serials
    // come from the server and are escaped).
    static settings::Key<settings::Type::Int> mouseModeKey(const OsDeviceBoundEventPayload& device);

protected:
    void handleFrame(const DongleFrameHeader& frame) override;

private:
    using MouseFrame = std::array<uint8_t, 9>;

    void handleRemoteWakeupRequest(wxThreadEvent& event);
    void handleMouseModeQuery(wxThreadEvent& event);
    void handleSetMouseMode(wxThreadEvent& event);
    void handleAbsoluteMouseReport(wxThreadEvent& event);
    void handleRelativeMouseReport(wxThreadEvent& event);
    void handleAttachRequest(wxThreadEvent& event);
    void handleKeyboardReport(wxThreadEvent& event);
    void handleSetUserSettings(wxThreadEvent& event);

    void handleGetUserSettingsAck(const DongleFrameHeader& frame);
    void handleSetUserSettingsAck(const DongleFrameHeader& frame);
    void handleHidReportIssue();
    void sendDescriptor(const std::vector<uint8_t>& bytes);

    // The request of `event` when it is for this adapter (and, for mouse
    // requests, when the device has a mouse); the event goes on either way.
    const KVMIPEmulatorRequestPayload* requestFor(wxThreadEvent& event, bool mouse,
                                                  KVMIPEmulatorRequestPayload& storage) const;
    void mouseReport(const KVMIPEmulatorRequestPayload& request, bool relative);
    // Main thread: ends the coalescing thread, which sends what is pending.
    void flushMouse();
    void mouseCoalesceThreadRoutine();
    void queueMouseFrame(const MouseFrame& frame, bool relative);

    Application* const application;
    std::atomic<uint32_t> mouseMode{0};
    const bool keyboardOnly;

    MouseFrame lastMouseReport{};   // the pending movement, else the frame last sent
    bool lastReportRelative = false;  // the kind of lastMouseReport
    bool mouseReportPending = false;
    bool flushRequested = false;
    std::mutex mouseMutex;
    std::condition_variable mouseCondition;
    std::thread coalesceThread;
    std::chrono::milliseconds coalesceWindow{40};

    bus::Bindings emulatorBindings;
};
