// The parallel driver's searcher threads: started once, woken for every job.
#include "engine/helper_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using engine::helperPool;

// What each thread of the pool did in the jobs so far.
struct Seen {
    std::mutex mutex;
    std::vector<int> runs;
    std::vector<std::thread::id> ids;
    explicit Seen(size_t n) : runs(n), ids(n) {}
    void note(size_t i) {
        std::lock_guard lock(mutex);
        runs[i]++;
        ids[i] = std::this_thread::get_id();
    }
};

// Many jobs in a row: each runs once on every thread, on the same threads each time, none of
// them the caller's; Wait returns only once the slowest has finished. A resize to the same size
// keeps the threads, another size replaces them, and none leaves nothing to run.
TEST(HelperPoolConcurrent, EveryJobOnEveryThreadOfTheSameThreads) {
    helperPool pool;
    pool.Resize(4);
    ASSERT_EQ(pool.Size(), 4u);
    Seen seen(4);
    std::vector<std::thread::id> first;
    for (int job = 1; job <= 200; job++) {
        std::atomic<bool> slowDone{false};
        pool.Run([&](size_t i) {
            if (i == static_cast<size_t>(job % 4) && job % 50 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                slowDone = true;
            }
            seen.note(i);
        });
        pool.Wait();
        if (job % 50 == 0) {
            EXPECT_TRUE(slowDone);
        }
        std::lock_guard lock(seen.mutex);
        for (int runs : seen.runs) {
            ASSERT_EQ(runs, job);
        }
        if (first.empty()) first = seen.ids;
        ASSERT_EQ(seen.ids, first) << "job " << job;
    }
    const std::set<std::thread::id> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(distinct.count(std::this_thread::get_id()), 0u);

    pool.Resize(4);
    pool.Run([&](size_t i) { seen.note(i); });
    pool.Wait();
    EXPECT_EQ(seen.ids, first);

    pool.Resize(2);
    ASSERT_EQ(pool.Size(), 2u);
    Seen two(2);
    pool.Run([&](size_t i) { two.note(i); });
    pool.Wait();
    EXPECT_EQ(two.runs, (std::vector<int>{1, 1}));

    pool.Resize(0);
    EXPECT_EQ(pool.Size(), 0u);
    bool ran = false;
    pool.Run([&](size_t) { ran = true; });
    pool.Wait();
    EXPECT_FALSE(ran);
}

// What a job holds (a search's queue and context) is let go when Wait returns, as it went with a
// thread of its own that ended; a pool that goes while its threads wait ends them.
TEST(HelperPoolConcurrent, JobLetGoAtWaitAndThreadsJoinedAtTheEnd) {
    auto held = std::make_shared<int>(7);
    {
        helperPool pool;
        pool.Resize(3);
        std::atomic<int> sum{0};
        pool.Run([held, &sum](size_t) { sum += *held; });
        pool.Wait();
        EXPECT_EQ(sum, 21);
        EXPECT_EQ(held.use_count(), 1);
    }
    // A job still running when the pool goes is waited for.
    std::atomic<bool> finished{false};
    {
        helperPool pool;
        pool.Resize(1);
        pool.Run([&](size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
