#pragma once
// A KVM viewer's link to its target, the remote computer: the video panel's
// mouse and keys become requests for the emulator adapter (absolute or
// relative mouse), a sleeping target gets wake-ups instead of input, the
// emulator's state and mouse mode are followed, Ctrl+Alt+Del is sent, the
// target is kept awake by repeating the mouse position ("jiggle"), an
// emulator adapter that arrives is taken up, the ATX adapter that announces
// itself with the target's name (or as the only unnamed one on the capture
// device's hub) is adopted, and the server's reports on the target's devices
// and their connection are followed: the window closes when the video or the
// emulator device goes, and a new name of the capture device becomes the
// whole group's name. Everything goes over the bus.
//
// The link keeps its records in the viewer (KVMViewerBase), which the KVM
// controller reads and writes too, on the main thread.
//
// Threads: handlers and input run on the main thread. The attach step (a
// 2 s wait, then queries) and the jiggle thread run on threads the link owns
// and joins before it goes; they never call the toolkit: the display size
// they need is handed over by the main thread, and what they share with it
// is guarded by one mutex.

#include <wx/string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "EventBus.h"
#include "EventPayloads.h"
#include "KVMViewerBase.h"
#include "RoutineThreads.h"
#include "SerializablePayloads.h"

class Application;

// A flag one thread sets to end another's waits at once.
class StopSignal {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            flag = true;
        }
        changed.notify_all();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        flag = false;
    }
    bool isSet() const {
        std::lock_guard<std::mutex> lock(mutex);
        return flag;
    }
    // Waits `duration` unless set meanwhile; true when set.
    bool waitFor(std::chrono::nanoseconds duration) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, duration, [this] { return flag; });
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool flag = false;
};

// The time of the target link: the monotonic clock, or a test's own.
class KVMLinkClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~KVMLinkClock() = default;
    virtual TimePoint now() = 0;
    // Waits `duration`, or less when `stop` is set meanwhile; true when stopped.
    virtual bool sleepFor(std::chrono::milliseconds duration, StopSignal& stop) = 0;
};
std::shared_ptr<KVMLinkClock> monotonicLinkClock();

// Where the video panel hands its input (main thread).
class KVMInputTarget {
public:
    virtual ~KVMInputTarget() = default;
    // 1 relative mouse, anything else absolute.
    virtual uint32_t getMouseMode() const = 0;
    // The emulator adapter the input goes to; 0/0 while there is none.
    virtual QualifiedAddressPayload emulatorKey() const = 0;
    // A mouse state in the panel's physical pixels, with the panel's size.
    virtual void sendMouseRequest(uint8_t buttons, int x, int y, int wheel, uint8_t doubleClick, int areaWidth,
                                  int areaHeight, bool send) = 0;
    virtual void sendKeyboardRequest(uint8_t modifiers, const std::array<uint8_t, 6>& usages) = 0;
    // The panel let go of keys or buttons it had held: tells the target that
    // nothing is pressed any more (every key up, every button up).
    virtual void releaseEverything() = 0;
};

class KVMTargetLink : public KVMInputTarget {
public:
    struct Seams {
        // A device's nickname in the client core's lists; empty when it has
        // none or is unknown.
        std::function<wxString(uint16_t connectionId, uint32_t address)> nicknameOf;
        // The records of the controller's ATX adapter objects.
        std::function<std::vector<OsDeviceBoundEventPayload>()> atxAdapters;
        // Asks the viewer window to close (main thread).
        std::function<void()> closeWindow;
        // The monotonic clock when empty.
        std::shared_ptr<KVMLinkClock> clock;
    };

    // Main thread. `records` (the viewer's) outlive the link.
    KVMTargetLink(KVMViewerBase& records, Application* application, Seams seams);
    // Ends the attach steps and the jiggle thread first.
    ~KVMTargetLink() override;
    KVMTargetLink(const KVMTargetLink&) = delete;
    KVMTargetLink& operator=(const KVMTargetLink&) = delete;

    // The bus handlers of the link; unbound by unbindHandlers() and the destructor.
    void bindHandlers();
    void unbindHandlers();

