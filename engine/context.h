#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace engine {

// A cancellation context: cancelled once and for good, by its own cancel operation, by the
// cancellation of its parent, or when its deadline passes. Its stop signal is an atomic flag
// that search threads poll; anyone who must wake up at cancellation registers a callback.
// Copies share one state.
class Context {
    struct State;

  public:
    using CancelFunc = std::function<void()>;

    // A context that is never cancelled.
    static Context Background();

    // A child cancelled by the returned operation or with its parent.
    static std::pair<Context, CancelFunc> WithCancel(const Context& parent);

    // A child that is also cancelled when deadline has passed. One timer thread of the process
    // watches every deadline (started with the first; no thread per deadline), and a child
    // cancelled before its deadline leaves it.
    static std::pair<Context, CancelFunc> WithDeadline(
        const Context& parent, std::chrono::steady_clock::time_point deadline);

    // A child that follows its parent's cancellation only once opened: a cancellation that
    // comes before is held back until open is called (or the child's own cancel). A search
    // watches such a child so that even a "stop" at once leaves it time to finish the one
    // iteration it must answer with.
    struct Gated;
    static Gated WithGate(const Context& parent);

    bool Done() const { return flag->load(std::memory_order_relaxed); }

    // Starts the timer thread of the deadlines now rather than with the first deadline, so
    // that a program can hold it before other threads take what the system allows. Where the
    // system refuses it (here or at any later deadline, which tries again), the deadlines are
    // kept all the same and PollDeadlines cancels those that have passed.
    static void StartTimer();
    // Without a timer thread: cancels the contexts whose deadline has passed, on the calling
    // thread (the search threads call it with their stop checks). With one: nothing, at the
    // cost of one relaxed load.
    static void PollDeadlines();

    // The flag search threads poll.
    std::shared_ptr<std::atomic<bool>> Signal() const { return flag; }

    // Runs callback once at cancellation (at once when already cancelled). The returned id
    // removes it again with Forget.
    uint64_t OnCancel(std::function<void()> callback) const;

    void Forget(uint64_t id) const;

  private:
    class Timer;
    explicit Context(std::shared_ptr<State> s);

    static void cancel(State& s);
    static void forget(State& s, uint64_t id);

    std::shared_ptr<State> state;
    std::shared_ptr<std::atomic<bool>> flag;  // the state's flag, kept here for Done's sake
};

struct Context::Gated {
    Context context;
    CancelFunc open;    // from now on the parent's cancellation reaches the child
    CancelFunc cancel;  // the child's own, at once
};

}  // namespace engine
