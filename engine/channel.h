#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/context.h"

namespace engine {

// A queue between tasks whose ends also watch a context. Receive returns nothing once its
// context is cancelled. With capacity 0 a sender waits until its value has been taken; when its
// own context is cancelled first it gives the value up, so nobody stays blocked on a receiver
// that has gone. Send tells whether the value was delivered (taken, or queued with capacity).
template <typename T>
class Channel {
    struct Inner {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<T> items;
        uint64_t sent = 0, taken = 0;
        void wakeAll() {
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
    };

  public:
    explicit Channel(size_t slots) : capacity(slots), inner(std::make_shared<Inner>()) {}

    bool Send(T value, const Context& ctx) {
        // Registered before the lock is taken: on a cancelled context the callback runs at once.
        std::shared_ptr<Inner> in = inner;
        uint64_t id = ctx.OnCancel([in] { in->wakeAll(); });
        bool delivered = false;
        {
            std::unique_lock lock(in->mutex);
            in->changed.wait(lock, [&] {
                return ctx.Done() || in->items.size() < std::max<size_t>(capacity, 1);
            });
            if (!ctx.Done()) {
                uint64_t ticket = ++in->sent;
                in->items.push_back(std::move(value));
                in->changed.notify_all();
                if (capacity == 0) {
                    in->changed.wait(lock, [&] { return in->taken >= ticket || ctx.Done(); });
                    delivered = in->taken >= ticket;
                    if (!delivered) {
                        // Take it back: the receiver is gone.
                        in->items.pop_back();
                        in->sent--;
                    }
                } else {
                    delivered = true;
                }
            }
        }
        ctx.Forget(id);
        return delivered;
    }

    std::optional<T> Receive(const Context& ctx) {
        std::shared_ptr<Inner> in = inner;
        uint64_t id = ctx.OnCancel([in] { in->wakeAll(); });
        std::optional<T> out;
        {
            std::unique_lock lock(in->mutex);
            in->changed.wait(lock, [&] { return ctx.Done() || !in->items.empty(); });
            if (!ctx.Done()) {
                out = std::move(in->items.front());
                in->items.erase(in->items.begin());
                in->taken++;
                in->changed.notify_all();
            }
        }
        ctx.Forget(id);
        return out;
    }

  private:
    size_t capacity;
    std::shared_ptr<Inner> inner;
};

}  // namespace engine
