#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "utils/quiet_output.h"

namespace utils {

// A library prints through the C runtime's descriptors 1 and 2; the runtime points the process's
// standard handles along with them when those descriptors are replaced (and back again), so
// utils/console.h, which looks the handle up at every write, follows too.
QuietOutput::QuietOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    const int nul = _open("NUL", _O_WRONLY | _O_NOINHERIT);
    if (nul < 0) return;
    for (int fd = 1; fd <= 2; fd++) {
        int& copy = saved[fd - 1];
        copy = _dup(fd);
        if (copy >= 0 && _dup2(nul, fd) != 0) {
            _close(copy);
            copy = -1;
        }
    }
    _close(nul);
}

QuietOutput::~QuietOutput() {
    // What the library left in the buffers goes to NUL now, not to the real streams later.
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 1; fd <= 2; fd++) {
        int& copy = saved[fd - 1];
        if (copy < 0) continue;
        _dup2(copy, fd);
        _close(copy);
    }
}

}  // namespace utils
