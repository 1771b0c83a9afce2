// The KVM controller on the bus: which viewer opens with which adapters,
// which adapter it asks for (by group, or the only one behind the same hub),
// the adapter objects it builds and deletes, the ATX icons, firmware texts,
// viewers closing, and events that carry no payload or the wrong one.

#include <wx/filesys.h>
#include <wx/sstream.h>
#include <wx/testing.h>
#include <wx/xml/xml.h>

#include <fstream>

#include "ATXDongle.h"
#include "EmulatorDongle.h"
#include "FirmwareUpdate.h"
#include "KVMFixture.h"
#include "MessageBoxAnswers.h"

namespace kvmtest {
namespace {

constexpr uint16_t kEmulator = kvmProduct::EmulatorAdapter;
constexpr uint16_t kVideo = kvmProduct::VideoCapture;
constexpr uint16_t kATX = kvmProduct::ATXAdapter;

class KVMControllerTest : public KVMTest {
protected:
    // Started with a file chooser that keeps what it was asked (message,
    // default file, filter) and chooses a firmware file no one signed.
    void startChoosingAnUnsignedFirmwareFile(std::vector<wxString>& asked) {
        KVMIP::Seams seams;
        seams.firmware.chooseFile = [&asked, this](const wxString& message, const wxString& defaultFile,
                                                   const wxString& wildcard) {
            asked = {message, defaultFile, wildcard};
            return std::optional<wxString>(dir.file("update.cab"));
        };
        std::ofstream(dir.file("update.cab")) << "MSCF";
        start(std::move(seams));
    }

