#include "KVMPanel.h"

#include <GL/gl.h>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Application.h"
#include "HIDHelper.h"
#include "KVMPayloads.h"
#include "KVMTargetLink.h"
#include "KVMViewerRules.h"
#include "Settings.h"
#include "V4L2Capture.h"

CaptureContextFactory& captureContextFactory() {
    static CaptureContextFactory factory = [] { return capture::createV4L2Context(); };
    return factory;
}

namespace {

std::string utf8(const wxString& text) {
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

std::unique_ptr<capture::Context> makeCaptureContext() {
    const CaptureContextFactory& factory = captureContextFactory();
    return factory ? factory() : nullptr;
}

}  // namespace

KVMPanel::KVMPanel(wxTopLevelWindow* viewer, Application* application, int virtualPort,
                   const OsDeviceBoundEventPayload& videoRecord, std::vector<CaptureFormat>& formats,
                   KVMInputTarget* input)
    : wxGLCanvas(viewer, wxID_ANY, nullptr, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE, "GLCanvas"),
      application(application),
      viewer(viewer),
      virtualPort(virtualPort),
      videoRecord(videoRecord),
      input(input) {
    releaseNeedsWindows = settings::read(application, settings::KVMRelativeHotKeysWithWindows);

    glContext = std::make_unique<wxGLContext>(this);
    if (!glContext->IsOK()) wxLogError("Could not create GL context!");
    // Until the window is on screen the context cannot be made current; every
    // drawing call makes it current again itself.

    // Painting is bound whatever happens below, so a panel without video is
    // black rather than whatever the display left there.
    Bind(wxEVT_PAINT, &KVMPanel::handlePaint, this);
    Bind(wxEVT_SIZE, &KVMPanel::handleSize, this);

    captureContext = makeCaptureContext();
    updatePanelSize();
    if (!captureContext) {
        wxLogError("CapContext could not be created!");
        return;
    }
    if (!initializeCapture(formats)) {
        wxLogError("Failed to initialize capture...");
        return;
    }
    if (formats.empty()) {
        wxLogError("Video dongle doesnt support any resolution!");
        return;
    }
    loadActiveFormat(formats);

    bindInputHandlers();
    busBindings.bind(EventId::SetResolution, &KVMPanel::handleSetResolution, this);
    busBindings.bind(EventId::SaveScreenshot, &KVMPanel::handleTakeScreenshot, this);
    startStream();
}

KVMPanel::~KVMPanel() {
    unbindGrabEvents();
    busBindings.unbindAll();
    // The viewer closes the stream first; a panel destroyed without that must
    // still not leave its render thread running.
    closeStream();
}

bool KVMPanel::findDevice() {
    // The hot-plug monitor named the device by the same text the capture
    // layer gives as its unique id.
    const std::optional<int> device = captureContext->findDevice(utf8(videoRecord.osDevicePath));
    if (!device) {
        wxLogError("Did not match virtual video usb port %d to the captured device at connectionId %d, address %d",
                   virtualPort, int(videoRecord.connectionId), int(videoRecord.address));
        return false;
    }
    deviceIndex = *device;
    return true;
}

bool KVMPanel::initializeCapture(std::vector<CaptureFormat>& formats) {
    if (!findDevice()) return false;
    std::vector<std::pair<uint32_t, uint32_t>> refused;
    formats = captureFormatsOf(*captureContext, deviceIndex, &refused);
    for (const auto& [width, height] : refused)
        wxLogWarning("The video device %s offers a size the viewer does not take: %s", videoRecord.osDevicePath,
                     wxString::FromUTF8(capture::frameSizeRefusal(width, height).c_str()));
    return true;
}

void KVMPanel::loadActiveFormat(const std::vector<CaptureFormat>& formats) {
    const auto key = videoFormatKey(videoRecord.serverSerial, videoRecord.deviceSerial);
    const wxString saved = settings::read(application, key);
    if (!saved.empty()) {
        if (const std::optional<uint64_t> value = parseSavedFormat(saved)) {
            // Not checked against the list: an index the device lacks fails to open.
            activeFormat = *value;
            return;
        }
        wxLogMessage("Invalid saved video format, clearing");
        settings::write(application, key, wxString());
    }
    activeFormat = chooseCaptureFormat(formats);
}

void KVMPanel::startStream() {
    if (!captureContext) return;
    const int formatIndex = int(formatIndexOf(activeFormat));
    capture::OpenedStream opened = captureContext->openStream(deviceIndex, formatIndex);
    if (!opened) {
        wxLogError("Error opening video stream");
        if (!opened.error().empty()) wxLogMessage("%s", wxString::FromUTF8(opened.error().c_str()));
        return;
    }
    stream = std::move(*opened);
    const std::optional<capture::FormatInfo> info = captureContext->formatInfo(deviceIndex, formatIndex);
    if (!info) {
        wxLogError("Cannot retrieve format for video device attached");
        closeStream();
        return;
    }
    // A derived lower rate shows only some of the device's frames: the next
    // one after the chosen interval, less half a device frame so that the
    // device's jitter never makes it skip one more. At the device's own rate
    // (or a rate of 0 from outside) every frame is shown as it comes.
    const uint32_t rate = formatRate(activeFormat);
    frameSpacing = rate && rate < info->fps
                       ? std::chrono::microseconds(1000000 / rate - 500000 / std::max(info->fps, 1u))
                       : std::chrono::microseconds(0);
    videoWidth = int(info->width);
    videoHeight = int(info->height);
    const std::size_t bytes = std::size_t(info->width) * info->height * 3;
    {
        std::lock_guard<std::mutex> lock(frameLock);
        frameBuffer.assign(bytes, 0);
        frameFresh = false;
        frameConsumed = true;
        frameStamp = {};
    }
    decodeBuffer.assign(bytes, 0);
    textureHoldsFrame = false;
    dropReported = false;
    sizeViewer();

    stopFlag = false;
    renderThread = std::thread(&KVMPanel::renderTimerThreadRoutine, this, stream.get(), ++streamGeneration);
}

void KVMPanel::closeStream() {
    if (renderThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(frameLock);
            stopFlag = true;
        }
        frameSignal.notify_all();
        renderThread.join();
    }
    // A later call from the old render thread is recognised and ignored.
    ++streamGeneration;
    if (stream) {
        if (const uint64_t dropped = stream->droppedFrames())
            wxLogMessage("%llu damaged video frames of %s were dropped", static_cast<unsigned long long>(dropped),
                         videoRecord.osDevicePath);
        // Closed here and now, not on a thread of its own: a new stream on the
        // same device right after must not find it still busy.
        stream.reset();
        captureContext.reset();
    }
    {
        std::lock_guard<std::mutex> lock(frameLock);
        std::vector<uint8_t>().swap(frameBuffer);
        frameFresh = false;
    }
    std::vector<uint8_t>().swap(decodeBuffer);
    textureHoldsFrame = false;
}

