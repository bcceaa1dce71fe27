#include "engine/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/data.h"
#include "engine/bench.h"
#include "evaluation/evaluation.h"
#include "evaluation/score.h"
#include "fathom/fathom.h"
#include "helpers.h"
#include "transposition/transposition_table.h"

namespace {

using namespace backend;
using engine::thread;
using testkit::fen;
using testkit::move;
using testkit::newThread;
using transposition::NoneDepth;
using transposition::TransAlpha;
using transposition::TransBeta;
using transposition::TransExact;
using transposition::TransNone;
using transposition::UnknownValue;

class Search : public testkit::FreshTable {};

// The shapes the search relies on, whatever the numbers: late moves are skipped later at greater
// depth and later still while the position improves; the first moves (the table's move, the good
// captures, the killers) are searched in full; reductions grow with depth and move number and
// always leave the reduced search a ply.
TEST(SearchHelpers, PruningAndReductionsGrowWithDepthAndMoveNumber) {
    for (int d = 1; d <= engine::moveCountPruningDepth; d++) {
        SCOPED_TRACE(d);
        EXPECT_GE(engine::moveCountPruning(0, d), 2);
        EXPECT_GE(engine::moveCountPruning(1, d), engine::moveCountPruning(0, d));
        if (d > 1) {
            EXPECT_GT(engine::moveCountPruning(0, d), engine::moveCountPruning(0, d - 1));
            EXPECT_GT(engine::moveCountPruning(1, d), engine::moveCountPruning(1, d - 1));
        }
    }
    for (int d = 3; d <= 64; d++) {
        for (int m = 1; m <= 255; m++) {
            SCOPED_TRACE(testing::Message() << "depth " << d << " move " << m);
            const int r = engine::lmr(d, m);
            EXPECT_GE(r, 0);
            EXPECT_LE(r, d - 2);
            if (m <= 3) {
                EXPECT_EQ(r, 0);
            }
            if (m > 1) {
                EXPECT_GE(r, engine::lmr(d, m - 1));
            }
            EXPECT_GE(r, engine::lmr(d - 1, m));
            for (const bool pv : {false, true})
                for (const bool improving : {false, true})
                    for (const bool killer : {false, true}) {
                        const int adjusted = engine::lateMoveReduction(d, m, pv, improving, killer);
                        EXPECT_GE(adjusted, 0);
                        EXPECT_LE(adjusted, d - 2);
                    }
        }
    }
    // Reductions are there at all: late moves of a deep search are reduced by more than a ply.
    EXPECT_GE(engine::lmr(20, 40), 2);
}

// Each adjustment moves the reduction one way: a zero window, a side doing worse than before
// and a move that is no killer are each reduced more, all else equal, where the clamp allows.
TEST(SearchHelpers, ReductionAdjustmentsPointTheRightWay) {
    const int d = 20, m = 20;  // deep enough that no clamp hides an adjustment
    const int base = engine::lmr(d, m);
    struct Case {
        bool pv, improving, killer;
        int expected;
    };
    const Case cases[] = {
        {true, true, false, base},       {false, true, false, base + 1},
        {true, false, false, base + 1},  {true, true, true, base - 1},
        {false, false, false, base + 2}, {false, false, true, base + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "pv " << c.pv << " improving " << c.improving << " killer " << c.killer);
        EXPECT_EQ(engine::lateMoveReduction(d, m, c.pv, c.improving, c.killer), c.expected);
    }
    // Shallow nodes keep a ply for the reduced search, however late the move; the first moves
    // are searched in full whatever the node.
    EXPECT_EQ(engine::lateMoveReduction(3, 200, false, false, false), 1);
    EXPECT_EQ(engine::lateMoveReduction(4, 200, false, false, false), 2);
    EXPECT_EQ(engine::lateMoveReduction(3, 2, true, true, true), 0);
    EXPECT_EQ(engine::lateMoveReduction(20, 3, true, true, false), 0);
}

// Black is mated on the back rank.
constexpr const char* Mated = "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1";
// Black to move has no move and is not in check.
constexpr const char* Stalemated = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";

TEST_F(Search, CheckmateScoresByHeight) {
    for (int height : {0, 1, 5, 20}) {
        auto t = newThread(InitialPosition);
        t->stack[height].position = fen(Mated);
        EXPECT_EQ(t->alphaBeta(3, -32000, 32000, height, true), height - 32000) << height;
        EXPECT_EQ(t->alphaBeta(1, -1, 0, height, true), height - 32000) << height;
        EXPECT_EQ(t->quiescence(0, -32000, 32000, height, true), height - 32000) << height;
    }
    auto t = newThread(InitialPosition);
    t->stack[5].position = fen(Mated);
    EXPECT_EQ(t->quiescence(0, -500, 500, 5, true), -31995);
}

TEST_F(Search, StalemateIsADrawScoredByDepth) {
    for (int depth : {1, 3, 4, 7}) {
        auto t = newThread(InitialPosition);
        t->stack[2].position = fen(Stalemated);
        const int v = t->alphaBeta(depth, -32000, 32000, 2, false);
        if (depth <= 3)
            EXPECT_EQ(v, 0) << depth;
        else
            EXPECT_EQ(v, t->nodes % 2 ? 1 : -1) << depth;
    }
}

TEST_F(Search, MatesAreFoundWithTheirExactDistance) {
    struct Case {
        const char* fen;
        int plies;
        const char* first;
    } cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1, "a1a8"},
        {"r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", 1, "h5f7"},
        {"7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 3, nullptr},
        {"6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1", 3, "g2g1"},
        {"2r3k1/p4p2/3Rp2p/1p2P1pK/8/1P4P1/P3Q2P/1q6 b - - 0 1", 5, "b1g6"},
        // The mate in one two plies down scores above the window that mate-distance pruning
        // leaves there: it is found as a cut-off, and the line must still show it.
        {"7k/8/6K1/8/8/8/8/6Q1 w - - 0 1", 3, nullptr},
    };
    for (const Case& c : cases) {
        table = transposition::NewTransTable(4);
        const Position root = fen(c.fen);
        for (int depth : {c.plies + 2, c.plies + 3}) {
            auto t = newThread(root);
            const int value = testkit::rootSearch(*t, depth);
            EXPECT_EQ(value, 32000 - c.plies) << c.fen;
            if (c.first) {
                ASSERT_GE(t->stack[0].PV.size, 1) << c.fen;
                EXPECT_EQ(t->stack[0].PV.items[0].String(), c.first) << c.fen;
            }
            // The whole line, ending in mate after exactly that many plies.
            ASSERT_EQ(t->stack[0].PV.size, c.plies) << c.fen << " depth " << depth;
            Position p = root;
            for (Move m : t->stack[0].PV.Moves()) {
                Position next;
                ASSERT_TRUE(p.MakeMove(m, &next)) << c.fen << " depth " << depth;
                p = next;
            }
            EXPECT_TRUE(p.IsInCheck()) << c.fen;
            EXPECT_EQ(GenerateAllLegalMoves(&p).size, 0) << c.fen;
        }
    }
}

