#pragma once

#if defined(_MSC_VER) && defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace utils {

// Asks the processor to bring the cache line at address into every cache level ahead of a read
// that the hardware's own prefetcher cannot guess (scattered records). Only a hint: no
// instruction where the compiler offers none, and never a different result.
inline void PrefetchForRead(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 0, 3);
#elif defined(_MSC_VER) && defined(_M_X64)
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

}  // namespace utils
