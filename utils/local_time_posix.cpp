/*
 * Converts through localtime_r, which fills a std::tm of the caller's.
 */
#include "utils/local_time.h"

namespace utils {

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

}  // namespace utils
