#pragma once
// The ATX power adapter, wired to the target computer's power and reset
// buttons and its power and disk LEDs. It sets up the adapter's pins once the
// host has initialised it, presses a button for a fixed time on request,
// reads the power LED and turns the adapter's level and edge reports into
// events for the KVM controller and the viewers.
//
// Each press runs as a routine of its own (Dongle::runRoutine); presses are
// neither queued nor refused, and overlapping presses of a pin release it
// when the first of them ends. Deleting the adapter cuts a press short and
// releases its button.

#include <wx/event.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Dongle.h"

// Frame 29's 11-byte payload, little-endian.
struct GpioCommand {
    uint16_t command;
    uint32_t gpio;
    uint32_t value;
    uint8_t flag;

    std::array<uint8_t, 11> bytes() const;
};

namespace atx {
constexpr uint32_t ATX_PIN_POWER_BUTTON = 26;
constexpr uint32_t ATX_PIN_RESET_BUTTON = 22;
constexpr uint32_t ATX_PIN_POWER_LED = 27;
constexpr uint32_t ATX_PIN_HDD_LED = 28;

constexpr uint16_t ATX_GPIO_INIT = 0;
constexpr uint16_t ATX_GPIO_WRITE = 1;
constexpr uint16_t ATX_GPIO_READ = 2;
constexpr uint16_t ATX_GPIO_SET_DIRECTION = 3;
constexpr uint16_t ATX_GPIO_EDGE_NOTIFY = 5;

constexpr auto kShortPress = std::chrono::milliseconds(1000);
constexpr auto kLongPress = std::chrono::milliseconds(4500);
}  // namespace atx

class ATXDongle : public Dongle {
public:
    // Main thread: binds the adapter's events, announces it (ATXDeviceInfo)
    // and starts the serial I/O (not for a placeholder record).
    explicit ATXDongle(const OsDeviceBoundEventPayload& device);
    // Ends running presses (each releases its button), unbinds, stops the link.
    ~ATXDongle() override;

    bool isGpioConfigured() const { return gpioConfigured.load(); }

    // How a press holds its button: waits `held`, or less when the adapter
    // is deleted meanwhile (then true). By default the real clock; tests put
    // a clock of their own in, on the main thread before any press.
    using PressWait = std::function<bool(std::chrono::milliseconds held)>;
    void setPressWait(PressWait wait) { pressWait = std::move(wait); }

protected:
    void handleFrame(const DongleFrameHeader& frame) override;

private:
    void handleDongleState(wxThreadEvent& event);
    void handleReadPowerLedRequest(wxThreadEvent& event);
    void handleReadHddLedRequest(wxThreadEvent& event);
    void handlePressReset(wxThreadEvent& event);
    void handlePressPowerShort(wxThreadEvent& event);
    void handlePressPowerLong(wxThreadEvent& event);
    void handleDeviceInfoRequest(wxThreadEvent& event);

    void pressResetThreadRoutine();
    void pressPowerShortThreadRoutine();
    void pressPowerLongThreadRoutine();
    void press(uint32_t pin, std::chrono::milliseconds held);

    void queueGpio(const GpioCommand& command);
    template <class Payload>
    bool requestIsForMe(wxThreadEvent& event) const;
    void postLevel(EventId id, uint8_t level);

    // Set once the set-up commands are queued; survives port restarts.
    std::atomic<bool> gpioConfigured{false};
    PressWait pressWait;
    bus::Bindings atxBindings;
};
