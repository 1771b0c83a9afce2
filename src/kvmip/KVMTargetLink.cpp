/*
 * Turns panel input into 20-byte emulator requests on the bus and keeps the viewer's picture of
 * its adapters up to date from bus events. Input passes through the last reported emulator state,
 * which decides whether a report, a wake-up or nothing is posted, and through the mouse mode,
 * which picks the kind of report. A mode request changes nothing here until the adapter reports
 * the mode back. The device records belong to the main thread, while state shared with the attach
 * and jiggle threads is under stateMutex. Teardown unbinds the handlers, then ends both kinds of
 * thread.
 */
#include "KVMTargetLink.h"

#include "Application.h"
#include "ConnectionEvent.h"
#include "DeviceEvent.h"
#include "KVMPayloads.h"
#include "KVMRules.h"
#include "KVMViewerKeys.h"
#include "KVMViewerRules.h"
#include "Payloads.h"

namespace {

using namespace std::chrono_literals;

// The request body of KVMIPEmulatorRequestPayload.
namespace body {
// Byte offsets. Mouse fields end at 8, the six keys fill 10 to 15 and the mode fills 16 to 19, so
// each kind of request writes its own part of a zeroed body.
constexpr std::size_t buttons = 0, x = 2, y = 4, wheel = 6, pan = 7, extra = 8, modifiers = 9, keys = 10, mode = 16;
}
using Body = std::array<uint8_t, KVMIPEmulatorRequestPayload::kBodySize>;

// Low byte first: 0x1234 is stored as 0x34, 0x12. A negative movement keeps its two's complement
// form, so -2 becomes 0xFE, 0xFF.
void putLe16(Body& b, std::size_t at, int value) {
    b[at] = static_cast<uint8_t>(value);
    b[at + 1] = static_cast<uint8_t>(value >> 8);
}

Body mouseBody(uint8_t buttons, int x, int y, int wheel, uint8_t doubleClick) {
    Body b{};
    b[body::buttons] = buttons;
    putLe16(b, body::x, x);
    putLe16(b, body::y, y);
    // The wheel is signed in one byte: -1 is stored as 0xFF. Callers pass a clamped value, since a
    // larger one would be cut here.
    b[body::wheel] = static_cast<uint8_t>(static_cast<int8_t>(wheel));
    b[body::pan] = 0;
    b[body::extra] = doubleClick;
    return b;
}

Body keyboardBody(uint8_t modifiers, const std::array<uint8_t, 6>& usages) {
    Body b{};
    b[body::modifiers] = modifiers;
    for (std::size_t i = 0; i < usages.size(); ++i) b[body::keys + i] = usages[i];
    return b;
}

class MonotonicClock : public KVMLinkClock {
public:
    // The steady clock does not jump when the system time is changed, so idle times stay right.
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    bool sleepFor(std::chrono::milliseconds duration, StopSignal& stop) override { return stop.waitFor(duration); }
};

// Whole seconds of a clock reading, as the idle time is counted.
long long wholeSeconds(KVMLinkClock::TimePoint t) {
    // The fraction is dropped before two readings are subtracted: input at 10.9 s and a check at
    // 40.1 s count as 40 - 10 = 30 idle seconds, though 29.2 s have passed.
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// 60 ticks of 500 ms make the 30 s between two looks at the idle time.
constexpr int kJiggleTicks = 60;
constexpr auto kJiggleTick = 500ms;
constexpr long long kIdleSeconds = 30;
constexpr auto kAttachDelay = 2s;

}  // namespace

std::shared_ptr<KVMLinkClock> monotonicLinkClock() {
    static const std::shared_ptr<KVMLinkClock> clock = std::make_shared<MonotonicClock>();
    return clock;
}

KVMTargetLink::KVMTargetLink(KVMViewerBase& records, Application* application, Seams given)
    : records(records), application(application), seams(std::move(given)) {
    // Empty seams get harmless defaults, so the rest of the code can call these three unchecked.
    // closeWindow may stay empty and is tested where it is called.
    if (!seams.clock) seams.clock = monotonicLinkClock();
    if (!seams.nicknameOf) seams.nicknameOf = [](uint16_t, uint32_t) { return wxString(); };
    if (!seams.atxAdapters) seams.atxAdapters = [] { return std::vector<OsDeviceBoundEventPayload>(); };
    // Idle time counts from construction until the first mouse input.
    lastInputTime = seams.clock->now();
}

KVMTargetLink::~KVMTargetLink() {
    // Handlers go first, so that no event can reach the link while its threads are being joined.
    unbindHandlers();
    dropEmulator();
}

void KVMTargetLink::bindHandlers() {
    using L = KVMTargetLink;
    bindings.bind(EventId::ConnectionChanged, &L::handleConnectionEvent, this);
    bindings.bind(EventId::DeviceChanged, &L::handleDeviceEvent, this);
    bindings.bind(EventId::SetRelativeMouse, &L::handleSetRelativeMouse, this);
    bindings.bind(EventId::SetAbsoluteMouse, &L::handleSetAbsoluteMouse, this);
    bindings.bind(EventId::SendCtrlAltDel, &L::handleSendCtrlAltDel, this);
    bindings.bind(EventId::ToggleJiggle, &L::handleToggleJiggle, this);
    bindings.bind(EventId::InputGrabbed, &L::handleInputGrabbed, this);
    bindings.bind(EventId::InputReleased, &L::handleInputReleased, this);
    bindings.bind(EventId::DongleStateChanged, &L::handleDongleStateChanged, this);
    bindings.bind(EventId::DongleStateReply, &L::handleDongleStateReply, this);
    bindings.bind(EventId::MouseModeReply, &L::handleMouseModeReply, this);
    bindings.bind(EventId::MouseModeSet, &L::handleMouseModeSet, this);
    bindings.bind(EventId::ATXDeviceInfo, &L::handleATXDeviceInfo, this);
}

void KVMTargetLink::unbindHandlers() { bindings.unbindAll(); }

// --- State ------------------------------------------------------------------------------------

uint8_t KVMTargetLink::getEmulatorState() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return emulatorState;
}

