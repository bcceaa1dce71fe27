#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

// One thread that runs jobs one at a time, asleep on a condition variable in between: the
// single-thread driver's iterations, which would otherwise start a thread each (cheap on Linux,
// milliseconds apiece under some systems). Started with the first job, joined on destruction.
class searchWorker {
  public:
    searchWorker() = default;
    searchWorker(const searchWorker&) = delete;
    searchWorker& operator=(const searchWorker&) = delete;
    ~searchWorker() {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_all();
        if (worker.joinable()) worker.join();
    }

    // Hands job over once the previous one has finished.
    void Run(std::function<void()> job) {
        std::unique_lock lock(mutex);
        if (!worker.joinable()) worker = std::thread([this] { loop(); });
        wake.wait(lock, [this] { return !busy; });
        pending = std::move(job);
        busy = true;
        wake.notify_all();
    }

    // Returns once no job is running or waiting.
    void Wait() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !busy; });
    }

  private:
    void loop() {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [this] { return busy || quit; });
            if (!busy) return;  // quit with nothing to do
            std::function<void()> job = std::move(pending);
            lock.unlock();
            job();
            job = nullptr;  // what it holds goes before the job counts as done
            lock.lock();
            busy = false;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> pending;
    bool busy = false;
    bool quit = false;
    std::thread worker;
};

}  // namespace engine
