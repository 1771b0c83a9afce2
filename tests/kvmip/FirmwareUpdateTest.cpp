// The firmware update refuses every file, each way with its own message; the
// dialogs are stand-ins that answer for the user and keep what was shown.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "DongleFixture.h"
#include "FirmwareUpdate.h"
#include "LanguageScope.h"
#include "SerializablePayloads.h"
#include "TempDir.h"
#include "Translation.h"

namespace kvmtest {
namespace {

// The constructor hands updateDongleFirmware two lambdas that hold this, so the object must stay
// where it was built for as long as they are installed. Use one at a time: the destructor installs
// empty dialogs and does not bring back earlier ones.
struct DialogStandIns {
    // No value stands for a user who cancels the chooser.
    std::optional<wxString> answer;
    std::vector<std::vector<wxString>> asked;  // message, default file, wildcard
    std::vector<wxString> shown;

    DialogStandIns() {
        FirmwareDialogs dialogs;
        dialogs.chooseFile = [this](const wxString& message, const wxString& defaultFile, const wxString& wildcard) {
            asked.push_back({message, defaultFile, wildcard});
            return answer;
        };
        dialogs.showError = [this](const wxString& text) { shown.push_back(text); };
        setFirmwareDialogs(dialogs);
    }
    // Takes the lambdas out before the vectors they write to are destroyed.
    ~DialogStandIns() { setFirmwareDialogs({}); }
};

// The unnamed stream is closed at the end of the statement, so the content is in the file when the
// function returns.
void writeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

TEST(FirmwareUpdate, EveryChoiceIsRefusedWithItsMessage) {
    TempDir dir("orv-firmware");
    // The three readable files hold 5000, 0 and 4 bytes and are all refused with the same message,
    // so size plays no part.
    writeFile(dir.file("emulator_firmware_2_update.cab"), std::string(5000, '\x5A'));
    writeFile(dir.file("empty.cab"), "");
    writeFile(dir.file("atx_firmware_1_INITIAL.cab"), "data");
    ::mkdir(dir.file("folder.cab").c_str(), 0700);

    struct Case {
        const char* name;
        std::optional<std::string> chosen;
        std::string message;  // empty: nothing is shown
    };
    const std::string missing = dir.file("missing.cab");
    // The numbers in the messages are Linux errno values. A missing file fails on open with 2
    // (ENOENT), while a folder can be opened for reading and fails only on the read, with 21
    // (EISDIR). That is why the two rows expect different wording.
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, ""},
        // Refused by name before any open: the file does not even exist.
        {"an initial image", dir.file("gone_initial.cab"), dir.file("gone_initial.cab") + " is not a firmware update file."},
        {"the name test is exact about case", dir.file("atx_firmware_1_INITIAL.cab"),
         dir.file("atx_firmware_1_INITIAL.cab") + " is an invalid firmware file (not signed by Orvane)."},
        {"a readable update", dir.file("emulator_firmware_2_update.cab"),
         dir.file("emulator_firmware_2_update.cab") + " is an invalid firmware file (not signed by Orvane)."},
        {"an empty file", dir.file("empty.cab"), dir.file("empty.cab") + " is an invalid firmware file (not signed by Orvane)."},
        {"a file that cannot be opened", missing, "Error 2 opening " + missing},
        {"a folder that cannot be read", dir.file("folder.cab"),
         "Error 21 reading firmware file " + dir.file("folder.cab") + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogStandIns dialogs;
        if (c.chosen) dialogs.answer = wxString(*c.chosen);
        updateDongleFirmware("emulator_firmware_*_update.cab");
        // An ASSERT, because the next lines index asked[0] and must not run on an empty vector.
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0][0], "Choose Firmware file");
        EXPECT_EQ(dialogs.asked[0][1], "emulator_firmware_*_update.cab");
        EXPECT_EQ(dialogs.asked[0][2], "Firmware files (*.cab)|*.cab");
        if (c.message.empty()) {
            EXPECT_TRUE(dialogs.shown.empty());
        } else {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].ToStdString(), c.message);
        }
    }
}

// The chooser and every refusal speak the user's language.
TEST(FirmwareUpdate, TheChooserAndTheRefusalsAreInTheUsersLanguage) {
    LanguageScope german("DE-DE");
    // Expected texts are looked up by key, so rewording a translation does not break the test.
    const auto de = [](const char* key) { return lookupTranslation(key, "DE-DE"); };
    TempDir dir("orv-firmware");
    writeFile(dir.file("emulator_firmware_2_update.cab"), "data");
    ::mkdir(dir.file("folder.cab").c_str(), 0700);
    const wxString initial = dir.file("gone_initial.cab"), missing = dir.file("missing.cab"),
                   folder = dir.file("folder.cab"), update = dir.file("emulator_firmware_2_update.cab");
    // The arguments follow the order of the placeholders: error number first, then path, as in the
    // English "Error 2 opening ...".
    const std::vector<std::pair<wxString, wxString>> cases = {
        {initial, wxString::Format(de("NOT_A_FIRMWARE_UPDATE_FILE"), initial)},
        {missing, wxString::Format(de("FIRMWARE_OPEN_ERROR"), 2, missing)},
        {folder, wxString::Format(de("FIRMWARE_READ_ERROR"), 21, folder)},
        {update, wxString::Format(de("FIRMWARE_NOT_SIGNED"), update)},
    };
    for (const auto& [chosen, message] : cases) {
        SCOPED_TRACE(chosen.utf8_string());
        DialogStandIns dialogs;
        dialogs.answer = chosen;
        updateDongleFirmware("emulator_firmware_*_update.cab");
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0][0], de("CHOOSE_FIRMWARE_FILE"));
        // Only the label is translated; the pattern the chooser filters by stays the same.
        EXPECT_EQ(dialogs.asked[0][2], de("FIRMWARE_FILES_FILTER") + " (*.cab)|*.cab");
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0], message);
    }
}

TEST(FirmwareUpdate, TheAddressedAdapterAsksWithItsPattern) {
    // Built before the adapter and so destroyed after it. No answer is set, which cancels the
    // chooser.
    DialogStandIns dialogs;
    RecordingDongle adapter(adapterRecord("/nonexistent/tty", Dongle::kNoIOSerial, 3, 9));
    // The adapter is at address 9 on connection 3. This request for address 8 goes first, so if
    // the adapter took it, its pattern would turn up in asked[0].
    bus::post<EventId::UpdateDongleFirmware>(AddressConnIdStringPayload(8, 3, "emulator_firmware_*_update.cab"));
    bus::post<EventId::UpdateDongleFirmware>(AddressConnIdStringPayload(9, 3, "atx_firmware_*_update.cab"));
    ASSERT_TRUE(testbus::pumpUntil([&] { return !dialogs.asked.empty(); }));
    // Pumps once more after the first question, so that a second one would be counted.
    testbus::pump();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0][1], "atx_firmware_*_update.cab");
    EXPECT_TRUE(dialogs.shown.empty());  // cancelled
}

}  // namespace
}  // namespace kvmtest
