#pragma once
// Control requests the client sends to the maker's hubs itself, as
// InternalCtrlTransfer messages, and the table of those still waiting for
// their answer (pendingHubRequests). A request's token travels in the
// message header's context field and comes back in the answer; it is only
// ever a key into this table, and each entry runs at most once.

#include <chrono>
#include <cstdint>
#include <functional>

#include "Message.h"

// Runs on the connection's protocol thread with the answer, which stays the
// caller's; it must not need the main thread.
using HubRequestCompletion = std::function<void(const Message& ack)>;

namespace pendingHubRequests {

// Enters a completion and returns its token (never 0). Entries older than
// `staleAfter` that were never answered leave the table on the way.
uint64_t add(HubRequestCompletion completion);
// Takes an entry out unanswered; false when it had already gone.
bool remove(uint64_t token);
std::size_t size();

// How long an unanswered entry is kept before a later add drops it.
inline constexpr std::chrono::seconds staleAfter{60};

}  // namespace pendingHubRequests

// The connection side's entry point for an InternalCtrlTransferAck: takes the
// entry of the echoed context out of the table and runs it. A context of 0,
// or one no longer in the table, runs nothing.
void completeInternalCtrlTransfer(const Message& ack);

// The result of an answer: its first four payload bytes, signed; 0 when the
// answer is shorter.
int32_t hubRequestResult(const Message& ack);
