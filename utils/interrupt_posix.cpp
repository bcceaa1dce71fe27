#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "utils/interrupt.h"

namespace utils {

// The signals are blocked rather than handled: a handler may do almost nothing safely, while a
// thread that takes them with sigwait may print and lock like any other code.
struct InterruptWaiter::Impl {
    sigset_t signals;
    sigset_t previous;
    pthread_t owner;
    std::atomic<bool> stopping{false};
    std::thread waiter;
};

InterruptWaiter::InterruptWaiter(std::function<void()> onInterrupt)
    : impl(std::make_unique<Impl>()) {
    sigemptyset(&impl->signals);
    sigaddset(&impl->signals, SIGINT);
    sigaddset(&impl->signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &impl->signals, &impl->previous);
    impl->owner = pthread_self();

    Impl* state = impl.get();
    try {
        impl->waiter = std::thread([state, onInterrupt = std::move(onInterrupt)] {
            bool called = false;
            // After the first request further ones are taken and dropped: the run is already
            // winding down and a second Ctrl-C must not turn a clean end into a killed process.
            for (;;) {
                int signal = 0;
                if (sigwait(&state->signals, &signal) != 0) continue;
                if (state->stopping.load()) return;
                if (!called) {
                    called = true;
                    onInterrupt();
                }
            }
        });
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &impl->previous, nullptr);
        std::fprintf(stderr,
                     "cannot watch for interrupts (%s): an interrupt ends the run at once\n",
                     e.code().message().c_str());
    }
}

InterruptWaiter::~InterruptWaiter() {
    if (!impl->waiter.joinable()) return;
    impl->stopping.store(true);
    // Wakes the waiter with a signal only it takes; it sees stopping and returns.
    pthread_kill(impl->waiter.native_handle(), SIGTERM);
    impl->waiter.join();
    if (pthread_equal(impl->owner, pthread_self()))
        pthread_sigmask(SIG_SETMASK, &impl->previous, nullptr);
}

}  // namespace utils
