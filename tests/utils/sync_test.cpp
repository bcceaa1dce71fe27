// The lock and condition variable of the engine's thread hand-overs (on Windows the system's
// own, on POSIX the standard library's).
#include "utils/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using utils::ConditionVariable;
using utils::Mutex;

TEST(SyncConcurrent, MutexKeepsIncrementsFromBeingLost) {
    Mutex mutex;
    long counter = 0;  // a plain integer: only the lock keeps the increments whole
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++) {
                std::lock_guard lock(mutex);
                counter++;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_TRUE(mutex.try_lock());
    std::thread other([&] { EXPECT_FALSE(mutex.try_lock()); });
    other.join();
    mutex.unlock();
}

TEST(SyncConcurrent, TimedWaitNeverEndsBeforeItsDeadline) {
    // The deadline timer sleeps until the earliest deadline: waking early would cancel a search
    // too soon, and a deadline in the past must not wait at all.
    Mutex mutex;
    ConditionVariable changed;
    for (const auto ahead : {-5ms, 0ms, 1ms, 7ms, 25ms}) {
        SCOPED_TRACE(ahead.count());
        std::unique_lock lock(mutex);
        const Clock::time_point deadline = Clock::now() + ahead;
        std::cv_status status = std::cv_status::no_timeout;
        // Spurious wake-ups are allowed; the loop is the caller's, as in the timer.
        while (status == std::cv_status::no_timeout) status = changed.wait_until(lock, deadline);
        EXPECT_GE(Clock::now(), deadline);
        EXPECT_FALSE(changed.wait_until(lock, deadline, [] { return false; }));
        EXPECT_TRUE(changed.wait_until(lock, deadline, [] { return true; }));
    }
}

TEST(SyncConcurrent, NotificationsWakeWaitersBeforeTheirDeadline) {
    Mutex mutex;
    ConditionVariable changed;
    int released = 0;
    int woken = 0;
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; t++)
        waiters.emplace_back([&, t] {
            std::unique_lock lock(mutex);
            if (t == 0) {
                // A deadline far off: only the notification can end this wait in time.
                EXPECT_TRUE(
                    changed.wait_until(lock, Clock::now() + 600s, [&] { return released; }));
            } else {
                changed.wait(lock, [&] { return released; });
            }
            woken++;
        });
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(mutex);
        released = 1;
    }
    changed.notify_all();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woken, 3);

    // notify_one hands one wake-up to the one waiter.
    bool ready = false;
    std::thread one([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready; });
    });
    std::this_thread::sleep_for(10ms);
    {
        std::lock_guard lock(mutex);
        ready = true;
    }
    changed.notify_one();
    one.join();
}

}  // namespace
