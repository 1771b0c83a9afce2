#pragma once
// What the KVM controller reads and writes of a viewer window: the target's
// three devices and the serial of its emulator adapter. The viewer window
// derives from it; the controller makes viewers through a KVMViewerFactory,
// so tests put stand-ins in their place.
//
// Main thread only, like the controller.

#include <wx/string.h>

#include <functional>

#include "EventPayloads.h"

class KVMIP;
class wxTopLevelWindow;

class KVMViewerBase {
public:
    virtual ~KVMViewerBase() = default;

    // The viewer's top-level window. The controller binds its close event,
    // and on close releases the target's adapters and destroys the window.
    virtual wxTopLevelWindow* window() = 0;

    // The emulator adapter named by `emulatorAdapter` has come back as a local
    // serial device: take it up again. Whatever this waits for runs on a
    // thread the viewer owns and joins before it is freed.
    virtual void attachEmulator() = 0;

    // The target's adapters are about to be released: whatever the viewer's
    // input holds down on the target goes up first.
    virtual void releaseInput() {}

    // An empty record (connection id and address 0) while the target has no
    // such device.
    OsDeviceBoundEventPayload videoDevice;
    OsDeviceBoundEventPayload emulatorAdapter;
    OsDeviceBoundEventPayload atxAdapter;
    // Kept while the emulator adapter is away, to know it when it returns.
    wxString emulatorSerial;
};

// Makes the viewer window of a target: its video-capture device, that
// device's sound device and the emulator adapter (either of the last two may
// be an empty record), and the vhci port the video device is attached to.
// Returns null when no window could be made. The controller fills in the
// viewer's records afterwards.
using KVMViewerFactory =
    std::function<KVMViewerBase*(KVMIP& controller, const OsDeviceBoundEventPayload& video,
                                 const OsDeviceBoundEventPayload& sound, const OsDeviceBoundEventPayload& emulator,
                                 int port)>;
