#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace uci {

// A queue without buffer: Send returns only once a receiver has taken the value, so a sender is
// never more than one message ahead of the receiver. Any number of senders may wait at once;
// each of their values is taken exactly once.
template <typename T>
class UnbufferedQueue {
  public:
    void Send(T value) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !slot.has_value(); });
        slot.emplace(std::move(value));
        const uint64_t ticket = ++sent;
        changed.notify_all();
        changed.wait(lock, [&] { return taken >= ticket; });
    }

    T Receive() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slot.has_value(); });
        T value = std::move(*slot);
        slot.reset();
        taken++;
        changed.notify_all();
        return value;
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> slot;
    uint64_t sent = 0;
    uint64_t taken = 0;
};

}  // namespace uci
