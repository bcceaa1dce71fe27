/*
 * Reports errors on standard error with a time stamp, and can end the program after one.
 */
#include "utils/log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "utils/local_time.h"

namespace utils {

void LogError(std::string_view text) {
    std::fflush(stdout);
    const std::tm local = LocalTime(std::time(nullptr));
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    // The precision bounds the read: a string_view need not end in a zero.
    std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(text.size()), text.data());
}

void Fatal(std::string_view text) {
    LogError(text);
    std::exit(1);
}

}  // namespace utils
