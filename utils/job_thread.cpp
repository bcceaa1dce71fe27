/*
 * Passes jobs one at a time to a single worker through a slot guarded by the mutex. Run fills the
 * slot and sets busy; work empties it, runs the job unlocked and clears busy. That releases
 * whoever waits in Run, Wait or the destructor.
 */
#include "utils/job_thread.h"

#include <utility>

namespace utils {

JobThread::~JobThread() {
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !busy; });
        ending = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
}

void JobThread::Run(std::function<void()> next) {
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return !busy; });
        job = std::move(next);
        busy = true;
    }
    changed.notify_all();
    if (!worker.joinable()) worker = std::thread(&JobThread::work, this);
}

void JobThread::Wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return !busy; });
}

void JobThread::work() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return ending || job; });
        if (!job) return;  // ending, and nothing left to run
        std::function<void()> mine = std::move(job);
        // A moved-from std::function may still hold something, which would pass for a new job.
        job = nullptr;
        lock.unlock();
        mine();
        mine = nullptr;  // the job's captures go before it counts as done
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}

}  // namespace utils
