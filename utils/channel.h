#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "utils/sync.h"

namespace utils {

// A queue between tasks. With capacity 0 a sender waits until its value has been taken (a
// hand-over); with capacity n it waits only while n values are queued. Copies share one queue.
//
// Two ways to end the waiting, for the two kinds of user:
// - Close, by the sending side once it has nothing more: receivers take what is left, then
//   answer nothing; a sender still waiting gives its value up.
// - A context at either end (engine::Context, or anything with Done, OnCancel and Forget): once
//   it is cancelled, that end stops waiting: Receive answers nothing, and a hand-over that was
//   not taken is withdrawn, so nobody stays blocked on a partner that has gone.
// Send tells whether the value was delivered (taken, or queued with capacity).
template <typename T>
class Channel {
    struct Inner {
        Mutex mutex;
        ConditionVariable changed;
        std::deque<T> items;
        uint64_t sent = 0, taken = 0;
        bool closed = false;
        void wakeAll() {
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
    };

  public:
    explicit Channel(std::size_t slots) : capacity(slots), inner(std::make_shared<Inner>()) {}

    bool Send(T value) {
        return send(std::move(value), [] { return false; });
    }
    std::optional<T> Receive() {
        return receive([] { return false; });
    }

    template <typename Ctx>
    bool Send(T value, const Ctx& ctx) {
        return watching(ctx, [&] { return send(std::move(value), [&] { return ctx.Done(); }); });
    }
    template <typename Ctx>
    std::optional<T> Receive(const Ctx& ctx) {
        return watching(ctx, [&] { return receive([&] { return ctx.Done(); }); });
    }

    void Close() {
        std::lock_guard lock(inner->mutex);
        inner->closed = true;
        inner->changed.notify_all();
    }

  private:
    // Runs wait with a cancellation callback that wakes the waiters. Registered before the lock
    // is taken: on a cancelled context the callback runs at once.
    template <typename Ctx, typename Wait>
    auto watching(const Ctx& ctx, const Wait& wait) {
        std::shared_ptr<Inner> in = inner;
        const uint64_t id = ctx.OnCancel([in] { in->wakeAll(); });
        auto result = wait();
        ctx.Forget(id);
        return result;
    }

    template <typename Cancelled>
    bool send(T value, const Cancelled& cancelled) {
        Inner& in = *inner;
        std::unique_lock lock(in.mutex);
        auto gone = [&] { return cancelled() || in.closed; };
        in.changed.wait(
            lock, [&] { return gone() || in.items.size() < std::max<std::size_t>(capacity, 1); });
        if (gone()) return false;
        const uint64_t ticket = ++in.sent;
        in.items.push_back(std::move(value));
        in.changed.notify_all();
        if (capacity > 0) return true;
        in.changed.wait(lock, [&] { return in.taken >= ticket || gone(); });
        if (in.taken >= ticket) return true;
        // Take it back: the receiver is gone.
        in.items.pop_back();
        in.sent--;
        return false;
    }

    template <typename Cancelled>
    std::optional<T> receive(const Cancelled& cancelled) {
        Inner& in = *inner;
        std::unique_lock lock(in.mutex);
        in.changed.wait(lock, [&] { return cancelled() || in.closed || !in.items.empty(); });
        if (cancelled() || in.items.empty()) return std::nullopt;
        std::optional<T> out = std::move(in.items.front());
        in.items.pop_front();
        in.taken++;
        in.changed.notify_all();
        return out;
    }

    std::size_t capacity;
    std::shared_ptr<Inner> inner;
};

}  // namespace utils
