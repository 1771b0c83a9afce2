/*
 * Plays USB devices behind the simulated server: each gadget holds descriptors and answers control
 * requests and transfers, and GadgetHost connects gadgets to the protocol's messages. Control
 * requests and OUT data are answered at once, while an IN request is queued in `waiting` until its
 * gadget has data. The queue is tried again after each new request, after OUT data, and when a
 * gadget calls dataReady. The host's lock is held while a gadget's in() takes its own, so a gadget
 * must release its lock before it calls dataReady.
 */
#include "SimGadgets.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

// Message types the host answers (numbers of the protocol).
enum : uint8_t {
    kCtrlTransfer = 13, kCtrlTransferAck = 14, kBulkIntTransfer = 18, kBulkIntTransferAck = 19,
    kUnlink = 30, kStopUsingDevice = 35,
};

using usbmodel::append16;
using usbmodel::endpoint;

}  // namespace

std::vector<uint8_t> makeDeviceDescriptor(uint8_t deviceClass, uint8_t maxPacket0, uint16_t idVendor,
                                          uint16_t idProduct, uint8_t subClass, uint8_t protocol) {
    // The first byte is the descriptor's length: these 8 bytes, three 16-bit fields and the last 4
    // make 18.
    std::vector<uint8_t> d = {18, 1, 0x00, 0x02, deviceClass, subClass, protocol, maxPacket0};
    append16(d, idVendor);
    append16(d, idProduct);
    append16(d, 0x0100);
    d.insert(d.end(), {1, 2, 3, 1});  // manufacturer, product, serial strings; one configuration
    return d;
}

std::vector<uint8_t> makeConfiguration(uint8_t interfaces, const std::vector<std::vector<uint8_t>>& parts) {
    // Bytes 2 and 3 hold the total length of the configuration with all its parts, which is known
    // only after the loop, so they start as 0 and are filled in below.
    std::vector<uint8_t> c = {9, 2, 0, 0, interfaces, 1, 0, 0x80, 50};
    for (const auto& p : parts) c.insert(c.end(), p.begin(), p.end());
    c[2] = uint8_t(c.size());
    c[3] = uint8_t(c.size() >> 8);
    return c;
}

namespace {

// The boot keyboard report layout: modifiers, reserved, six key codes; five LEDs out.
const std::vector<uint8_t> kKeyboardReport = {
    0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xc0};

std::vector<uint8_t> hidDescriptor() {
    std::vector<uint8_t> h = {9, 0x21, 0x11, 0x01, 0, 1, 0x22};
    // The length is taken from the report descriptor itself, so a change to that array cannot
    // leave the two at odds. With these two bytes the descriptor has the 9 bytes that its first
    // byte states.
    append16(h, uint16_t(kKeyboardReport.size()));
    return h;
}

}  // namespace

// ---------------------------------------------------------------------------
// Gadget

SimulatedServer::Device Gadget::record(uint32_t address) const {
    SimulatedServer::Device d = SimulatedServer::Device::make(address, idVendor, idProduct);
    d.vendor = manufacturer;
    d.product = product;
    d.serial = serial;
    d.speed = speed;
    d.interfaceClass = interfaceClass;
    d.descriptors = deviceDescriptor;
    // The configurations follow the device descriptor without a gap; a reader finds each one's end
    // by its total length field.
    for (const auto& c : configurations) d.descriptors.insert(d.descriptors.end(), c.begin(), c.end());
    return d;
}

// Tries the standard requests first, then the few fixed answers, then the gadget's own
// classControl. What none of them takes ends as a stall.
Gadget::Answer Gadget::control(const uint8_t setup[8], const std::vector<uint8_t>& out) {
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    {
        const std::map<uint8_t, std::string> strings = {{1, manufacturer}, {2, product}, {3, serial}};
        // The inner block ends this lock before classControl is called, because AcmGadget's
        // version locks the mutex too and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(mutex);
        if (auto a = usbmodel::standardRequest(setup, {deviceDescriptor, configurations, strings}, currentConfiguration))
            return *a;
    }
    if ((type & 0x9f) == 0x80 && request == 0) return Answer{0, std::vector<uint8_t>(std::min<uint16_t>(length, 2), 0)};  // GET_STATUS
    if (type == 0x01 && request == 11) return Answer{};  // SET_INTERFACE
    if (std::optional<Answer> own = classControl(setup, out)) {
        // A device may not return more than the setup packet's length field asks for: a 7-byte
        // line coding read with length 4 gives 4 bytes.
        if (own->data.size() > length) own->data.resize(length);
        return *own;
    }
    // -32 is -EPIPE on Linux, the status its USB stack uses for a stalled request.
    return Answer{-32, {}};
}

