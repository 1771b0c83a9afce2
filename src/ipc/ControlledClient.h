#pragma once
// What the control channel's reports and commands read of the running client
// beyond the Application interface: its directory of servers with their
// devices, the server part of per-server settings keys, and a few start-up
// choices. The application core implements it; tests use a directory of
// their own.

#include <wx/string.h>

#include <cstdint>

#include "Result.h"
#include "ServerDirectory.h"

class ControlledClient {
public:
    virtual ~ControlledClient() = default;

    // The servers and their devices (its lock comes before the
    // configuration's and the connection manager's).
    virtual const ServerDirectory& servers() = 0;

    // The server part of the auto-use keys (raw; the key builders escape it).
    virtual wxString serverKey(const ConnectionEvent& connection) = 0;
    // The default of every read of settings::AutoFind (off with the
    // autofind-off option).
    virtual bool autoFindEnabled() = 0;
    // The program as it was started (its first command-line argument).
    virtual wxString programPath() = 0;
    // Every setting goes when the client shuts down.
    virtual void setDeleteConfigOnExit() = 0;
    // Main thread: whether a request to use (`use`) or to release a device can
    // go out to its server; a failure is the command's reply.
    virtual Result<> deviceRequestAllowed(bool use, uint16_t connectionId, uint32_t address) = 0;
    // Main thread: for a release deviceRequestAllowed refused, drops the
    // automatic requests that wait for the device instead; true when one
    // waited (nothing goes to the server).
    virtual bool dropWaitingUse(uint16_t connectionId, uint32_t address) = 0;
    // How a USE waits: not at all (this client holds the device already),
    // for the answer its ticket follows (DeviceUses.h), or, for a client
    // that keeps no record of its use of devices (ticket 0), for whatever
    // answers about the device.
    struct UseWait {
        bool waits = true;
        uint64_t ticket = 0;
    };
    // Main thread: a USE asks for the device (with the password, when one is
    // given); a failure is the command's reply.
    virtual Result<UseWait> askToUse(uint16_t connectionId, uint32_t address, const wxString& password) = 0;
};
