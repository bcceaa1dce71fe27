#include "engine/helper_pool.h"

#include <chrono>
#include <system_error>

namespace engine {

helperPool::~helperPool() { stop(); }

size_t helperPool::Resize(size_t count) {
    if (count == asked) return workers.size();
    stop();
    asked = count;
    std::lock_guard lock(mutex);
    ending = false;
    workers.reserve(count);
    // Each thread waits for the first job given after this point. A refused start throws
    // before the vector changes; the threads started so far make the pool. Threads just joined
    // may still count against a thread limit for a moment after their join returns (the system
    // lets go of them a little later), so a refusal is tried again for a few milliseconds.
    for (int retries = 20;;) {
        try {
            for (size_t i = workers.size(); i < count; i++)
                workers.emplace_back(&helperPool::work, this, i, generation);
            break;
        } catch (const std::system_error&) {
            if (retries-- > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (OnShort) OnShort(workers.size(), count);
            break;
        }
    }
    return workers.size();
}

void helperPool::Run(const std::function<void(size_t)>& next) {
    if (workers.empty()) return;
    std::lock_guard lock(mutex);
    job = next;
    running = workers.size();
    generation++;
    wake.notify_all();
}

void helperPool::Wait() {
    std::unique_lock lock(mutex);
    finished.wait(lock, [this] { return running == 0; });
}

void helperPool::stop() {
    Wait();
    {
        std::lock_guard lock(mutex);
        ending = true;
        wake.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    workers.clear();
}

void helperPool::work(size_t index, uint64_t done) {
    for (;;) {
        std::function<void(size_t)> mine;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return ending || generation != done; });
            if (ending) return;
            done = generation;
            mine = job;
        }
        mine(index);
        // What the job holds (the search's context and queue, a copy of the root moves) goes
        // before Wait returns, as it went with the thread that ran it.
        mine = nullptr;
        std::lock_guard lock(mutex);
        if (--running == 0) {
            job = nullptr;
            finished.notify_all();
        }
    }
}

}  // namespace engine