void KVMPanel::renderTimerThreadRoutine(capture::Stream* source, uint64_t generation) {
    std::chrono::steady_clock::time_point lastArrived{};
    bool droppedBefore = false;
    while (!stopFlag) {
        if (frameSpacing.count() > 0) {
            std::unique_lock<std::mutex> lock(frameLock);
            if (frameSignal.wait_until(lock, lastArrived + frameSpacing, [this] { return stopFlag.load(); })) break;
        }
        // Waits in short slices, so a stop is seen soon.
        if (!source->waitForFrame(std::chrono::milliseconds(100))) continue;
        const capture::FrameStatus status = source->captureRGB(decodeBuffer.data(), decodeBuffer.size());
        if (status == capture::FrameStatus::Ended) {
            CallAfter(&KVMPanel::handleStreamEnded, generation, source->endReason());
            return;
        }
        if (status == capture::FrameStatus::Dropped && !droppedBefore) {
            droppedBefore = true;
            CallAfter(&KVMPanel::handleFrameDropped, generation, source->lastDropReason());
        }
        if (status != capture::FrameStatus::Captured) continue;
        const capture::FrameStamp stamp = source->lastCaptured();
        lastArrived = stamp.arrived;
        {
            std::lock_guard<std::mutex> lock(frameLock);
            frameBuffer.swap(decodeBuffer);
            frameFresh = true;
            frameConsumed = false;
            frameStamp = stamp;
        }
        CallAfter(&KVMPanel::refreshFromRenderThread);
        // One frame in flight: the next is taken once this one is on screen.
        std::unique_lock<std::mutex> lock(frameLock);
        while (!frameConsumed && !stopFlag) frameSignal.wait_for(lock, std::chrono::milliseconds(100));
    }
}

