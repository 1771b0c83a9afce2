#pragma once
// Which PulseAudio server the client's sound goes to. A client started
// through sudo runs as root, while the sound server belongs to the user who
// ran sudo: the client then points libpulse at that user's server
// ("PULSE_SERVER") and cookie ("PULSE_COOKIE").

#include <functional>
#include <optional>
#include <string>

namespace kvmaudio {

struct SessionLookup {
    // Both paths found: the two variables are to be set to them.
    bool found = false;
    std::string cookie;  // "<home>/.config/pulse/cookie"
    std::string server;  // "/run/user/<uid>/pulse/native"
    // When a path was looked for and is not there: that path.
    std::string missing;
};

// The session of the user whose decimal id is `sudoUid` (null: the variable
// is not set). `homeOf` gives a user's home directory (nothing: no such
// user), `exists` whether anything is at a path. Not a decimal user id, or
// no such user: nothing found, nothing missing.
SessionLookup lookUpPulseAudioSession(const char* sudoUid,
                                      const std::function<std::optional<std::string>(unsigned uid)>& homeOf,
                                      const std::function<bool(const std::string& path)>& exists);

// Sets the two variables from the real environment, the password database
// and the file system, once per process (later calls do nothing). Logs an
// error naming a missing path. Main thread, before any thread that may read
// the environment (the audio threads) is started.
void findPulseAudioSession();

}  // namespace kvmaudio
