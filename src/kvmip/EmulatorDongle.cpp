/*
 * Turns the application's keyboard, mouse and control requests into frames for the emulator
 * adapter, and answers the adapter's descriptor requests while the target enumerates the emulated
 * device. Requests arrive as events, pass requestFor, which drops those meant for another adapter,
 * and end in queueFrame; frames from the adapter come in through handleFrame on the dispatch
 * thread. Mouse movement takes a detour: mouseReport merges reports that differ just in position
 * and leaves the result to a short-lived thread, which sends it when a time window ends or
 * flushMouse asks for it. The last report and the flags of that hand-over are shared under
 * mouseMutex, while the mouse mode is read across threads without it.
 */
#include "EmulatorDongle.h"

#include <wx/log.h>

#include <string>

#include "Application.h"
#include "EmulatorDescriptors.h"
#include "KVMPayloads.h"
#include "LocaleText.h"
#include "SettingKeys.h"
#include "Settings.h"

namespace {

// The mouse and keyboard ids have to equal the report ids in the report descriptor, since the
// target tells the reports apart by this first byte.
constexpr uint8_t kMouseReportId = 0x03;
constexpr uint8_t kKeyboardReportId = 0x01;
constexpr uint8_t kUserSettingsId = 0x02;

// Body of KVMIPEmulatorRequestPayload.
namespace body {
// Byte offsets within the request. x and y take two bytes each, low byte first, keys takes six (10
// to 15) and mode four (16 to 19).
constexpr std::size_t buttons = 0, x = 2, y = 4, wheel = 6, pan = 7, extra = 8, modifiers = 9, keys = 10, mode = 16;
}
// Mouse frame.
namespace mouse {
// Byte 0 of the frame is the report id. With x, y, wheel, pan and extra after the buttons the
// frame is 9 bytes long.
constexpr std::size_t buttons = 1, x = 2, y = 4, wheel = 6, pan = 7, extra = 8;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// Just the low byte counts: 0x00FF becomes -1 and 0x0105 becomes 5.
int16_t signExtend8(uint16_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
// The range is symmetric, so -128 is not accepted.
bool isDelta(int v) { return v >= -127 && v <= 127; }

}  // namespace

// The key is made of both serials, so the mode is remembered for each adapter on each server
// separately.
settings::Key<settings::Type::Int> EmulatorDongle::mouseModeKey(const OsDeviceBoundEventPayload& device) {
    return settings::mouseModeKey(device.serverSerial, device.deviceSerial);
}

EmulatorDongle::EmulatorDongle(const OsDeviceBoundEventPayload& device, Application* app)
    : Dongle(device), application(app), keyboardOnly(settings::read(app, settings::KVMKeyboardPassthrough)) {
    // The setting overrides the stored mode without overwriting it, so the adapter's own choice is
    // back once the setting is off and the object is made anew.
    if (settings::read(application, settings::KVMMouseAlwaysRelative))
        mouseMode = 1;
    else
        mouseMode = static_cast<uint32_t>(settings::read(application, mouseModeKey(boundDevice)));
    // Lets the first report of the mode's own kind be compared with the last one instead of
    // counting as a change of kind.
    lastReportRelative = mouseMode.load() != 0;

    using E = EmulatorDongle;
    emulatorBindings.bind(EventId::MouseModeQuery, &E::handleMouseModeQuery, this);
    emulatorBindings.bind(EventId::SetMouseMode, &E::handleSetMouseMode, this);
    emulatorBindings.bind(EventId::EmulatorRemoteWakeup, &E::handleRemoteWakeupRequest, this);
    emulatorBindings.bind(EventId::AbsoluteMouseReport, &E::handleAbsoluteMouseReport, this);
    emulatorBindings.bind(EventId::RelativeMouseReport, &E::handleRelativeMouseReport, this);
    emulatorBindings.bind(EventId::AttachEmulatedDevice, &E::handleAttachRequest, this);
    emulatorBindings.bind(EventId::KeyboardReport, &E::handleKeyboardReport, this);
    emulatorBindings.bind(EventId::SetEmulatorUserSettings, &E::handleSetUserSettings, this);

    // Last, so that no frame reaches handleFrame before the object is whole.
    startSerialIO();
}

EmulatorDongle::~EmulatorDongle() {
    // The order matters. Flushing hands the held report to the frame queue while the link still
    // runs, and joins the coalescing thread, whose std::thread must not be destroyed while
    // joinable. Unbinding then keeps further requests out, and shutdown ends the threads that
    // could still call handleFrame.
    flushMouse();
    emulatorBindings.unbindAll();
    shutdown();
}

// --- Frames from the adapter (dispatch thread) ----------------------------------

void EmulatorDongle::handleFrame(const DongleFrameHeader& frame) {
    namespace d = emulatorDescriptors;
    // Worked out anew for each frame, so the descriptors read after a re-enumeration already
    // follow a mode set on the main thread.
    const d::Shape shape = d::shapeOf(keyboardOnly, mouseMode.load());
    switch (frame.minId()) {
    case DONGLE_FRAME_GET_DEVICE_DESCRIPTOR:
        // The version is 0.0.0 until the adapter has reported one.
        sendDescriptor(d::device(getVersionMajor(), getVersionMinor(), getVersionRevision()));
        break;
    case DONGLE_FRAME_GET_CONFIG_DESCRIPTOR: sendDescriptor(d::configuration(shape)); break;
    case DONGLE_FRAME_GET_REPORT_DESCRIPTOR: sendDescriptor(d::report(shape)); break;
    case DONGLE_FRAME_GET_STRING_DESCRIPTORS: sendDescriptor(d::strings(boundDevice.deviceSerial)); break;
    case DONGLE_FRAME_GET_USER_SETTINGS_ACK: handleGetUserSettingsAck(frame); break;
    case DONGLE_FRAME_SET_USER_SETTINGS_ACK: handleSetUserSettingsAck(frame); break;
    case DONGLE_FRAME_HID_REPORT_ISSUE: handleHidReportIssue(); break;
    default: break;  // DONGLE_FRAME_IGNORED and ids of other adapter kinds
    }
}

void EmulatorDongle::sendDescriptor(const std::vector<uint8_t>& bytes) {
    // A frame's length is one byte, so the cast holds for descriptors of at most 255 bytes; the
    // longest report has 214.
    queueFrame(DONGLE_FRAME_DESCRIPTOR, bytes.data(), static_cast<uint8_t>(bytes.size()));
}

void EmulatorDongle::handleGetUserSettingsAck(const DongleFrameHeader& frame) {
    const char* text = reinterpret_cast<const char*>(frame.payload());
    // The text may come without a terminator, so the scan also ends at the frame's length; an
    // empty payload gives an empty text.
    std::size_t length = 0;
    while (length < frame.length() && text[length] != '\0') ++length;
    wxLogMessage("Get User Settings Ack = %s", textFromLocale({text, length}));
}

void EmulatorDongle::handleSetUserSettingsAck(const DongleFrameHeader& frame) {
    if (frame.length() < 1) {
        wxLogMessage("Set user settings ack without a result; ignored");
        return;
    }
    // The result byte is signed: 0xFF is logged as -1.
    wxLogMessage("Set user settings ack = %d", static_cast<int>(static_cast<int8_t>(frame.payload()[0])));
}

void EmulatorDongle::handleHidReportIssue() { wxLogError("handleHidReportIssue"); }

// --- Requests (main thread) -------------------------------------------------------

const KVMIPEmulatorRequestPayload* EmulatorDongle::requestFor(wxThreadEvent& event, bool mouse,
                                                             KVMIPEmulatorRequestPayload& storage) const {
    // Skipping comes before any test, so that the other handlers of this event, such as those of
    // further adapters, get it whether or not it is taken here.
    event.Skip();
    auto request = bus::payloadIf<KVMIPEmulatorRequestPayload>(event);
    if (!request || !isFor(request->connectionId, request->address)) return nullptr;
    if (mouse && keyboardOnly) return nullptr;
    // The result points into the caller's storage and not at the local request, so it stays valid
    // as long as the caller keeps that object.
    storage = *request;
    return &storage;
}

void EmulatorDongle::handleRemoteWakeupRequest(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    if (requestFor(event, false, storage)) queueFrame(DONGLE_FRAME_REMOTE_WAKEUP, nullptr, 0);
}

void EmulatorDongle::handleAttachRequest(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    if (requestFor(event, false, storage)) queueFrame(DONGLE_FRAME_EMULATOR_ATTACH, nullptr, 0);
}

void EmulatorDongle::handleMouseModeQuery(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    // A keyboard-only adapter, or one that is not addressed, sends no reply at all.
    if (!requestFor(event, true, storage)) return;
    bus::post<EventId::MouseModeReply>(
        KVMIPEmulatorMouseModePayload(boundDevice.connectionId, boundDevice.address, mouseMode.load()));
}

void EmulatorDongle::handleKeyboardReport(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    const auto* request = requestFor(event, false, storage);
    if (!request) return;
    const auto& b = request->request;
    // The report id, the modifiers and six key codes: 8 bytes, with no reserved byte between
    // modifiers and keys.
    const uint8_t frame[8] = {kKeyboardReportId, b[body::modifiers], b[body::keys],     b[body::keys + 1],
                              b[body::keys + 2], b[body::keys + 3],  b[body::keys + 4], b[body::keys + 5]};
    queueFrame(DONGLE_FRAME_KEYBOARD, frame, sizeof frame);
}

void EmulatorDongle::handleSetUserSettings(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    const auto* request = requestFor(event, false, storage);
    if (!request) return;
    // The two settings bytes travel in the request's first two key positions. The initialiser
    // names four bytes; the other 14 are zero.
    uint8_t frame[18] = {kUserSettingsId, 0, request->request[body::keys], request->request[body::keys + 1]};
    queueFrame(DONGLE_FRAME_SET_USER_SETTINGS, frame, sizeof frame);
}

void EmulatorDongle::handleSetMouseMode(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    const auto* request = requestFor(event, true, storage);
    if (!request) return;
    // While the setting forces relative mode the request is dropped: nothing is stored and no
    // MouseModeSet is posted.
    if (settings::read(application, settings::KVMMouseAlwaysRelative)) return;

    // What is pending leaves in the old mode's frame.
    flushMouse();
    const auto& b = request->request;
    // Low byte first: 1, 0, 0, 0 is mode 1. Each byte is widened before its shift, because a byte
    // of 0x80 or more shifted by 24 would not fit a signed int.
    const uint32_t mode = static_cast<uint32_t>(b[body::mode]) | static_cast<uint32_t>(b[body::mode + 1]) << 8 |
                          static_cast<uint32_t>(b[body::mode + 2]) << 16 |
                          static_cast<uint32_t>(b[body::mode + 3]) << 24;
    {
        std::lock_guard<std::mutex> lock(mouseMutex);
        // Movement in the new mode must not be compared with or added to values of the old one.
        // The zeroed report id cannot reach the adapter, since a report is held for sending just
        // after a complete frame has been copied over this one.
        lastMouseReport.fill(0);
        lastReportRelative = mode != 0;
    }
    // Set before the re-enumeration is queued, because the descriptor requests it brings about are
    // answered from this value on the dispatch thread.
    mouseMode = mode;
    settings::write(application, mouseModeKey(boundDevice), static_cast<int>(mode), true);
    // The adapter enumerates the device again, so the target reads the
    // descriptors of the new mode.
    queueFrame(DONGLE_FRAME_EMULATOR_REENUMERATE, nullptr, 0);
    bus::post<EventId::MouseModeSet>(KVMIPEmulatorMouseModePayload(boundDevice.connectionId, boundDevice.address, mode));
}

void EmulatorDongle::handleAbsoluteMouseReport(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    // The event decides the kind of report, not the current mode.
    if (const auto* request = requestFor(event, true, storage)) mouseReport(*request, false);
}

void EmulatorDongle::handleRelativeMouseReport(wxThreadEvent& event) {
    KVMIPEmulatorRequestPayload storage;
    if (const auto* request = requestFor(event, true, storage)) mouseReport(*request, true);
}

// --- Mouse coalescing ---------------------------------------------------------------

void EmulatorDongle::mouseReport(const KVMIPEmulatorRequestPayload& request, bool relative) {
    const auto& b = request.request;
    MouseFrame next{kMouseReportId, b[body::buttons], 0, 0, 0, 0, b[body::wheel], b[body::pan], b[body::extra]};
    const uint16_t rawX = le16(&b[body::x]);
    const uint16_t rawY = le16(&b[body::y]);
    if (relative) {
        // Widened to 16 bits, so that later deltas can be added to it in place.
        putLe16(&next[mouse::x], static_cast<uint16_t>(signExtend8(rawX)));
        putLe16(&next[mouse::y], static_cast<uint16_t>(signExtend8(rawY)));
    } else {
        putLe16(&next[mouse::x], rawX);
        putLe16(&next[mouse::y], rawY);
    }

    // Held while the report is compared and stored, so the coalescing thread cannot send or clear
    // the held one halfway through.
    std::unique_lock<std::mutex> lock(mouseMutex);
    MouseFrame& last = lastMouseReport;
    const int lastX = static_cast<int16_t>(le16(&last[mouse::x]));
    const int lastY = static_cast<int16_t>(le16(&last[mouse::y]));
    const int newX = static_cast<int16_t>(le16(&next[mouse::x]));
    const int newY = static_cast<int16_t>(le16(&next[mouse::y]));

    // A report of the other kind than the one before it compares with
    // nothing: a position is no sum of deltas, nor the other way round.
    bool unchanged = relative == lastReportRelative && next[mouse::buttons] == last[mouse::buttons] &&
                     next[mouse::wheel] == last[mouse::wheel] && next[mouse::pan] == last[mouse::pan] &&
                     next[mouse::extra] == last[mouse::extra];
    // A sum has to remain a valid delta. With 100 held and 50 arriving the sum is 150, so the held
    // report goes out first and the new one follows at once as a frame of its own. The test also
    // applies when the last report has already been sent.
    if (relative) unchanged = unchanged && isDelta(lastX + newX) && isDelta(lastY + newY);

    if (unchanged) {
        if (relative ? (newX == 0 && newY == 0) : (newX == lastX && newY == lastY)) return;
        if (relative && mouseReportPending) {
            // Deltas add up: 5 held and 7 arriving leave 12 to send. A position needs no sum;
            // further down the newest simply replaces the held one.
            putLe16(&last[mouse::x], static_cast<uint16_t>(lastX + newX));
            putLe16(&last[mouse::y], static_cast<uint16_t>(lastY + newY));
            return;
        }
        if (!mouseReportPending) {
            // The first report of a burst opens the window. The flag is cleared by the coalescing
            // thread as its last step under the mutex, so finding it false with the mutex held
            // means an old thread no longer needs the mutex, and joining it here cannot deadlock.
            mouseReportPending = true;
            // An earlier flushMouse leaves this true, which would end the new window at once.
            flushRequested = false;
            // A thread left from an earlier burst has done its work and only returns.
            if (coalesceThread.joinable()) coalesceThread.join();
            // The thread blocks on the mutex until this method returns, so it finds the report
            // stored just below.
            coalesceThread = std::thread(&EmulatorDongle::mouseCoalesceThreadRoutine, this);
        }
        last = next;
        return;
    }

    // A report that cannot be merged, such as a button press, must not overtake the movement
    // before it: a held move to (100, 200) is queued first, then the press at that point. The
    // mutex is released for this because flushMouse and the thread it joins both take it.
    if (mouseReportPending) {
        lock.unlock();
        flushMouse();
        lock.lock();
    }
    last = next;
    lastReportRelative = relative;
    lock.unlock();
    queueMouseFrame(next, relative);
}

// Returns once the held report, if there is one, is in the frame queue. It must be called without
// mouseMutex, and from the thread that handles mouse requests, because coalesceThread itself is
// used here outside the mutex.
void EmulatorDongle::flushMouse() {
    {
        std::lock_guard<std::mutex> lock(mouseMutex);
        // Set under the mutex, so that the thread cannot miss it between testing the flag and
        // going to sleep.
        flushRequested = true;
    }
    mouseCondition.notify_all();
    if (coalesceThread.joinable()) coalesceThread.join();
}

void EmulatorDongle::mouseCoalesceThreadRoutine() {
    std::unique_lock<std::mutex> lock(mouseMutex);
    // Waiting releases the mutex, which is what lets mouseReport merge into the held report. The
    // deadline is fixed when the thread starts and later reports do not extend it, so steady
    // movement still goes out once per window. A flush requested before the wait begins ends it at
    // once.
    mouseCondition.wait_until(lock, std::chrono::steady_clock::now() + coalesceWindow,
                              [this] { return flushRequested; });
    if (mouseReportPending) {
        // In the kind it was made in: the mode may have changed since (a
        // request the viewer made before it learnt of the change).
        queueMouseFrame(lastMouseReport, lastReportRelative);
        // Cleared under the same lock as the sending, so a later report is either merged before
        // the frame leaves or opens a new window, and no delta is counted twice.
        mouseReportPending = false;
    }
}

void EmulatorDongle::queueMouseFrame(const MouseFrame& frame, bool relative) {
    queueFrame(relative ? DONGLE_FRAME_MOUSE_RELATIVE : DONGLE_FRAME_MOUSE_ABSOLUTE, frame.data(),
               static_cast<uint8_t>(frame.size()));
}
