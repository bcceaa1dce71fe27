#include "engine/bench.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/engine.h"
#include "utils/log.h"

namespace engine {

namespace {

std::vector<std::string> splitAll(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

namespace {

// Reads lines from next() (false at the end) as the protocol reads them: one that does not fit
// in 64 KiB with its line end stops the reading, and a reading that stops before the end is an
// error.
template <class NextLine>
std::vector<positionTest> parseEPD(const NextLine& next, const std::string& name) {
    std::vector<positionTest> tests;
    std::string line;
    while (next(&line)) {
        if (line.size() >= 65536) utils::Fatal("read " + name + ": line too long");
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> halves = splitAll(line, " bm ");
        if (halves.size() < 2) continue;
        // The best moves and the id are not needed: the benchmark counts nodes, it does not
        // score answers. A line without them is still no test position.
        if (halves[1].find(';') == std::string::npos) continue;
        const std::optional<backend::EpdPosition> pos = backend::ReadEpdLine(halves[0]);
        if (!pos) continue;
        tests.push_back({pos->Board});
    }
    return tests;
}

}  // namespace

std::vector<positionTest> loadEPD(const std::string& fileLocation) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(fileLocation, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) utils::Fatal("open " + path.string() + ": " + std::strerror(errno));
    std::vector<positionTest> tests =
        parseEPD([&in](std::string* line) { return bool(std::getline(in, *line)); }, path.string());
    if (in.bad()) utils::Fatal("read " + path.string() + ": " + std::strerror(errno));
    return tests;
}

std::vector<positionTest> readEPD(std::string_view text, const std::string& name) {
    std::size_t at = 0;
    return parseEPD(
        [&](std::string* line) {
            if (at >= text.size()) return false;
            std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            line->assign(text.substr(at, end - at));
            at = end + 1;
            return true;
        },
        name);
}

std::vector<positionTest> benchPositions(const std::string& fileLocation) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = fs::absolute(fileLocation, ec);
    // Only a path where nothing is found falls back; whatever is there is what the user asked to
    // search, and a bench of other positions would pass for one of it. So a directory, a FIFO
    // or a device (whose reading waits or never ends), a file that cannot be opened or read, and
    // a file without a single test position are fatal errors.
    if (!ec && fs::symlink_status(path, ec).type() == fs::file_type::not_found)
        return readEPD(builtInBenchPositions(), "built-in " + path.filename().string());
    const fs::file_type type = fs::status(path, ec).type();
    if (!ec && type != fs::file_type::regular)
        utils::Fatal("read " + path.string() + ": not a regular file");
    std::vector<positionTest> tests = loadEPD(fileLocation);
    if (tests.empty())
        utils::Fatal("read " + path.string() +
                     ": no test position in it (lines of \"<FEN> bm <moves>;\" expected)");
    return tests;
}

int64_t BenchNps(int64_t nodes, int64_t milliseconds) {
    const int64_t ms = std::max<int64_t>(milliseconds, 1);
    // nodes * 1000 overflows only beyond 9.2e15 nodes; divide first there.
    if (nodes > INT64_MAX / 1000) return nodes / ms * 1000;
    return nodes * 1000 / ms;
}

void Benchmark() {
    Engine engine = NewEngine();
    engine.Options.Threads.Val = 1;
    engine.Options.Hash.Val = 256;
    const std::vector<positionTest> entries =
        benchPositions("./engine/test_positions/WinAtChess.epd");

    // The tables are mapped and touched before the clock starts: that costs what the machine's
    // memory costs (from 0.02 to 0.8 s for the 256 MB here), not what the search does. Every
    // NewGame below then clears them in place, which searches exactly as a fresh table.
    engine.NewGame();
    const auto start = std::chrono::steady_clock::now();
    int64_t total = 0;
    for (const positionTest& entry : entries) {
        engine.NewGame();
        int64_t nodes = 0;
        engine.Update = [&nodes](const SearchInfo& info) { nodes = info.Nodes; };
        SearchParams params{{entry.Position}, LimitsType{}};
        params.Limits.Depth = 5;
        engine.Search(Context::Background(), params);
        total += nodes;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    std::printf("Time\t:\t%lld\n", static_cast<long long>(ms));
    std::printf("Nodes\t:\t%lld\n", static_cast<long long>(total));
    std::printf("NPS\t:\t%lld\n", static_cast<long long>(BenchNps(total, ms)));
}

}  // namespace engine