// ---------------------------------------------------------------------------
// AcmGadget

AcmGadget::AcmGadget(uint16_t vendorId, uint16_t productId, std::string productName, std::string serialText) {
    idVendor = vendorId;
    idProduct = productId;
    product = std::move(productName);
    serial = std::move(serialText);
    interfaceClass = 2;
    deviceDescriptor = makeDeviceDescriptor(2, 64, idVendor, idProduct);
    // The endpoint addresses here must match those in in() and out(): 0x81 gives the echoed bytes,
    // 0x02 takes them, and 0x83 is declared but stays silent.
    configurations.push_back(makeConfiguration(
        2, {{9, 4, 0, 0, 1, 0x02, 0x02, 0x01, 0},  // communications: abstract control model, AT commands
            {5, 0x24, 0x00, 0x10, 0x01},          // header, CDC 1.10
            {5, 0x24, 0x01, 0x00, 0x01},          // call management, data interface 1
            {4, 0x24, 0x02, 0x02},                // ACM: line coding and serial state
            {5, 0x24, 0x06, 0x00, 0x01},          // union: control 0, data 1
            endpoint(0x83, 3, 16, 9),
            {9, 4, 1, 0, 2, 0x0a, 0, 0, 0},  // data
            endpoint(0x81, 2, 512, 0), endpoint(0x02, 2, 512, 0)}));
}

std::optional<Gadget::Answer> AcmGadget::classControl(const uint8_t setup[8], const std::vector<uint8_t>& out) {
    const uint8_t type = setup[0], request = setup[1];
    std::lock_guard<std::mutex> lock(mutex);
    // Only a full 7-byte line coding is stored, to be read back unchanged; another size falls
    // through to the end and is stalled by control(). The setting has no effect on the echo.
    if (type == 0x21 && request == 0x20 && out.size() == 7) {  // SET_LINE_CODING
        lineCoding = out;
        return Answer{};
    }
    if (type == 0xa1 && request == 0x21) return Answer{0, lineCoding};  // GET_LINE_CODING
    if (type == 0x21 && (request == 0x22 || request == 0x23)) return Answer{};  // SET_CONTROL_LINE_STATE, SEND_BREAK
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> AcmGadget::in(uint8_t endpoint, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    // No value means "nothing yet", not a failure: the host keeps the request waiting and asks
    // again later.
    if (endpoint != 0x81 || echo.empty() || length == 0) return std::nullopt;  // 0x83: no line state changes
    // Bytes beyond the request's length stay for the next one: 10 echoed bytes read with length 4
    // come out as 4, 4 and 2.
    const size_t n = std::min<size_t>(length, echo.size());
    std::vector<uint8_t> data(echo.begin(), echo.begin() + long(n));
    echo.erase(echo.begin(), echo.begin() + long(n));
    return data;
}

void AcmGadget::out(uint8_t endpoint, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> lock(mutex);
    // No dataReady call is needed here, since GadgetHost::onTransfer serves the waiting requests
    // itself after handing over the data.
    if (endpoint == 0x02) echo.insert(echo.end(), data.begin(), data.end());
}

// ---------------------------------------------------------------------------
// KeyboardGadget

KeyboardGadget::KeyboardGadget() {
    idProduct = 0x0002;
    product = "Sim Keyboard";
    serial = "KBD-0001";
    speed = 1;
    interfaceClass = 3;
    deviceDescriptor = makeDeviceDescriptor(0, 8, idVendor, idProduct);
    configurations.push_back(
        makeConfiguration(1, {{9, 4, 0, 0, 1, 3, 1, 1, 0}, hidDescriptor(), endpoint(0x81, 3, 8, 10)}));
}

std::optional<Gadget::Answer> KeyboardGadget::classControl(const uint8_t setup[8], const std::vector<uint8_t>&) {
    // For a descriptor request, setup[3] is the high byte of the value field and names the
    // descriptor type.
    const uint8_t type = setup[0], request = setup[1], kind = setup[3];
    if (type == 0x81 && request == 6 && kind == 0x22) return Answer{0, kKeyboardReport};  // report descriptor
    if (type == 0x81 && request == 6 && kind == 0x21) return Answer{0, hidDescriptor()};
    if (type == 0x21 && (request == 0x09 || request == 0x0a || request == 0x0b))
        return Answer{};  // SET_REPORT (LEDs), SET_IDLE, SET_PROTOCOL
    return std::nullopt;
}

// Queues key reports for the characters a-z and 0-9 and skips the rest, capitals and spaces
// included. The usages run from a to z and from 1 to 9, with 0 after 9: 'c' gives 0x06, '3' gives
// 0x20 and '0' gives 0x27.
void KeyboardGadget::type(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (char c : text) {
            uint8_t usage = 0;
            if (c >= 'a' && c <= 'z') usage = uint8_t(0x04 + (c - 'a'));
            else if (c >= '1' && c <= '9') usage = uint8_t(0x1e + (c - '1'));
            else if (c == '0') usage = 0x27;
            if (!usage) continue;
            reports.push_back({0, 0, usage, 0, 0, 0, 0, 0});
            // The empty report releases the key. Without it, the second letter of "ll" would look
            // like the same key still held down.
            reports.push_back(std::vector<uint8_t>(8, 0));
        }
    }
    // Called after the lock is released, because the host answers by calling in(), which takes the
    // same lock.
    if (dataReady) dataReady();
}

