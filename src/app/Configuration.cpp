// The configuration file: where it is, and the typed reads and writes of the
// Application interface. Every access holds configMutex for exactly one
// operation on the file; writes reach the disk at once.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "LocalApplication.h"
#include "SettingKeys.h"

namespace {

constexpr const char* kConfigName = "orvui";
// The file holds saved device passwords and hook commands: owner only.
constexpr int kConfigUmask = 077;

// A rewrite keeps the mode of the file it replaces, and the mode of the file
// a link leads to: an existing file that others may read, or a link, would
// hold the saved passwords open to all. The file is made owner-only first,
// and a link is replaced by the client's own file.
void makeOwnerOnly(const wxString& path) {
    const wxCharBuffer name = path.fn_str();
    if (!name.data() || !*name.data()) return;
    struct stat st {};
    if (::lstat(name.data(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        ::unlink(name.data());
        return;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0777) == 0600) return;
    const OwnedFd file(::open(name.data(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return;
    if (::fchmod(file.get(), 0600) != 0) {
        const int e = errno;
        wxLogWarning("Could not make the configuration file %s readable by its owner only, error %d (%s)", path, e,
                     wxString(std::strerror(e)));
    }
}

// A switch as people write it in the file: a number (non-zero is on) or one
// of the usual words in any letter case. Nothing for anything else.
std::optional<bool> switchValue(wxString text) {
    text.Trim(true).Trim(false);
    const wxString word = text.Lower();
    if (word == "true" || word == "yes" || word == "on") return true;
    if (word == "false" || word == "no" || word == "off") return false;
    long number = 0;
    if (text.ToCLong(&number)) return number != 0;
    return std::nullopt;
}

// The entry a read of `key` finds. The file takes names in any letter case;
// a key made per server or device counts only spelt exactly, as the
// spelling is all that tells two servers' texts apart (settings::familyEntry).
std::optional<wxString> entryToRead(wxConfigBase& config, const wxString& key) {
    if (!settings::isFamilyKey(key)) return key;
    return settings::familyEntry(config, key);
}

// Writes `key` through `write`, keeping other texts' entries where they are.
template <typename Write>
bool writeEntry(wxConfigBase& config, const wxString& key, Write write) {
    const bool family = settings::isFamilyKey(key);
    if (family) settings::makeRoomForFamilyKey(config, key);
    if (!write()) return false;
    if (family) settings::dropEarlierForms(config, key);
    return true;
}

}  // namespace

void LocalApplication::flushConfigLocked() {
    makeOwnerOnly(options.configPath);
    config->Flush();
}

ConfigLocation locateConfigFile(const wxString& optionPath, const wxString& executablePath) {
    ConfigLocation location;
    if (!optionPath.empty()) {
        wxFileName name(optionPath);
        // No environment expansion: the path is taken as given.
        name.Normalize(wxPATH_NORM_TILDE | wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        location.kind = ConfigLocation::Given;
        location.path = name.GetFullPath();
        return location;
    }
    wxFileName beside(executablePath);
    beside.SetName(kConfigName);
    beside.SetExt("ini");
    if (!executablePath.empty() && beside.FileExists()) {
        location.kind = ConfigLocation::BesideExecutable;
        location.path = beside.GetFullPath();
        return location;
    }
    location.kind = ConfigLocation::PerUser;
    location.path = wxFileConfig::GetLocalFileName(kConfigName);
    return location;
}

void LocalApplication::initializeAndLoadConfig() {
    const ConfigLocation location = locateConfigFile(options.configPath, wxStandardPaths::Get().GetExecutablePath());
    std::unique_ptr<wxFileConfig> opened;
    {
        // The file is read as it opens: as every use of it, in the C locale's terms.
        const CLocaleForThisThread asAlways;
        if (location.kind == ConfigLocation::PerUser) {
            opened = std::make_unique<wxFileConfig>(kConfigName, wxEmptyString, wxEmptyString, wxEmptyString,
                                                    wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
        } else {
            opened = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, location.path, wxEmptyString,
                                                    wxCONFIG_USE_LOCAL_FILE);
        }
    }
    opened->SetUmask(kConfigUmask);
    // Values are data (passwords, hook commands): never expand "$NAME" in them.
    opened->SetExpandEnvVars(false);
    {
        std::lock_guard<CLocaleMutex> lock(configMutex);
        config = std::move(opened);
        options.configPath = location.path;
    }
    if (location.kind == ConfigLocation::BesideExecutable)
        wxLogMessage("Found config in executable path, using %s", location.path);
    else
        wxLogMessage("Using config at %s", location.path);
}

// Every value is stored as text: numbers in decimal, switches as "1" or "0".
bool LocalApplication::writeSetting(const wxString& key, settings::Type, const wxString& text, bool flush) {
    std::lock_guard<CLocaleMutex> lock(configMutex);
    if (!config) return false;
    const bool written = writeEntry(*config, key, [&] { return config->Write(key, text); });
    if (written && flush) flushConfigLocked();
    return written;
}

std::optional<wxString> LocalApplication::readSettingIfSet(const wxString& key) {
    std::lock_guard<CLocaleMutex> lock(configMutex);
    if (!config) return std::nullopt;
    const std::optional<wxString> entry = entryToRead(*config, key);
    wxString value;
    if (!entry || !config->Read(*entry, &value)) return std::nullopt;
    return value;
}

wxString LocalApplication::readSetting(const wxString& key, settings::Type type, const wxString& defaultText) {
    std::lock_guard<CLocaleMutex> lock(configMutex);
    const std::optional<wxString> entry = config ? entryToRead(*config, key) : std::nullopt;
    switch (type) {
        case settings::Type::Int: {
            // As the file's own reading of a number, in the C locale's terms
            // whatever the user's: blanks after it, and only ASCII ones before.
            wxString text;
            long value = 0;
            if (entry && config->Read(*entry, &text) && text.Trim().ToCLong(&value))
                return wxString::Format("%ld", value);
            return defaultText;
        }
        case settings::Type::Bool: {
            // Written as numbers; read also as the words a person may type.
            wxString text;
            if (!entry || !config->Read(*entry, &text)) return defaultText;
            const std::optional<bool> on = switchValue(text);
            return on ? wxString(*on ? "1" : "0") : defaultText;
        }
        case settings::Type::Text: break;
    }
    wxString text;
    if (entry && config->Read(*entry, &text)) return text;
    return defaultText;
}