uint32_t KVMTargetLink::getMouseMode() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return mouseMode;
}

QualifiedAddressPayload KVMTargetLink::emulatorKey() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return emulator;
}

void KVMTargetLink::setDisplaySize(int width, int height) {
    std::lock_guard<std::mutex> lock(stateMutex);
    displayWidth = width;
    displayHeight = height;
}

void KVMTargetLink::postStatusUpdate() const {
    // This payload takes the address before the connection id, while the emulator requests take
    // the connection id first.
    bus::post<EventId::ViewerStatusUpdate>(
        QualifiedAddressPayload(records.videoDevice.address, records.videoDevice.connectionId));
}

void KVMTargetLink::notifyStateChanged() const {
    bus::post<EventId::ViewerStateChanged>(
        QualifiedAddressPayload(records.videoDevice.address, records.videoDevice.connectionId));
}

void KVMTargetLink::closeWindow() {
    if (seams.closeWindow) seams.closeWindow();
}

template <EventId Id>
void KVMTargetLink::postToEmulator(const std::array<uint8_t, 20>& request) const {
    // The caller already holds stateMutex, which guards the key read here. Locking again would
    // deadlock, as the mutex is not recursive.
    bus::post<Id>(KVMIPEmulatorRequestPayload(emulator.connectionId, emulator.address, request));
}

// --- Input ------------------------------------------------------------------------------------

