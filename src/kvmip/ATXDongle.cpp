/*
 * Works the adapter's GPIO pins over the link that Dongle runs: requests from the bus become
 * 11-byte GPIO frames, and the level and edge frames that come back become LED events. The pins
 * are set up when a state report first carries HostInitialised, and that set-up ends by requesting
 * the power LED's level through the bus. A button press writes 1, waits and writes 0 on a routine
 * thread, so the main thread's handlers return at once.
 */
#include "ATXDongle.h"

#include "KVMPayloads.h"
#include "SerializablePayloads.h"

using namespace atx;

std::array<uint8_t, 11> GpioCommand::bytes() const {
    // Shifted out byte by byte, so neither struct padding nor the host's byte order reaches the
    // wire. Pressing pin 26 (command 1, value 1, flag 0) gives 01 00, 1A 00 00 00, 01 00 00 00,
    // 00.
    return {static_cast<uint8_t>(command),      static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(gpio),
            static_cast<uint8_t>(gpio >> 8),    static_cast<uint8_t>(gpio >> 16),   static_cast<uint8_t>(gpio >> 24),
            static_cast<uint8_t>(value),        static_cast<uint8_t>(value >> 8),   static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24), flag};
}

namespace {
// Pin number in bits 0-4 of each report byte; level in bit 5, edge kind in bits 5-6.
uint8_t pinOf(uint8_t report) { return report & 0x1F; }
}  // namespace

ATXDongle::ATXDongle(const OsDeviceBoundEventPayload& device)
    : Dongle(device), pressWait([this](std::chrono::milliseconds held) { return sleepUnlessClosing(held); }) {
    using A = ATXDongle;
    atxBindings.bind(EventId::DongleStateChanged, &A::handleDongleState, this);
    atxBindings.bind(EventId::ReadPowerLedRequest, &A::handleReadPowerLedRequest, this);
    atxBindings.bind(EventId::ReadHddLedRequest, &A::handleReadHddLedRequest, this);
    atxBindings.bind(EventId::PressReset, &A::handlePressReset, this);
    atxBindings.bind(EventId::PressPowerShort, &A::handlePressPowerShort, this);
    atxBindings.bind(EventId::PressPowerLong, &A::handlePressPowerLong, this);
    atxBindings.bind(EventId::ATXDeviceInfoRequest, &A::handleDeviceInfoRequest, this);
    bus::post<EventId::ATXDeviceInfo>(boundDevice);
    // Comes last: the link's threads call handleFrame, and the first DongleStateChanged, which
    // sets up the pins, must find its handler bound.
    startSerialIO();
}

// The shutdown cannot be left to the base destructor: presses use pressWait and the dispatch
// thread calls this class's handleFrame, and both are gone by the time ~Dongle runs. The base's
// own call of shutdown then finds nothing left to stop.
ATXDongle::~ATXDongle() {
    // Presses end early here and release their buttons before the link stops.
    shutdown();
    atxBindings.unbindAll();
}

void ATXDongle::queueGpio(const GpioCommand& command) {
    const auto bytes = command.bytes();
    queueFrame(DONGLE_FRAME_GPIO_COMMAND, bytes.data(), static_cast<uint8_t>(bytes.size()));
}

template <class Payload>
bool ATXDongle::requestIsForMe(wxThreadEvent& event) const {
    // Skipped before the test, so that the event goes on to the other bound handlers, such as
    // those of further adapters, whether or not it matches here.
    event.Skip();
    auto request = bus::payloadIf<Payload>(event);
    return request && isFor(request->connectionId, request->address);
}

// --- Event handlers (main thread) ---------------------------------------------

void ATXDongle::handleDongleState(wxThreadEvent& event) {
    event.Skip();
    auto report = bus::payloadIf<KVMIPDongleStatePayload>(event);
    if (!report || !isFor(report->connectionId, report->address)) return;
    // One set-up per object: when a restarted link reports HostInitialised again, the flag ends
    // the handler here.
    if (!(report->state & KVMAdapterState::HostInitialised) || gpioConfigured) return;

    // Each pin is initialised before anything else is asked of it. Both buttons also get a
    // direction; of the LEDs, the power LED alone is asked for edge notifications here.
    queueGpio({ATX_GPIO_INIT, ATX_PIN_POWER_BUTTON, 0, 0});
    queueGpio({ATX_GPIO_SET_DIRECTION, ATX_PIN_POWER_BUTTON, 1, 0});
    queueGpio({ATX_GPIO_INIT, ATX_PIN_RESET_BUTTON, 0, 0});
    queueGpio({ATX_GPIO_SET_DIRECTION, ATX_PIN_RESET_BUTTON, 1, 0});
    queueGpio({ATX_GPIO_INIT, ATX_PIN_POWER_LED, 0, 0});
    queueGpio({ATX_GPIO_EDGE_NOTIFY, ATX_PIN_POWER_LED, 12, 1});  // both edges
    queueGpio({ATX_GPIO_INIT, ATX_PIN_HDD_LED, 0, 0});
    gpioConfigured = true;
    // The power LED's level is known from the start.
    bus::post<EventId::ReadPowerLedRequest>(KVMIPATXGPIORequestPayload(boundDevice.connectionId, boundDevice.address));
}

