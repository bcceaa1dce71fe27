#include <malloc.h>
#include <windows.h>

#include "utils/memory.h"

namespace utils {

uint64_t PhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

// Large pages need a privilege a user rarely holds; aligned memory is what every system gives.
void* AllocateLarge(std::size_t bytes) {
    constexpr std::size_t HugePage = std::size_t{2} << 20;
    return _aligned_malloc(bytes == 0 ? 1 : bytes, bytes < HugePage ? 64 : HugePage);
}

void FreeLarge(void* p, std::size_t) { _aligned_free(p); }

}  // namespace utils
