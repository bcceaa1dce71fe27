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

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// A pool the system lets start only some of its threads keeps those: every job runs once on
// each of them, the shortfall is said once, and asking for the same number again neither says
// it again nor tears the pool down to try again. A pool with no thread at all runs nothing.
//
// In a child process held to a few threads as a user of its own (the limit counts every thread
// of a user, and only root can become one no other process belongs to). The child's exit
// status tells what went wrong. (Not among the tests run under ThreadSanitizer, which does not
// start threads after a fork.)
TEST(HelperPoolLimits, RefusedThreadsLeaveASmallerPool) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: only root can run the pool as a user with no other process, "
                        "and the thread limit counts all of a user's threads";
    enum : int { ok = 0, noLimit = 10, wrongSize, notSaid, saidTwice, jobLost, emptyRan };
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // This thread and two more.
        const rlimit limit{3, 3};
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgid(3000000 + ::getpid()) != 0 ||
            ::setuid(3000000 + ::getpid()) != 0)
            ::_exit(noLimit);
        helperPool pool;
        std::vector<std::pair<size_t, size_t>> said;
        pool.OnShort = [&](size_t started, size_t asked) { said.emplace_back(started, asked); };
        if (pool.Resize(8) == 8) ::_exit(noLimit);
        if (pool.Size() != 2) ::_exit(wrongSize);
        if (said != std::vector<std::pair<size_t, size_t>>{{2, 8}}) ::_exit(notSaid);
        for (int job = 0; job < 20; job++) {
            std::atomic<int> runs{0};
            pool.Run([&](size_t) { runs++; });
            pool.Wait();
            if (runs != 2) ::_exit(jobLost);
            if (pool.Resize(8) != 2 || said.size() != 1) ::_exit(saidTwice);
        }
        // Fewer: all of them, and nothing to say.
        if (pool.Resize(1) != 1 || said.size() != 1) ::_exit(wrongSize);
        // None to start: the threads there were are gone, and a job runs nowhere.
        pool.Resize(0);
        const rlimit none{1, 1};
        ::setrlimit(RLIMIT_NPROC, &none);
        if (pool.Resize(3) != 0 || said.back() != std::pair<size_t, size_t>{0, 3}) ::_exit(notSaid);
        bool ran = false;
        pool.Run([&](size_t) { ran = true; });
        pool.Wait();
        ::_exit(ran ? emptyRan : ok);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == noLimit) GTEST_SKIP() << "a thread limit does not hold here";
    EXPECT_EQ(WEXITSTATUS(status), ok);
}
#endif  // _WIN32

}  // namespace
