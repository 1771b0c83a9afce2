// The settings keys built from what a server chose (its name, serial,
// interface name; a device's serial). A key part never carries a path step,
// a list separator or a control character; each family's key of a text stays
// in its group; and the keys of different texts stay apart in the
// configuration file itself: written side by side, saved and read back by
// the toolkit's file configuration (whose entry names ignore letter case and
// lose blanks at their ends), each key still holds its own value. The
// hot-key entries' serial field reads back as the serial.
//
// Input: up to four texts separated by NUL bytes, as UTF-8 (or, where they
// are not, as Latin-1 bytes).

#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <functional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SettingKeys.h"

namespace {

std::string show(const wxString& s) { return fuzz::printable(std::string(s.utf8_str())); }

// One family: the key of a text.
struct Family {
    const char* name;
    std::function<wxString(const wxString&)> key;
};

const std::vector<Family>& families() {
    static const std::vector<Family> all = {
        {"server part", [](const wxString& t) { return settings::autoUseServerKey(t).text; }},
        {"auto-use by port", [](const wxString& t) { return settings::AutoUseKeys(t, 1, 0x1209, 7).devicePort.text; }},
        {"show hubs", [](const wxString& t) { return settings::showHubsKey(t).text; }},
        {"hook of a server", [](const wxString& t) { return settings::hookKeys("onClientBeforeBind", 0x1209, 1, 7, t).back(); }},
        {"mouse mode by server", [](const wxString& t) { return settings::mouseModeKey(t, "ADAPTER-1").text; }},
        {"mouse mode by adapter", [](const wxString& t) { return settings::mouseModeKey("SERVER-1", t).text; }},
        {"video format", [](const wxString& t) { return settings::videoFormatKey("SERVER-1", t).text; }},
        {"frame width", [](const wxString& t) { return settings::frameWidthKey(t).text; }},
    };
    return all;
}

size_t steps(const wxString& key) { return static_cast<size_t>(key.Freq('/')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<wxString> texts;
    size_t start = 0;
    for (size_t i = 0; i <= size && texts.size() < 4; ++i) {
        if (i < size && data[i] != 0) continue;
        const char* bytes = reinterpret_cast<const char*>(data + start);
        wxString text = wxString::FromUTF8(bytes, i - start);
        if (text.empty() && i > start) text = wxString::From8BitData(bytes, i - start);
        // The same text twice says nothing about keeping texts apart.
        if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(text);
        start = i + 1;
    }

    for (const wxString& t : texts) {
        const wxString part = settings::escapeKeyPart(t);
        for (wxUniChar c : part)
            FUZZ_CHECK(c != '/' && c != ',' && c.GetValue() >= 0x20 && c != 0x7f,
                       "key part " + show(part) + " of " + show(t));
        FUZZ_CHECK(part != "." && part.Find("..") == wxNOT_FOUND, "key part " + show(part) + " of " + show(t));

        const wxString field = settings::hotKeySerialField(t);
        FUZZ_CHECK(field.Find(',') == wxNOT_FOUND, "hot-key field " + show(field));
        FUZZ_CHECK(settings::serialOfHotKeyField(field) == t, "hot-key field " + show(field) + " of " + show(t));
    }

    for (const Family& family : families()) {
        const size_t groupSteps = steps(family.key("SERIAL"));
        std::vector<wxString> keys;
        for (const wxString& t : texts) {
            keys.push_back(family.key(t));
            FUZZ_CHECK(steps(keys.back()) == groupSteps,
                       std::string(family.name) + " key " + show(keys.back()) + " left its group");
        }
        // Side by side in one file, saved and read back.
        wxStringInputStream empty("");
        wxFileConfig written(empty);
        for (size_t i = 0; i < keys.size(); ++i)
            FUZZ_CHECK(written.Write(keys[i], static_cast<long>(i + 1)),
                       std::string(family.name) + " key " + show(keys[i]) + " cannot be written");
        wxStringOutputStream saved;
        FUZZ_CHECK(written.Save(saved), "the file cannot be saved");
        wxStringInputStream again(saved.GetString());
        wxFileConfig read(again);
        for (size_t i = 0; i < keys.size(); ++i) {
            long value = 0;
            FUZZ_CHECK(read.Read(keys[i], &value) && value == static_cast<long>(i + 1),
                       std::string(family.name) + ": the key " + show(keys[i]) + " of " + show(texts[i]) +
                           " reads back " + std::to_string(value) + " after a reload; the file: " +
                           show(saved.GetString()));
        }
    }
    return 0;
}