void KVMTargetLink::sendMouseRequest(uint8_t buttons, int x, int y, int wheel, uint8_t doubleClick, int areaWidth,
                                     int areaHeight, bool send) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Position and area are kept before the early returns below, so releaseEverything() and the
    // jiggle thread know the latest pointer even if this input never reaches the target.
    lastAreaWidth = areaWidth;
    lastAreaHeight = areaHeight;
    lastX = x;
    lastY = y;
    if (!kvm::emulatedDevicePresent(emulatorState)) return;
    // The wake-up takes the place of this input, which is not sent later. lastInputTime stays
    // unchanged too.
    if (!kvm::targetReady(emulatorState)) {
        postToEmulator<EventId::EmulatorRemoteWakeup>({});
        return;
    }
    // Without a size the position has no scale: nothing is sent rather than
    // a division by zero.
    const bool scalable = areaWidth > 0 && areaHeight > 0;
    const int clampedWheel = kvm::clampWheel(wheel);
    if (mouseMode == 0) {
        // With `send` false no report goes out, but the call still counts as input for the idle
        // time.
        if (send && scalable)
            postToEmulator<EventId::AbsoluteMouseReport>(mouseBody(buttons, kvm::absoluteCoordinate(x, areaWidth),
                                                                   kvm::absoluteCoordinate(y, areaHeight), clampedWheel,
                                                                   doubleClick));
        lastInputTime = seams.clock->now();
    } else if (mouseMode == 1) {
        // (0, 0) means no reference point yet. The first point only becomes the reference, since a
        // movement needs two; otherwise the pointer would leap by its whole distance from the
        // corner.
        if (previousX == 0 && previousY == 0) {
            previousX = x;
            previousY = y;
            return;
        }
        if (send && scalable) {
            // Before the display is known, movements go one to one.
            const int fx = displayWidth > 0 ? kvm::relativeFactor(displayWidth, areaWidth) : 1;
            const int fy = displayHeight > 0 ? kvm::relativeFactor(displayHeight, areaHeight) : 1;
            postToEmulator<EventId::RelativeMouseReport>(mouseBody(buttons, kvm::relativeDelta(fx, x, previousX),
                                                                   kvm::relativeDelta(fy, y, previousY), clampedWheel,
                                                                   doubleClick));
        }
        lastInputTime = seams.clock->now();
        // Moved on even when nothing was sent, so a later report covers only the movement since
        // this call and not the sum of those held back.
        previousX = x;
        previousY = y;
    }
}

// Leaves lastInputTime alone: the idle time of the jiggle thread is measured from mouse requests
// only.
void KVMTargetLink::sendKeyboardRequest(uint8_t modifiers, const std::array<uint8_t, 6>& usages) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!kvm::emulatedDevicePresent(emulatorState)) return;
    if (!kvm::targetReady(emulatorState)) {
        postToEmulator<EventId::EmulatorRemoteWakeup>({});
        return;
    }
    postToEmulator<EventId::KeyboardReport>(keyboardBody(modifiers, usages));
}

void KVMTargetLink::releaseEverything() {
    std::lock_guard<std::mutex> lock(stateMutex);
    // A target that cannot take input has nothing held down by this viewer
    // that a report could release now; it is not woken for it.
    if (!kvm::emulatedDevicePresent(emulatorState) || !kvm::targetReady(emulatorState)) return;
    // An all-zero body has no modifier and no key, which releases whatever was held.
    postToEmulator<EventId::KeyboardReport>({});
    // The buttons go up where the pointer is: at its last absolute position,
    // or without a movement.
    if (mouseMode == 0 && lastAreaWidth > 0 && lastAreaHeight > 0)
        postToEmulator<EventId::AbsoluteMouseReport>(mouseBody(0, kvm::absoluteCoordinate(lastX, lastAreaWidth),
                                                               kvm::absoluteCoordinate(lastY, lastAreaHeight), 0, 0));
    else if (mouseMode == 1)
        postToEmulator<EventId::RelativeMouseReport>(mouseBody(0, 0, 0, 0, 0));
}

void KVMTargetLink::sendSetMouseMode(uint32_t mode) {
    Body b{};
    // Four bytes, lowest first: mode 1 becomes 1, 0, 0, 0 at offsets 16 to 19.
    for (int i = 0; i < 4; ++i) b[body::mode + i] = static_cast<uint8_t>(mode >> (8 * i));
    std::lock_guard<std::mutex> lock(stateMutex);
    // mouseMode is not touched here. followMouseMode() sets it when the adapter reports, so input
    // keeps the old form until then.
    postToEmulator<EventId::SetMouseMode>(b);
}

// --- Emulator adapter ---------------------------------------------------------------------

bool KVMTargetLink::isForEmulator(uint16_t connectionId, uint32_t address) const {
    return kvm::isPresent(records.emulatorAdapter) && records.emulatorAdapter.connectionId == connectionId &&
           records.emulatorAdapter.address == address;
}

bool KVMTargetLink::emulatorKeyed(wxThreadEvent& event) const {
    // Skipped before any test, so that other handlers of the same event still get it when it is
    // not for this link.
    event.Skip();
    const auto key = bus::payloadIf<QualifiedAddressPayload>(event);
    return key && isForEmulator(key->connectionId, key->address);
}

