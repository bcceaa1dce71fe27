#include "utils/local_time.h"

namespace utils {

// The C runtime's own thread-safe form, with its arguments the other way round.
std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

}  // namespace utils
