#pragma once

#if defined(_MSC_VER) && defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace transposition {

// Cache hint for the slot a probe is about to read. A non-temporal prefetch on x86-64 (GCC and
// Clang by their built-in, MSVC by its intrinsic); no instruction at all elsewhere. Never changes
// any result.
inline void prefetch(const void* address) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    __builtin_prefetch(address, 0, 0);
#elif defined(_MSC_VER) && defined(_M_X64)
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_NTA);
#else
    (void)address;
#endif
}

}  // namespace transposition
