// The settings keys built from what a server chose (its name, serial,
// interface name; a device's serial). A key part never carries a path step,
// a list separator, a "." or a control character; each family's key of a
// text stays in its group; and the keys of different texts, of servers on
// interfaces (a server key that joins two texts with "|"), and of a family's
// different kinds (a server's auto-use and a port's, a device's hook and a
// server's; both texts of the KVM keys), stay apart in the configuration
// file itself, beside every setting of the table: written side by side,
// saved and read back by the toolkit's file configuration (whose entry names
// ignore letter case and lose blanks at their ends), each key and each
// setting still holds its own value. No entry of the forms earlier versions
// wrote is read by two of those keys, nor is one the file takes for a
// setting of the table. The saved passwords' names of the server keys stay
// apart too. The hot-key entries' serial field reads back as the serial.
//
// Input: up to four texts separated by NUL bytes, as UTF-8 (or, where they
// are not, as Latin-1 bytes).

#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SettingKeys.h"

namespace {

std::string show(const wxString& s) { return fuzz::printable(std::string(s.utf8_str())); }

// One family: its keys of the texts, each named for the messages.
struct Family {
    const char* name;
    std::function<void(const std::vector<wxString>&, std::vector<std::pair<std::string, wxString>>&)> keys;
};

// The server keys of the texts: each text alone, and each on each text as
// its interface, named for the messages.
std::vector<std::pair<std::string, wxString>> serverKeys(const std::vector<wxString>& texts) {
    std::vector<std::pair<std::string, wxString>> keys;
    for (const wxString& t : texts) {
        keys.push_back({show(t), settings::serverKey(t, wxString())});
        for (const wxString& on : texts)
            if (!on.empty()) keys.push_back({show(t) + " on " + show(on), settings::serverKey(t, on)});
    }
    return keys;
}

// Every key of every text, of each kind the builder makes; the numbers are
// fixed, so that a text such as "S.7" spells another text's key.
const std::vector<Family>& families() {
    using Keys = std::vector<std::pair<std::string, wxString>>;
    static const std::vector<Family> all = {
        {"auto-use",
         [](const std::vector<wxString>& texts, Keys& out) {
             for (const auto& [who, server] : serverKeys(texts)) {
                 const settings::AutoUseKeys keys(server, 1, 0x1209, 7);
                 out.push_back({"server " + who, keys.server.text});
                 out.push_back({"port of " + who, keys.port.text});
                 out.push_back({"model of " + who, keys.device.text});
                 out.push_back({"model on a port of " + who, keys.devicePort.text});
             }
         }},
        {"show hubs",
         [](const std::vector<wxString>& texts, Keys& out) {
             for (const wxString& t : texts) out.push_back({show(t), settings::showHubsKey(t).text});
         }},
        {"hooks",
         [](const std::vector<wxString>& texts, Keys& out) {
             for (const auto& [who, server] : serverKeys(texts)) {
                 const auto keys = settings::hookKeys("onClientBeforeBind", 0x1209, 1, 7, server);
                 out.push_back({"a device of " + who, keys[0]});
                 out.push_back({"server " + who, keys[2]});
             }
             out.push_back({"the model", settings::hookKeys("onClientBeforeBind", 0x1209, 1, 7, "S")[1]});
         }},
        {"mouse mode",
         [](const std::vector<wxString>& texts, Keys& out) {
             for (const wxString& server : texts)
                 for (const wxString& adapter : texts)
                     out.push_back({show(server) + " and " + show(adapter),
                                    settings::mouseModeKey(server, adapter).text});
         }},
        {"video format",
         [](const std::vector<wxString>& texts, Keys& out) {
             for (const wxString& server : texts)
                 for (const wxString& device : texts)
                     out.push_back({show(server) + " and " + show(device),
                                    settings::videoFormatKey(server, device).text});
         }},
        {"frame width",
         [](const std::vector<wxString>& texts, Keys& out) {
             for (const wxString& t : texts) out.push_back({show(t), settings::frameWidthKey(t).text});
         }},
    };
    return all;
}

size_t steps(const wxString& key) { return static_cast<size_t>(key.Freq('/')); }

// The keys of the table's settings, which no family's key may be taken for.
const std::vector<wxString>& settingKeys() {
    static const std::vector<wxString> keys = [] {
        std::vector<wxString> out;
        for (const settings::Entry& e : settings::all())
            if (!e.family) out.push_back(e.key);
        return out;
    }();
    return keys;
}

bool namesASetting(const wxString& entry) {
    for (const wxString& key : settingKeys())
        if (key.CmpNoCase(entry) == 0) return true;
    return false;
}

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
        FUZZ_CHECK(part.Find('.') == wxNOT_FOUND, "key part " + show(part) + " of " + show(t));