void KVMTargetLink::attachEmulator() {
    const OsDeviceBoundEventPayload adapter = records.emulatorAdapter;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Set before the delayed step, so input and emulatorKey() use the new adapter at once.
        emulator = QualifiedAddressPayload(adapter.address, adapter.connectionId);
    }
    // Kept at once, on this thread, for the controller to know the adapter
    // again when it returns.
    if (!adapter.deviceSerial.empty()) records.emulatorSerial = adapter.deviceSerial;
    if (!kvm::isPresent(adapter)) return;
    // The step gets its own copy of the record, because the main thread may change
    // records.emulatorAdapter while the step waits.
    attachSteps.start([this, adapter] { attachStep(adapter); });
}

void KVMTargetLink::attachStep(const OsDeviceBoundEventPayload& adapter) {
    // The adapter object opens its port and reports first.
    if (seams.clock->sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(kAttachDelay), closing)) return;
    const bool jiggle = settings::read(application, kvm::jiggleKey(adapter.serverSerial, adapter.deviceSerial));
    jiggleEnabled = jiggle;
    // Both answers come back as events: the state to followState(), the mode to followMouseMode().
    bus::post<EventId::DongleStateRequest>(
        KVMIPDongleRequestPayload(adapter.connectionId, adapter.address, 0, wxString()));
    bus::post<EventId::MouseModeQuery>(KVMIPEmulatorRequestPayload(adapter.connectionId, adapter.address, Body{}));
    if (jiggle) startJiggle();
    notifyStateChanged();
}

void KVMTargetLink::dropEmulator() {
    // The order matters. Setting `closing` cuts the 2 s wait short so that the join is quick, and
    // with the attach steps gone none of them can start a jiggle thread. `closing` is never
    // cleared, so a later attach step would end at its wait.
    closing.set();
    attachSteps.joinAll();
    {
        std::lock_guard<std::mutex> lock(jiggleMutex);
        // Set in a block of its own because stopJiggle() locks jiggleMutex itself.
        jiggleRetired = true;
    }
    // Must run without stateMutex: the jiggle thread takes that mutex in its check, and joining it
    // while holding the lock could deadlock.
    stopJiggle();
    std::lock_guard<std::mutex> lock(stateMutex);
    emulator = QualifiedAddressPayload();
}

void KVMTargetLink::followState(wxThreadEvent& event) {
    event.Skip();
    const auto report = bus::payloadIf<KVMIPDongleStatePayload>(event);
    if (!report || !isForEmulator(report->connectionId, report->address)) return;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // A repeated report ends here, so a device is asked for and the viewer told only when the
        // state changes.
        if (report->state == emulatorState) return;
        emulatorState = report->state;
        // Still under the lock, as postToEmulator() requires. The request answers a state in which
        // the adapter has no emulated device attached yet.
        if (kvm::needsEmulatedDevice(report->state)) postToEmulator<EventId::AttachEmulatedDevice>({});
    }
    postStatusUpdate();
    notifyStateChanged();
}

// A change the adapter reports by itself and the reply to the query in attachStep() are handled
// alike.
void KVMTargetLink::handleDongleStateChanged(wxThreadEvent& event) { followState(event); }
void KVMTargetLink::handleDongleStateReply(wxThreadEvent& event) { followState(event); }

void KVMTargetLink::followMouseMode(wxThreadEvent& event) {
    event.Skip();
    const auto mode = bus::payloadIf<KVMIPEmulatorMouseModePayload>(event);
    if (!mode || !isForEmulator(mode->connectionId, mode->address)) return;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Reached by the reply to a query as well as by the confirmation of a change, so the mode
        // follows what the adapter says.
        mouseMode = mode->mode;
    }
    notifyStateChanged();
}

void KVMTargetLink::handleMouseModeReply(wxThreadEvent& event) { followMouseMode(event); }
void KVMTargetLink::handleMouseModeSet(wxThreadEvent& event) { followMouseMode(event); }

void KVMTargetLink::handleSetRelativeMouse(wxThreadEvent& event) {
    if (emulatorKeyed(event)) sendSetMouseMode(1);
}

void KVMTargetLink::handleSetAbsoluteMouse(wxThreadEvent& event) {
    if (emulatorKeyed(event)) sendSetMouseMode(0);
}

void KVMTargetLink::handleSendCtrlAltDel(wxThreadEvent& event) {
    if (!emulatorKeyed(event)) return;
    // Sent whatever the target's state: a sleeping target may take it.
    std::lock_guard<std::mutex> lock(stateMutex);
    // A press with Delete in the first key slot, then an empty report to release it. Without the
    // second the keys would stay down on the target. One lock spans both, so no jiggle report
    // comes between them.
    postToEmulator<EventId::KeyboardReport>(keyboardBody(hidkeys::kLeftCtrlAndAlt, {hidkeys::kDelete, 0, 0, 0, 0, 0}));
    postToEmulator<EventId::KeyboardReport>({});
}

