#include "utils/job_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using utils::JobThread;

TEST(JobThreadConcurrent, RunsEveryJobInOrderOneAtATimeOnOneThread) {
    std::vector<int> order;
    std::vector<std::thread::id> ids;
    std::atomic<int> inside{0}, overlaps{0};
    {
        JobThread worker;
        for (int i = 0; i < 200; i++)
            worker.Run([&, i] {
                if (inside.fetch_add(1) != 0) overlaps++;
                // Some jobs take long enough that the next Run is called while they run.
                if (i % 50 == 0) std::this_thread::sleep_for(5ms);
                order.push_back(i);  // written by the job thread only, read after the end
                ids.push_back(std::this_thread::get_id());
                inside--;
            });
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; i++) EXPECT_EQ(order[i], i);
    EXPECT_EQ(overlaps.load(), 0);
    for (const std::thread::id id : ids) EXPECT_EQ(id, ids.front());
    EXPECT_NE(ids.front(), std::this_thread::get_id());
}

TEST(JobThreadConcurrent, RunWaitsForTheJobBeforeAndItsCapturesAreGoneFirst) {
    // The front end's search job holds the search's context and positions; they must go when
    // the job returns, as they went with a thread per search.
    JobThread worker;
    auto held = std::make_shared<int>(1);
    std::atomic<bool> release{false}, firstReturned{false};
    worker.Run([held, &release, &firstReturned] {
        while (!release) std::this_thread::sleep_for(1ms);
        firstReturned = true;
    });
    EXPECT_EQ(held.use_count(), 2);
    std::atomic<bool> secondStarted{false};
    std::thread runner([&] {
        worker.Run([&] {
            EXPECT_TRUE(firstReturned.load());
            secondStarted = true;
        });
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(secondStarted.load());  // still waiting for the first job
    release = true;
    runner.join();
    worker.Wait();
    EXPECT_TRUE(secondStarted.load());
    EXPECT_EQ(held.use_count(), 1);
}

TEST(JobThreadConcurrent, EndsAfterTheRunningJobAndWithoutAny) {
    std::atomic<bool> done{false};
    {
        JobThread worker;
        worker.Run([&] {
            std::this_thread::sleep_for(30ms);
            done = true;
        });
    }
    EXPECT_TRUE(done.load());
    JobThread unused;  // never started: Wait and the end return at once
    unused.Wait();
}

}  // namespace