    // A video adapter of server 1 becomes local while two ATX adapters of
    // that server could go with it.
    void aVideoAdapterWithTwoATXCandidates() {
        report(record(1, 31, kATX));
        report(record(1, 32, kATX));
        events.clear();
        const DeviceEvent v = usedByUs(record(1, 21, kVideo));
        report(v);
        video(local(v));
    }
};

TEST_F(KVMControllerTest, AVideoAdapterPairsWithTheFirstLocalEmulatorOfItsServer) {
    start();
    // Two emulator adapters of server 1 are local, one of server 2; nicknames do not matter here.
    const DeviceEvent e1 = usedByUs(record(1, 11, kEmulator, "Desk B"));
    const DeviceEvent e2 = usedByUs(record(1, 12, kEmulator, "Desk A"));
    const DeviceEvent other = usedByUs(record(2, 13, kEmulator));
    for (const DeviceEvent& e : {other, e1, e2}) report(e);
    for (const DeviceEvent& e : {other, e1, e2}) serial(local(e));
    ASSERT_EQ(controller->getDongles().size(), 3u);
    EXPECT_TRUE(opened.empty()) << "no video yet";

    const DeviceEvent v1 = usedByUs(record(1, 21, kVideo, "Desk A"));
    report(v1);
    sound(local(v1, "CAP-1", "/dev/snd/card3"));
    video(local(v1, "CAP-1", "/dev/video0 Capture usb-1"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->openedWith[0].address, 21u);
    EXPECT_EQ(opened[0]->openedWith[1].osDevicePath, "/dev/snd/card3") << "its own sound device";
    EXPECT_EQ(opened[0]->openedWith[2].address, 11u) << "the first in arrival order, whatever the names";
    EXPECT_EQ(opened[0]->emulatorAdapter.address, 11u);
    EXPECT_EQ(controller->findViewer(1, 21), opened[0]);

    // The next video device of the server gets the emulator no viewer holds.
    const DeviceEvent v2 = usedByUs(record(1, 22, kVideo));
    report(v2);
    video(local(v2));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1]->openedWith[2].address, 12u);
    EXPECT_TRUE(opened[1]->openedWith[1].osDevicePath.empty()) << "no sound device";
    EXPECT_TRUE(uses().empty());
}

// The usual way a target comes together: the video adapter is used first,
// its emulator adapter is asked for, and the viewer opens when that one has
// become a local serial port; the viewer then asks for its ATX adapter.
TEST_F(KVMControllerTest, TheEmulatorAskedForOpensTheViewerWhenItArrives) {
    start();
    const DeviceEvent e = record(1, 11, kEmulator);
    const DeviceEvent a = record(1, 31, kATX);
    report(e);
    report(a);
    const DeviceEvent v = usedByUs(record(1, 21, kVideo));
    report(v);
    events.clear();
    video(local(v));
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{11, 1}}));
    EXPECT_TRUE(opened.empty());

    events.clear();
    report(usedByUs(e));
    serial(local(usedByUs(e)));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->openedWith[0].address, 21u);
    EXPECT_EQ(opened[0]->openedWith[2].address, 11u);
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{31, 1}})) << "its ATX adapter";

    // A viewer that is open already comes to the front; no second window.
    controller->openViewer(local(v), OsDeviceBoundEventPayload(), OsDeviceBoundEventPayload());
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(KVMControllerTest, VideoWithoutAnyEmulatorOpensAViewerWithVideoOnly) {
    start();
    const DeviceEvent v = usedByUs(record(1, 21, kVideo));
    report(v);
    video(local(v));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->openedWith[2].connectionId, 0u);
    EXPECT_EQ(opened[0]->openedWith[2].address, 0u);
    EXPECT_TRUE(uses().empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(KVMControllerTest, TheOnlyUnnamedFreeEmulatorBehindTheSameHubIsAskedFor) {
    struct Case {
        const char* name;
        std::vector<DeviceEvent> emulators;
        std::vector<QualifiedAddressPayload> used;
        std::vector<std::string> said;
    };
    const Container hubA = container(0xA), hubB = container(0xB);
    const std::string notSure =
        "Not sure what Key/Mouse Adapter to use, please right click and select Use on the adapter";
    const std::vector<Case> cases = {
        {"two behind the video's hub: the user must choose",
         {record(1, 11, kEmulator, "", 50, hubA), record(1, 12, kEmulator, "", 50, hubA)},
         {},
         {notSure}},
        {"one behind each hub: the one behind the video's hub",
         {record(1, 11, kEmulator, "", 50, hubB), record(1, 12, kEmulator, "", 50, hubA)},
         {{12, 1}},
         {}},
        {"a named one is some other target's",
         {record(1, 11, kEmulator, "Other", 50, hubA), record(1, 12, kEmulator, "", 50, hubA)},
         {{12, 1}},
         {}},
        {"one in use does not count",
         {usedElsewhere(record(1, 11, kEmulator, "", 50, hubA)), record(1, 12, kEmulator, "", 50, hubA)},
         {{12, 1}},
         {}},
        {"another server's does not count",
         {record(2, 11, kEmulator, "", 50, hubA), record(1, 12, kEmulator, "", 50, hubA)},
         {{12, 1}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (const DeviceEvent& e : c.emulators) report(e);
        const DeviceEvent v = usedByUs(record(1, 21, kVideo, "", 50, hubA));
        report(v);
        events.clear();
        video(local(v));
        EXPECT_EQ(uses(), c.used);
        EXPECT_EQ(messages(), c.said);
        EXPECT_TRUE(opened.empty()) << "no viewer while an emulator is being asked for";
        controller.reset();
        opened.clear();
        application->editableServers().change([](ServerDirectory::Table& table) { table.clear(); });
    }
}

TEST_F(KVMControllerTest, WithoutAHubContainerTheHubAddressDecides) {
    start();
    report(record(1, 11, kEmulator, "", 60));
    report(record(1, 12, kEmulator, "", 50));
    const DeviceEvent v = usedByUs(record(1, 21, kVideo, "", 50));
    report(v);
    video(local(v));
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{12, 1}}));
}

