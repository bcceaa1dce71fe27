#include "engine/context.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

struct Context::State {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::condition_variable wake;  // for the deadline timer
    bool cancelled = false;
    uint64_t nextId = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
};

Context::Context(std::shared_ptr<State> s) : state(std::move(s)), flag(state->flag) {}

Context Context::Background() { return Context(std::make_shared<State>()); }

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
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

std::pair<Context, Context::CancelFunc> Context::WithDeadline(
    const Context& parent, std::chrono::steady_clock::time_point deadline) {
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

Context::Gated Context::WithGate(const Context& parent) {
    auto [child, cancelChild] = WithCancel(Background());
    struct gate {
        std::mutex mutex;
        bool open = false;
        bool requested = false;
    };
    auto g = std::make_shared<gate>();
    // Whichever of the two comes second cancels the child; outside the lock, since the child's
    // callbacks may take locks of their own.
    const uint64_t id = parent.OnCancel([g, cancelChild = cancelChild] {
        bool now;
        {
            std::lock_guard lock(g->mutex);
            g->requested = true;
            now = g->open;
        }
        if (now) cancelChild();
    });
    std::weak_ptr<State> parentWeak = parent.state;
    child.OnCancel([parentWeak, id] {
        if (auto p = parentWeak.lock()) forget(*p, id);
    });
    auto open = [g, cancelChild = cancelChild] {
        bool now;
        {
            std::lock_guard lock(g->mutex);
            g->open = true;
            now = g->requested;
        }
        if (now) cancelChild();
    };
    return {child, open, cancelChild};
}

uint64_t Context::OnCancel(std::function<void()> callback) const {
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

void Context::Forget(uint64_t id) const { forget(*state, id); }

void Context::cancel(State& s) {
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

void Context::forget(State& s, uint64_t id) {
    std::lock_guard lock(s.mutex);
    std::erase_if(s.callbacks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace engine
