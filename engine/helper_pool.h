#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "utils/sync.h"

namespace engine {

// The parallel driver's searcher threads, started once and woken for every search: one thread per
// thread record, so that a "go" starts no thread (a thread start costs tens of microseconds on
// Linux and milliseconds under Wine, more than a short search). The engine sizes it when it sets
// up its records and waits for it after cancelling each search; it joins the threads when the
// record count changes and when it goes. The front end keeps one of a single thread for its
// searches, for the same reason.
class helperPool {
  public:
    helperPool() = default;
    ~helperPool();
    helperPool(const helperPool&) = delete;
    helperPool& operator=(const helperPool&) = delete;

    // Joins the threads there are (after the job they run, if any), then starts count of them,
    // or as many as the system lets it start: a refused thread (a process or thread limit, no
    // memory for its stack) leaves the pool smaller, never ends the program. Nothing happens
    // when count is what was asked last, so that a pool the system keeps small is not torn
    // down and tried again at every search. Answers Size().
    size_t Resize(size_t count);
    size_t Size() const { return workers.size(); }
    // Called by a Resize that could not start all the threads it was asked for, with the
    // number started and the number asked (on the thread that resized, with no lock held).
    std::function<void(size_t started, size_t asked)> OnShort;
    // What the last Resize asked for (Size() when the system allowed all of them).
    size_t Asked() const { return asked; }

    // Runs job(i) on thread i, for every thread, and returns at once. The job is copied, and the
    // copies are gone when Wait returns. Only when no job runs (after Wait).
    void Run(const std::function<void(size_t)>& job);
    // Until every thread has finished the job given last (at once when there is none).
    void Wait();

  private:
    // Thread index, from the job after the one numbered done.
    void work(size_t index, uint64_t done);
    void stop();

    utils::Mutex mutex;
    utils::ConditionVariable wake;      // a new job, or the end
    utils::ConditionVariable finished;  // the last thread of a job is done
    std::function<void(size_t)> job;
    uint64_t generation = 0;  // jobs given so far
    size_t running = 0;       // threads still in the job given last
    bool ending = false;
    size_t asked = 0;
    std::vector<std::thread> workers;
};

}  // namespace engine