TEST_F(KVMControllerTest, TheGroupNameChoosesTheAdapter) {
    start();
    // The emulator of the group is in use (say by a viewer that is going
    // away): it is asked for all the same. Another free one is passed over.
    report(usedElsewhere(record(1, 11, kEmulator, "Rack 4")));
    report(record(1, 12, kEmulator, ""));
    // ATX adapters of the group in use are passed over; the free unnamed one
    // behind the hub is taken then.
    report(usedElsewhere(record(1, 31, kATX, "Rack 4")));
    report(record(1, 32, kATX, ""));
    const DeviceEvent v = usedByUs(record(1, 21, kVideo, "Rack 4"));
    report(v);
    video(local(v));
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{11, 1}}));
    EXPECT_TRUE(opened.empty());

    // The emulator comes: the viewer opens and asks for the group's free ATX adapter.
    events.clear();
    const DeviceEvent e = usedByUs(record(1, 11, kEmulator, "Rack 4"));
    report(e);
    serial(local(e));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->openedWith[2].address, 11u);
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{32, 1}}));

    // A free ATX adapter of the group is taken by name.
    opened[0]->Close(true);
    display::yield();
    events.clear();
    report(record(1, 33, kATX, "Rack 4"));
    controller->findATXDongleForViewer(local(v));
    testbus::pump();
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{33, 1}}));
}

TEST_F(KVMControllerTest, ANameMatchWithoutAnAddressFallsBackToTheHub) {
    start();
    report(record(1, 0, kEmulator, "Rack 4"));
    report(record(1, 12, kEmulator, ""));
    const DeviceEvent v = usedByUs(record(1, 21, kVideo, "Rack 4"));
    report(v);
    video(local(v));
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{12, 1}}));
}

TEST_F(KVMControllerTest, SeveralATXCandidatesGiveTheFixedMessage) {
    start();
    aVideoAdapterWithTwoATXCandidates();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(uses().empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Not sure what ATX Dongle to use, please right click and select Use on the adapter"}));
}

TEST_F(KVMControllerTest, AnEmulatorWithoutVideoGetsThePassthroughOrAsksForItsVideoAdapter) {
    start();
    report(record(1, 21, kVideo, "Desk"));
    report(record(1, 22, kVideo, ""));
    const DeviceEvent e = usedByUs(record(1, 11, kEmulator, "Desk"));
    report(e);
    serial(local(e));
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{21, 1}})) << "the video adapter of its group";
    EXPECT_EQ(controller->getKeyboardPassthrough(), nullptr);

    // With the passthrough setting an emulator without video is a keyboard.
    stored::set(*application, "/KVM/KeyboardPassthrough", "1");
    events.clear();
    const DeviceEvent e2 = usedByUs(record(1, 12, kEmulator));
    report(e2);
    serial(local(e2));
    ASSERT_NE(controller->getKeyboardPassthrough(), nullptr);
    EXPECT_EQ(controller->getKeyboardPassthrough()->getAdapter().address, 12u);
    EXPECT_TRUE(uses().empty()) << "no video adapter asked for";
    EXPECT_EQ(events.count(EventId::DongleStateRequest), 1u) << "the passthrough asks the adapter's state";

    // The next one replaces it.
    const DeviceEvent e3 = usedByUs(record(1, 13, kEmulator));
    report(e3);
    serial(local(e3));
    ASSERT_NE(controller->getKeyboardPassthrough(), nullptr);
    EXPECT_EQ(controller->getKeyboardPassthrough()->getAdapter().address, 13u);

    // Its adapter freed: gone.
    report(record(1, 13, kEmulator));
    EXPECT_EQ(controller->getKeyboardPassthrough(), nullptr);
}

TEST_F(KVMControllerTest, SeveralVideoCandidatesGiveTheTranslatedMessage) {
    const LanguageScope chinese("ZH-CN");
    start();
    report(record(1, 21, kVideo));
    report(record(1, 22, kVideo));
    const DeviceEvent e = usedByUs(record(1, 11, kEmulator));
    report(e);
    serial(local(e));
    EXPECT_TRUE(uses().empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{"无法确定使用哪个视频采集卡，请同时选中视频采集卡和键鼠同步器进行分组使用"}));
}

