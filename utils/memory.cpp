#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/memory.h"
#include "utils/processors.h"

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

void TouchPages(void* memory, std::size_t bytes) {
    // Each task takes a stretch of at least 64 MB, in whole 2 MB pages: below that a thread
    // costs more than the faults it takes over.
    constexpr std::size_t stretch = std::size_t{64} << 20, page = std::size_t{2} << 20;
    const std::size_t tasks =
        std::clamp<std::size_t>(bytes / stretch, 1, static_cast<std::size_t>(ProcessorCount()));
    const std::size_t share = (bytes / tasks + page - 1) / page * page;
    auto touch = [memory, bytes](std::size_t from, std::size_t to) {
        volatile unsigned char* at = static_cast<unsigned char*>(memory);
        for (std::size_t i = from; i < std::min(to, bytes); i += 4096) at[i] = 0;
    };
    std::vector<std::thread> helpers;
    helpers.reserve(tasks);
    for (std::size_t k = 1; k < tasks; k++) {
        // A process short of memory or address space may get no thread (its stack is a new
        // mapping): this thread then takes the stretch itself.
        try {
            helpers.emplace_back(touch, k * share, (k + 1) * share);
        } catch (const std::system_error&) {
            touch(k * share, (k + 1) * share);
        }
    }
    touch(0, share);
    for (std::thread& t : helpers) t.join();
}

}  // namespace utils