// The move that brings the half-move counter to 100 ends the game as a draw, unless it mates.
TEST_F(Search, FiftyMoveRuleAtTheHundredthHalfMove) {
    struct Case {
        const char* fen;
        int value;
    } cases[] = {
        {"4k3/8/8/8/8/8/8/Q3K3 w - - 99 80", 0},         // a queen up, but every move draws
        {"4k3/8/8/8/8/8/8/Q3K3 w - - 98 80", 0},         // and so does every line two plies on
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 99 80", 31999},  // the mate counts
        {"4k3/8/8/8/8/8/4P3/Q3K3 w - - 99 80", 1},       // a pawn move resets the counter
    };
    for (const Case& c : cases) {
        auto t = newThread(fen(c.fen));
        const int value = testkit::rootSearch(*t, 3);
        if (c.value == 1)
            EXPECT_GT(value, 500) << c.fen;
        else
            EXPECT_EQ(value, c.value) << c.fen;
    }
}

TEST_F(Search, MateDistancePruningReturnsAtOnce) {
    // At height 10 the window is narrowed to at least (-31989, 31988).
    auto t = newThread(InitialPosition);
    t->stack[10].position = testkit::after(InitialPosition, "e2e4");
    EXPECT_EQ(t->alphaBeta(5, 31990, 31995, 10, false), 31990);
    EXPECT_EQ(t->nodes, 1);
    EXPECT_EQ(t->alphaBeta(5, -31995, -31989, 10, false), -31989);
}

