#pragma once
// Keeps the emulated keyboard of one emulator adapter attached to the target
// while the keyboard passthrough setting is on, and sends Ctrl+Alt+Del on
// the hot key. Lives as long as the KVM controller keeps it; main thread
// only, no threads of its own.

#include <wx/event.h>

#include <cstdint>

#include "EventBus.h"
#include "EventPayloads.h"

class KeyboardPassthrough : public wxEvtHandler {
public:
    explicit KeyboardPassthrough(const OsDeviceBoundEventPayload& adapter);
    ~KeyboardPassthrough() override;

    const OsDeviceBoundEventPayload& getAdapter() const { return adapter; }

private:
    void handleDongleStateChanged(wxThreadEvent& event);
    void handleDongleStateReply(wxThreadEvent& event);
    void handleInputGrabbed(wxThreadEvent& event);
    void handleInputReleased(wxThreadEvent& event);
    void handleCtrlAltDelHotKey(wxThreadEvent& event);

    void checkState(wxThreadEvent& event);
    void postKeyboardReport(uint8_t modifiers, uint8_t key);

    const OsDeviceBoundEventPayload adapter;
    // A value adapters never report, so the first report counts as a change.
    uint8_t lastAdapterState = 0x20;
    bus::Bindings bindings;
};
