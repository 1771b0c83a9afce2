#pragma once
// The control channel's side of the client, with no program behind it: its
// servers are whatever the owner puts in `directory`, and a device request is
// allowed unless `refusals` names it.

#include <map>
#include <utility>

#include "ControlledClient.h"
#include "EventBus.h"
#include "Payloads.h"

namespace controltest {

class DirectoryClient : public ControlledClient {
public:
    const ServerDirectory& servers() override { return directory; }
    wxString serverKey(const ConnectionEvent& c) override { return c.serverSerial; }
    bool autoFindEnabled() override { return autoFind; }
    wxString programPath() override { return "/usr/bin/orvclient"; }
    void setDeleteConfigOnExit() override { deleteConfigOnExit = true; }
    Result<> deviceRequestAllowed(bool use, uint16_t, uint32_t address) override {
        auto it = refusals.find({use, address});
        if (it == refusals.end()) return {};
        return Failure(it->second);
    }
    bool dropWaitingUse(uint16_t, uint32_t) override { return false; }
    // Asks as the program does, with no record of uses to ask: the request
    // goes out as the program's would, and its wait follows no ticket.
    Result<UseWait> askToUse(uint16_t connectionId, uint32_t address, const wxString& password) override {
        if (const Result<> allowed = deviceRequestAllowed(true, connectionId, address); !allowed)
            return Failure(allowed.error());
        if (password.empty())
            bus::post<EventId::UseDeviceRequest>(QualifiedAddressPayload(address, connectionId));
        else
            bus::post<EventId::SendDevicePassword>(AddressConnIdStringPayload(address, connectionId, password));
        return UseWait{};
    }

    ServerDirectory directory;
    bool autoFind = true;
    bool deleteConfigOnExit = false;
    // Refusals of deviceRequestAllowed by (use, address); none: the request goes out.
    std::map<std::pair<bool, uint32_t>, wxString> refusals;
};

}  // namespace controltest
