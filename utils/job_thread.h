#pragma once

#include <functional>
#include <thread>

#include "utils/sync.h"

namespace utils {

// One thread kept for a run of jobs, each handed over when the one before has returned: the
// front end's search task, which would otherwise start a thread per "go" (tens of microseconds
// on Linux, milliseconds under Wine, where a thread start also maps and unmaps its stacks).
// The thread starts with the first job. A job's function, and so everything it captured, is
// destroyed on the thread as soon as it returns, before the next Run or Wait can go on.
class JobThread {
  public:
    JobThread() = default;
    // Waits for the running job, if any, then ends the thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Waits until the job before has returned, then starts job on the thread and returns.
    void Run(std::function<void()> job);
    // Until the job given last has returned (at once when there is none).
    void Wait();

  private:
    void work();

    Mutex mutex;
    ConditionVariable changed;  // a job given, a job done, or the end
    std::function<void()> job;  // the job given and not yet taken
    bool busy = false;          // a job is given or running
    bool ending = false;
    std::thread worker;
};

}  // namespace utils
