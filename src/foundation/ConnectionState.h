#pragma once
// Where a server connection stands. The values are those its ConnectionEvent
// carries and the client-state report shows, so they never change: bit 0 set
// means the link is up, bit 1 that the server's hello was handled.

#include <cstdint>

enum class ConnectionState : int32_t {
    None = 0,            // a record that names no connection yet
    Created = -2,        // not started
    Connected = 1,       // threads running, the client's hello queued
    HelloAccepted = 3,   // the server's hello handled
    Connecting = 4,      // the transport is connecting
    Closed = 8,          // every thread joined
};

constexpr int32_t toValue(ConnectionState s) { return static_cast<int32_t>(s); }
constexpr bool isLinkUp(ConnectionState s) { return (toValue(s) & 1) != 0; }
constexpr bool isConnecting(ConnectionState s) { return (toValue(s) & 4) != 0; }
// Alive from the moment it connects until it closes: up or connecting.
constexpr bool isAlive(ConnectionState s) { return (toValue(s) & 5) != 0; }
// The state once the server's hello was handled (Connected becomes HelloAccepted).
constexpr ConnectionState withHelloHandled(ConnectionState s) { return static_cast<ConnectionState>(toValue(s) | 2); }

static_assert(withHelloHandled(ConnectionState::Connected) == ConnectionState::HelloAccepted);
static_assert(!isLinkUp(ConnectionState::Created) && !isLinkUp(ConnectionState::Connecting) &&
              !isLinkUp(ConnectionState::Closed));
