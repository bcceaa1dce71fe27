/*
 * Carries console input and output on bare read and write calls, whose loops retry whatever a
 * signal interrupted.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "utils/console.h"

namespace utils {

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void SetUpForController() {}

void EndProcess(int status) { std::_Exit(status); }

size_t ReadStandardInput(char* data, size_t size) {
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, data, size);
        // Interrupted before any byte came: returning 0 here would look like the end of input.
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

void WriteStandardOutput(std::string_view data) {
    const char* next = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, next, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A pipe may take only part: after 3 of 10 bytes, 7 are left from next + 3.
        next += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace utils
