#pragma once

#if defined(_MSC_VER) && defined(_M_X64)
#include <xmmintrin.h>
#endif

// Cache hints for reads the hardware's own prefetcher cannot guess (a hashed table slot,
// scattered records). GCC and Clang by their built-in, MSVC on x86-64 by its intrinsic, no
// instruction at all elsewhere. Only hints: they never change a result.

namespace utils {

// For data read once and soon, such as the table slot a probe is about to read: fetched without
// pushing other data out of the caches (non-temporal on x86-64).
inline void PrefetchOnce(const void* address) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    __builtin_prefetch(address, 0, 0);
#elif defined(_MSC_VER) && defined(_M_X64)
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_NTA);
#else
    (void)address;
#endif
}

// For data worked on for a while once it arrives: brought into every cache level.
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