std::optional<std::vector<uint8_t>> KeyboardGadget::in(uint8_t endpoint, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    // One request takes one whole 8-byte report. A shorter request is left waiting rather than
    // given part of a report.
    if (endpoint != 0x81 || reports.empty() || length < 8) return std::nullopt;
    std::vector<uint8_t> r = std::move(reports.front());
    reports.pop_front();
    return r;
}

// ---------------------------------------------------------------------------
// GadgetHost

GadgetHost::GadgetHost(SimulatedServer& srv) : server(srv) {
    // The handlers hold a bare pointer to this host, which is why the destructor clears them; the
    // server must therefore outlive the host.
    server.onMessage(kCtrlTransfer, [this](SimSession& s, const SimMessage& m) { onControl(s, m); });
    server.onMessage(kBulkIntTransfer, [this](SimSession& s, const SimMessage& m) { onTransfer(s, m); });
    server.onMessage(kUnlink, [this](SimSession& s, const SimMessage& m) { onUnlink(s, m); });
    server.onMessage(kStopUsingDevice, [this](SimSession& s, const SimMessage& m) { onRelease(s, m); });
}

GadgetHost::~GadgetHost() {
    for (uint8_t type : {kCtrlTransfer, kBulkIntTransfer, kUnlink, kStopUsingDevice}) server.clearHandler(type);
}

void GadgetHost::adopt(uint32_t address, std::unique_ptr<Gadget> g) {
    // Set before the gadget is moved into the map, and bound to the address rather than the
    // pointer, so each call looks the gadget up afresh.
    g->dataReady = [this, address] { serveWaiting(address); };
    server.addDevice(g->record(address));
    std::lock_guard<std::mutex> lock(mutex);
    gadgets[address] = std::move(g);
}

Gadget* GadgetHost::find(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = gadgets.find(address);
    // The pointer is used after the lock is gone, so it holds only while the gadget stays in the
    // map; adopting another gadget at the same address destroys the old one.
    return it == gadgets.end() ? nullptr : it->second.get();
}

size_t GadgetHost::unlinkedWaiting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return unlinkedWaitingCount;
}

size_t GadgetHost::unlinkedUnknown() const {
    std::lock_guard<std::mutex> lock(mutex);
    return unlinkedUnknownCount;
}

void GadgetHost::note(const std::string& line) {
    if (trace) trace(line);
}

void GadgetHost::onControl(SimSession& s, const SimMessage& m) {
    Gadget* g = find(m.address());
    if (!g) {
        server.defaultReply(s, m);
        return;
    }
    const std::vector<uint8_t> setup = m.slice(41, 8);
    // The setup packet lies at 41 and OUT data at 49, after 16 payload bytes: a 23-byte payload
    // carries 7 bytes of data.
    const std::vector<uint8_t> out = m.payloadLength() > 16 ? m.slice(49, m.payloadLength() - 16) : std::vector<uint8_t>();
    // A message too short for a whole setup packet is stalled without reaching the gadget, which
    // reads all 8 bytes.
    const Gadget::Answer a = setup.size() == 8 ? g->control(setup.data(), out) : Gadget::Answer{-32, {}};
    const bool in = !setup.empty() && (setup[0] & 0x80);
    SimMessage ack = SimMessage::make(kCtrlTransferAck, 16 + uint32_t(a.data.size()), m.address());
    ack.setRequestId(m.requestId());
    ack.setContext(m.context());
    ack.putBytes(33, setup);
    ack.put32(41, uint32_t(a.status));
    // The count of bytes moved: what the gadget returned for an IN request, or the data received
    // for an OUT request that succeeded, and 0 for one that failed.
    ack.put32(45, uint32_t(in ? a.data.size() : (a.status == 0 ? out.size() : 0)));
    ack.putBytes(49, a.data);
    s.send(ack);
}

