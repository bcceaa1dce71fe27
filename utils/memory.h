#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

namespace utils {

// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t PhysicalMemory();

// The memory the system can give now without swapping, in bytes: "MemAvailable" of
// /proc/meminfo on Linux (free memory where the kernel does not report it), the available
// physical memory on Windows; 0 when the system does not say.
uint64_t AvailableMemory();
// The "MemAvailable" line of a /proc/meminfo text, in bytes; 0 when there is none.
uint64_t MemAvailableOf(std::string_view meminfo);

// Zero-filled memory for large arrays read all over: from 2 MB on, mapped from the system
// directly (the pages come when first touched), aligned to 2 MB and, where the system offers
// it, backed by huge pages, so that touching it costs far fewer page faults and
// address-translation misses. Nothing (nullptr) when no memory is left; free with FreeLarge
// and the same size.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p, std::size_t bytes);

// Writes a zero to every 4 KB page of bytes of fresh memory, so that the system maps it all now;
// large stretches are shared out among the machine's processors, which take their page faults
// (and the compaction that huge pages may need) side by side.
void TouchPages(void* memory, std::size_t bytes);

// For std::vector: the tuners' arrays of a few hundred megabytes, read at random.
template <typename T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        void* p = AllocateLarge(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) { FreeLarge(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const {
        return true;
    }
};

}  // namespace utils
