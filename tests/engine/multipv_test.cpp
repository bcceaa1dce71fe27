// Several lines of analysis: each iteration reports one line per chosen root move, best first,
// and the move played is line 1's.
#include <gtest/gtest.h>

#include <set>

#include "driver_helpers.h"

namespace {

using backend::Move;
using backend::Position;
using testkit::depth;
using testkit::fen;
using testkit::isLegal;
using testkit::params;
using testkit::TestEngine;
using testkit::watchedSearch;
using engine::Context;
using engine::SearchInfo;

const char* const kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
const char* const oneMove = "7k/8/8/8/8/8/1r6/K7 w - - 0 1";       // only Kxb2
const char* const threeKingMoves = "k7/8/8/8/8/8/8/K7 w - - 0 1";  // Ka2, Kb1, Kb2

// The reports of one search, cut into iterations: each a run of lines numbered 1, 2, ...
std::vector<std::vector<SearchInfo>> iterations(const std::vector<SearchInfo>& reports) {
    std::vector<std::vector<SearchInfo>> out;
    for (const SearchInfo& info : reports) {
        if (info.MultiPV == 1 || out.empty()) out.emplace_back();
        out.back().push_back(info);
    }
    return out;
}

int value(const SearchInfo& info) {
    return info.Score.IsMate
               ? (info.Score.Mate > 0 ? 100000 - info.Score.Mate : -100000 - info.Score.Mate)
               : info.Score.Centipawn;
}

void expectLines(const Position& pos, const std::vector<SearchInfo>& reports, size_t lines,
                 int lastDepth, Move best) {
    const auto its = iterations(reports);
    ASSERT_FALSE(its.empty());
    for (const auto& it : its) {
        ASSERT_EQ(it.size(), lines);
        std::set<int32_t> firstMoves;
        for (size_t k = 0; k < it.size(); k++) {
            EXPECT_EQ(it[k].MultiPV, static_cast<int>(k) + 1);
            EXPECT_EQ(it[k].Depth, it[0].Depth);  // one iteration's lines, reported together
            ASSERT_FALSE(it[k].Moves.empty());
            EXPECT_TRUE(isLegal(pos, it[k].Moves.front()));
            firstMoves.insert(it[k].Moves.front().m);
            if (k) {
                EXPECT_LE(value(it[k]), value(it[k - 1])) << "line " << k + 1;
            }
        }
        EXPECT_EQ(firstMoves.size(), lines) << "the lines start with distinct moves";
    }
    EXPECT_GE(its.back()[0].Depth, lastDepth - 1);
    EXPECT_EQ(its.back()[0].Moves.front(), best);
}

TEST(MultiPVConcurrent, LinesDistinctOrderedAndLineOneIsPlayed) {
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        TestEngine te(threads);
        te.e->Options.MultiPV.Val = 3;
        te.e->NewGame();
        const Position pos = fen(kiwipete);
        const Move best = watchedSearch(*te.e, Context::Background(), params(pos, depth(7)));
        expectLines(pos, te.takeReports(), 3, 7, best);
    }
}

// More lines asked for than there are legal moves: a line per move.
TEST(MultiPV, NoMoreLinesThanMoves) {
    TestEngine te;
    te.e->Options.MultiPV.Val = 256;
    te.e->NewGame();
    const Position pos = fen(threeKingMoves);
    const Move best = watchedSearch(*te.e, Context::Background(), params(pos, depth(5)));
    expectLines(pos, te.takeReports(), 3, 5, best);

    // One legal move: one numbered line.
    const Position forced = fen(oneMove);
    watchedSearch(*te.e, Context::Background(), params(forced, depth(3)));
    for (const SearchInfo& info : te.takeReports()) EXPECT_EQ(info.MultiPV, 1);
}

// MultiPV 1 is the plain search: unnumbered reports, the same nodes and lines as a search that
// never heard of the option.
TEST(MultiPV, OneLineIsThePlainSearch) {
    const Position pos = fen(kiwipete);
    std::vector<SearchInfo> runs[2];
    for (int run = 0; run < 2; run++) {
        TestEngine te;
        if (run) te.e->Options.MultiPV.Val = 2;
        te.e->NewGame();
        watchedSearch(*te.e, Context::Background(), params(pos, depth(6)));
        runs[run] = te.takeReports();
    }
    ASSERT_FALSE(runs[0].empty());
    for (const SearchInfo& info : runs[0]) EXPECT_EQ(info.MultiPV, 0);
    // Line 1 of MultiPV 2 searches exactly what the single line searches, until the second line
    // has been searched once (the table then differs): depth 1 matches move for move.
    const auto its = iterations(runs[1]);
    ASSERT_FALSE(its.empty());
    EXPECT_EQ(its[0][0].Moves, runs[0][0].Moves);
    EXPECT_EQ(its[0][0].Score, runs[0][0].Score);
}

}  // namespace