void GadgetHost::onTransfer(SimSession& s, const SimMessage& m) {
    Gadget* g = find(m.address());
    if (!g) {
        server.defaultReply(s, m);
        return;
    }
    const uint8_t ep = uint8_t(m.u32(33));
    if (ep & 0x80) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Queued even when the gadget has data already, so that older requests for the same
            // endpoint are served before this one.
            waiting.push_back(Waiting{s.index(), m.requestId(), m.address(), m.u32(42), ep});
        }
        serveWaiting(m.address());
        return;
    }
    // 13 payload bytes come before the data, which therefore starts at 46 (33 + 13).
    const uint32_t sent = m.payloadLength() >= 13 ? m.payloadLength() - 13 : 0;
    g->out(ep, m.slice(46, sent));
    SimMessage ack = SimMessage::make(kBulkIntTransferAck, 4, m.address());
    ack.setRequestId(m.requestId());
    ack.put32(33, sent);
    s.send(ack);
    // Data just written may be what a waiting IN request needs, as with the serial echo. The
    // acknowledgement of the write has already been sent by then.
    serveWaiting(m.address());
}

void GadgetHost::serveWaiting(uint32_t address) {
    Gadget* g = find(address);
    if (!g) return;
    // Oldest first, and one at a time, so that echoed bytes keep their order.
    for (;;) {
        Waiting w{};
        std::optional<std::vector<uint8_t>> data;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Requests of a session that has ended wait for nothing any more.
            std::erase_if(waiting, [&](const Waiting& x) {
                auto s = server.session(x.session);
                return !s || !s->isOpen();
            });
            // The search itself takes the data: in() removes it from the gadget, so the request it
            // stops at must be the one answered. A request that gets nothing is passed over, so
            // one waiting on 0x83 does not hold up a later one on 0x81.
            auto it = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& x) {
                return x.address == address && (data = g->in(x.endpoint, x.length)).has_value();
            });
            if (it == waiting.end()) return;
            w = *it;
            waiting.erase(it);
        }
        // Sent from the copy in w, after the entry has left the queue and the lock is released, so
        // no other call can answer the same request.
        answerIn(w.session, w.requestId, w.address, *data);
    }
}

void GadgetHost::answerIn(size_t session, uint32_t requestId, uint32_t address, const std::vector<uint8_t>& data) {
    // The payload is a 4-byte count followed by the data, which puts the data at 37.
    SimMessage ack = SimMessage::make(kBulkIntTransferAck, 4 + uint32_t(data.size()), address);
    ack.setRequestId(requestId);
    ack.put32(33, uint32_t(data.size()));
    ack.putBytes(37, data);
    server.send(session, ack);
}

void GadgetHost::onUnlink(SimSession& s, const SimMessage& m) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        found = std::erase_if(waiting, [&](const Waiting& w) {
                    // All three must match, as another session may use the same request id. A
                    // request that was answered before its unlink came is no longer in the queue
                    // and counts as unknown.
                    return w.session == s.index() && w.address == m.address() && w.requestId == m.requestId();
                }) > 0;
        ++(found ? unlinkedWaitingCount : unlinkedUnknownCount);
    }
    // Outside the lock, so a trace callback may call unlinkedWaiting() or unlinkedUnknown(), which
    // lock the same mutex.
    note("unlink " + std::to_string(m.address()) + " " + std::to_string(m.requestId()) +
         (found ? " waiting" : " unknown"));
    server.defaultReply(s, m);
}

void GadgetHost::onRelease(SimSession& s, const SimMessage& m) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Drops the requests for this device from every session, without a transfer
        // acknowledgement for them.
        std::erase_if(waiting, [&](const Waiting& w) { return w.address == m.address(); });
    }
    note("release " + std::to_string(m.address()));
    server.defaultReply(s, m);
}

}  // namespace sim
