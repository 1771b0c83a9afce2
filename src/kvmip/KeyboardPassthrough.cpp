/*
 * Follows the state reports of one emulator adapter and asks for its emulated device to be
 * attached when a report shows it missing. The constructor binds the handlers and then requests
 * the state; the reply and later change events both end in checkState, which compares them with
 * lastAdapterState. The hot key takes a separate path and posts keyboard reports directly.
 */
#include "KeyboardPassthrough.h"

#include "DongleFrames.h"
#include "KVMPayloads.h"

namespace {
constexpr std::size_t kModifiersAt = 9, kFirstKeyAt = 10;
}  // namespace

KeyboardPassthrough::KeyboardPassthrough(const OsDeviceBoundEventPayload& device) : adapter(device) {
    using K = KeyboardPassthrough;
    // Bound before the requests below are posted, so that a handler is in place when the reply
    // comes.
    bindings.bind(EventId::DongleStateChanged, &K::handleDongleStateChanged, this);
    bindings.bind(EventId::DongleStateReply, &K::handleDongleStateReply, this);
    bindings.bind(EventId::PassthroughInputGrabbed, &K::handleInputGrabbed, this);
    bindings.bind(EventId::PassthroughInputReleased, &K::handleInputReleased, this);
    bindings.bind(EventId::CtrlAltDelHotKey, &K::handleCtrlAltDelHotKey, this);

    bus::post<EventId::DongleStateRequest>(
        KVMIPDongleRequestPayload(adapter.connectionId, adapter.address, 0, wxString()));
    // An adapter in keyboard-only mode does not answer; asked all the same.
    bus::post<EventId::MouseModeQuery>(KVMIPEmulatorRequestPayload(adapter.connectionId, adapter.address, {}));
}

KeyboardPassthrough::~KeyboardPassthrough() { bindings.unbindAll(); }

void KeyboardPassthrough::handleDongleStateChanged(wxThreadEvent& event) { checkState(event); }
void KeyboardPassthrough::handleDongleStateReply(wxThreadEvent& event) { checkState(event); }
void KeyboardPassthrough::handleInputGrabbed(wxThreadEvent& event) { event.Skip(); }
void KeyboardPassthrough::handleInputReleased(wxThreadEvent& event) { event.Skip(); }

void KeyboardPassthrough::checkState(wxThreadEvent& event) {
    // Passed on before the checks, so other handlers get the event even when it concerns another
    // adapter.
    event.Skip();
    auto report = bus::payloadIf<KVMIPDongleStatePayload>(event);
    if (!report || report->connectionId != adapter.connectionId || report->address != adapter.address) return;
    // A repeated state ends here, so the attach request goes out once per change and not with each
    // report.
    if (report->state == lastAdapterState) return;
    lastAdapterState = report->state;
    using namespace KVMAdapterState;
    if ((report->state & Alive) && (report->state & HostInitialised) && !(report->state & DeviceAttached))
        bus::post<EventId::AttachEmulatedDevice>(
            KVMIPEmulatorRequestPayload(adapter.connectionId, adapter.address, {}));
}

void KeyboardPassthrough::handleCtrlAltDelHotKey(wxThreadEvent&) {
    // Kept here: the hot key means this target.
    postKeyboardReport(hidkeys::kLeftCtrlAndAlt, hidkeys::kDelete);
    // An empty report lifts the keys. It must follow the press, or the target would go on seeing
    // Ctrl+Alt+Del held down.
    postKeyboardReport(0, 0);
}

void KeyboardPassthrough::postKeyboardReport(uint8_t modifiers, uint8_t key) {
    std::array<uint8_t, KVMIPEmulatorRequestPayload::kBodySize> body{};
    body[kModifiersAt] = modifiers;
    body[kFirstKeyAt] = key;
    bus::post<EventId::KeyboardReport>(KVMIPEmulatorRequestPayload(adapter.connectionId, adapter.address, body));
}
