#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "utils/temp_directory.h"

namespace utils {

// Windows has no mkdtemp: names are drawn at random until CreateDirectory makes one that did not
// exist (it fails rather than reuse a directory someone else made).
TemporaryDirectory::TemporaryDirectory() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) return;
    std::random_device entropy;
    std::mt19937_64 rng((static_cast<uint64_t>(entropy()) << 32) ^ entropy() ^
                        GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; attempt++) {
        char name[32];
        std::snprintf(name, sizeof name, "kestrune-%012llx",
                      static_cast<unsigned long long>(rng() >> 16));
        const std::filesystem::path candidate = base / name;
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace utils
