/*
 * Plays the far end of a serial line: bytes the host sends on bulk OUT go into an AdapterPeer, and
 * what the peer produces gathers in `toHost` until a bulk IN request takes it. DTR decides whether
 * the port is open, and while it is low nothing passes in either direction. After construction the
 * peer and the buffer are touched only with the mutex held; trace lines are collected under it and
 * passed on after its release.
 */
#include "SimKvmGadgets.h"

#include <cstdio>

#include "KVMDeviceIds.h"

namespace sim {

namespace {

// The bytes 0x12 0x01 become "12 01". The four-byte buffer just fits a space, two digits and the
// terminator.
std::string hexText(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", b);
        text += byte;
    }
    return text;
}

}  // namespace

EmulatorAdapterGadget::EmulatorAdapterGadget()
    : AcmGadget(ADAPTER_VENDOR_ID, kvmProduct::EmulatorAdapter, "KVM Emulator Adapter", kSerial) {
    // The line under it is reliable: frames are sent again only when one was
    // really lost, not whenever the host's answer takes a while.
    peer.retransmitAfter = std::chrono::milliseconds(500);
}

std::optional<Gadget::Answer> EmulatorAdapterGadget::classControl(const uint8_t setup[8],
                                                                   const std::vector<uint8_t>& out) {
    if (setup[0] != 0x21 || setup[1] != 0x22) return AcmGadget::classControl(setup, out);
    // SET_CONTROL_LINE_STATE: DTR follows the host's tty being open.
    const bool raised = (setup[2] & 0x01) != 0;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Only a change of DTR restarts the link. A request that repeats the same DTR bit, say
        // 0x03 after 0x01, keeps the buffered bytes.
        if (raised != dtr) {
            if (raised)
                peer.opened(true);
            else
                peer.closed();
            toHost.clear();
            lines.push_back(raised ? "emulator port opened" : "emulator port closed");
        }
        dtr = raised;
    }
    note(lines);
    return Answer{};
}

void EmulatorAdapterGadget::out(uint8_t endpoint, const std::vector<uint8_t>& data) {
    if (endpoint != 0x02) return;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!dtr) return;  // nothing reaches an adapter whose port is closed
        peer.receive(data.data(), data.size());
        serviceLocked();
        // The counter comparison reports an enumeration once, however many OUT transfers follow
        // it.
        if (peer.enumerations > enumerationsTraced) {
            enumerationsTraced = peer.enumerations;
            for (const auto& [request, bytes] : peer.descriptors)
                lines.push_back("emulator descriptor " + std::to_string(request) + " " + hexText(bytes));
            lines.push_back("emulator enumerated");
        }
    }
    note(lines);
}

std::optional<std::vector<uint8_t>> EmulatorAdapterGadget::in(uint8_t endpoint, uint32_t length) {
    if (endpoint != 0x81 || length == 0) return std::nullopt;  // 0x83: no line state changes
    std::lock_guard<std::mutex> lock(mutex);
    // The link also runs here, since service() goes by the clock and may have output without any
    // new OUT data.
    serviceLocked();
    if (toHost.empty()) return std::nullopt;
    // With 100 bytes queued and a length of 64, 64 go out now and 36 stay for the next request.
    const size_t n = std::min<size_t>(length, toHost.size());
    std::vector<uint8_t> bytes(toHost.begin(), toHost.begin() + long(n));
    toHost.erase(toHost.begin(), toHost.begin() + long(n));
    return bytes;
}

void EmulatorAdapterGadget::serviceLocked() {
    peer.service(AdapterPeer::Clock::now());
    // The peer's queue is emptied even with DTR low, so output made while the port is closed is
    // dropped and not delivered at the next opening.
    for (; !peer.output.empty(); peer.output.pop_front())
        if (dtr) toHost.insert(toHost.end(), peer.output.front().begin(), peer.output.front().end());
}

// Call this without the mutex: a trace callback may call enumerations() or descriptorAnswers(),
// which lock it.
void EmulatorAdapterGadget::note(std::vector<std::string>& lines) {
    if (!trace) return;
    for (const std::string& line : lines) trace(line);
}

unsigned EmulatorAdapterGadget::enumerations() {
    std::lock_guard<std::mutex> lock(mutex);
    return peer.enumerations;
}

std::map<uint8_t, std::vector<uint8_t>> EmulatorAdapterGadget::descriptorAnswers() {
    std::lock_guard<std::mutex> lock(mutex);
    return peer.descriptors;
}

}  // namespace sim
