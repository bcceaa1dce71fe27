/*
 * Hands values from sending to receiving tasks through one deque under a single mutex. Send sleeps
 * on notFull until Receive frees a slot, and Receive sleeps on notEmpty until a value or Close
 * arrives.
 */
#pragma once

// A bounded queue between tasks that the sending side closes: Receive then drains what is left
// and answers nothing.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace tuning {

template <typename T>
class Channel {
  public:
    // slots must be at least 1: with 0 the wait in Send is never satisfied.
    explicit Channel(std::size_t slots) : capacity(slots) {}

    void Send(T value) {
        std::unique_lock lock(mutex);
        notFull.wait(lock, [&] { return items.size() < capacity; });
        items.push_back(std::move(value));
        notEmpty.notify_one();
    }

    std::optional<T> Receive() {
        std::unique_lock lock(mutex);
        notEmpty.wait(lock, [&] { return !items.empty() || closed; });
        // Empty here means closed as well, since the wait has ended.
        if (items.empty()) return std::nullopt;
        T value = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return value;
    }

    void Close() {
        std::lock_guard lock(mutex);
        closed = true;
        notEmpty.notify_all();
    }

  private:
    std::mutex mutex;
    std::condition_variable notFull, notEmpty;
    std::deque<T> items;
    std::size_t capacity;
    bool closed = false;
};

}  // namespace tuning
