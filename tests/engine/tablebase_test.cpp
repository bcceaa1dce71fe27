// The tablebase answer at the root and the hand-over of "SyzygyPath" by NewGame, on the
// repository's 3- and 4-piece tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>

#include "common/data.h"
#include "driver_helpers.h"
#include "fathom/constants.h"
#include "fathom/fathom.h"

namespace {

using testkit::fen;
using testkit::isLegal;
using testkit::params;
using testkit::TestEngine;
using testkit::watchedSearch;

constexpr int win = static_cast<int>(fathom::TB_WIN);
constexpr int draw = static_cast<int>(fathom::TB_DRAW);
constexpr int loss = static_cast<int>(fathom::TB_LOSS);

const std::string tableDir = testkit::RepoData("syzygy");

// A clock with too little time for anything but the tables' own answer at a root they cover.
engine::LimitsType lowClock() {
    engine::LimitsType l;
    l.WhiteTime = l.BlackTime = 2000;
    l.WhiteTimeGiven = l.BlackTimeGiven = true;
    return l;
}

class Tablebases : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(tableDir + "/KQvK.rtbw"))
            << "tables missing from " << tableDir;
    }
    // Other tests of this program search without tables.
    void TearDown() override { fathom::SetPath(""); }
};

TEST_F(Tablebases, PathIsHandedOverOncePerChange) {
    fathom::SetPath("");
    TestEngine te;
    te.e->NewGame();
    ASSERT_EQ(te.e->TablebaseSettings().MaxPieceCount, 0);
    EXPECT_FALSE(te.e->Options.SyzygyPath.SetValue(tableDir));
    EXPECT_EQ(te.e->TablebaseSettings().MaxPieceCount, 0);  // not before the next NewGame
    te.e->Options.SyzygyProbeDepth.Val = 7;
    te.e->NewGame();
    EXPECT_GE(te.e->TablebaseSettings().MaxPieceCount, 3);
    EXPECT_EQ(te.e->TablebaseSettings().MinProbeDepth, 7);
    EXPECT_FALSE(te.e->Options.SyzygyPath.Dirty);
    fathom::SetPath("");
    te.e->NewGame();  // unchanged path: not loaded again, so the prober still holds nothing
    const backend::Position kqk = fen("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
    const backend::MoveList legal = backend::GenerateAllLegalMoves(&kqk);
    EXPECT_FALSE(fathom::ProbeDTZ(kqk, std::span(legal.begin(), legal.end())).Ok);
}

// Under a clock that leaves no time to spare, the root's move comes from the tables at once.
TEST_F(Tablebases, RootMoveComesFromTheTables) {
    struct Case {
        const char* fen;
        int wdl;  // for the side to move
    };
    const Case cases[] = {
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", win},
        {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", loss},
        {"8/8/8/4k3/8/8/8/KB6 w - - 0 1", draw},
        {"8/8/2k5/8/3K4/8/5R2/8 b - - 0 1", loss},
    };
    for (int threads : {1, 2}) {
        TestEngine te(threads);
        EXPECT_FALSE(te.e->Options.SyzygyPath.SetValue(tableDir));
        te.e->NewGame();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.fen << " threads " << threads);
            const backend::Position pos = fen(c.fen);
            const backend::MoveList legal = backend::GenerateAllLegalMoves(&pos);
            const std::vector<backend::EvaledMove> moves(legal.begin(), legal.end());
            const fathom::DTZResult probe = fathom::ProbeDTZ(pos, moves);
            ASSERT_TRUE(probe.Ok);
            ASSERT_EQ(probe.Wdl, c.wdl);

            const backend::Move best = watchedSearch(*te.e, engine::Context::Background(),
                                                     params(pos, lowClock()));
            EXPECT_TRUE(isLegal(pos, best));
            std::vector<engine::SearchInfo> reports = te.takeReports();
            ASSERT_EQ(reports.size(), 1u);
            const engine::SearchInfo& r = reports[0];
            EXPECT_EQ(r.Depth, 126);
            EXPECT_EQ(r.Nodes, 0);
            EXPECT_EQ(r.Nps, 1);
            EXPECT_EQ(r.Duration, 0);
            EXPECT_EQ(r.Moves, std::vector<backend::Move>{best});
            const int want = c.wdl == win    ? 31849 - probe.Dtz
                             : c.wdl == loss ? probe.Dtz - 31849
                                             : 0;
            EXPECT_EQ(r.Score, (engine::UciScore{0, want}));
        }
    }
}

// The tables are loaded once for the process, but which positions an engine probes follows its
// own settings: an engine that never named a path searches as if there were no tables.
TEST_F(Tablebases, OnlyTheEngineThatLoadedThemProbes) {
    TestEngine with, without;
    EXPECT_FALSE(with.e->Options.SyzygyPath.SetValue(tableDir));
    with.e->NewGame();
    without.e->NewGame();
    EXPECT_EQ(without.e->TablebaseSettings().MaxPieceCount, 0);
    const backend::Position pos = fen("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
    for (TestEngine* te : {&with, &without}) {
        watchedSearch(*te->e, engine::Context::Background(), params(pos, lowClock()));
        const std::vector<engine::SearchInfo> reports = te->takeReports();
        ASSERT_FALSE(reports.empty());
        // Depth 126 is the root's tablebase answer; the other engine searches.
        EXPECT_EQ(reports.back().Depth == 126, te == &with);
        watchedSearch(*te->e, engine::Context::Background(), params(pos, testkit::depth(3)));
        const std::vector<engine::SearchInfo> searched = te->takeReports();
        ASSERT_EQ(searched.size(), 3u);
        EXPECT_EQ(searched.back().TbHits > 0, te == &with);
    }
}

}  // namespace

