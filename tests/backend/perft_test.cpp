#include <sstream>

#include "test_util.h"

using namespace backend;

namespace {

struct PerftLine {
    int line;
    std::string fen;
    std::vector<uint64_t> counts;  // counts[d - 1] for depth d
    bool chess960 = false;         // the FEN has Chess960 castling (perft960.epd)
};

std::vector<PerftLine> LoadPerft(const std::string& file = "perft.epd", bool chess960 = false) {
    std::vector<PerftLine> out;
    int number = 0;
    for (const std::string& line : testkit::ReadLines(testkit::RepoData(file))) {
        PerftLine entry{++number, line.substr(0, line.find(" ;")), {}, chess960};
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

// The counter that "go perft" and the perft tool print; its legality answers are checked against
// making every move by the test below.
TEST_P(PerftSuite, CountsMatch) {
    const PerftLine& p = GetParam();
    auto pos = ParseFen(p.fen, p.chess960);
    ASSERT_TRUE(pos) << p.fen;
    for (size_t d = 0; d < p.counts.size(); d++) {
        if (p.counts[d] > kMaxNodes && d > 0) break;
        EXPECT_EQ(Perft(*pos, int(d) + 1), p.counts[d]) << p.fen << " depth " << d + 1;
    }
}

namespace {

// At every node of the tree, every pseudo-legal move: the legality and check answers from the
// node's pins and check squares against making the move, and the position made with them
// against the one made with the full test.
void compareWithMaking(const Position& pos, int depth, const std::string& fen) {
    const MoveChecks checks = pos.Checks();
    ASSERT_EQ(checks.checkers != 0, pos.IsInCheck()) << fen;
    MoveBuffer buffer;
    const int n = GeneratePseudoLegal(&pos, buffer);
    for (int i = 0; i < n; i++) {
        const Move m = buffer.Moves[i].Move;
        Position made, fast;
        const bool legal = pos.MakeMove(m, &made);
        ASSERT_EQ(pos.IsLegalMove(m, checks), legal) << fen << " then " << m.String();
        ASSERT_EQ(pos.MakeMove(m, &fast, checks), legal) << fen << " then " << m.String();
        if (!legal) continue;
        ASSERT_EQ(fast, made) << fen << " then " << m.String();
        ASSERT_EQ(pos.GivesCheck(m, checks), made.IsInCheck()) << fen << " then " << m.String();
        // The keys made move by move are those of the position read afresh.
        Position fresh = made;
        HashPosition(&fresh);
        ASSERT_EQ(fresh.Key, made.Key) << fen << " then " << m.String();
        ASSERT_EQ(fresh.PawnKey, made.PawnKey) << fen << " then " << m.String();
        if (depth > 1) compareWithMaking(made, depth - 1, fen);
        if (testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace

TEST_P(PerftSuite, ChecksAgreeWithMakingTheMove) {
    const PerftLine& p = GetParam();
    auto pos = ParseFen(p.fen, p.chess960);
    ASSERT_TRUE(pos) << p.fen;
    compareWithMaking(*pos, 3, p.fen);
}

INSTANTIATE_TEST_SUITE_P(Epd, PerftSuite, testing::ValuesIn(LoadPerft()),
                         [](const testing::TestParamInfo<PerftLine>& param) {
                             return "line" + std::to_string(param.param.line);
                         });
// Chess960 start positions by number, positions with half their castling rights used, and the
// castlings that differ most from the standard one (see tests/data/README.md).
INSTANTIATE_TEST_SUITE_P(Chess960, PerftSuite, testing::ValuesIn(LoadPerft("perft960.epd", true)),
                         [](const testing::TestParamInfo<PerftLine>& param) {
                             return "line" + std::to_string(param.param.line);
                         });
