#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "utils/memory.h"

namespace utils {

uint64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t AvailableMemory() {
    // What the kernel estimates can be allocated without swapping: free memory and the caches
    // it would drop. Kernels before 3.14 (and systems without /proc) only tell the free memory.
    std::ifstream in("/proc/meminfo");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const uint64_t bytes = MemAvailableOf(text)) return bytes;
#ifdef _SC_AVPHYS_PAGES
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
#endif
    return 0;
}

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) { return (bytes + HugePage - 1) / HugePage * HugePage; }

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    // Below one huge page there is nothing to gain (and a vector grows through small sizes).
    if (bytes < HugePage) return std::calloc(1, bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - 2 * HugePage) return nullptr;
    const std::size_t size = roundedUp(bytes);
    // Anonymous mappings come zero-filled and only take memory when touched. One huge page more
    // than needed is mapped so that a 2 MB aligned stretch can be cut out of it: the kernel backs
    // only aligned 2 MB stretches with huge pages.
    void* raw =
        mmap(nullptr, size + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + HugePage - 1) & ~(std::uintptr_t{HugePage} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + HugePage;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the memory works the same, just slower.
    madvise(p, size, MADV_HUGEPAGE);
#endif
    // Every page is touched now, while the caller waits for the memory anyway ("isready" after
    // a new Hash, say), rather than at its first use in a search: a huge-page fault may have to
    // compact memory first, which has stalled a search thread for up to a quarter of a second,
    // long past a "go movetime 1" (and a short clock). Writing a zero leaves the content as it
    // is; each 4 KB page is written in case the system backs the stretch with small pages.
    TouchPages(p, size);
    return p;
}

void FreeLarge(void* p, std::size_t bytes) {
    if (!p) return;
    if (bytes < HugePage)
        std::free(p);
    else
        munmap(p, roundedUp(bytes));
}

}  // namespace utils
