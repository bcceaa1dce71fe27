#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "utils/memory.h"

namespace utils {

uint64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) { return (bytes + HugePage - 1) / HugePage * HugePage; }

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    // Below one huge page there is nothing to gain (and a vector grows through small sizes).
    if (bytes < HugePage) return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - HugePage) return nullptr;
    void* p = std::aligned_alloc(HugePage, roundedUp(bytes));
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the memory works the same, just slower.
    if (p) madvise(p, roundedUp(bytes), MADV_HUGEPAGE);
#endif
    return p;
}

void FreeLarge(void* p, std::size_t) { std::free(p); }

}  // namespace utils
