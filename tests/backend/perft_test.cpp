#include <sstream>

#include "test_util.h"

using namespace backend;

namespace {

uint64_t Perft(const Position& pos, int depth) {
    EvaledMove buffer[MAX_MOVES];
    int n = GeneratePseudoLegal(&pos, buffer);
    uint64_t total = 0;
    Position child;
    for (int i = 0; i < n; i++)
        if (pos.MakeMove(buffer[i].Move, &child)) total += depth == 1 ? 1 : Perft(child, depth - 1);
    return total;
}

struct PerftLine {
    int line;
    std::string fen;
    std::vector<uint64_t> counts;  // counts[d - 1] for depth d
};

std::vector<PerftLine> LoadPerft() {
    std::vector<PerftLine> out;
    int number = 0;
    for (const std::string& line : testkit::ReadLines(testkit::RepoData("perft.epd"))) {
        PerftLine entry{++number, line.substr(0, line.find(" ;")), {}};
        std::istringstream rest(line.substr(line.find(" ;")));
        for (std::string tag; rest >> tag;) {
            uint64_t count;
            rest >> count;
            entry.counts.push_back(count);
        }
        out.push_back(entry);
    }
    return out;
}

void PrintTo(const PerftLine& p, std::ostream* os) { *os << p.fen; }

// Instrumented builds, and the Windows build under Wine, run only the counts that stay quick;
// the full set runs in the native Release build.
#if defined(KESTRUNE_PERFT_MAX_NODES)
constexpr uint64_t kMaxNodes = KESTRUNE_PERFT_MAX_NODES;
#elif defined(KESTRUNE_SANITIZED)
constexpr uint64_t kMaxNodes = 200000;
#else
constexpr uint64_t kMaxNodes = ~0ULL;
#endif

class PerftSuite : public testing::TestWithParam<PerftLine> {};

}  // namespace

TEST_P(PerftSuite, CountsMatch) {
    const PerftLine& p = GetParam();
    auto pos = ParseFen(p.fen);
    ASSERT_TRUE(pos) << p.fen;
    for (size_t d = 0; d < p.counts.size(); d++) {
        if (p.counts[d] > kMaxNodes && d > 0) break;
        EXPECT_EQ(Perft(*pos, int(d) + 1), p.counts[d]) << p.fen << " depth " << d + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Epd, PerftSuite, testing::ValuesIn(LoadPerft()),
                         [](const testing::TestParamInfo<PerftLine>& param) {
                             return "line" + std::to_string(param.param.line);
                         });
