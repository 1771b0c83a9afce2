#pragma once
// The video area of a KVM viewer window: finds the viewer's capture device
// through the capture layer, offers its formats, streams the chosen one and
// shows every new frame through OpenGL, stretched over the panel. It also
// switches formats (SetResolution) and writes what it shows as a PNG
// (SaveScreenshot). The keyboard and mouse half joins through
// bindInputHandlers() and unbindGrabEvents().
//
// Threads: the main thread does everything with windows and OpenGL; one
// render thread per stream waits for new frames, decodes them into a buffer
// of its own and hands each to the main thread, with at most one frame
// waiting to be painted (a slow main thread lowers the frame rate rather than
// queueing repaints). The render thread touches no window: it only queues
// calls to the main thread.

#include <wx/glcanvas.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "Capture.h"
#include "CaptureFormats.h"
#include "EventBus.h"
#include "EventPayloads.h"

class Application;
class KVMInputTarget;
class wxTopLevelWindow;

// How panels reach capture devices: a new context of the V4L2 back end,
// unless a test puts another back end here. Main thread.
using CaptureContextFactory = std::function<std::unique_ptr<capture::Context>()>;
CaptureContextFactory& captureContextFactory();

class KVMPanel : public wxGLCanvas {
public:
    // Builds the panel inside `viewer`, finds the capture device of
    // `videoRecord`, fills `formats` with what it offers and starts the
    // stream. Failures are logged; the panel then stays black and takes no
    // input. Input goes to `input` (the viewer's target link), when given.
    KVMPanel(wxTopLevelWindow* viewer, Application* application, int virtualPort,
             const OsDeviceBoundEventPayload& videoRecord, std::vector<CaptureFormat>& formats,
             KVMInputTarget* input = nullptr);
    ~KVMPanel() override;

    bool initializeCapture(std::vector<CaptureFormat>& formats);
    void loadActiveFormat(const std::vector<CaptureFormat>& formats);
    void startStream();
    // Stops rendering and closes the stream; the device is free when it returns.
    void closeStream();

    uint64_t getActiveFormat() const { return activeFormat; }
    bool isStreaming() const { return stream != nullptr; }
    int getVideoWidth() const { return videoWidth; }

    // --- Input (main thread) ---
    // Takes the input: the hot keys of the target while grabbed, the
    // keyboard focus in relative mode; InputGrabbed.
    void grabInput();
    // Gives the input back (the hot keys go to others again), releasing what
    // was held; InputReleased.
    void releaseInput();
    // The keys and buttons held go up on the target (the panel no longer
    // sees their release: the pointer left, the focus went, the window closes).
    void releaseHeld();
    bool isGrabbed() const { return grabbed; }
    void sendMouse(int x, int y, uint8_t doubleClick, int wheel);
    void sendKeyboardReport();

    // Frames painted since the panel was made, and a call (main thread) after
    // each, with where the frame came from and how long drawing it took (upload,
    // quad, swap): for tests and measurements.
    uint64_t paintedFrameCount() const { return paintedFrames.load(); }
    std::function<void(const capture::FrameStamp&, std::chrono::steady_clock::duration drawing)> framePainted;

private:
    void renderTimerThreadRoutine(capture::Stream* source, uint64_t generation);
    void refreshFromRenderThread();
    void handleStreamEnded(uint64_t generation, const std::string& reason);
    void handleFrameDropped(uint64_t generation, const std::string& reason);

    void handlePaint(wxPaintEvent& event);
    // Draws the current frame (a new one first, if one waits) and swaps.
    void showFrame();
    void handleSize(wxSizeEvent& event);
    void handleSetResolution(wxThreadEvent& event);
    void handleTakeScreenshot(wxThreadEvent& event);

    // The keyboard and mouse handlers are bound here, once capture works.
    void bindInputHandlers();
    void unbindGrabEvents();
    void handleMouseEnter(wxMouseEvent& event);
    void handleMouseLeave(wxMouseEvent& event);
    void handleMouseMotion(wxMouseEvent& event);
    void handleLeftDown(wxMouseEvent& event);
    void handleLeftUp(wxMouseEvent& event);
    void handleLeftDoubleClick(wxMouseEvent& event);
    void handleRightDown(wxMouseEvent& event);
    void handleRightUp(wxMouseEvent& event);
    void handleRightDoubleClick(wxMouseEvent& event);
    void handleMouseWheel(wxMouseEvent& event);
    void handleKeyDown(wxKeyEvent& event);
    void handleKeyUp(wxKeyEvent& event);
    void handleFocusLost(wxFocusEvent& event);
    void handleHotKeyEvent(wxThreadEvent& event);
    void handleInputGrabbedEvent(wxThreadEvent& event);
    // A button row of the mouse: `bit` set or cleared, then the state sent;
    // a double click is sent with its flag and leaves no button down.
    void mouseButton(wxMouseEvent& event, uint8_t bit, bool down, bool doubleClick);
    void keyChanged(wxKeyEvent& event, bool down);
    void postGrabState(EventId id);

    bool isOwnDevice(uint16_t connectionId, uint32_t address) const;
    // Finds the video record's device in the capture context; logs when it cannot.
    bool findDevice();
    void updatePanelSize();
    void sizeViewer();
    // Draws the shown frame into the back buffer (uploading a new one first
    // when `uploadNew`); false when the GL context cannot be used. Main thread.
    bool drawScene(bool uploadNew, capture::FrameStamp* uploaded);

    Application* application;
    wxTopLevelWindow* viewer;
    std::unique_ptr<wxGLContext> glContext;
    unsigned int texture = 0;
    int textureWidth = 0, textureHeight = 0;  // the size the texture was specified with
    bool textureHoldsFrame = false;
    std::unique_ptr<capture::Context> captureContext;
    int deviceIndex = -1;
    int virtualPort;
    std::chrono::microseconds frameSpacing{0};  // least time between the arrivals of frames shown
    int panelWidth = 0, panelHeight = 0;  // physical pixels
    int videoWidth = 0, videoHeight = 0;
    OsDeviceBoundEventPayload videoRecord;
    std::unique_ptr<capture::Stream> stream;
    bool releaseNeedsWindows = false;

    // Shared with the render thread under frameLock: the frame to paint next.
    std::mutex frameLock;
    std::condition_variable frameSignal;
    std::vector<uint8_t> frameBuffer;
    bool frameFresh = false;     // frameBuffer holds a frame not painted yet
    bool frameConsumed = true;   // the last handed-over frame was painted
    capture::FrameStamp frameStamp;
    std::vector<uint8_t> decodeBuffer;  // the render thread's own

    std::thread renderThread;
    std::atomic<bool> stopFlag{false};
    uint64_t streamGeneration = 0;  // tells late calls of an old render thread apart
    bool dropReported = false;
    std::atomic<uint64_t> paintedFrames{0};

    uint64_t activeFormat = 0;
    bus::Bindings busBindings;

    // Input.
    KVMInputTarget* input = nullptr;
    bool grabbed = false;
    uint8_t buttons = 0;  // bit 0 left, bit 1 right
    struct MouseState {
        uint8_t buttons;
        int x, y, wheel;
        uint8_t doubleClick;
        int width, height;
        bool operator==(const MouseState&) const = default;
    };
    std::optional<MouseState> lastSentMouse;
    std::set<uint8_t> pressedKeys;  // HID usages, ascending
    uint8_t modifiers = 0;          // bit 0 Ctrl, 1 Shift, 2 Alt, 3 Windows
    bus::Bindings grabBindings;     // from the first grab on; acting while grabbed
};