TEST_F(KVMControllerTest, AdapterObjectsByKind) {
    start();
    const DeviceEvent e = usedByUs(record(1, 11, kEmulator));
    const DeviceEvent a = usedByUs(record(1, 31, kATX));
    OsDeviceBoundEventPayload board = local(record(1, 41, 0x000A));
    board.idVendor = 0x2E8A;
    OsDeviceBoundEventPayload stranger = local(record(1, 42, 0x0001));
    stranger.idVendor = 0x1234;
    for (const auto& d : {local(e), local(a), board, stranger}) serial(d);

    ASSERT_EQ(controller->getDongles().size(), 2u);
    EXPECT_NE(dynamic_cast<EmulatorDongle*>(controller->getDongles()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<ATXDongle*>(controller->getDongles()[1].get()), nullptr);
    std::vector<uint32_t> boundAddresses;
    for (const auto& d : controller->getBoundDevices()) boundAddresses.push_back(d.address);
    EXPECT_EQ(boundAddresses, (std::vector<uint32_t>{11, 31, 41})) << "the other vendor's board is recorded only";

    // The same adapter reported again replaces its object: one port, one owner.
    serial(local(e));
    ASSERT_EQ(controller->getDongles().size(), 2u);
    EXPECT_NE(dynamic_cast<ATXDongle*>(controller->getDongles()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<EmulatorDongle*>(controller->getDongles()[1].get()), nullptr);
    EXPECT_EQ(controller->getBoundDevices().size(), 3u);
}

TEST_F(KVMControllerTest, ReleasedOrGoneAdaptersAreDeleted) {
    start();
    const DeviceEvent e = usedByUs(record(1, 11, kEmulator));
    const DeviceEvent a = usedByUs(record(1, 31, kATX));
    report(e);
    report(a);
    serial(local(e));
    serial(local(a));
    ASSERT_EQ(controller->getDongles().size(), 2u);

    report(usedElsewhere(e));  // taken by another client: still listed, object kept
    EXPECT_EQ(controller->getDongles().size(), 2u);
    report(record(1, 31, kATX));  // free
    ASSERT_EQ(controller->getDongles().size(), 1u);
    EXPECT_EQ(controller->getDongles()[0]->getBoundDevice().address, 11u);
    DeviceEvent gone = e;
    gone.state = DeviceState::Gone;
    report(gone);
    EXPECT_TRUE(controller->getDongles().empty());
    EXPECT_TRUE(controller->getBoundDevices().empty());
}

TEST_F(KVMControllerTest, AClosedConnectionTakesItsAdapterObjectsAndPassthroughButNotItsViewers) {
    stored::set(*application, "/KVM/KeyboardPassthrough", "1");
    start();
    const DeviceEvent v = usedByUs(record(1, 21, kVideo));
    const DeviceEvent e1 = usedByUs(record(1, 11, kEmulator));
    const DeviceEvent a1 = usedByUs(record(1, 31, kATX));
    const DeviceEvent e2 = usedByUs(record(2, 11, kEmulator));
    for (const DeviceEvent& d : {v, e1, a1, e2}) report(d);
    video(local(v));
    serial(local(e1));
    serial(local(a1));
    serial(local(e2));  // no video on server 2: the passthrough
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(controller->getDongles().size(), 3u);
    ASSERT_NE(controller->getKeyboardPassthrough(), nullptr);

    ConnectionEvent closed;
    closed.connectionId = 2;
    closed.state = ConnectionEvent::kClosed;
    bus::post<EventId::ConnectionChanged>(closed);
    testbus::pump();
    EXPECT_EQ(controller->getDongles().size(), 2u);
    EXPECT_EQ(controller->getKeyboardPassthrough(), nullptr);

    closed.connectionId = 1;
    ConnectionEvent connecting = closed;
    connecting.state = ConnectionEvent::kConnecting;
    bus::post<EventId::ConnectionChanged>(connecting);
    testbus::pump();
    EXPECT_EQ(controller->getDongles().size(), 2u) << "only a closed connection counts";
    bus::post<EventId::ConnectionChanged>(closed);
    testbus::pump();
    EXPECT_TRUE(controller->getDongles().empty());
    EXPECT_TRUE(controller->getBoundDevices().empty());
    EXPECT_NE(controller->findViewer(1, 21), nullptr) << "the viewer follows its connection itself";
}

TEST_F(KVMControllerTest, AnEmulatorComingBackReturnsToItsViewer) {
    AdapterSimulator adapter;
    start();
    const DeviceEvent v = usedByUs(record(1, 21, kVideo));
    DeviceEvent e = usedByUs(record(1, 11, kEmulator));
    e.deviceSerial = "EMU-SERIAL-0001";
    report(v);
    report(e);
    serial(local(e, e.deviceSerial, adapter.slavePath()));
    video(local(v));
    ASSERT_EQ(opened.size(), 1u);
    FakeViewer* viewer = opened[0];
    EXPECT_EQ(viewer->emulatorSerial, "EMU-SERIAL-0001");

    // The adapter drops off (freed) while the viewer stays: as soon as the
    // server reports it free it is asked for again.
    events.clear();
    DeviceEvent freed = e;
    freed.state = DeviceState::Free;
    report(freed);
    EXPECT_TRUE(controller->getDongles().empty());
    EXPECT_EQ(uses(), (std::vector<QualifiedAddressPayload>{{11, 1}}));
    // Bound again, it goes back to the same viewer, not to a new one.
    report(e);
    serial(local(e, e.deviceSerial, adapter.slavePath()));
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(viewer->attachments, 1);
    EXPECT_EQ(viewer->emulatorAdapter.deviceSerial, "EMU-SERIAL-0001");
    EXPECT_EQ(controller->getDongles().size(), 1u);
    controller.reset();  // before its adapter's port goes
}

TEST_F(KVMControllerTest, AViewerWithoutEmulatorClaimsNoSerialLessAdapter) {
    start();
    const DeviceEvent v = usedByUs(record(1, 21, kVideo));
    report(v);
    video(local(v));
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0]->emulatorSerial.empty());
    DeviceEvent e = record(1, 11, kEmulator);
    e.deviceSerial.clear();
    events.clear();
    report(e);
    EXPECT_TRUE(uses().empty());
}

