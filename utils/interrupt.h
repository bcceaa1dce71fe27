#pragma once

// The tuners' interrupt waiter. What differs between systems lives in interrupt_posix.cpp and
// interrupt_windows.cpp; the build compiles the one for the target.

#include <functional>
#include <memory>

namespace utils {

// Waits, on a thread of its own, for Ctrl-C or a termination request (SIGINT, SIGTERM on
// POSIX; the console control events on Windows) and calls onInterrupt on that thread, once.
// Construct it before starting any other thread: on POSIX the signals are blocked in the
// constructing thread and threads started afterwards inherit that mask. Where the system
// refuses its thread, it says so on standard error and leaves the signals as they were: an
// interrupt then ends the program the system's way, without onInterrupt.
class InterruptWaiter {
  public:
    explicit InterruptWaiter(std::function<void()> onInterrupt);
    ~InterruptWaiter();  // stops waiting; onInterrupt is not called by the destructor
    InterruptWaiter(const InterruptWaiter&) = delete;
    InterruptWaiter& operator=(const InterruptWaiter&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace utils
