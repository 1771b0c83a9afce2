#pragma once
// The maker's keyboard/mouse emulator adapter as the simulated server exports
// it: a CDC-ACM serial port with the adapter's ids (so the real kernel's
// cdc_acm makes a tty of it) whose far end is the adapter itself
// (AdapterPeer): it speaks MIN over the serial data, reports its version and
// state, and enumerates the emulated keyboard and mouse by asking the host
// for their descriptors.
//
// The host's opening of the tty raises DTR (SET_CONTROL_LINE_STATE), which
// starts the link afresh, as the adapter does when its port is opened; the
// greeting waits for the host's first frame, by which time the host has put
// the tty in raw mode and nothing it receives is echoed or translated.
//
//   sim::GadgetHost host(server);
//   auto& emulator = host.add<sim::EmulatorAdapterGadget>(104);
//   emulator.trace = [](const std::string& line) { ... };

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AdapterPeer.h"
#include "SimGadgets.h"

namespace sim {

class EmulatorAdapterGadget : public AcmGadget {
public:
    static constexpr const char* kSerial = "E2EEMU0000000104";

    EmulatorAdapterGadget();

    std::optional<std::vector<uint8_t>> in(uint8_t endpoint, uint32_t length) override;
    void out(uint8_t endpoint, const std::vector<uint8_t>& data) override;

    // Called (on a session thread) with a line for each notable step: the
    // port opened or closed, and each finished enumeration with the
    // descriptors the host answered ("descriptor <request> <hex bytes>").
    std::function<void(const std::string&)> trace;

    unsigned enumerations();
    std::map<uint8_t, std::vector<uint8_t>> descriptorAnswers();

protected:
    std::optional<Answer> classControl(const uint8_t setup[8], const std::vector<uint8_t>& out) override;

private:
    // Mutex held: runs the link and moves what it has for the host to `toHost`.
    void serviceLocked();
    void note(std::vector<std::string>& lines);

    AdapterPeer peer{AdapterPeer::Kind::Emulator};
    std::deque<uint8_t> toHost;
    bool dtr = false;
    unsigned enumerationsTraced = 0;
};

}  // namespace sim
