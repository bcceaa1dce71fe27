#include <windows.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "utils/interrupt.h"

namespace utils {

namespace {

// Windows calls a console control handler on a thread of its own, where little may be done
// safely; the handler only signals this event, and the waiter's thread does the rest. The event
// lives as long as the process, so a handler still running while a waiter goes never signals a
// closed handle.
HANDLE requestEvent() {
    static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

std::atomic<bool> waiting{false};

BOOL WINAPI onControl(DWORD type) {
    if (!waiting.load()) return FALSE;  // no waiter: the default handling, which ends the process
    SetEvent(requestEvent());
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process as soon as this handler returns from one of these, so it
        // does not return: the run gets the system's grace period (a few seconds) to report what
        // it found and end by itself.
        Sleep(INFINITE);
    }
    return TRUE;  // Ctrl-C and Ctrl-Break are handled: the process goes on and ends by itself
}

}  // namespace

struct InterruptWaiter::Impl {
    HANDLE stop = nullptr;
    std::thread waiter;
};

InterruptWaiter::InterruptWaiter(std::function<void()> onInterrupt)
    : impl(std::make_unique<Impl>()) {
    impl->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(requestEvent());
    waiting.store(true);
    SetConsoleCtrlHandler(onControl, TRUE);

    const HANDLE events[2] = {impl->stop, requestEvent()};
    try {
        impl->waiter = std::thread([events, onInterrupt = std::move(onInterrupt)] {
            bool called = false;
            // After the first request further ones are taken and dropped: the run is already
            // winding down. The stop event comes first, so a waiter being destroyed never calls.
            for (;;) {
                const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
                if (woke != WAIT_OBJECT_0 + 1) return;
                if (!called) {
                    called = true;
                    onInterrupt();
                }
            }
        });
    } catch (const std::system_error& e) {
        SetConsoleCtrlHandler(onControl, FALSE);
        waiting.store(false);
        std::fprintf(stderr,
                     "cannot watch for interrupts (%s): an interrupt ends the run at once\n",
                     e.code().message().c_str());
    }
}

InterruptWaiter::~InterruptWaiter() {
    if (impl->waiter.joinable()) {
        SetConsoleCtrlHandler(onControl, FALSE);
        waiting.store(false);
        SetEvent(impl->stop);
        impl->waiter.join();
    }
    CloseHandle(impl->stop);
}

}  // namespace utils
