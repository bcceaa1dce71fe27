#include <windows.h>

#include <cstdlib>

#include "utils/memory.h"

namespace utils {

uint64_t PhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

uint64_t AvailableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullAvailPhys;
}

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

// Large pages need the "Lock pages in memory" privilege, which a user rarely holds; the size of
// one when this process may use them, else 0. Asked once.
std::size_t largePageSize() {
    static const std::size_t size = []() -> std::size_t {
        const SIZE_T minimum = GetLargePageMinimum();
        if (minimum == 0) return 0;
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
            return 0;
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        bool granted = LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege",
                                             &privileges.Privileges[0].Luid) &&
                       AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                       GetLastError() == ERROR_SUCCESS;
        CloseHandle(token);
        return granted ? static_cast<std::size_t>(minimum) : 0;
    }();
    return size;
}

}  // namespace

// VirtualAlloc hands out zero-filled memory aligned to 64 KB; large pages where the privilege
// is there (mapped at once), else ordinary pages, which are touched now as on POSIX: left to the
// search, the first touch of each page of a fresh table is a fault in the middle of a move (under
// Wine a search on a 512 MB table ran at a fifth of its speed for its first hundreds of
// milliseconds).
void* AllocateLarge(std::size_t bytes) {
    if (bytes < HugePage) return std::calloc(1, bytes == 0 ? 1 : bytes);
    if (const std::size_t large = largePageSize(); large != 0 && bytes <= SIZE_MAX - large) {
        const std::size_t size = (bytes + large - 1) / large * large;
        if (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES,
                                   PAGE_READWRITE))
            return p;
    }
    void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p) TouchPages(p, bytes);
    return p;
}

void FreeLarge(void* p, std::size_t bytes) {
    if (!p) return;
    if (bytes < HugePage)
        std::free(p);
    else
        VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace utils
