#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

// A cancellation context: cancelled once and for good, by its own cancel operation, by the
// cancellation of its parent, or when its deadline passes. Its stop signal is an atomic flag
// that search threads poll; anyone who must wake up at cancellation registers a callback.
class Context {
    struct State {
        std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
        std::mutex mutex;
        std::condition_variable wake;  // for the deadline timer
        bool cancelled = false;
        uint64_t nextId = 0;
        std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    };

  public:
    using CancelFunc = std::function<void()>;

    // A context that is never cancelled.
    static Context Background() { return Context(std::make_shared<State>()); }

    // A child cancelled by the returned operation or with its parent.
    static std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
        Context child(std::make_shared<State>());
        std::weak_ptr<State> weak = child.state;
        uint64_t id = parent.OnCancel([weak] {
            if (auto s = weak.lock()) cancel(*s);
        });
        std::weak_ptr<State> parentWeak = parent.state;
        child.OnCancel([parentWeak, id] {
            if (auto p = parentWeak.lock()) forget(*p, id);
        });
        std::shared_ptr<State> s = child.state;
        return {child, [s] { cancel(*s); }};
    }

    // A child that is also cancelled when deadline has passed. A timer thread sleeps on a
    // condition variable until the deadline or the cancellation, whichever comes first.
    static std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                       std::chrono::steady_clock::time_point deadline) {
        auto [child, cancelFunc] = WithCancel(parent);
        std::shared_ptr<State> s = child.state;
        std::thread([s, deadline] {
            std::unique_lock lock(s->mutex);
            if (!s->wake.wait_until(lock, deadline, [&] { return s->cancelled; })) {
                lock.unlock();
                cancel(*s);
            }
        }).detach();
        return {child, cancelFunc};
    }

    bool Done() const { return state->flag->load(std::memory_order_relaxed); }

    // The flag search threads poll.
    std::shared_ptr<std::atomic<bool>> Signal() const { return state->flag; }

    // Runs callback once at cancellation (at once when already cancelled). The returned id
    // removes it again with Forget.
    uint64_t OnCancel(std::function<void()> callback) const {
        std::unique_lock lock(state->mutex);
        if (state->cancelled) {
            lock.unlock();
            callback();
            return 0;
        }
        uint64_t id = ++state->nextId;
        state->callbacks.emplace_back(id, std::move(callback));
        return id;
    }

    void Forget(uint64_t id) const { forget(*state, id); }

  private:
    explicit Context(std::shared_ptr<State> s) : state(std::move(s)) {}

    static void cancel(State& s) {
        std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
        {
            std::lock_guard lock(s.mutex);
            if (s.cancelled) return;
            s.cancelled = true;
            s.flag->store(true, std::memory_order_relaxed);
            callbacks.swap(s.callbacks);
        }
        s.wake.notify_all();
        for (auto& [id, callback] : callbacks) callback();
    }

    static void forget(State& s, uint64_t id) {
        std::lock_guard lock(s.mutex);
        std::erase_if(s.callbacks, [id](const auto& entry) { return entry.first == id; });
    }

    std::shared_ptr<State> state;
};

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
            in->changed.wait(lock, [&] { return ctx.Done() || in->items.size() < std::max<size_t>(capacity, 1); });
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
