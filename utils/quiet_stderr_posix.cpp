#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "utils/quiet_stderr.h"

namespace utils {

// The copies are close-on-exec, so a child started meanwhile does not keep them.
QuietStderr::QuietStderr() {
    std::fflush(stderr);
    saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0) return;
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0 || dup2(devNull, STDERR_FILENO) < 0) {
        close(saved);
        saved = -1;
    }
    if (devNull >= 0) close(devNull);
}

QuietStderr::~QuietStderr() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
}

}  // namespace utils
