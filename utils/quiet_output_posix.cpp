#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "utils/quiet_output.h"

namespace utils {

namespace {

constexpr int streams[2] = {STDOUT_FILENO, STDERR_FILENO};

}  // namespace

// The copies are close-on-exec, so a child started meanwhile does not keep them.
QuietOutput::QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    for (int i = 0; i < 2; i++) {
        saved[i] = fcntl(streams[i], F_DUPFD_CLOEXEC, 0);
        if (saved[i] >= 0 && dup2(devNull, streams[i]) < 0) {
            close(saved[i]);
            saved[i] = -1;
        }
    }
    close(devNull);
}

QuietOutput::~QuietOutput() {
    // What the library left in the buffers goes to /dev/null now, not to the real streams later.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; i++) {
        if (saved[i] < 0) continue;
        dup2(saved[i], streams[i]);
        close(saved[i]);
    }
}

}  // namespace utils
