#pragma once

// The lock and the condition variable of the engine's hand-overs between threads (the queues,
// the searcher threads' wake-ups, the cancellation of contexts and the deadline timer).
//
// On POSIX systems they are the standard library's. On Windows the C++ runtime of MinGW builds
// them on winpthreads, whose condition variables wait on semaphores and whose locks wait on
// events when contended: kernel objects, and under Wine every wait and wake-up on one is a
// round trip to the wine server, a few of them per iteration of a search with several threads.
// There they are the system's slim reader/writer lock and condition variable instead, which wait
// in user space (and under Wine on a futex). Both offer what the standard ones offer here and
// work with std::lock_guard and std::unique_lock.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace utils {

#if defined(_WIN32)

class ConditionVariable;

// An SRWLOCK taken exclusively.
class Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

  private:
    friend class ConditionVariable;
    void* state = nullptr;  // the SRWLOCK (one pointer, zero when free: SRWLOCK_INIT)
};

// A CONDITION_VARIABLE waited on with a Mutex. Waits may wake without a notification, as the
// standard's may: the forms with a predicate loop until it holds.
class ConditionVariable {
  public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void notify_one() noexcept;
    void notify_all() noexcept;

    void wait(std::unique_lock<Mutex>& lock) { sleep(*lock.mutex(), infinite); }
    template <typename Predicate>
    void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
        while (!ready()) wait(lock);
    }

    template <typename Clock, typename Duration>
    std::cv_status wait_until(std::unique_lock<Mutex>& lock,
                              const std::chrono::time_point<Clock, Duration>& deadline) {
        const auto left = deadline - Clock::now();
        if (left <= left.zero()) return std::cv_status::timeout;
        // Whole milliseconds, rounded up, so that the wait never ends before the deadline.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        sleep(*lock.mutex(), ms < longest ? static_cast<unsigned long>(ms) : longest);
        return Clock::now() < deadline ? std::cv_status::no_timeout : std::cv_status::timeout;
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool wait_until(std::unique_lock<Mutex>& lock,
                    const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
        while (!ready())
            if (wait_until(lock, deadline) == std::cv_status::timeout) return ready();
        return true;
    }

  private:
    static constexpr unsigned long infinite = 0xFFFFFFFFul;  // INFINITE
    static constexpr unsigned long longest = 0x7FFFFFFFul;   // a finite wait, about 24 days
    // Releases the lock, waits for a notification or ms milliseconds, takes the lock again.
    void sleep(Mutex& mutex, unsigned long ms);
    void* state = nullptr;  // the CONDITION_VARIABLE (CONDITION_VARIABLE_INIT is zero)
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

}  // namespace utils
