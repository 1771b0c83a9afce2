#pragma once
// A list of messages handed from thread to thread. Whoever takes a message
// owns it; a null message tells the consuming thread to stop.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "Message.h"

class MessageQueue {
public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends (ownership passes to the queue) and wakes the consumer.
    void put(Message message) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            list.push_back(std::move(message));
        }
        condition.notify_one();
    }

    // Waits for the first entry and takes it; `more` tells whether further
    // entries were queued behind it.
    Message take(bool* more = nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return !list.empty(); });
        Message first = std::move(list.front());
        list.pop_front();
        if (more) *more = !list.empty();
        return first;
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }

    // Frees whatever is still queued.
    void clear() {
        std::deque<Message> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropped.swap(list);
        }
    }

private:
    mutable std::mutex mutex;
    std::condition_variable condition;
    std::deque<Message> list;
};