        const wxString field = settings::hotKeySerialField(t);
        FUZZ_CHECK(field.Find(',') == wxNOT_FOUND, "hot-key field " + show(field));
        FUZZ_CHECK(settings::serialOfHotKeyField(field) == t, "hot-key field " + show(field) + " of " + show(t));
    }

    // The saved passwords' names: one per server key, none splitting the list.
    std::map<wxString, std::string> names;
    for (const auto& [who, server] : serverKeys(texts)) {
        const wxString name = settings::serverListPart(server) + ".7";
        FUZZ_CHECK(name.Find(',') == wxNOT_FOUND, "saved password name " + show(name) + " of " + who);
        const auto [at, added] = names.emplace(name, who);
        FUZZ_CHECK(added, "saved password name " + show(name) + " of " + who + " and of " + at->second);
    }

    for (const Family& family : families()) {
        std::vector<std::pair<std::string, wxString>> keys;
        family.keys({"SERIAL"}, keys);
        const size_t groupSteps = steps(keys.front().second);
        // The settings of the family's group, the only ones its keys could meet.
        const wxString group = keys.front().second.BeforeLast('/') + "/";
        std::vector<wxString> beside;
        for (const wxString& key : settingKeys())
            if (key.StartsWith(group) && key.Mid(group.length()).Find('/') == wxNOT_FOUND) beside.push_back(key);
        keys.clear();
        family.keys(texts, keys);
        for (const auto& [what, key] : keys)
            FUZZ_CHECK(steps(key) == groupSteps, std::string(family.name) + " key " + show(key) + " of " + what +
                                                     " left its group");
        // Side by side in one file, saved and read back.
        wxStringInputStream empty("");
        wxFileConfig written(empty);
        const long settingValue = -1;
        for (const wxString& key : beside) FUZZ_CHECK(written.Write(key, settingValue), "a setting cannot be written");
        for (size_t i = 0; i < keys.size(); ++i)
            FUZZ_CHECK(written.Write(keys[i].second, static_cast<long>(i + 1)),
                       std::string(family.name) + " key " + show(keys[i].second) + " cannot be written");
        wxStringOutputStream saved;
        FUZZ_CHECK(written.Save(saved), "the file cannot be saved");
        wxStringInputStream again(saved.GetString());
        wxFileConfig read(again);
        for (size_t i = 0; i < keys.size(); ++i) {
            long value = 0;
            FUZZ_CHECK(read.Read(keys[i].second, &value) && value == static_cast<long>(i + 1),
                       std::string(family.name) + ": the key " + show(keys[i].second) + " of " + keys[i].first +
                           " reads back " + std::to_string(value) + " after a reload; the file: " +
                           show(saved.GetString()));
        }
        for (const wxString& key : beside) {
            long value = 0;
            FUZZ_CHECK(read.Read(key, &value) && value == settingValue,
                       std::string(family.name) + ": the setting " + show(key) + " reads back " +
                           std::to_string(value) + " after a reload");
        }
        // An entry spelt as earlier versions wrote a key is that key's
        // alone: no other key reads it, nor is spelt so itself.
        std::map<wxString, std::pair<std::string, wxString>> readers;
        for (const auto& [what, key] : keys) {
            std::vector<wxString> entries = settings::earlierFormsOf(key);
            entries.push_back(key);
            for (const wxString& entry : entries) {
                FUZZ_CHECK(!namesASetting(entry), std::string(family.name) + ": the entry " + show(entry) +
                                                       " of the key " + show(key) + " of " + what + " is a setting");
                const auto [at, added] = readers.emplace(entry, std::make_pair(what, key));
                FUZZ_CHECK(added || at->second.second == key,
                           std::string(family.name) + ": the entry " + show(entry) + " is read by the key " +
                               show(key) + " of " + what + " and by " + show(at->second.second) + " of " +
                               at->second.first);
            }
        }
    }
    return 0;
}
