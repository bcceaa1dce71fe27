#include <charconv>

#include "utils/memory.h"

namespace utils {

uint64_t MemAvailableOf(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    for (size_t at = 0; at < meminfo.size();) {
        size_t end = meminfo.find('\n', at);
        if (end == std::string_view::npos) end = meminfo.size();
        std::string_view line = meminfo.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        uint64_t kilobytes = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
        if (error != std::errc() || std::string_view(rest, line.data() + line.size()) != " kB")
            return 0;
        return kilobytes > UINT64_MAX / 1024 ? 0 : kilobytes * 1024;
    }
    return 0;
}

}  // namespace utils
