#pragma once

namespace transposition {

// Cache hint for the slot a probe is about to read. A non-temporal prefetch on x86-64; no
// instruction at all elsewhere. Never changes any result.
inline void prefetch(const void* address) {
#if defined(__x86_64__) || defined(_M_X64)
    __builtin_prefetch(address, 0, 0);
#else
    (void)address;
#endif
}

}  // namespace transposition
