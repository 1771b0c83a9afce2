#pragma once
// The application side a driver reaches when only the connections matter:
// a connection router and no device records.

#include <wx/string.h>

#include "ClientDriver.h"

struct RouterHost : DriverHost {
    ConnectionRouter* router = nullptr;
    ConnectionRouter* connectionRouter() override { return router; }
    bool messageTracing() override { return false; }
    wxString getDeviceSerial(uint16_t, uint32_t, uint16_t*, uint16_t*, bool* found) override {
        *found = false;
        return wxString();
    }
    void getDeviceParentHubInfo(uint16_t, uint32_t, uint32_t*, std::array<uint8_t, 16>*, uint8_t*, uint8_t*,
                                bool* found) override {
        *found = false;
    }
};
