#pragma once

#include <ctime>

namespace utils {

// The local calendar time of t, safe to call from several threads at once (std::localtime shares
// one result between all callers).
std::tm LocalTime(std::time_t t);

}  // namespace utils
