#pragma once
// A list of messages handed from thread to thread. Whoever takes a message
// owns it; a null message tells the consuming thread to stop. Its capacity is
// counted in the messages' bytes, so a link whose peer stops reading, or a
// stage that falls behind, holds at most that much.

#include <cstddef>

#include "HandOffQueue.h"
#include "Message.h"

class MessageQueue : public HandOffQueue<Message> {
public:
    // What each message stage of a link holds at most.
    static constexpr std::size_t kDefaultBytes = std::size_t{16} << 20;

    // A sixteenth of it is kept for what the main thread and the ping send:
    // a link kept busy by its device threads still takes those, and only a
    // server that has stopped taking anything lets that part fill too.
    explicit MessageQueue(std::size_t bytes = kDefaultBytes) : HandOffQueue<Message>(bytes, &bytesOf, bytes / 16) {}

    static std::size_t bytesOf(const Message& m) { return m.size(); }
};