TEST_F(KVMControllerTest, ClosingAViewerReleasesItsAdapters) {
    start();
    const DeviceEvent v = usedByUs(record(1, 21, kVideo));
    const DeviceEvent e = usedByUs(record(1, 11, kEmulator));
    report(v);
    report(e);
    serial(local(e));
    video(local(v));
    const DeviceEvent v2 = usedByUs(record(1, 22, kVideo));
    report(v2);
    video(local(v2));
    ASSERT_EQ(opened.size(), 2u);
    opened[0]->atxAdapter = local(record(1, 31, kATX));

    events.clear();
    wxWeakRef<wxFrame> first(opened[0]);
    first->Close(true);
    testbus::pump();
    EXPECT_EQ(stops(), (std::vector<QualifiedAddressPayload>{{11, 1}, {31, 1}, {21, 1}}));
    EXPECT_EQ(controller->findViewer(1, 21), nullptr);
    EXPECT_TRUE(display::yieldUntil([&] { return !first; })) << "the window is destroyed";

    // A viewer without emulator and ATX adapter releases its video device only.
    events.clear();
    opened[1]->Close(true);
    testbus::pump();
    EXPECT_EQ(stops(), (std::vector<QualifiedAddressPayload>{{22, 1}}));
}

TEST_F(KVMControllerTest, ATXIconsFromRecordsAndLedReports) {
    start();
    report(usedByUs(record(1, 31, kATX)));
    EXPECT_TRUE(images().empty()) << "only a free adapter shows the plain icon";
    report(record(1, 31, kATX));
    const auto led = [](EventId id, uint8_t level) {
        bus::post(id, KVMIPATXGPIOResponsePayload(1, 31, level));
        testbus::pump();
    };
    led(EventId::PowerLedLevel, 1);
    led(EventId::PowerLedLevel, 0);
    led(EventId::PowerLedEdges, 3);
    led(EventId::PowerLedEdges, 2);
    led(EventId::PowerLedEdges, 1);
    EXPECT_EQ(images(), (std::vector<std::string>{"1/31=21", "1/31=23", "1/31=22", "1/31=23", "1/31=22", "1/31=22"}));

    testbus::LogCapture log;
    led(EventId::LEDHDDChanged, 7);
    EXPECT_TRUE(log.contains("HDD_LED(1/31) CHANGED 7 times"));
}

