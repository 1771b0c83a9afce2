/*
 * Builds the descriptors of a loopback USB device and answers standard control requests from them.
 * The constructor assembles complete byte sets once, and control() hands them to
 * standardRequest(), which cuts them to the requested length or returns nothing, which control()
 * turns into a stall. Bulk data takes a separate path through one byte queue that bulkOut() fills
 * and bulkIn() drains. One mutex guards that queue and the current configuration.
 */
#include "FakeUsbDevice.h"

namespace usbmodel {

// Low byte first, as USB descriptors store 16-bit fields: 0x1209 becomes 09 12.
void append16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

std::vector<uint8_t> endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval) {
    std::vector<uint8_t> e = {7, 5, address, attributes};
    append16(e, maxPacket);
    e.push_back(interval);
    return e;
}

std::optional<FakeUsbDevice::Answer> standardRequest(const uint8_t setup[8], const Descriptors& descriptors,
                                                     uint8_t& currentConfiguration) {
    const uint8_t type = setup[0], request = setup[1];
    const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    FakeUsbDevice::Answer a;
    // A reply never exceeds the host's wLength. A host asking for 9 bytes of a 46-byte
    // configuration set gets just the header, whose total length tells it how much to ask for
    // next.
    auto reply = [&](std::vector<uint8_t> data) {
        if (data.size() > length) data.resize(length);
        a.data = std::move(data);
        return a;
    };
    if (type == 0x80 && request == 6) {  // GET_DESCRIPTOR
        const uint8_t kind = uint8_t(value >> 8), index = uint8_t(value);
        if (kind == 1) return reply(descriptors.device);
        if (kind == 2 && index < descriptors.configurations.size()) return reply(descriptors.configurations[index]);
        // Index 0 is the language table, here only 0x0409 (US English), so a text stored under
        // index 0 would never be served.
        if (kind == 3 && index == 0) return reply({4, 3, 0x09, 0x04});
        if (kind == 3 && descriptors.strings.count(index)) {
            // The length byte is filled in last. Each char becomes two bytes with a zero high
            // byte, so "Loopback" gives 2 + 8 * 2 = 18 bytes.
            std::vector<uint8_t> s = {0, 3};
            for (char c : descriptors.strings.at(index)) s.insert(s.end(), {uint8_t(c), 0});
            s[0] = uint8_t(s.size());
            return reply(s);
        }
    } else if (type == 0x00 && request == 9) {  // SET_CONFIGURATION
        currentConfiguration = uint8_t(value);
        return a;
    } else if (type == 0x80 && request == 8) {  // GET_CONFIGURATION
        return reply({currentConfiguration});
    } else if (type == 0x02 && request == 1) {  // CLEAR_FEATURE(ENDPOINT_HALT)
        return a;
    }
    // Unknown descriptor kinds and indexes also end up here, not only unknown requests.
    return std::nullopt;
}

}  // namespace usbmodel

namespace {

using usbmodel::append16;
using usbmodel::endpoint;

std::vector<uint8_t> configurationSet(uint8_t value, const std::vector<std::vector<uint8_t>>& endpoints) {
    std::vector<uint8_t> c = {9, 2, 0, 0, 1, value, 0, 0x80, 50};
    std::vector<uint8_t> interface = {9, 4, 0, 0, uint8_t(endpoints.size()), 0xff, 0, 0, 0};
    c.insert(c.end(), interface.begin(), interface.end());
    for (const auto& e : endpoints) c.insert(c.end(), e.begin(), e.end());
    // The total length covers the header, interface and endpoints, so it is known only now: 9 + 9
    // + 4 * 7 = 46 for four endpoints.
    c[2] = uint8_t(c.size());
    c[3] = uint8_t(c.size() >> 8);
    return c;
}

}  // namespace

FakeUsbDevice::FakeUsbDevice(uint16_t idVendor, uint16_t idProduct, uint8_t speed, std::string product,
                             std::string serial)
    : idVendor(idVendor), idProduct(idProduct), speed(speed), product(std::move(product)) {
    deviceDescriptor = {18, 1, 0x00, 0x02, 0xff, 0, 0, 64};
    append16(deviceDescriptor, idVendor);
    append16(deviceDescriptor, idProduct);
    append16(deviceDescriptor, 0x0100);
    // These string indexes must match the keys set in strings below, and the last byte the number
    // of configurations pushed.
    deviceDescriptor.insert(deviceDescriptor.end(), {1, 2, 3, 2});  // manufacturer, product, serial, 2 configurations
    configurations.push_back(configurationSet(1, {endpoint(0x81, 2, 512, 0), endpoint(0x02, 2, 512, 0),
                                                  endpoint(0x83, 3, 64, 9), endpoint(0x84, 1, 1024, 1)}));
    configurations.push_back(configurationSet(2, {endpoint(0x85, 2, 512, 0)}));
    strings[1] = "Test Maker";
    // The parameter was moved from in the initializer list, so the text is read from the member.
    strings[2] = this->product;
    strings[3] = serial;
}

std::vector<uint8_t> FakeUsbDevice::descriptorBlock() const {
    std::vector<uint8_t> block = deviceDescriptor;
    for (const auto& c : configurations) block.insert(block.end(), c.begin(), c.end());
    return block;
}

FakeUsbDevice::Answer FakeUsbDevice::control(const uint8_t setup[8], const std::vector<uint8_t>&) {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto a = usbmodel::standardRequest(setup, {deviceDescriptor, configurations, strings}, currentConfiguration))
        return *a;
    Answer stall;
    // -32 is Linux's -EPIPE, the status USB/IP carries for a stalled endpoint.
    stall.status = -32;
    return stall;
}

void FakeUsbDevice::bulkOut(const std::vector<uint8_t>& data) { bulkOut(data.data(), data.size()); }

void FakeUsbDevice::bulkOut(const uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    // Storage is reclaimed only once everything queued has been read; until then, bytes already
    // read stay in front of loopStart.
    if (loopStart == loop.size()) {
        loop.clear();
        loopStart = 0;
    }
    loop.insert(loop.end(), data, data + size);
}

bool FakeUsbDevice::bulkIn(uint32_t maxLength, std::vector<uint8_t>* out) {
    std::lock_guard<std::mutex> lock(mutex);
    if (loopStart == loop.size()) return false;
    // Writes are not kept apart: 1000 queued bytes read with a limit of 512 come back as 512, then
    // 488, then false with out left untouched.
    const std::size_t n = std::min<std::size_t>(maxLength, loop.size() - loopStart);
    const auto from = loop.begin() + static_cast<std::ptrdiff_t>(loopStart);
    out->assign(from, from + static_cast<std::ptrdiff_t>(n));
    loopStart += n;
    return true;
}

std::size_t FakeUsbDevice::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return loop.size() - loopStart;
}

uint8_t FakeUsbDevice::configuration() const {
    std::lock_guard<std::mutex> lock(mutex);
    return currentConfiguration;
}
