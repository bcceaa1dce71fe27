// A weaker player for people: the levels, the choice among lines, and limited searches that
// still mate in one, play legal moves, name a ponder move of the move played and pause.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "common/data.h"
#include "driver_helpers.h"
#include "engine/strength.h"
#include "utils/types.h"

namespace {

using backend::Move;
using backend::NullMove;
using backend::Position;
using engine::Context;
using engine::StrengthLevel;
using testkit::fen;
using testkit::isLegal;
using testkit::params;
using testkit::TestEngine;
using namespace std::chrono_literals;

TEST(StrengthLevels, FullStrengthUnlessAskedAndStrongerWithElo) {
    EXPECT_FALSE(engine::NewStrengthLevel(false, 1500, 20).Limited) << "Skill 20 without the limit";
    EXPECT_FALSE(engine::NewStrengthLevel(true, engine::MaxElo, 0).Limited) << "the top Elo";
    EXPECT_FALSE(engine::NewStrengthLevel(false, engine::MinElo, 99).Limited);
    EXPECT_TRUE(engine::NewStrengthLevel(true, engine::MaxElo - 1, 20).Limited);
    EXPECT_TRUE(engine::NewStrengthLevel(false, engine::MaxElo, 19).Limited);

    StrengthLevel previous = engine::NewStrengthLevel(true, engine::MinElo, 20);
    EXPECT_EQ(previous.Elo, engine::MinElo);
    for (int64_t elo = engine::MinElo + 10; elo < engine::MaxElo; elo += 10) {
        const StrengthLevel level = engine::NewStrengthLevel(true, elo, 20);
        SCOPED_TRACE(elo);
        EXPECT_TRUE(level.Limited);
        EXPECT_GE(level.Nodes, previous.Nodes);
        EXPECT_LE(level.Spread, previous.Spread);
        EXPECT_GE(level.Lines, 1);
        EXPECT_EQ(level.Lines > 1, level.Spread > 0);
        previous = level;
    }
    // Skill Level s plays as the Elo the scale gives it; values beyond the ranges are clamped.
    for (int64_t skill = 0; skill < engine::MaxSkill; skill++) {
        const StrengthLevel bySkill = engine::NewStrengthLevel(false, 2000, skill);
        const StrengthLevel byElo = engine::NewStrengthLevel(true, engine::SkillElo(skill), 20);
        EXPECT_EQ(bySkill.Nodes, byElo.Nodes) << skill;
        EXPECT_EQ(bySkill.Spread, byElo.Spread) << skill;
        EXPECT_LT(engine::SkillElo(skill), engine::SkillElo(skill + 1));
    }
    EXPECT_EQ(engine::NewStrengthLevel(true, 0, 20).Nodes,
              engine::NewStrengthLevel(true, engine::MinElo, 20).Nodes);
    EXPECT_EQ(engine::NewStrengthLevel(false, 0, -3).Nodes,
              engine::NewStrengthLevel(true, engine::MinElo, 20).Nodes);
}

TEST(StrengthLevels, ChoiceStaysWithinTheSpreadAndTakesAMate) {
    StrengthLevel level;
    level.Limited = true;
    level.Spread = 50;
    level.Lines = 4;
    const std::vector<engine::rootLine> lines = {
        {100, {Move(1)}}, {60, {Move(2)}}, {-200, {Move(3)}}, {-900, {Move(4)}}};
    std::set<size_t> chosen;
    for (uint64_t r = 0; r < 2000; r++) chosen.insert(engine::ChooseLine(level, lines, r * 7919));
    EXPECT_EQ(chosen, (std::set<size_t>{0, 1})) << "only lines within the spread of the best";

    level.Spread = 0;
    for (uint64_t r = 0; r < 100; r++) EXPECT_EQ(engine::ChooseLine(level, lines, r), 0u);

    level.Spread = 100000;
    const std::vector<engine::rootLine> mate = {
        {utils::ValueWin + 10, {Move(1)}}, {0, {Move(2)}}, {-5, {Move(3)}}};
    for (uint64_t r = 0; r < 500; r++) EXPECT_EQ(engine::ChooseLine(level, mate, r), 0u);
}

// An engine at the strength of the options, quiet, with its tables made.
std::unique_ptr<TestEngine> limitedEngine(bool limit, int64_t elo, int64_t skill, int threads = 1) {
    auto te = std::make_unique<TestEngine>(threads);
    te->e->Options.LimitStrength.Val = limit;
    te->e->Options.Elo.Val = elo;
    te->e->Options.Skill.Val = skill;
    te->e->Update = [](const engine::SearchInfo&) {};
    te->e->NewGame();
    return te;
}

// A finite limit that the node budget ends long before.
engine::LimitsType deep() {
    engine::LimitsType l;
    l.Depth = 60;
    return l;
}

TEST(StrengthSearch, MatesInOneAtEveryLevel) {
    struct Case {
        const char* fen;
        const char* mate;
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "a1a8"},
        {"r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 4 4", "f3f7"},
        {"rnbqkbnr/ppppp2p/5p2/6p1/4P3/8/PPPP1PPP/RNBQKBNR w KQkq g6 0 3", "d1h5"},
        {"7k/8/6K1/8/8/8/8/1Q6 w - - 0 1", "b1b8"},
        {"k7/8/1K6/8/8/8/8/7r b - - 0 1", ""},  // no mate for Black: any legal move
        {"3r2k1/5ppp/8/8/8/8/5PPP/6K1 b - - 0 1", "d8d1"},
    };
    struct Level {
        bool limit;
        int64_t elo, skill;
        int threads;
    };
    const Level levels[] = {{true, engine::MinElo, 20, 1}, {true, 1800, 20, 1},
                            {true, 2400, 20, 2},           {false, 3000, 0, 1},
                            {false, 3000, 10, 1}};
    for (const Level& l : levels) {
        auto te = limitedEngine(l.limit, l.elo, l.skill, l.threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << l.limit << " " << l.elo << " " << l.skill << " " << c.fen);
            const Position pos = fen(c.fen);
            for (int repeat = 0; repeat < 5; repeat++) {
                const Move best = testkit::watchedSearch(*te->e, Context::Background(), params(pos, deep()));
                ASSERT_TRUE(isLegal(pos, best));
                if (*c.mate) {
                    EXPECT_EQ(best.String(), c.mate);
                }
            }
        }
    }
}