TEST_F(KVMControllerTest, FirmwareReportsBecomeTheNodesExtraText) {
    start();
    const auto post = [](EventId id, const char* text) {
        bus::post(id, AddressConnIdStringPayload(31, 1, text));
        testbus::pump();
    };
    post(EventId::FirmwareUpdateStatus, "Updating");
    post(EventId::FirmwareUpdateProgress, "42");
    post(EventId::FirmwareUpdateProgress, "100");
    std::vector<std::string> texts;
    for (const auto& p : events.payloads<AddressConnIdStringPayload>(EventId::SetItemExtraText))
        texts.push_back(std::string(p.string.utf8_str()));
    EXPECT_EQ(texts, (std::vector<std::string>{"Updating", "42%", ""}));
}

// The settings layout the viewers' dialogs come from: translated into the
// current language (English where it has no text) and loaded, until the
// controller goes.
TEST_F(KVMControllerTest, TheSettingsLayoutIsLoadedTranslated) {
    for (const auto& [language, label] : {std::pair{"ZH-CN", "视频参数"}, {"PT-BR", "Image Format"}}) {
        SCOPED_TRACE(language);
        const LanguageScope scope(language);
        testbus::LogCapture log;
        start();
        EXPECT_FALSE(log.contains("could not be loaded")) << (log.lines.empty() ? "" : log.lines[0]);
        wxFileSystem files;
        std::unique_ptr<wxFSFile> file(files.OpenFile(wxString("memory:") + KVMIP::kSettingsLayoutName));
        ASSERT_NE(file, nullptr);
        wxXmlDocument layout(*file->GetStream());
        ASSERT_TRUE(layout.IsOk());
        wxStringOutputStream text;
        layout.Save(text);
        EXPECT_NE(text.GetString().Find(wxString::FromUTF8(std::string("<label>") + label + "</label>")), wxNOT_FOUND);
        EXPECT_EQ(text.GetString().Find("IMAGE_FORMAT_LABEL"), wxNOT_FOUND);
        controller.reset();
        EXPECT_EQ(std::unique_ptr<wxFSFile>(files.OpenFile(wxString("memory:") + KVMIP::kSettingsLayoutName)), nullptr)
            << "gone with the controller";
    }
}

// A firmware update asked for from an adapter's menu: the file chosen is
// refused in the client's own error box.
TEST_F(KVMControllerTest, TheFirmwareDialogsAreTheWindowsWhileTheControllerLives) {
    std::vector<wxString> asked;
    startChoosingAnUnsignedFirmwareFile(asked);
    serial(local(usedByUs(record(1, 11, kEmulator))));

    wxString message, caption;
    long style = 0;
    wxTEST_DIALOG(
        {
            bus::post<EventId::UpdateDongleFirmware>(AddressConnIdStringPayload(11, 1, "emulator_firmware_*_update.cab"));
            testbus::pump();
        },
        display::ExpectMessageBox(&message, &caption, &style));
    EXPECT_EQ(asked, (std::vector<wxString>{"Choose Firmware file", "emulator_firmware_*_update.cab",
                                            "Firmware files (*.cab)|*.cab"}));
    EXPECT_EQ(message, dir.file("update.cab") + " is an invalid firmware file (not signed by Orvane).");
    EXPECT_EQ(caption, "Orvane Client");
    EXPECT_TRUE(style & wxICON_ERROR);

    // Without the controller no window is asked.
    controller.reset();
    asked.clear();
    testbus::LogCapture log;
    updateDongleFirmware("atx_firmware_*_update.cab");
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(log.contains("No window to choose a firmware file in"));
}

