#pragma once

#include <thread>

namespace utils {

// The logical processors of the machine; 1 where the runtime cannot tell, so that a count of
// tasks or a range of threads built from it is never empty.
inline int ProcessorCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace utils