// Every position of the test data (the perft positions and the tuning sample), at the lowest
// level, where the choice among lines is widest: a legal move, and a ponder move that is legal
// after it whenever one is named.
TEST(StrengthSearch, LegalMovesAndPonderMovesOnTheTestData) {
    std::vector<std::string> fens;
    for (const char* file : {"perft.epd", "games_sample.fen"}) {
        std::ifstream in(testkit::RepoData(file));
        ASSERT_TRUE(in) << file;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) fens.push_back(line.substr(0, line.find_first_of(";|")));
    }
    ASSERT_GT(fens.size(), 1000u);
    auto te = limitedEngine(false, 3000, 0);
    int withPonder = 0;
    for (const std::string& f : fens) {
        SCOPED_TRACE(f);
        const Position pos = fen(f);
        const bool hasMoves = backend::GenerateAllLegalMoves(&pos).size > 0;
        const Move best = te->e->Search(Context::Background(), params(pos, deep()));
        if (!hasMoves) {
            EXPECT_EQ(best, NullMove);
            continue;
        }
        ASSERT_TRUE(isLegal(pos, best));
        const Move reply = te->e->PonderMove();
        if (reply == NullMove) continue;
        withPonder++;
        Position child;
        pos.MakeLegalMove(best, &child);
        EXPECT_TRUE(isLegal(child, reply)) << best.String() << " " << reply.String();
    }
    EXPECT_GT(withPonder, static_cast<int>(fens.size()) / 2);
}

// With a clock, a limited player answers no sooner than the soft limit of a full search (here
// 2000 / 50 = 40 ms), and a stop ends that pause at once.
TEST(StrengthSearch, PausesOnTheClockUntilTheSoftLimitOrAStop) {
    auto te = limitedEngine(true, engine::MinElo, 20);
    const Position pos = fen("r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3");
    engine::LimitsType clock;
    clock.WhiteTime = clock.BlackTime = 2000;
    clock.WhiteTimeGiven = clock.BlackTimeGiven = true;
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(isLegal(pos, te->e->Search(Context::Background(), params(pos, clock))));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 40ms);

    clock.WhiteTime = clock.BlackTime = 600000;  // a soft limit of 12 s
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    started = std::chrono::steady_clock::now();
    std::future<Move> answer =
        std::async(std::launch::async, [&] { return te->e->Search(ctx, params(pos, clock)); });
    ASSERT_EQ(answer.wait_for(300ms), std::future_status::timeout);
    cancel();
    ASSERT_EQ(answer.wait_for(testkit::HANG_LIMIT), std::future_status::ready);
    EXPECT_TRUE(isLegal(pos, answer.get()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

}  // namespace
