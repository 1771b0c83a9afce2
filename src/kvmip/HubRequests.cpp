#include "HubRequests.h"

#include <map>
#include <mutex>

#include "ProtocolHandler.h"

namespace {

struct Entry {
    HubRequestCompletion completion;
    std::chrono::steady_clock::time_point added;
};

struct Table {
    std::mutex mutex;
    std::map<uint64_t, Entry> entries;
};

Table& table() {
    static Table t;
    return t;
}

// Takes one entry out of both tables; the completion, or an empty one.
HubRequestCompletion take(uint64_t token) {
    HubRequestCompletion completion;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.entries.find(token);
        if (it == t.entries.end()) return {};
        completion = std::move(it->second.completion);
        t.entries.erase(it);
    }
    ProtocolHandler::unregisterInternalCtrlCompletion(token);
    return completion;
}

}  // namespace

namespace pendingHubRequests {

uint64_t add(HubRequestCompletion completion) {
    // The protocol handlers look answers up by context in the connection
    // side's table; its entry leads here, where each request runs once.
    const uint64_t token = ProtocolHandler::registerInternalCtrlCompletion(
        [](const Message& ack) { completeInternalCtrlTransfer(ack); });

    const auto now = std::chrono::steady_clock::now();
    std::vector<uint64_t> stale;
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (const auto& [key, entry] : t.entries)
            if (now - entry.added > staleAfter) stale.push_back(key);
        t.entries.emplace(token, Entry{std::move(completion), now});
    }
    for (uint64_t key : stale) take(key);
    return token;
}

bool remove(uint64_t token) { return static_cast<bool>(take(token)); }

std::size_t size() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.entries.size();
}

}  // namespace pendingHubRequests

void completeInternalCtrlTransfer(const Message& ack) {
    if (!ack || ack.size() < kMsgHeaderSize) return;
    const uint64_t token = ack.header().context;
    if (token == 0) return;
    if (HubRequestCompletion completion = take(token)) completion(ack);
}

int32_t hubRequestResult(const Message& ack) {
    if (ack.size() < kMsgHeaderSize + 4) return 0;
    const uint8_t* p = ack.payload();
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}