    // --- Main thread ---------------------------------------------------------------------
    // Takes up the emulator adapter in the records (a new one, or one that
    // came back): its key at once, then after 2 s its state, its mouse mode
    // and its jiggle setting.
    void attachEmulator();
    // Ends the attach steps and the jiggle thread and forgets the emulator
    // adapter; nothing starts them again.
    void dropEmulator();
    // The primary display's size in pixels, for relative mouse movements.
    void setDisplaySize(int width, int height);
    const wxString& getNickname() const { return nickname; }
    void setNickname(const wxString& name) { nickname = name; }
    uint8_t getEmulatorState() const;
    bool isJiggleEnabled() const { return jiggleEnabled.load(); }
    bool isInputGrabbed() const { return relativeGrabbed; }
    // The window lost the keyboard focus: the input is no longer grabbed.
    void handleGrabLost();
    // ViewerStatusUpdate and ViewerStateChanged with the video key.
    void postStatusUpdate() const;
    void notifyStateChanged() const;
    void sendSetMouseMode(uint32_t mode);

    // --- KVMInputTarget (the panel, on the main thread; the jiggle thread) ---------------
    uint32_t getMouseMode() const override;
    QualifiedAddressPayload emulatorKey() const override;
    void sendMouseRequest(uint8_t buttons, int x, int y, int wheel, uint8_t doubleClick, int areaWidth, int areaHeight,
                          bool send) override;
    void sendKeyboardRequest(uint8_t modifiers, const std::array<uint8_t, 6>& usages) override;
    void releaseEverything() override;

    // Whether the jiggle thread runs (tests).
    bool isJiggleRunning();

private:
    using TimePoint = KVMLinkClock::TimePoint;

    void handleConnectionEvent(wxThreadEvent& event);
    void handleDeviceEvent(wxThreadEvent& event);
    void handleSetRelativeMouse(wxThreadEvent& event);
    void handleSetAbsoluteMouse(wxThreadEvent& event);
    void handleSendCtrlAltDel(wxThreadEvent& event);
    void handleToggleJiggle(wxThreadEvent& event);
    void handleInputGrabbed(wxThreadEvent& event);
    void handleInputReleased(wxThreadEvent& event);
    void handleDongleStateChanged(wxThreadEvent& event);
    void handleDongleStateReply(wxThreadEvent& event);
    void handleMouseModeReply(wxThreadEvent& event);
    void handleMouseModeSet(wxThreadEvent& event);
    void handleATXDeviceInfo(wxThreadEvent& event);

    // The emulator key of a request event this link acts on, or nothing.
    bool isForEmulator(uint16_t connectionId, uint32_t address) const;
    bool emulatorKeyed(wxThreadEvent& event) const;
    void followState(wxThreadEvent& event);
    void followMouseMode(wxThreadEvent& event);
    void closeWindow();

    // The attach step of the emulator adapter `emulator` (its own thread).
    void attachStep(const OsDeviceBoundEventPayload& emulator);
    void startJiggle();
    void stopJiggle();
    void jiggleThreadRoutine();
    // One look at the idle time, every 30 s of the jiggle thread.
    void jiggleCheck();

    // Posts an emulator request of `Id` for the current emulator key; under stateMutex.
    template <EventId Id>
    void postToEmulator(const std::array<uint8_t, 20>& body) const;

    KVMViewerBase& records;
    Application* const application;
    Seams seams;

    // Main thread only.
    wxString nickname;
    bool relativeGrabbed = false;

    // Shared with the attach step and the jiggle thread.
    mutable std::mutex stateMutex;
    uint32_t mouseMode = 0;
    uint8_t emulatorState = 32;  // no report yet
    QualifiedAddressPayload emulator;  // the emulator adapter's key; 0/0 while none
    int lastAreaWidth = 0, lastAreaHeight = 0;
    int lastX = 0, lastY = 0;
    int previousX = 0, previousY = 0;  // (0, 0): no point yet
    TimePoint lastInputTime;
    int displayWidth = 0, displayHeight = 0;

    std::atomic<bool> jiggleEnabled{false};
    std::mutex jiggleMutex;  // starts and stops of the jiggle thread
    std::thread jiggleThread;
    StopSignal jiggleStop;
    bool jiggleRetired = false;  // under jiggleMutex: no new jiggle thread

    StopSignal closing;  // cuts the attach steps' wait short
    RoutineThreads attachSteps;

    bus::Bindings bindings;
};
