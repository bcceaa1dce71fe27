#include "engine/context.h"

#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/sync.h"

namespace engine {

struct Context::State {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    utils::Mutex mutex;
    bool cancelled = false;
    uint64_t nextId = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
};

Context::Context(std::shared_ptr<State> s) : state(std::move(s)), flag(state->flag) {}

// The deadlines of every context of the process, watched by one thread, started with the first
// deadline and then kept: a timed search starts no thread (a thread start costs milliseconds
// under Wine, a good part of a move at a fast time control). The thread sleeps until the earliest
// deadline or a new earlier one, and cancels the contexts whose deadline has passed; a context
// cancelled before its deadline takes its entry out (and the timer's hold on it). Made once and
// never destroyed, so that no exit handler has to stop the thread.
class Context::Timer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static Timer& Instance() {
        static Timer* const timer = new Timer;
        return *timer;
    }

    void Start() {
        std::lock_guard lock(mutex);
        start();
    }

    // The entry's number, for Remove.
    uint64_t Add(TimePoint deadline, std::shared_ptr<State> s) {
        std::lock_guard lock(mutex);
        start();
        const uint64_t id = ++lastId;
        const auto at = pending.emplace(deadline, item{id, std::move(s)});
        if (at == pending.begin()) changed.notify_one();
        return id;
    }

    // Takes the entry out, if it is still there.
    void Remove(TimePoint deadline, uint64_t id) {
        std::lock_guard lock(mutex);
        auto [from, to] = pending.equal_range(deadline);
        for (auto it = from; it != to; ++it)
            if (it->second.id == id) {
                pending.erase(it);
                return;
            }
    }

    // The deadlines passed, cancelled by the caller when no thread of the timer watches them.
    static void Poll() {
        if (!unwatched.load(std::memory_order_relaxed)) return;
        Timer& timer = Instance();
        std::unique_lock lock(timer.mutex);
        if (timer.started) return;
        std::vector<std::shared_ptr<State>> due = timer.takeDue();
        lock.unlock();
        for (const std::shared_ptr<State>& s : due) cancel(*s);
    }

  private:
    // Under the mutex. A thread the system refuses leaves the deadlines to Poll until a later
    // start succeeds.
    void start() {
        if (started) return;
        try {
            std::thread([this] { run(); }).detach();
            started = true;
        } catch (const std::system_error&) {}
        unwatched.store(!started, std::memory_order_relaxed);
    }

    // Under the mutex: the entries whose deadline has passed, taken out.
    std::vector<std::shared_ptr<State>> takeDue() {
        std::vector<std::shared_ptr<State>> due;
        const TimePoint now = std::chrono::steady_clock::now();
        while (!pending.empty() && pending.begin()->first <= now) {
            due.push_back(std::move(pending.begin()->second.state));
            pending.erase(pending.begin());
        }
        return due;
    }

    struct item {
        uint64_t id;
        // Held until the deadline or the cancellation, so that a context nobody else keeps
        // (the deadline of a ponder hit) still cancels its callbacks' targets.
        std::shared_ptr<State> state;
    };

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (pending.empty()) {
                changed.wait(lock);
                continue;
            }
            const TimePoint first = pending.begin()->first;
            if (std::chrono::steady_clock::now() < first) {
                changed.wait_until(lock, first);
                continue;
            }
            // The passed deadlines come out, and their contexts are cancelled outside the lock
            // (cancelling runs callbacks, one of which takes the entry out: by then it is gone).
            std::vector<std::shared_ptr<State>> due = takeDue();
            lock.unlock();
            for (const std::shared_ptr<State>& s : due) cancel(*s);
            due.clear();
            lock.lock();
        }
    }

    utils::Mutex mutex;
    utils::ConditionVariable changed;  // a new earliest deadline
    std::multimap<TimePoint, item> pending;
    uint64_t lastId = 0;
    bool started = false;
    static inline std::atomic<bool> unwatched{false};  // deadlines kept, no thread to watch them
};

void Context::StartTimer() { Timer::Instance().Start(); }

void Context::PollDeadlines() { Timer::Poll(); }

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
    Timer& timer = Timer::Instance();
    const uint64_t id = timer.Add(deadline, child.state);
    child.OnCancel([&timer, deadline, id] { timer.Remove(deadline, id); });
    return {child, cancelFunc};
}

Context::Gated Context::WithGate(const Context& parent) {
    auto [child, cancelChild] = WithCancel(Background());
    struct gate {
        utils::Mutex mutex;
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
    for (auto& [id, callback] : callbacks) callback();
}

void Context::forget(State& s, uint64_t id) {
    std::lock_guard lock(s.mutex);
    std::erase_if(s.callbacks, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace engine