// A middle-game position that the last move reached, searched at height 1 under a zero window
// (not a PV node), with its static evaluation planted in the table.
class Pruning : public testkit::FreshTable {
  protected:
    std::unique_ptr<thread> at(const char* f, int16_t eval) {
        Position pos = fen(f);
        pos.LastMove = NewMove(E7, E8, King, None, QuietMove);
        auto t = newThread(InitialPosition);
        t->stack[1].position = pos;
        table.Set(pos.Key, UnknownValue, eval, NoneDepth, NullMove, TransNone);
        return t;
    }
    static constexpr const char* Middle =
        "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4";
    // White far ahead; Black has no capture at all.
    static constexpr const char* Ahead = "4k3/pppp4/8/8/8/8/PPPP4/RNBQK3 w Q - 0 1";
};

TEST_F(Pruning, ReverseFutilityNeedsEvalAtLeastBetaPlus90PerPly) {
    auto t = at(Middle, 450);
    EXPECT_EQ(t->alphaBeta(5, -1, 0, 1, false), 450);
    EXPECT_EQ(t->nodes, 1);

    t = at(Middle, 449);
    t->alphaBeta(5, -1, 0, 1, false);
    EXPECT_GT(t->nodes, 1);

    t = at(Middle, 450);  // not at a PV node
    t->alphaBeta(5, -1, 1, 1, false);
    EXPECT_GT(t->nodes, 1);
}

TEST_F(Pruning, NullMoveReductionReachesQuiescenceFromDepthEight) {
    // R = 8/4 + min(500, 384)/128 + 3 = 8: the null-move child is searched at depth 0.
    auto t = at(Ahead, 500);
    EXPECT_EQ(t->alphaBeta(8, -1, 0, 1, false), 0);
    EXPECT_EQ(t->nodes, 3);  // this node, the child, and the child's quiescence
    EXPECT_EQ(t->MoveHistory.CurrentMove[1], NullMove);
    // The child was not evaluated: it took this node's evaluation, turned round.
    const Position& child = t->stack[2].position;
    EXPECT_EQ(child.LastMove, NullMove);
    transposition::TransProbe e = table.Get(child.Key);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.eval, 2 * evaluation::Tempo - 500);
}

TEST_F(Pruning, NoNullMoveInARowNorWithPawnsOnly) {
    auto t = at(Ahead, 500);
    t->stack[3].position = t->stack[1].position;  // the same node two plies deeper...
    t->stack[2].position = InitialPosition;
    t->MoveHistory.SetCurrentMove(1, NullMove);  // ...where this side passed last time
    t->alphaBeta(8, -1, 0, 3, false);
    EXPECT_GT(t->nodes, 3);

    t = at("4k3/pppp4/8/8/8/8/PPPP4/4K3 w - - 0 1", 500);
    t->alphaBeta(8, -1, 0, 1, false);
    EXPECT_GT(t->nodes, 3);
}

TEST_F(Search, QuiescenceStandPatWithoutCaptures) {
    const Position pos = fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    const int s = evaluation::Evaluate(&pos);
    struct Case {
        int alpha, beta, expected;
    } cases[] = {
        {s - 50, s + 50, s},
        {s + 10, s + 100, s + 10},
        {s - 100, s, s},
        {s - 100, s - 10, s - 10},
    };
    for (const Case& c : cases) {
        table = transposition::NewTransTable(4);
        auto t = newThread(pos);
        EXPECT_EQ(t->quiescence(0, c.alpha, c.beta, 0, false), c.expected)
            << c.alpha << " " << c.beta;
    }
}

TEST_F(Search, QuiescenceAfterANullMoveTakesTheParentsEvaluation) {
    const Position pos = fen("4k3/8/8/8/8/8/4P3/4K3 b - - 0 1");
    auto t = newThread(InitialPosition);
    pos.MakeNullMove(&t->stack[1].position);
    t->setEvaluation(0, 120);
    EXPECT_EQ(t->quiescence(0, -1000, 1000, 1, false), 2 * evaluation::Tempo - 120);
}

