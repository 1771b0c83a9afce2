#pragma once
// The KVM controller on the bus, with the client core's device lists filled
// in by the test, a stand-in viewer window, and builders of the records the
// controller reads: server records (DeviceEvent) and local devices
// (OsDeviceBoundEventPayload).

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "BusHarness.h"
#include "DisplayHelpers.h"
#include "EventRecorder.h"
#include "KVMDeviceIds.h"
#include "KVMIP.h"
#include "AdapterSimulator.h"
#include "LanguageScope.h"
#include "Payloads.h"
#include "WindowFixture.h"

namespace kvmtest {

// Serials of adapter objects that open no port.
constexpr const char* kNoPort = "0000000000000000";

using Container = std::array<uint8_t, 16>;
inline Container container(uint8_t tag) {
    Container c{};
    c[0] = tag;
    return c;
}

// A viewer window that only keeps what the controller did to it.
class FakeViewer : public wxFrame, public KVMViewerBase {
public:
    FakeViewer(const OsDeviceBoundEventPayload& video, const OsDeviceBoundEventPayload& sound,
               const OsDeviceBoundEventPayload& emulator)
        : wxFrame(nullptr, wxID_ANY, "viewer"), openedWith{video, sound, emulator} {}

    wxTopLevelWindow* window() override { return this; }
    void attachEmulator() override { ++attachments; }

    std::array<OsDeviceBoundEventPayload, 3> openedWith;  // video, sound, emulator
    int attachments = 0;
};

class KVMTest : public ::testing::Test {
protected:
    void SetUp() override {
        application = std::make_unique<WindowTestApplication>(dir.file("orvui.ini"));
    }
    void TearDown() override {
        controller.reset();
        display::yield();  // destroyed viewers go
        application.reset();
        testbus::reopen();
    }

    void start(KVMIP::Seams seams = {}) {
        if (!seams.openViewer)
            seams.openViewer = [this](KVMIP&, const OsDeviceBoundEventPayload& video,
                                      const OsDeviceBoundEventPayload& sound, const OsDeviceBoundEventPayload& emulator,
                                      int) {
                auto* viewer = new FakeViewer(video, sound, emulator);
                opened.push_back(viewer);
                return viewer;
            };
        // Every video device counts as attached by this client's driver.
        if (!seams.localPort) seams.localPort = [](uint16_t, uint32_t) { return 2; };
        controller = std::make_unique<KVMIP>(*application, std::move(seams));
        testbus::pump();
    }

    // A server record of one of the maker's devices, present and free.
    static DeviceEvent record(uint16_t connection, uint32_t address, uint16_t product, const wxString& nickname = "",
                              uint32_t hubAddress = 50, const Container& hub = {}) {
        DeviceEvent d;
        d.connectionId = connection;
        d.address = address;
        d.idVendor = ADAPTER_VENDOR_ID;
        d.idProduct = product;
        d.state = DeviceState::Free;
        d.deviceSerial = wxString::Format("SER-%u-%u", unsigned(connection), unsigned(address));
        d.nickname = nickname;
        d.parentHubAddress = hubAddress;
        d.parentHubContainerID = hub;
        d.connectionUUID[0] = 0x11;
        d.serverSerial = "SRV1";
        return d;
    }
    static DeviceEvent usedByUs(DeviceEvent d) {
        d.state = DeviceState::InUse;
        d.boundConnectionUUID = d.connectionUUID;
        return d;
    }
    static DeviceEvent usedElsewhere(DeviceEvent d) {
        d.state = DeviceState::InUse;
        d.boundConnectionUUID[0] = 0x99;
        return d;
    }

    // The local device a record became. Serial kNoPort: no port is opened.
    static OsDeviceBoundEventPayload local(const DeviceEvent& d, const wxString& serial = kNoPort,
                                           const wxString& path = "/dev/null-kvm") {
        return OsDeviceBoundEventPayload(d.connectionId, d.address, d.idVendor, d.idProduct, serial, path, "SRV1",
                                         d.parentHubAddress, d.parentHubContainerID, 1, d.parentHubContainerIDPrefix);
    }

    // The client core's server directory: where nicknames and serials are looked up.
    void know(const DeviceEvent& d) {
        application->editableServers().change([&](ServerDirectory::Table& table) {
            auto& devices = table[d.connectionId].devices;
            devices.remove_if([&](const DeviceEvent& x) { return x.address == d.address; });
            devices.push_back(d);
            table[d.connectionId].connection.connectionId = d.connectionId;
        });
    }
    // Known to the core and reported to the controller.
    void report(const DeviceEvent& d) {
        know(d);
        bus::post<EventId::DeviceChanged>(d);
        testbus::pump();
    }
    void bound(EventId id, const OsDeviceBoundEventPayload& device) {
        bus::post(id, device);
        testbus::pump();
    }
    void serial(const OsDeviceBoundEventPayload& device) { bound(EventId::OsSerialDeviceBound, device); }
    void video(const OsDeviceBoundEventPayload& device) { bound(EventId::OsVideoDeviceBound, device); }
    void sound(const OsDeviceBoundEventPayload& device) { bound(EventId::OsAudioDeviceBound, device); }

    std::vector<QualifiedAddressPayload> uses() const {
        return events.payloads<QualifiedAddressPayload>(EventId::UseDeviceRequest);
    }
    std::vector<QualifiedAddressPayload> stops() const {
        return events.payloads<QualifiedAddressPayload>(EventId::StopUsingDeviceRequest);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& m : events.payloads<MessageBoxEvent>(EventId::DisplayCoalescableMessageBox))
            texts.push_back(std::string(m.message.utf8_str()) + (m.style == MessageBoxEvent::kError ? "" : " (style?)"));
        return texts;
    }
    std::vector<std::string> images() const {
        std::vector<std::string> out;
        for (const auto& p : events.payloads<AddressConnIdStringPayload>(EventId::SetItemImage))
            out.push_back(std::to_string(p.connectionId) + "/" + std::to_string(p.address) + "=" +
                          std::string(p.string.utf8_str()));
        return out;
    }

    TempDir dir{"orv-kvm"};
    std::unique_ptr<WindowTestApplication> application;
    testbus::EventRecorder events{EventId::UseDeviceRequest,      EventId::StopUsingDeviceRequest,
                                  EventId::DisplayCoalescableMessageBox, EventId::DisplaySingleMessageBox,
                                  EventId::SetItemImage,          EventId::SetItemExtraText,
                                  EventId::SendSetDeviceNickname, EventId::DongleStateRequest,
                                  EventId::MouseModeQuery};
    std::unique_ptr<KVMIP> controller;
    std::vector<FakeViewer*> opened;  // windows the toolkit owns
};

}  // namespace kvmtest

// Device keys compared and printed in test expectations.
inline bool operator==(const QualifiedAddressPayload& a, const QualifiedAddressPayload& b) {
    return a.address == b.address && a.connectionId == b.connectionId;
}
inline std::ostream& operator<<(std::ostream& out, const QualifiedAddressPayload& p) {
    return out << p.connectionId << "/" << p.address;
}