void KVMTargetLink::handleInputGrabbed(wxThreadEvent& event) {
    if (!emulatorKeyed(event)) return;
    relativeGrabbed = true;
    postStatusUpdate();
}

void KVMTargetLink::handleInputReleased(wxThreadEvent& event) {
    if (!emulatorKeyed(event)) return;
    relativeGrabbed = false;
    postStatusUpdate();
}

// Called directly and not through the bus, so there is no key to compare.
void KVMTargetLink::handleGrabLost() {
    relativeGrabbed = false;
    postStatusUpdate();
}

// --- Keep-awake -----------------------------------------------------------------------------

void KVMTargetLink::handleToggleJiggle(wxThreadEvent& event) {
    if (!emulatorKeyed(event)) return;
    // Atomic because attachStep() writes it from its own thread.
    const bool on = !jiggleEnabled.load();
    jiggleEnabled = on;
    // Stored under the serials of server and adapter, not the address, and read back by
    // attachStep() when the adapter is taken up again.
    settings::write(application,
                    kvm::jiggleKey(records.emulatorAdapter.serverSerial, records.emulatorAdapter.deviceSerial), on);
    // The jiggle thread ends at once when told, so stopping it here does not
    // hold up the main thread.
    if (on)
        startJiggle();
    else
        stopJiggle();
    notifyStateChanged();
}

void KVMTargetLink::startJiggle() {
    std::lock_guard<std::mutex> lock(jiggleMutex);
    // Once dropEmulator() has run, no caller can bring the thread back.
    if (jiggleRetired) return;
    if (jiggleThread.joinable()) {
        if (!jiggleStop.isSet()) return;  // running
        // Assigning to a std::thread that is still joinable ends the program, so the old one is
        // joined first.
        jiggleThread.join();               // still ending
    }
    // Must come before the new thread starts: with the old signal still set, its first wait would
    // return true and end it at once.
    jiggleStop.clear();
    jiggleThread = std::thread(&KVMTargetLink::jiggleThreadRoutine, this);
}

void KVMTargetLink::stopJiggle() {
    std::lock_guard<std::mutex> lock(jiggleMutex);
    if (!jiggleThread.joinable()) return;
    jiggleStop.set();
    // Joining with jiggleMutex held cannot block the thread, which never takes that mutex. It does
    // take stateMutex, so callers must not hold that one.
    jiggleThread.join();
}

bool KVMTargetLink::isJiggleRunning() {
    std::lock_guard<std::mutex> lock(jiggleMutex);
    return jiggleThread.joinable() && !jiggleStop.isSet();
}

void KVMTargetLink::jiggleThreadRoutine() {
    for (;;) {
        // True from a wait means stopped, which ends the routine at once and not after the rest of
        // the 30 s.
        for (int tick = 0; tick < kJiggleTicks; ++tick)
            if (seams.clock->sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(kJiggleTick), jiggleStop))
                return;
        // Checks come every 30 s, so the first nudge follows 30 to 60 s after the last input. With
        // input at 1 s, the check at 30 s sees 29 and does nothing, and the one at 60 s sees 59
        // and sends. That send renews lastInputTime, and the check at 90 s sees 30 and sends
        // again.
        jiggleCheck();
    }
}

void KVMTargetLink::jiggleCheck() {
    int x, y, width, height;
    {
        // The values are copied and the lock released before the call below, because
        // sendMouseRequest() locks the same mutex.
        std::lock_guard<std::mutex> lock(stateMutex);
        if (wholeSeconds(seams.clock->now()) - wholeSeconds(lastInputTime) < kIdleSeconds) return;
        x = lastX;
        y = lastY;
        width = lastAreaWidth;
        height = lastAreaHeight;
    }
    // Absolute: the pointer where it is; relative: a movement of 0. Either
    // counts as input, and a sleeping target gets a wake-up instead.
    sendMouseRequest(0, x, y, 0, 0, width, height, true);
}

// --- ATX adapter ---------------------------------------------------------------------------