void KVMPanel::refreshFromRenderThread() {
    // Drawn at once rather than at the toolkit's next paint, which can wait
    // for its frame clock: that wait would add up to a frame period.
    if (IsShownOnScreen())
        showFrame();
    else
        Refresh(true);
}

void KVMPanel::handleStreamEnded(uint64_t generation, const std::string& reason) {
    if (generation != streamGeneration) return;
    wxLogError("The video of %s stopped: %s", videoRecord.osDevicePath, wxString::FromUTF8(reason.c_str()));
    closeStream();
    Refresh(true);
}

void KVMPanel::handleFrameDropped(uint64_t generation, const std::string& reason) {
    if (generation != streamGeneration || dropReported) return;
    dropReported = true;
    wxLogWarning("A damaged video frame of %s was dropped: %s", videoRecord.osDevicePath,
                 wxString::FromUTF8(reason.c_str()));
}

bool KVMPanel::drawScene(bool uploadNew, capture::FrameStamp* uploaded) {
    if (!glContext || !glContext->IsOK() || !SetCurrent(*glContext)) return false;
    glViewport(0, 0, panelWidth, panelHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, panelWidth, panelHeight, 0, 0, 100);  // y grows downwards
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClearDepth(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    if (texture == 0) glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    if (uploadNew) {
        std::lock_guard<std::mutex> lock(frameLock);
        if (frameFresh && !frameBuffer.empty()) {
            // Rows of any width are packed: no padding to four bytes.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            if (textureWidth != videoWidth || textureHeight != videoHeight) {
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, videoWidth, videoHeight, 0, GL_RGB, GL_UNSIGNED_BYTE,
                             frameBuffer.data());
                textureWidth = videoWidth;
                textureHeight = videoHeight;
            } else {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, videoWidth, videoHeight, GL_RGB, GL_UNSIGNED_BYTE,
                                frameBuffer.data());
            }
            textureHoldsFrame = true;
            frameFresh = false;
            if (uploaded) *uploaded = frameStamp;
        }
    }
    if (textureHoldsFrame) {
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(0, 0);
        glTexCoord2f(0, 1);
        glVertex2f(0, float(panelHeight));
        glTexCoord2f(1, 1);
        glVertex2f(float(panelWidth), float(panelHeight));
        glTexCoord2f(1, 0);
        glVertex2f(float(panelWidth), 0);
        glEnd();
    }
    glDisable(GL_TEXTURE_2D);
    glFlush();
    return true;
}

void KVMPanel::handlePaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    showFrame();
}

void KVMPanel::showFrame() {
    const auto start = std::chrono::steady_clock::now();
    capture::FrameStamp uploaded;  // stays empty unless a new frame went up
    const bool drawn = drawScene(true, &uploaded);
    if (drawn) SwapBuffers();
    bool newFrameShown = false;
    {
        std::lock_guard<std::mutex> lock(frameLock);
        // The frame handed over is on screen now (or never can be, without a
        // usable context: the render thread goes on all the same).
        if (!frameConsumed && (uploaded.sequence != 0 || !drawn)) {
            frameFresh = false;
            frameConsumed = true;
            newFrameShown = drawn;
        }
    }
    frameSignal.notify_all();
    if (newFrameShown) {
        ++paintedFrames;
        if (framePainted) framePainted(uploaded, std::chrono::steady_clock::now() - start);
    }
}

