// The device password dialog of the running client (its real connection
// manager and driver, the driver on the fake kernel side) talking to the
// simulated USB server: the user asks for a device that needs a password,
// and lets it go while the dialog asks for it (STOP USING from the tree, STOP
// USING ALL, STOP USING ALL LOCAL). The password typed afterwards never goes
// to the server, nothing more is asked for and nothing is attached; without
// a let-go the typed password gets the device.

#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <functional>

#include "BusRecorder.h"
#include "DialogFixture.h"
#include "FakeKernelDriver.h"
#include "FoundServer.h"
#include "ProgramServices.h"
#include "SimUsbModel.h"
#include "SimulatedServer.h"
#include "TCPTransport.h"

namespace {

constexpr uint32_t kGuarded = 0x10001;
constexpr uint16_t kGuardedLink = 1;
constexpr uint8_t kUseDeviceMessage = 25;
constexpr uint8_t kDevicePasswordMessage = 66;
constexpr const char* kGuardedDigest = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // md5 of "secret"
// How long a step may take on a loaded machine (the waits end as soon as it is done).
constexpr std::chrono::seconds kPromptPatience{30};

struct PromptLetGoCase {
    const char* name;
    // Posted while the dialog is open, as the window or the control channel
    // posts the let-go; nothing for none.
    std::function<void()> letGo;
};

void PrintTo(const PromptLetGoCase& c, std::ostream* out) { *out << c.name; }

class PasswordPromptLetGoTest : public DialogTest, public ::testing::WithParamInterface<PromptLetGoCase> {
protected:
    void configure(WindowTestApplication& app) override {
        fakekernel::useDriver(app, kernel);
        app.services.createConnectionManager = [](LocalApplication& a) {
            return makeConnectionManagerControl(
                a, [](Application*) { return std::vector<std::unique_ptr<LookupService>>(); });
        };
    }
    void SetUp() override {
        DialogTest::SetUp();
        answerControlWith(sim, model);
        sim::SimulatedServer::Device d = sim::SimulatedServer::Device::make(kGuarded, model.idVendor, model.idProduct);
        d.descriptors = model.descriptorBlock();
        d.passwordDigest = kGuardedDigest;
        sim.addDevice(d);
        ASSERT_TRUE(sim.start());
    }
    void TearDown() override {
        if (gui) {
            bus::post(EventId::CloseAllConnections);
            display::yieldUntil([&] { return !gui->findConnectionItem(kGuardedLink).IsOk(); });
        }
        DialogTest::TearDown();
        sim.stop();
    }

    // The main window connected to the simulated server, once the tree shows the device.
    void openConnected() {
        openWindow({{"/General/AutoRefreshLookupPeriod", "3600"}});
        gui->start();
        connectApplicationTo(sim.port());
        ASSERT_TRUE(display::yieldUntil(
            [&] { return gui->findDeviceItem(tree().GetRootItem(), kGuardedLink, kGuarded).IsOk(); },
            kPromptPatience));
    }

    bool serverShowsItHeld() {
        const std::optional<sim::SimulatedServer::Device> d = sim.device(kGuarded);
        return d && (d->state & 2) != 0;
    }

    FakeUsbDevice model;
    sim::SimulatedServer sim;
    std::shared_ptr<FakeKernel> kernel = std::make_shared<FakeKernel>();
};

TEST_P(PasswordPromptLetGoTest, APasswordTypedAfterALetGoIsNotSent) {
    const PromptLetGoCase& c = GetParam();
    openConnected();
    if (HasFatalFailure()) return;
    BusRecorder answers({EventId::BindAckReceived});
    // The answers that end the request (a password asked for goes on with it).
    const auto ended = [&] {
        return std::count_if(answers.events.begin(), answers.events.end(), [](const wxThreadEvent& e) {
            const std::optional<BindAckEvent> ack = bus::payloadIf<BindAckEvent>(e);
            return ack && ack->result != BindAckEvent::kPasswordRequired &&
                   ack->result != BindAckEvent::kPasswordWrong;
        });
    };

    display::ModalDriver prompt(display::ModalDriver::named("saveablePasswordDialog"), [&](wxDialog& d) {
        if (c.letGo) {
            c.letGo();
            // The let-go has been acted on before the user answers.
            testbus::pump();
        }
        in<wxTextCtrl>(d, "passwordTextCtrl").SetValue("secret");
        in<wxCheckBox>(d, "saveCheckBox").SetValue(false);
        click(in<wxWindow>(d, "okButton"));
    });
    chooseFor(gui->findDeviceItem(tree().GetRootItem(), kGuardedLink, kGuarded), "shareMenuItem");
    ASSERT_TRUE(display::yieldUntil([&] { return prompt.ran(); }, kPromptPatience)) << "no password was asked for";
    ASSERT_TRUE(display::yieldUntil([&] { return ended() == 1; }, kPromptPatience))
        << "the request never ended";

    if (!c.letGo) {
        // The fixture's password does get the device.
        EXPECT_EQ(sim.countReceived(kDevicePasswordMessage), 1u);
        EXPECT_TRUE(display::yieldUntil([&] { return kernel->attachLines().size() == 1; }, kPromptPatience));
        EXPECT_TRUE(serverShowsItHeld());
        return;
    }
    EXPECT_EQ(sim.countReceived(kDevicePasswordMessage), 0u) << "the password went out after the let-go";
    EXPECT_EQ(sim.countReceived(kUseDeviceMessage), 1u) << "the device was asked for after the let-go";
    EXPECT_FALSE(serverShowsItHeld());
    EXPECT_TRUE(kernel->attachLines().empty()) << "the device was attached after the let-go";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PasswordPromptLetGoTest,
    ::testing::Values(
        PromptLetGoCase{"NoLetGo", nullptr},
        PromptLetGoCase{"StopUsing",
                        [] {
                            bus::post<EventId::StopUsingDeviceRequest>(QualifiedAddressPayload(kGuarded, kGuardedLink));
                        }},
        PromptLetGoCase{"StopUsingAll", [] { bus::post<EventId::StopUsingAllOnServer>(StringPayload("")); }},
        PromptLetGoCase{"StopUsingAllLocal", [] { bus::post(EventId::StopUsingAllLocal); }}),
    [](const ::testing::TestParamInfo<PromptLetGoCase>& info) { return std::string(info.param.name); });

}  // namespace
