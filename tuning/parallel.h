#pragma once

// What both tuners share: the logistic function, compensated sums and error passes split by
// stride over one task per logical processor.

#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tuning {

// The number of tasks of every parallel pass: one per logical processor.
inline int processorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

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
class taskPool {
  public:
    explicit taskPool(int tasks) : count(tasks) {
        for (int w = 0; w < tasks; w++) threads.emplace_back([this, w] { loop(w); });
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

    void Run(const std::function<void(int)>& job) {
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

}  // namespace tuning

#include <cstdio>

namespace tuning {

// The k search of both tuners: the first pass scans -10 ... 10 in steps of 1, each later one
// scans around the best k so far with a step ten times smaller; errors compare with <=, so
// among equal errors the larger k wins. k is the value error() reads. Prints one line per
// pass through print and leaves k at the result.
template <class Error, class Print>
void searchK(int passes, double& k, const Error& error, const Print& print) {
    double start = -10, end = 10, step = 1;
    k = start;
    double best = error();
    char line[96];
    for (int pass = 1; pass <= passes; pass++) {
        k = start - step;
        while (k < end) {
            k += step;
            const double e = error();
            if (e <= best) {
                best = e;
                start = k;
            }
        }
        std::snprintf(line, sizeof line, "Optimal k after %d steps: %.17g\n", pass, start - step);
        print(line);
        end = start + step;
        const double previous = step;
        step /= 10;
        start -= previous;
    }
    k = start;
}

}  // namespace tuning