void KVMPanel::handleSize(wxSizeEvent& event) {
    updatePanelSize();
    Refresh(true);
    event.Skip();
}

void KVMPanel::updatePanelSize() {
    const wxSize client = GetClientSize();
    const double scale = GetContentScaleFactor();
    panelWidth = int(client.x * scale + 0.5);
    panelHeight = int(client.y * scale + 0.5);
}

void KVMPanel::sizeViewer() {
    if (!viewer) return;
    const int displayIndex = wxDisplay::GetFromWindow(viewer);
    const wxRect display = wxDisplay(displayIndex == wxNOT_FOUND ? 0u : unsigned(displayIndex)).GetGeometry();
    const auto [width, height] = viewerSizeFor(videoWidth, videoHeight, display.width, display.height);
    viewer->SetSize(width, height);
    viewer->Centre(wxBOTH);
}

bool KVMPanel::isOwnDevice(uint16_t connectionId, uint32_t address) const {
    return connectionId == videoRecord.connectionId && address == videoRecord.address;
}

void KVMPanel::handleSetResolution(wxThreadEvent& event) {
    event.Skip();
    const std::optional<KVMIPSetResolutionPayload> request = bus::payloadIf<KVMIPSetResolutionPayload>(event);
    if (!request || !isOwnDevice(request->connectionId, request->address)) return;
    activeFormat = uint64_t(request->value);
    closeStream();
    captureContext = makeCaptureContext();
    if (!captureContext) {
        wxLogError("CapContext could not be created!");
        return;
    }
    // Device indexes belong to one snapshot of the devices; the device is
    // looked up again by its id rather than trusted to keep its place.
    if (!findDevice()) {
        captureContext.reset();
        return;
    }
    startStream();
    updatePanelSize();
    Refresh(true);
}

