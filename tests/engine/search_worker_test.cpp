#include "engine/search_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Jobs handed over while one runs wait their turn: they never overlap, run in the order given,
// and Wait returns only when the last has finished, across many rounds on the one thread.
TEST(SearchWorkerConcurrent, JobsRunOneAtATimeInOrderOnOneThread) {
    std::vector<int> order;  // written by the jobs only, read after Wait
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::thread::id first;
    std::atomic<bool> sameThread{true};
    {
        engine::searchWorker worker;
        for (int i = 0; i < 200; i++) {
            worker.Run([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                if (i == 0)
                    first = std::this_thread::get_id();
                else if (std::this_thread::get_id() != first)
                    sameThread = false;
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                order.push_back(i);
                running.fetch_sub(1);
            });
            if (i % 10 == 9) {
                worker.Wait();
                EXPECT_EQ(order.size(), static_cast<size_t>(i + 1));
            }
        }
        worker.Wait();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(sameThread);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; i++) EXPECT_EQ(order[i], i);
}

// Destroyed with a job still running: the destructor lets it finish.
TEST(SearchWorkerConcurrent, DestructionWaitsForTheRunningJob) {
    std::atomic<bool> finished{false};
    {
        engine::searchWorker worker;
        worker.Run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