// In German the controller's messages, the firmware file chooser and the
// firmware error box (its button too) are the language table's German.
TEST_F(KVMControllerTest, InGermanItsMessagesAndTheFirmwareBoxAreGerman) {
    const LanguageScope german("DE-DE");
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    std::vector<wxString> asked;
    startChoosingAnUnsignedFirmwareFile(asked);

    // Several ATX adapters could go with a video adapter.
    aVideoAdapterWithTwoATXCandidates();
    EXPECT_EQ(messages(), (std::vector<std::string>{de("NOT_SURE_ATX_DONGLE").utf8_string()}));

    serial(local(usedByUs(record(1, 11, kEmulator))));
    MessageBoxAnswers boxes(wxID_OK);
    bus::post<EventId::UpdateDongleFirmware>(AddressConnIdStringPayload(11, 1, "emulator_firmware_*_update.cab"));
    testbus::pump();
    EXPECT_EQ(asked, (std::vector<wxString>{de("CHOOSE_FIRMWARE_FILE"), "emulator_firmware_*_update.cab",
                                            de("FIRMWARE_FILES_FILTER") + " (*.cab)|*.cab"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].message, wxString::Format(de("FIRMWARE_NOT_SIGNED"), dir.file("update.cab")));
    EXPECT_EQ(boxes.boxes[0].buttons, std::vector<wxString>{de("OK_BUTTON_LABEL")});
}

// Any local root caller can inject events through the control channel: a
// handler meets events without payload and with another class.
TEST_F(KVMControllerTest, EventsWithoutOrWithAWrongPayloadChangeNothing) {
    start();
    const EventId ids[] = {EventId::OsVideoDeviceBound,   EventId::OsAudioDeviceBound,    EventId::OsSerialDeviceBound,
                           EventId::ConnectionChanged,    EventId::DeviceChanged,         EventId::LEDHDDChanged,
                           EventId::PowerLedEdges,        EventId::FirmwareUpdateStatus,  EventId::FirmwareUpdateProgress,
                           EventId::CustomDeviceEvent,    EventId::PowerLedLevel};
    testbus::LogCapture log;
    for (EventId id : ids) {
        bus::post(id);
        bus::post(id, StringPayload("ADAPTER"));
        bus::post(id, QualifiedAddressPayload(11, 1));
    }
    testbus::pump();
    EXPECT_TRUE(controller->getBoundDevices().empty());
    EXPECT_TRUE(controller->getDongles().empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(events.count(EventId::SetItemImage) + events.count(EventId::SetItemExtraText) + uses().size(), 0u);
}

TEST_F(KVMControllerTest, TheDestructorStopsEverythingItMade) {
    stored::set(*application, "/KVM/KeyboardPassthrough", "1");
    start();
    const DeviceEvent v = usedByUs(record(1, 21, kVideo));
    report(v);
    video(local(v));
    serial(local(usedByUs(record(1, 31, kATX))));
    serial(local(usedByUs(record(2, 11, kEmulator))));
    ASSERT_EQ(opened.size(), 1u);
    wxWeakRef<wxFrame> viewer(opened[0]);
    testbus::EventRecorder hooks{EventId::UnregisterDeviceMenuHook, EventId::UnregisterDeviceIconHook,
                                 EventId::UnregisterDeviceBoundHook, EventId::UnregisterHubMenuHook};
    KVMIP* key = controller.get();
    controller.reset();
    testbus::pump();
    for (EventId id : {EventId::UnregisterDeviceMenuHook, EventId::UnregisterDeviceIconHook,
                       EventId::UnregisterDeviceBoundHook}) {
        ASSERT_EQ(hooks.count(id), 1u);
        EXPECT_EQ(hooks.of(id)[0]->GetEventObject(), key);
    }
    EXPECT_EQ(hooks.count(EventId::UnregisterHubMenuHook), 1u) << "the hub manager's menu goes too";
    EXPECT_TRUE(display::yieldUntil([&] { return !viewer; }));
    EXPECT_TRUE(stops().empty()) << "the program's shutdown releases the devices, not the controller";
}

}  // namespace
}  // namespace kvmtest
