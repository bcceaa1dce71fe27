#pragma once

// What both tuners share: the logistic function, compensated sums, error passes split by stride
// over one task per logical processor, and the tasks and output of a tuner.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/processors.h"

namespace tuning {

inline double sigmoid(double k, double s) { return 1.0 / (1.0 + std::pow(10.0, -k * s / 400.0)); }

// Kahan summation: keeps the sum of millions of small terms accurate.
struct compensatedSum {
    double sum = 0, compensation = 0;
    void add(double x) {
        const double y = x - compensation;
        const double t = sum + y;
        compensation = (t - sum) - y;
        sum = t;
    }
};

// A fixed set of tasks that run one job at a time: job(w) on task w for every w, and Run returns
// when all are done. Error passes come by the thousand in coordinate descent; waking sleeping
// tasks costs far less than starting threads for each. On POSIX the tasks inherit the signal
// mask of the thread that creates the pool, so a pool meant to run under the interrupt waiter
// is created after it.
//
// A task the system refuses (a process or thread limit) leaves the pool smaller, said once on
// standard error; with none at all the jobs run on the calling thread.
class taskPool {
  public:
    explicit taskPool(int tasks) : asked(tasks) {
        // Tasks of a pool just ended may still count against a thread limit for a moment after
        // their join returns: a refusal is tried again for a few milliseconds.
        for (int retries = 20;;) {
            try {
                for (int w = static_cast<int>(threads.size()); w < tasks; w++)
                    threads.emplace_back([this, w] { loop(w); });
                break;
            } catch (const std::system_error& e) {
                if (retries-- > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                // Once per count: a tuner makes its pool anew under the interrupt waiter.
                static std::atomic<int> said{-1};
                const int started = static_cast<int>(threads.size());
                if (said.exchange(started) != started)
                    std::fprintf(stderr, "%d of %d error tasks started (%s): %s\n", started, tasks,
                                 e.code().message().c_str(),
                                 started == 0 ? "the main thread makes the passes"
                                              : "the passes take longer");
                break;
            }
        }
        count = std::max<int>(static_cast<int>(threads.size()), 1);
    }
    ~taskPool() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : threads) t.join();
    }
    taskPool(const taskPool&) = delete;
    taskPool& operator=(const taskPool&) = delete;

    int size() const { return count; }
    // The tasks asked for, whether or not the system allowed them all.
    int Asked() const { return asked; }

    void Run(const std::function<void(int)>& job) {
        if (threads.empty()) return job(0);
        std::unique_lock lock(mutex);
        current = &job;
        pending = count;
        generation++;
        wake.notify_all();
        finished.wait(lock, [&] { return pending == 0; });
        current = nullptr;
    }

  private:
    void loop(int w) {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(int)>* job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping) return;
                seen = generation;
                job = current;
            }
            (*job)(w);
            std::lock_guard lock(mutex);
            if (--pending == 0) finished.notify_one();
        }
    }

    int asked;
    int count;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake, finished;
    const std::function<void(int)>* current = nullptr;
    int pending = 0;
    uint64_t generation = 0;
    bool stopping = false;
};

// The compensated sum of term(i) for i in [0, n): task w of the pool takes i = w, w + tasks,
// ...; the partial sums are added with compensation too. term must only read shared data.
template <class Term>
double parallelSum(std::size_t n, taskPool& pool, const Term& term) {
    const std::size_t tasks = static_cast<std::size_t>(pool.size());
    std::vector<double> partial(tasks, 0.0);
    pool.Run([&](int w) {
        compensatedSum s;
        for (std::size_t i = static_cast<std::size_t>(w); i < n; i += tasks) s.add(term(i));
        partial[static_cast<std::size_t>(w)] = s.sum;
    });
    compensatedSum total;
    for (double p : partial) total.add(p);
    return total.sum;
}

// What both tuners keep beside their data: the output they print to and the error tasks, with
// the mutex that keeps a line printed by the interrupt waiter whole.
class tunerTasks {
  public:
    std::FILE* out = stdout;
    int tasks = 0;  // error tasks; 0 means one per logical processor

  protected:
    // Writes text to out at once: the progress of a long run must show as it happens.
    void print(const std::string& text) {
        std::lock_guard lock(mutex);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    }

    // The error tasks, started on first use and again when tasks has changed (see taskPool on
    // the interrupt waiter).
    taskPool& errorTasks() {
        const int count = tasks > 0 ? tasks : utils::ProcessorCount();
        if (!pool || pool->Asked() != count) pool = std::make_unique<taskPool>(count);
        return *pool;
    }

    // Ends the error tasks; the next errorTasks() starts new ones (on POSIX with the signal mask
    // of the task that asks then).
    void stopErrorTasks() { pool.reset(); }

    std::mutex mutex;  // output, and the best state the interrupt waiter prints

  private:
    std::unique_ptr<taskPool> pool;
};

}  // namespace tuning