// A table bound may sharpen the stand-pat where it only decides a cut-off (a zero window); in
// an open window a score resting on it would pass a bound off as exact, so the evaluation stands.
TEST_F(Search, QuiescenceStandPatUsesTableBoundsInAZeroWindowOnly) {
    const Position pos = fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    struct Case {
        int16_t value, eval;
        uint8_t flag;
        int alpha, beta, expected;
    } cases[] = {
        // Open window: the evaluation (100) whatever the table's bound says.
        {150, 100, TransBeta, -1000, 1000, 100},
        {80, 100, TransAlpha, -1000, 1000, 100},
        // Zero window: a lower bound above the evaluation cuts, an upper bound below it fails
        // low; a bound on the far side of the evaluation says nothing.
        {150, 100, TransBeta, 120, 121, 121},
        {150, 100, TransAlpha, 120, 121, 120},
        {80, 100, TransAlpha, 90, 91, 90},
        {80, 100, TransBeta, 90, 91, 91},
        {UnknownValue, 100, TransNone, 90, 91, 91},
    };
    for (const Case& c : cases) {
        table = transposition::NewTransTable(4);
        // Stored at depth -1 so that the probe at depth 0 does not return the value itself.
        table.Set(pos.Key, c.value, c.eval, -1, NullMove, c.flag);
        auto t = newThread(pos);
        EXPECT_EQ(t->quiescence(0, c.alpha, c.beta, 0, false), c.expected)
            << c.value << " " << int(c.flag) << " [" << c.alpha << ", " << c.beta << "]";
    }
}

TEST_F(Search, QuiescenceTableDepths) {
    const Position pos = fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    const int s = evaluation::Evaluate(&pos);
    ASSERT_NE(s, 77);
    table.Set(pos.Key, 77, UnknownValue, engine::QSDepthNoChecks, NullMove, TransExact);
    auto t = newThread(pos);
    EXPECT_EQ(t->quiescence(-1, -1000, 1000, 0, false), 77);
    EXPECT_EQ(t->quiescence(0, -1000, 1000, 0, false), s);

    table = transposition::NewTransTable(4);
    table.Set(pos.Key, 77, UnknownValue, 0, NullMove, TransExact);
    EXPECT_EQ(t->quiescence(-1, -1000, 1000, 0, false), 77);
    EXPECT_EQ(t->quiescence(0, -1000, 1000, 0, false), 77);
}