void ATXDongle::handleReadPowerLedRequest(wxThreadEvent& event) {
    if (requestIsForMe<KVMIPATXGPIORequestPayload>(event)) queueGpio({ATX_GPIO_READ, ATX_PIN_POWER_LED, 0, 0});
}

void ATXDongle::handleReadHddLedRequest(wxThreadEvent& event) {
    if (requestIsForMe<KVMIPATXGPIORequestPayload>(event)) queueGpio({ATX_GPIO_READ, ATX_PIN_HDD_LED, 0, 0});
}

void ATXDongle::handlePressReset(wxThreadEvent& event) {
    // On a thread of its own, because press sleeps for the whole time the button is held.
    if (requestIsForMe<QualifiedAddressPayload>(event)) runRoutine([this] { pressResetThreadRoutine(); });
}

void ATXDongle::handlePressPowerShort(wxThreadEvent& event) {
    if (requestIsForMe<QualifiedAddressPayload>(event)) runRoutine([this] { pressPowerShortThreadRoutine(); });
}

void ATXDongle::handlePressPowerLong(wxThreadEvent& event) {
    if (requestIsForMe<QualifiedAddressPayload>(event)) runRoutine([this] { pressPowerLongThreadRoutine(); });
}

void ATXDongle::handleDeviceInfoRequest(wxThreadEvent& event) {
    // Every ATX adapter answers, whichever viewer asked.
    event.Skip();
    bus::post<EventId::ATXDeviceInfo>(boundDevice);
}

// --- Presses (routine threads) ------------------------------------------------

void ATXDongle::pressResetThreadRoutine() { press(ATX_PIN_RESET_BUTTON, kShortPress); }
void ATXDongle::pressPowerShortThreadRoutine() { press(ATX_PIN_POWER_BUTTON, kShortPress); }
void ATXDongle::pressPowerLongThreadRoutine() { press(ATX_PIN_POWER_BUTTON, kLongPress); }

void ATXDongle::press(uint32_t pin, std::chrono::milliseconds held) {
    queueGpio({ATX_GPIO_WRITE, pin, 1, 0});
    // Cut short when the adapter is deleted; the button is released either
    // way, so the target is never left with it held down.
    pressWait(held);
    // Queued before the link stops, because shutdown joins the routine threads ahead of stopIO.
    queueGpio({ATX_GPIO_WRITE, pin, 0, 0});
}

// --- Reports from the adapter (dispatch thread) --------------------------------

void ATXDongle::postLevel(EventId id, uint8_t level) {
    bus::post(id, KVMIPATXGPIOResponsePayload(boundDevice.connectionId, boundDevice.address, level));
}

void ATXDongle::handleFrame(const DongleFrameHeader& frame) {
    // The first byte is read below without a further check, and so is the one at length - 1.
    if (frame.length() == 0) return;
    const uint8_t* p = frame.payload();
    switch (frame.minId()) {
    case DONGLE_FRAME_GPIO_LEVEL: {
        // For example 0x3B is binary 001 11011: pin 27 with bit 5 set, so PowerLedLevel is posted
        // with 1.
        const uint8_t level = (p[0] >> 5) & 1;
        if (pinOf(p[0]) == ATX_PIN_POWER_LED) postLevel(EventId::PowerLedLevel, level);
        else if (pinOf(p[0]) == ATX_PIN_HDD_LED) postLevel(EventId::HddLedLevel, level);
        break;
    }
    case DONGLE_FRAME_GPIO_EDGES:
        // The first byte's pin stands for the whole frame. The power LED posts the edge kind of
        // the last byte (0x5B gives kind 2 on pin 27), while the disk LED posts how many report
        // bytes came, so a five-byte frame posts 5.
        if (pinOf(p[0]) == ATX_PIN_POWER_LED) postLevel(EventId::PowerLedEdges, (p[frame.length() - 1] >> 5) & 3);
        else if (pinOf(p[0]) == ATX_PIN_HDD_LED) postLevel(EventId::LEDHDDChanged, frame.length());
        break;
    default: break;
    }
}