void KVMPanel::handleTakeScreenshot(wxThreadEvent& event) {
    event.Skip();
    const std::optional<KVMIPTakeScreenshotEventPayload> request = bus::payloadIf<KVMIPTakeScreenshotEventPayload>(event);
    if (!request || !isOwnDevice(request->connectionId, request->address)) return;
    if (panelWidth <= 0 || panelHeight <= 0) {
        wxLogError("No screenshot: the video panel has no size");
        return;
    }
    // The frame shown is drawn again and read from the back buffer before the
    // swap, where its content is defined.
    if (!drawScene(false, nullptr)) {
        wxLogError("No screenshot: the video panel cannot draw");
        return;
    }
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const std::size_t bytes = std::size_t(panelWidth) * panelHeight * 3;
    auto* pixels = static_cast<unsigned char*>(std::malloc(bytes));
    if (!pixels) {
        wxLogError("No screenshot: out of memory");
        return;
    }
    glReadPixels(0, 0, panelWidth, panelHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    SwapBuffers();
    wxImage image(panelWidth, panelHeight, pixels);  // takes the buffer
    // OpenGL rows run bottom to top.
    image = image.Mirror(false);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile(request->fileName, wxBITMAP_TYPE_PNG);
}

// --- Input -------------------------------------------------------------------------------------

void KVMPanel::bindInputHandlers() {
    if (!input) return;
    Bind(wxEVT_ENTER_WINDOW, &KVMPanel::handleMouseEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &KVMPanel::handleMouseLeave, this);
    Bind(wxEVT_MOTION, &KVMPanel::handleMouseMotion, this);
    Bind(wxEVT_LEFT_DOWN, &KVMPanel::handleLeftDown, this);
    Bind(wxEVT_LEFT_UP, &KVMPanel::handleLeftUp, this);
    Bind(wxEVT_LEFT_DCLICK, &KVMPanel::handleLeftDoubleClick, this);
    Bind(wxEVT_RIGHT_DOWN, &KVMPanel::handleRightDown, this);
    Bind(wxEVT_RIGHT_UP, &KVMPanel::handleRightUp, this);
    Bind(wxEVT_RIGHT_DCLICK, &KVMPanel::handleRightDoubleClick, this);
    Bind(wxEVT_MOUSEWHEEL, &KVMPanel::handleMouseWheel, this);
    Bind(wxEVT_KEY_DOWN, &KVMPanel::handleKeyDown, this);
    Bind(wxEVT_KEY_UP, &KVMPanel::handleKeyUp, this);
    Bind(wxEVT_KILL_FOCUS, &KVMPanel::handleFocusLost, this);
}

void KVMPanel::unbindGrabEvents() { grabBindings.unbindAll(); }

void KVMPanel::postGrabState(EventId id) {
    const QualifiedAddressPayload key = input->emulatorKey();
    if (id == EventId::InputGrabbed)
        bus::post<EventId::InputGrabbed>(key);
    else
        bus::post<EventId::InputReleased>(key);
}

void KVMPanel::grabInput() {
    if (!input) return;
    grabbed = true;
    // Bound at the first grab, newer than the keyboard passthrough, and kept
    // from it while the panel has the input. They stay bound until the panel
    // goes and pass the events on while it does not have the input: binding
    // and unbinding on the application object at every crossing of the
    // pointer would leave its handler table changing under events it is
    // still dispatching.
    if (grabBindings.empty()) {
        grabBindings.bind(EventId::CtrlAltDelHotKey, &KVMPanel::handleHotKeyEvent, this);
        grabBindings.bind(EventId::PassthroughInputGrabbed, &KVMPanel::handleInputGrabbedEvent, this);
        grabBindings.bind(EventId::PassthroughInputReleased, &KVMPanel::handleInputGrabbedEvent, this);
    }
    buttons = 0;
    if (input->getMouseMode() == 1) SetFocus();
    postGrabState(EventId::InputGrabbed);
}

void KVMPanel::releaseInput() {
    if (!input) return;
    grabbed = false;
    releaseHeld();
    buttons = 0;
    postGrabState(EventId::InputReleased);
}

void KVMPanel::releaseHeld() {
    if (!input) return;
    // The target saw these go down and will not see them go up.
    if (pressedKeys.empty() && modifiers == 0 && buttons == 0) return;
    pressedKeys.clear();
    modifiers = 0;
    buttons = 0;
    input->releaseEverything();
}

void KVMPanel::sendMouse(int x, int y, uint8_t doubleClick, int wheel) {
    if (!input) return;
    const double scale = GetContentScaleFactor();
    const MouseState state{buttons,
                           static_cast<int>(x * scale),
                           static_cast<int>(y * scale),
                           wheel,
                           doubleClick,
                           panelWidth,
                           panelHeight};
    // A motion that lands on the same physical pixel sends nothing.
    if (lastSentMouse != state)
        input->sendMouseRequest(state.buttons, state.x, state.y, state.wheel, state.doubleClick, state.width,
                                state.height, true);
    lastSentMouse = state;
}

void KVMPanel::sendKeyboardReport() {
    if (!input) return;
    if (kvm::isReleaseCombination(input->getMouseMode(), modifiers, releaseNeedsWindows, !pressedKeys.empty())) {
        modifiers = 0;
        pressedKeys.clear();
        input->sendKeyboardRequest(0, {});
        releaseInput();
        return;
    }
    const kvm::KeyboardReport report = kvm::keyboardReport(modifiers, pressedKeys);
    if (report.tooMany) wxLogMessage("Too many keys to send at once, max 6 simultaneous keys");
    input->sendKeyboardRequest(report.modifiers, report.usages);
}

void KVMPanel::handleMouseEnter(wxMouseEvent& event) {
    grabInput();
    event.Skip();
}

void KVMPanel::handleMouseLeave(wxMouseEvent& event) {
    releaseInput();
    event.Skip();
}

void KVMPanel::handleMouseMotion(wxMouseEvent& event) {
    if (grabbed) sendMouse(event.GetX(), event.GetY(), 0, 0);
    event.Skip();
}

void KVMPanel::mouseButton(wxMouseEvent& event, uint8_t bit, bool down, bool doubleClick) {
    event.Skip();
    if (!grabbed) return;
    if (down)
        buttons |= bit;
    else
        buttons &= static_cast<uint8_t>(~bit);
    sendMouse(event.GetX(), event.GetY(), doubleClick ? 1 : 0, 0);
    if (doubleClick) buttons = 0;
}

void KVMPanel::handleLeftDown(wxMouseEvent& event) { mouseButton(event, 0x01, true, false); }
void KVMPanel::handleLeftUp(wxMouseEvent& event) { mouseButton(event, 0x01, false, false); }
void KVMPanel::handleLeftDoubleClick(wxMouseEvent& event) { mouseButton(event, 0x01, true, true); }
void KVMPanel::handleRightDown(wxMouseEvent& event) { mouseButton(event, 0x02, true, false); }
void KVMPanel::handleRightUp(wxMouseEvent& event) { mouseButton(event, 0x02, false, false); }
void KVMPanel::handleRightDoubleClick(wxMouseEvent& event) { mouseButton(event, 0x02, true, true); }

void KVMPanel::handleMouseWheel(wxMouseEvent& event) {
    // Grabbed or not, and kept from the window behind.
    sendMouse(event.GetX(), event.GetY(), 0, kvm::wheelValue(event.GetWheelRotation()));
}

void KVMPanel::keyChanged(wxKeyEvent& event, bool down) {
    if (!grabbed) {
        event.Skip();  // the viewer's own keys work while the panel does not hold the input
        return;
    }
    const int code = event.GetKeyCode();
    const uint8_t usage = HIDHelper::translateKeyCodeToHIDKey(static_cast<uint32_t>(event.GetUnicodeKey()), code);
    if (usage != 0) {
        if (down)
            pressedKeys.insert(usage);
        else
            pressedKeys.erase(usage);
    }
    // The event's own modifier key may not be in its modifier state yet (or
    // any more): the key itself says whether it is down.
    bool ctrl = event.ControlDown(), shift = event.ShiftDown(), alt = event.AltDown(), windows = event.MetaDown();
    switch (code) {
        case WXK_CONTROL: ctrl = down; break;
        case WXK_SHIFT: shift = down; break;
        case WXK_ALT: alt = down; break;
        case WXK_WINDOWS_LEFT:
        case WXK_WINDOWS_RIGHT: windows = down; break;
        default: break;
    }
    modifiers = kvm::modifierBits(ctrl, shift, alt, windows);
    sendKeyboardReport();
}

void KVMPanel::handleKeyDown(wxKeyEvent& event) { keyChanged(event, true); }
void KVMPanel::handleKeyUp(wxKeyEvent& event) { keyChanged(event, false); }

void KVMPanel::handleFocusLost(wxFocusEvent& event) {
    // Key releases now go to another window.
    releaseHeld();
    event.Skip();
}

void KVMPanel::handleHotKeyEvent(wxThreadEvent& event) {
    if (!grabbed) {
        event.Skip();
        return;
    }
    // Kept: while the panel has the input, the hot key means its target.
    bus::post<EventId::SendCtrlAltDel>(input->emulatorKey());
}

void KVMPanel::handleInputGrabbedEvent(wxThreadEvent& event) {
    // Kept from the keyboard passthrough while the panel has the input.
    if (!grabbed) event.Skip();
}