// Table cut-offs: the principal variation search answers a bound with alpha or beta and only
// away from PV nodes (or at depth 0), the quiescence search answers with the stored value.
TEST_F(Search, TableCutOffsByBoundAndNodeType) {
    Position pos = fen("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
    pos.LastMove = NewMove(E7, E8, King, None, QuietMove);
    struct Case {
        uint8_t flag;
        int16_t value;
        int storedDepth, depth, alpha, beta;
        bool cut;
        int expected;  // when cut
    } cases[] = {
        {TransExact, 50, 3, 3, -1, 0, true, 50},      // exact: the value, even outside the window
        {TransExact, 50, 2, 3, -1, 0, false, 0},      // too shallow
        {TransExact, 50, 3, 3, -100, 100, false, 0},  // PV node
        {TransExact, 50, 3, 0, -100, 100, true, 50},  // PV node at depth 0
        {TransAlpha, -10, 3, 3, -10, -9, true, -10},  // upper bound at alpha
        {TransAlpha, -20, 5, 3, -10, -9, true, -10},  // below alpha: alpha, not the value
        {TransAlpha, -9, 3, 3, -10, -9, false, 0},
        {TransBeta, 11, 3, 3, 10, 11, true, 11},  // lower bound at beta
        {TransBeta, 40, 3, 3, 10, 11, true, 11},  // above beta: beta, not the value
        {TransBeta, 10, 3, 3, 10, 11, false, 0},
        {TransExact, 31600, 3, 3, -1, 0, true, 31599},  // mate range, relative to height 1
    };
    for (const Case& c : cases) {
        table = transposition::NewTransTable(4);
        table.Set(pos.Key, c.value, 0, c.storedDepth, NullMove, c.flag);
        auto t = newThread(InitialPosition);
        t->stack[1].position = pos;
        const int v = t->alphaBeta(c.depth, c.alpha, c.beta, 1, false);
        if (c.cut) {
            EXPECT_EQ(v, c.expected) << int(c.flag) << " " << c.value << " " << c.depth;
            EXPECT_EQ(t->nodes, 1) << int(c.flag) << " " << c.value << " " << c.depth;
        } else {
            EXPECT_GT(t->nodes, 1) << int(c.flag) << " " << c.value << " " << c.depth;
        }
    }

    const Position quiet = fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
    const int s = evaluation::Evaluate(&quiet);
    struct QCase {
        uint8_t flag;
        int value, expected;
    } qcases[] = {
        {TransAlpha, s - 150, s - 150}, {TransAlpha, s - 50, s},      {TransBeta, s + 150, s + 150},
        {TransBeta, s + 50, s},         {TransExact, s + 50, s + 50},
    };
    for (const QCase& c : qcases) {
        table = transposition::NewTransTable(4);
        table.Set(quiet.Key, static_cast<int16_t>(c.value), UnknownValue, 0, NullMove, c.flag);
        auto t = newThread(quiet);
        EXPECT_EQ(t->quiescence(0, s - 100, s + 100, 0, false), c.expected)
            << int(c.flag) << " " << c.value - s;
    }
}

// What a finished node leaves in the table: its value relative to the node, its static
// evaluation, its depth, its best move and its bound.
TEST_F(Search, ResultsStoredAtTheEndOfANode) {
    Position pos = fen("6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1");
    pos.LastMove = NewMove(F8, G8, King, None, QuietMove);
    auto t = newThread(InitialPosition);
    t->stack[2].position = pos;
    EXPECT_EQ(t->alphaBeta(3, -32000, 32000, 2, false), 32000 - 3);  // mate on the next ply
    transposition::TransProbe e = table.Get(pos.Key);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.value, 32000 - 3 + 2);
    EXPECT_EQ(e.eval, evaluation::Evaluate(&pos));
    EXPECT_EQ(e.depth, 3);
    EXPECT_EQ(e.move.String(), "a1a8");
    // Mate-distance pruning put beta at 31998 - 2, below the mate found: a lower bound.
    EXPECT_EQ(e.flag, TransBeta);

    // The quiescence search stores its static evaluation at its own table depth.
    const Position capture = fen("4k3/8/8/3r4/8/8/8/3QK3 w - - 0 1");
    for (int depth : {0, -1, -3}) {
        table = transposition::NewTransTable(4);
        auto q = newThread(capture);
        const int v = q->quiescence(depth, -32000, 32000, 0, false);
        e = table.Get(capture.Key);
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(e.value, v);
        EXPECT_EQ(e.eval, evaluation::Evaluate(&capture));
        EXPECT_EQ(e.depth, depth >= 0 ? engine::QSDepthChecks : engine::QSDepthNoChecks);
        EXPECT_EQ(e.move.String(), "d1d5");
        EXPECT_EQ(e.flag, TransExact);
    }
}

TEST_F(Search, NothingIsSearchedAtTheLastHeight) {
    auto t = newThread(InitialPosition);
    t->stack[127].position = fen(Mated);
    EXPECT_EQ(t->quiescence(0, -32000, 32000, 127, true), 0);
    EXPECT_EQ(t->alphaBeta(3, -32000, 32000, 127, true), 0);
    EXPECT_EQ(std::abs(t->alphaBeta(6, -32000, 32000, 127, true)), 1);  // a draw by contempt
}

TEST_F(Search, QuiescenceFindsTheWinningCapture) {
    // White wins a rook for nothing: the value is well above the stand-pat.
    const Position pos = fen("4k3/8/8/3r4/8/8/8/3QK3 w - - 0 1");
    auto t = newThread(pos);
    const int s = evaluation::Evaluate(&pos);
    const int v = t->quiescence(0, -32000, 32000, 0, false);
    EXPECT_GT(v, s + 400);
    ASSERT_GE(t->stack[0].PV.size, 1);
    EXPECT_EQ(t->stack[0].PV.items[0].String(), "d1d5");
}

TEST_F(Search, StopUnwindsWithinOnePoll) {
    auto shared = std::make_shared<engine::SearchShared>();
    shared->done = std::make_shared<std::atomic<bool>>(true);
    auto t = std::make_unique<thread>();
    t->StartSearch(fen("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"),
                   tables(), shared);
    EXPECT_THROW(testkit::searchToDepth(*t, 30), engine::SearchTimeout);
    EXPECT_EQ(t->nodes, 255);
}

