#pragma once
// A server's version as its hello reports it, and the gates the dialogs test
// it against ("4.3.8 or later").

#include <cstdint>
#include <tuple>

struct ServerVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t revision = 0;

    bool atLeast(uint8_t wantMajor, uint8_t wantMinor, uint8_t wantRevision) const {
        return std::tie(major, minor, revision) >= std::tie(wantMajor, wantMinor, wantRevision);
    }
};