// Several lines at a root the tables cover, under a low clock: the moves in the tables' order,
// each with its own result (here winning queen moves first, the queen given away last), and
// line 1 played.
TEST_F(Tablebases, SeveralLinesInTheTablesOrder) {
    TestEngine te;
    EXPECT_FALSE(te.e->Options.SyzygyPath.SetValue(tableDir));
    te.e->Options.MultiPV.Val = 256;
    te.e->NewGame();
    const backend::Position pos = fen("8/8/8/4k3/8/8/8/KQ6 w - - 0 1");
    const backend::Move best =
        watchedSearch(*te.e, engine::Context::Background(), params(pos, lowClock()));
    const std::vector<engine::SearchInfo> reports = te.takeReports();
    const backend::MoveList legal = backend::GenerateAllLegalMoves(&pos);
    ASSERT_EQ(reports.size(), static_cast<size_t>(legal.size));
    auto value = [](const engine::SearchInfo& info) {
        return info.Score.IsMate ? 100000 : info.Score.Centipawn;
    };
    for (size_t k = 0; k < reports.size(); k++) {
        EXPECT_EQ(reports[k].MultiPV, static_cast<int>(k) + 1);
        EXPECT_EQ(reports[k].Depth, 126);
        ASSERT_EQ(reports[k].Moves.size(), 1u);
        EXPECT_TRUE(isLegal(pos, reports[k].Moves[0]));
        if (k) {
            EXPECT_LE(value(reports[k]), value(reports[k - 1]));
        }
    }
    EXPECT_EQ(reports.front().Moves[0], best);
    EXPECT_GT(value(reports.front()), 31000);
    // Qe4+ or Qf5+, and the king takes.
    EXPECT_EQ(value(reports.back()), 0);
    const std::string given = reports.back().Moves[0].String();
    EXPECT_TRUE(given == "b1e4" || given == "b1f5") << given;
}

// With time to spare (a depth, analysis) a root the tables cover is searched, over the moves
// that keep its result: every iteration reported with a real line, the tables' value on the
// scale of the search's own tablebase values (or a mate found), the probes counted.
TEST_F(Tablebases, RootWithTimeToSpareIsSearchedOverTheMovesThatKeepItsResult) {
    struct Case {
        const char* fen;
        int wdl;         // for the side to move
        size_t minLine;  // moves in the last line: one where the game ends on the board
    };
    const Case cases[] = {
        {"8/8/8/4k3/8/8/8/KQ6 w - - 0 1", win, 2},
        {"8/8/8/4k3/8/8/8/KQ6 b - - 0 1", loss, 2},
        {"8/8/8/4k3/8/8/8/KB6 w - - 0 1", draw, 1},  // a draw as it stands
        {"8/8/2k5/8/3K4/8/5R2/8 b - - 0 1", loss, 2},
        // Only some moves keep the draw: the rook attacked by the king must go, and not to a
        // square the rook or the king takes.
        {"r7/8/8/2k5/3R4/8/8/7K w - - 0 1", draw, 2},
    };
    for (int threads : {1, 2}) {
        TestEngine te(threads);
        EXPECT_FALSE(te.e->Options.SyzygyPath.SetValue(tableDir));
        te.e->NewGame();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.fen << " threads " << threads);
            const backend::Position pos = fen(c.fen);
            const backend::MoveList legal = backend::GenerateAllLegalMoves(&pos);
            const std::vector<backend::EvaledMove> moves(legal.begin(), legal.end());
            const std::vector<fathom::DTZResult> ranked = fathom::RankRootMoves(pos, moves);
            ASSERT_FALSE(ranked.empty());
            ASSERT_EQ(ranked.front().Wdl, c.wdl);
            auto resultOf = [&](backend::Move m) {
                for (const fathom::DTZResult& r : ranked)
                    if (r.Move == m) return r.Wdl;
                return -1;
            };

            const backend::Move best = watchedSearch(*te.e, engine::Context::Background(),
                                                     params(pos, testkit::depth(8)));
            EXPECT_EQ(resultOf(best), c.wdl) << best.String();
            const std::vector<engine::SearchInfo> reports = te.takeReports();
            ASSERT_FALSE(reports.empty());
            const engine::SearchInfo& last = reports.back();
            EXPECT_EQ(last.Depth, 8);
            EXPECT_GT(last.Nodes, 0);
            EXPECT_GE(last.TbHits, static_cast<int64_t>(moves.size()));
            ASSERT_GE(last.Moves.size(), c.minLine);
            EXPECT_EQ(last.Moves.front(), best);
            for (const engine::SearchInfo& r : reports) {
                ASSERT_FALSE(r.Moves.empty());
                EXPECT_EQ(resultOf(r.Moves.front()), c.wdl) << r.Moves.front().String();
                if (c.wdl == win) {
                    EXPECT_TRUE(r.Score.IsMate ? r.Score.Mate > 0 : r.Score.Centipawn > 31000);
                } else if (c.wdl == loss) {
                    EXPECT_TRUE(r.Score.IsMate ? r.Score.Mate < 0 : r.Score.Centipawn < -31000);
                } else {
                    EXPECT_EQ(r.Score, (engine::UciScore{0, 0}));
                }
            }
        }
    }
}
