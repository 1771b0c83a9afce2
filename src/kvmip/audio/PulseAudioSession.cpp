/*
 * Points libpulse at the sound server of the user named by SUDO_UID. The lookup takes its
 * environment value, home directory and file checks as arguments and only returns a result;
 * findPulseAudioSession() supplies the real ones and sets the variables. Without a usable user id
 * the environment stays as it is.
 */
#include "PulseAudioSession.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kvmaudio {

namespace {

std::optional<unsigned> parseUid(const char* text) {
    if (!text || !*text) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // strtoul would wrap "-1" to a huge value instead of failing, hence the sign test. "1000x"
    // stops at the x and is refused, as is a number above UINT_MAX.
    if (errno != 0 || *end != '\0' || text[0] == '-' || value > UINT_MAX) return std::nullopt;
    return static_cast<unsigned>(value);
}

std::optional<std::string> homeDirectoryOf(unsigned uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; the buffer then starts at 16384 bytes and
    // doubles while the entry does not fit.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

bool pathExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link counts as present even if its target is
    // gone.
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

SessionLookup lookUpPulseAudioSession(const char* sudoUid,
                                      const std::function<std::optional<std::string>(unsigned uid)>& homeOf,
                                      const std::function<bool(const std::string& path)>& exists) {
    SessionLookup lookup;
    const std::optional<unsigned> uid = parseUid(sudoUid);
    if (!uid) return lookup;
    const std::optional<std::string> home = homeOf(*uid);
    if (!home) return lookup;
    const std::string cookie = *home + "/.config/pulse/cookie";
    // The cookie is checked first, so it is the path reported when both are absent.
    if (!exists(cookie)) {
        lookup.missing = cookie;
        return lookup;
    }
    const std::string server = "/run/user/" + std::to_string(*uid) + "/pulse/native";
    if (!exists(server)) {
        lookup.missing = server;
        return lookup;
    }
    lookup.found = true;
    lookup.cookie = cookie;
    lookup.server = server;
    return lookup;
}

void findPulseAudioSession() {
    static std::once_flag once;
    std::call_once(once, [] {
        const SessionLookup lookup = lookUpPulseAudioSession(std::getenv("SUDO_UID"), homeDirectoryOf, pathExists);
        if (!lookup.missing.empty()) {
            wxLogError("Audio not available, %s not found. Is pulseaudio installed?", wxString::FromUTF8(lookup.missing));
            return;
        }
        if (!lookup.found) return;
        // Both are set together or not at all, replacing values already in the environment.
        setenv("PULSE_COOKIE", lookup.cookie.c_str(), 1);
        setenv("PULSE_SERVER", lookup.server.c_str(), 1);
    });
}

}  // namespace kvmaudio
