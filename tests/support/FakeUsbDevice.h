#pragma once
// A USB device as a server exports it, for tests: its descriptors and strings,
// answers to standard control requests, and endpoints that loop data back
// (what goes out on bulk OUT 0x02 comes back on bulk IN 0x81).
//
// Layout: one configuration, one interface with bulk IN 0x81, bulk OUT 0x02,
// interrupt IN 0x83 and isochronous IN 0x84; a second configuration (value 2)
// whose 0x85 is bulk where configuration 1 has no such endpoint.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FakeUsbDevice {
public:
    FakeUsbDevice(uint16_t idVendor = 0x1209, uint16_t idProduct = 0x0001, uint8_t speed = 2,
                  std::string product = "Loopback", std::string serial = "LB-0001");

    uint16_t idVendor;
    uint16_t idProduct;
    uint8_t speed;  // as a BindAck carries it: 0 low, 1 full, 2 high, 3 super
    std::string product;

    std::vector<uint8_t> deviceDescriptor;
    std::vector<std::vector<uint8_t>> configurations;  // full descriptor sets
    std::map<uint8_t, std::string> strings;            // index -> text

    // The 18-byte device descriptor followed by every configuration set.
    std::vector<uint8_t> descriptorBlock() const;

    struct Answer {
        int32_t status = 0;
        std::vector<uint8_t> data;
    };
    // A control request (setup in USB order); standard requests only, others stall.
    Answer control(const uint8_t setup[8], const std::vector<uint8_t>& outData);

    // Loopback endpoints: OUT data is queued and handed back on IN.
    void bulkOut(const std::vector<uint8_t>& data);
    void bulkOut(const uint8_t* data, std::size_t size);
    // Up to maxLength queued bytes; false when nothing is queued.
    bool bulkIn(uint32_t maxLength, std::vector<uint8_t>* out);
    std::size_t queuedBytes() const;

    uint8_t configuration() const;

private:
    mutable std::mutex mutex;
    uint8_t currentConfiguration = 0;
    std::vector<uint8_t> loop;  // bytes from loopStart on are queued
    std::size_t loopStart = 0;
};

// What every device model builds and answers alike.
namespace usbmodel {

void append16(std::vector<uint8_t>& v, uint16_t x);
std::vector<uint8_t> endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval);

struct Descriptors {
    const std::vector<uint8_t>& device;
    const std::vector<std::vector<uint8_t>>& configurations;  // by index
    const std::map<uint8_t, std::string>& strings;
};
// GET_DESCRIPTOR (device, configuration, strings), SET_CONFIGURATION,
// GET_CONFIGURATION and CLEAR_FEATURE(ENDPOINT_HALT); nothing for any other
// request. The caller guards currentConfiguration.
std::optional<FakeUsbDevice::Answer> standardRequest(const uint8_t setup[8], const Descriptors& descriptors,
                                                     uint8_t& currentConfiguration);

}  // namespace usbmodel
