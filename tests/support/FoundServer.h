#pragma once
// What a finder does with a server it has found (the manual list, say): a
// plain link to a peer listening on loopback, handed to the connection
// manager as found under `foundAs`.

#include <memory>

#include "EventBus.h"
#include "FoundServer.h"
#include "LookupService.h"
#include "TCPTransport.h"

namespace found {

inline void serverAt(int port, Application* owner = nullptr, const wxString& foundAs = "127.0.0.1") {
    bus::post<EventId::ServerFound>(LookupStateChangePayload(
        std::make_unique<TCPTransport>(OwnedFd(), owner, "127.0.0.1", port, false), nullptr, foundAs));
}

}  // namespace found