void KVMTargetLink::handleATXDeviceInfo(wxThreadEvent& event) {
    event.Skip();
    // An adapter already held is kept, whatever others announce themselves.
    if (kvm::isPresent(records.atxAdapter)) return;
    const auto announced = bus::payloadIf<OsDeviceBoundEventPayload>(event);
    if (!announced || !kvm::isPresent(*announced)) return;
    const wxString name = seams.nicknameOf(announced->connectionId, announced->address);
    bool adopt = false;
    if (!name.empty()) {
        // A named adapter is judged by its name alone; the hub is not looked at.
        adopt = name == nickname;
    } else {
        // Without names: the only unnamed ATX adapter on the capture device's
        // hub, and it must be the one announcing itself.
        const OsDeviceBoundEventPayload& video = records.videoDevice;
        int count = 0;
        bool announcedCounts = false;
        // Two unnamed adapters on the hub give a count of 2, and neither is adopted, since nothing
        // tells which belongs to this target. Named ones are left out and do not spoil the count.
        for (const OsDeviceBoundEventPayload& atx : seams.atxAdapters()) {
            if (atx.connectionId != video.connectionId || !kvm::behindSameHub(video, atx)) continue;
            if (!seams.nicknameOf(atx.connectionId, atx.address).empty()) continue;
            ++count;
            if (atx.connectionId == announced->connectionId && atx.address == announced->address) announcedCounts = true;
        }
        // A count of 1 is not enough: the one found could be another adapter than the one
        // announcing itself.
        adopt = count == 1 && announcedCounts;
    }
    if (!adopt) return;
    records.atxAdapter = *announced;
    notifyStateChanged();
}

// --- Server reports ---------------------------------------------------------------------------

void KVMTargetLink::handleConnectionEvent(wxThreadEvent& event) {
    event.Skip();
    const auto connection = bus::payloadIf<ConnectionEvent>(event);
    // Closing any other server's connection does not concern this viewer.
    if (!connection || connection->connectionId != records.videoDevice.connectionId) return;
    if (connection->state == ConnectionEvent::kClosed) closeWindow();
}

void KVMTargetLink::handleDeviceEvent(wxThreadEvent& event) {
    event.Skip();
    const auto device = bus::payloadIf<DeviceEvent>(event);
    if (!device) return;
    const DeviceEvent& d = *device;
    // A device that is released counts like one that is gone, since the viewer no longer holds it.
    const bool goneOrReleased = isGone(d.state) || isFree(d.state);
    const auto is = [&](const OsDeviceBoundEventPayload& record) {
        // An absent record must not match, or an event could be taken for a device the target does
        // not have.
        return kvm::isPresent(record) && kvm::sameDevice(record, d.connectionId, d.address);
    };

    if (is(records.videoDevice)) {
        if (goneOrReleased) {
            closeWindow();
            return;
        }
        // A device without a nickname goes by its product name, so clearing the nickname also
        // renames the group.
        const wxString name = d.nickname.empty() ? d.product : d.nickname;
        // Reports that leave the name as it was stop here, so the adapters are not sent the same
        // name again and again.
        if (name == nickname) return;
        nickname = name;
        postStatusUpdate();
        // The capture device's name is the group's: its adapters take it too.
        for (const OsDeviceBoundEventPayload* adapter : {&records.emulatorAdapter, &records.atxAdapter}) {
            // Address 0 marks an adapter the target does not have, so there is nothing to rename.
            if (adapter->address == 0) continue;
            bus::post<EventId::SendSetDeviceNickname>(SetDeviceNicknamePayload(
                adapter->address, adapter->connectionId, adapter->idVendor, adapter->idProduct, adapter->deviceSerial,
                name));
        }
        return;
    }
    if (is(records.emulatorAdapter)) {
        // Unlike the ATX adapter below, the emulator cannot be lost without closing the window.
        if (goneOrReleased) closeWindow();
        return;
    }
    if (is(records.atxAdapter)) {
        if (goneOrReleased) {
            // Only the record is emptied and the window stays open. handleATXDeviceInfo() can then
            // adopt an adapter again, and the rename test below no longer applies to this event.
            records.atxAdapter = OsDeviceBoundEventPayload();
            notifyStateChanged();
        }
        // An adapter renamed away from the target leaves it.
        if (kvm::isPresent(records.atxAdapter) && !d.nickname.empty() && d.nickname != nickname) {
            records.atxAdapter = OsDeviceBoundEventPayload();
            notifyStateChanged();
        }
    }
}