// Tablebase cut-offs, with the repository's KBBvK table.
class Tablebase : public testkit::FreshTable {
  protected:
    void SetUp() override {
        FreshTable::SetUp();
        tablebases.MaxPieceCount = fathom::SetPath(testkit::RepoData("syzygy")).MaxPieceCount;
        ASSERT_EQ(tablebases.MaxPieceCount, 4)
            << "tables missing from " << testkit::RepoData("syzygy");
    }
    void TearDown() override {
        fathom::SetPath("");
        FreshTable::TearDown();
    }
};

TEST_F(Tablebase, DrawIsReturnedAtOnceEvenAtPVNodes) {
    // Both bishops on dark squares: a draw.
    const Position pos = fen("4k3/8/8/8/8/8/3B4/2B1K3 w - - 0 1");
    auto t = newThread(pos);
    EXPECT_EQ(t->alphaBeta(3, -100, 100, 0, false), 0);
    EXPECT_EQ(t->nodes, 1);
    transposition::TransProbe e = table.Get(pos.Key);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.depth, 127);
    EXPECT_EQ(e.flag, TransExact);
    EXPECT_EQ(e.value, 0);
    EXPECT_EQ(e.eval, UnknownValue);
}

TEST_F(Tablebase, WinCutsOffOnlyAtOrAboveBeta) {
    const Position pos = fen("4k3/8/8/8/8/8/8/2B1KB2 w - - 0 1");  // bishops of both colours
    auto t = newThread(InitialPosition);
    Position atHeight = pos;
    atHeight.LastMove = NewMove(E7, E8, King, None, QuietMove);
    t->stack[3].position = atHeight;
    EXPECT_EQ(t->alphaBeta(2, 100, 101, 3, false), 31849 - 3);
    EXPECT_EQ(t->nodes, 1);
    transposition::TransProbe e = table.Get(pos.Key);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.value, 31846);  // stored as computed, without normalisation
    EXPECT_EQ(e.flag, TransBeta);

    table = transposition::NewTransTable(4);
    t->nodes = 0;
    t->alphaBeta(2, -32000, 32000, 3, false);  // the win is below beta: search on
    EXPECT_GT(t->nodes, 1);
}

// Every position of the test file, to a small depth: the search must stay sound (no sanitizer
// report, values in range, a principal variation of legal moves).
TEST(SearchSuite, WinAtChessPositions) {
    const std::vector<engine::positionTest> entries =
        engine::loadEPD(KESTRUNE_SOURCE_DIR "/engine/test_positions/WinAtChess.epd");
#ifdef KESTRUNE_SANITIZED
    constexpr int depth = 5;
#else
    constexpr int depth = 7;
#endif
    testkit::TestTables tables;
    tables.table = transposition::NewTransTable(16);
    auto t = std::make_unique<thread>();
    int positions = 0;
    for (const engine::positionTest& entry : entries) {
        const std::string line = "position " + std::to_string(positions + 1);
        const Position* pos = &entry.Position;
        t->StartSearch(*pos, tables.tables());
        const int v = testkit::searchToDepth(*t, depth);
        EXPECT_GT(v, -32000) << line;
        EXPECT_LT(v, 32000) << line;
        Position p = *pos;
        for (Move m : t->stack[0].PV.Moves()) {
            Position next;
            ASSERT_TRUE(p.IsMovePseudoLegal(m) && p.MakeMove(m, &next))
                << line << " " << m.String();
            p = next;
        }
        EXPECT_GE(t->stack[0].PV.size, 1) << line;
        positions++;
    }
    EXPECT_GT(positions, 250);
}

// A few positions deep enough for the singular test, ProbCut and internal deepening to run.
TEST(SearchSuite, DeeperSearchesOfAFewPositions) {
    const char* fens[] = {
        "2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1",
        "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
        "8/8/4k3/3p4/3P4/4K3/8/8 w - - 0 1",
    };
#ifdef KESTRUNE_SANITIZED
    constexpr int depth = 8;
#else
    constexpr int depth = 10;
#endif
    testkit::TestTables tables;
    tables.table = transposition::NewTransTable(16);
    auto t = std::make_unique<thread>();
    for (const char* f : fens) {
        t->StartSearch(fen(f), tables.tables());
        const int v = testkit::searchToDepth(*t, depth);
        EXPECT_GT(v, -32000) << f;
        EXPECT_LT(v, 32000) << f;
        EXPECT_GE(t->stack[0].PV.size, 1) << f;
    }
}

}  // namespace
