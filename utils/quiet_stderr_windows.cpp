#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "utils/quiet_stderr.h"

namespace utils {

// A library prints through the C runtime's standard error, descriptor 2; the runtime points the
// process's standard-error handle along with it when that descriptor is replaced.
QuietStderr::QuietStderr() {
    std::fflush(stderr);
    saved = _dup(2);
    if (saved < 0) return;
    const int nul = _open("NUL", _O_WRONLY | _O_NOINHERIT);
    if (nul < 0 || _dup2(nul, 2) != 0) {
        _close(saved);
        saved = -1;
    }
    if (nul >= 0) _close(nul);
}

QuietStderr::~QuietStderr() {
    if (saved < 0) return;
    std::fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
}

}  // namespace utils
