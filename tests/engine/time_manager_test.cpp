#include "engine/time_manager_detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "common/clock_limits.h"

using namespace engine;
using std::chrono::milliseconds;

using testkit::ClockLimits;

// What any clock must give, over a grid of clocks, increments and moves to go: an ideal time
// above nothing and at most the hard limit, a hard limit inside the clock less the overhead, an
// ideal pace that lasts (spent on every move, it carries the side through the next moves to go,
// or 20 moves without a control), and budgets that never shrink as the clock or the increment
// grows.
TEST(TimeManager, TournamentBudgetsLieWithinTheClockAndGrowWithIt) {
    constexpr int64_t overhead = 50;
    const int64_t clocks[] = {150, 500, 1000, 5000, 30000, 60000, 300000, 3600000};
    const int64_t increments[] = {0, 10, 100, 1000, 5000};
    const int64_t movesToGo[] = {0, 1, 2, 10, 20, 40};
    for (backend::Colour side : {backend::White, backend::Black}) {
        for (int64_t mtg : movesToGo) {
            for (int64_t inc : increments) {
                milliseconds lastIdeal{0}, lastHard{0};
                for (int64_t clock : clocks) {
                    SCOPED_TRACE(testing::Message() << clock << "+" << inc << " moves to go " << mtg
                                                    << " side " << side);
                    const LimitsType l = side == backend::White
                                             ? ClockLimits(clock, 1, inc, 0, mtg)
                                             : ClockLimits(1, clock, 0, inc, mtg);
                    auto tm = newTournamentTimeManager(Clock::now(), l, overhead, side);
                    const auto ideal = std::chrono::duration_cast<milliseconds>(tm.idealTime());
                    const auto hard = std::chrono::duration_cast<milliseconds>(tm.hardTimeout());
                    EXPECT_GT(ideal.count(), 0);
                    EXPECT_LE(ideal, hard);
                    EXPECT_LE(hard.count(), clock - overhead);
                    const int64_t moves = mtg > 0 ? std::min<int64_t>(mtg, 20) : 20;
                    EXPECT_LE(ideal.count() * moves, clock + moves * inc);
                    EXPECT_GE(ideal, lastIdeal);
                    EXPECT_GE(hard, lastHard);
                    lastIdeal = ideal;
                    lastHard = hard;
                    // More increment on the same clock never gives less time.
                    const LimitsType more = side == backend::White
                                                ? ClockLimits(clock, 1, inc + 100, 0, mtg)
                                                : ClockLimits(1, clock, 0, inc + 100, mtg);
                    auto richer = newTournamentTimeManager(Clock::now(), more, overhead, side);
                    EXPECT_GE(richer.idealTime(), tm.idealTime());
                    EXPECT_GE(richer.hardTimeout(), tm.hardTimeout());
                }
            }
        }
    }
    // Within twice the overhead, with only an increment, or with the clock at zero or below,
    // the search answers with its first iteration, and a deadline is armed all the same.
    const LimitsType lowClocks[] = {ClockLimits(40, 40, 10, 10), ClockLimits(80, 80, 10, 10),
                                    ClockLimits(100, 100, 10, 10), ClockLimits(0, 1000, 100, 100),
                                    ClockLimits(-30, 1000, 0, 0)};
    for (const LimitsType& l : lowClocks) {
        auto low = newTournamentTimeManager(Clock::now(), l, 50, backend::White);
        EXPECT_EQ(low.hardTimeout(), NoTimeLeft) << l.WhiteTime;
        EXPECT_LE(low.idealTime().count(), 0) << l.WhiteTime;
        EXPECT_TRUE(low.isSoftTimeout(1, 0)) << l.WhiteTime;
    }
}

// The hard limit keeps the budget above but leaves the larger of twice the overhead and a tenth
// of the clock: a large increment cannot empty a small clock.
TEST(TimeManager, HardLimitLeavesATenthOfTheClock) {
    struct Case {
        int64_t clock, inc, overhead;
        Nanoseconds hard;
    };
    const Case cases[] = {
        {2000, 5000, 50, milliseconds(1800)},   // budget 12700
        {2000, 5000, 500, milliseconds(1000)},  // the overhead is the larger reserve
        {500, 1000, 50, milliseconds(400)},     // a tenth is 50: the overhead decides
        {1000, 1000, 50, milliseconds(900)},    // a tenth is 100, as is twice the overhead
        {1500, 1000, 50, milliseconds(1350)},   // budget 2650
        {10000, 100, 50, milliseconds(1250)},   // the budget is below the cap
        {100000, 0, 50, milliseconds(10000)},   // likewise
        {300, 0, 0, milliseconds(30)},          // likewise
        {40, 0, 50, NoTimeLeft},                // within twice the overhead: the deadline is now
        {1 << 30, 1 << 30, 50, milliseconds((1LL << 30) - (1LL << 30) / 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.clock << "+" << c.inc << " overhead " << c.overhead);
        for (backend::Colour side : {backend::White, backend::Black}) {
            LimitsType l = side == backend::White ? ClockLimits(c.clock, 1, c.inc, 0)
                                                  : ClockLimits(1, c.clock, 0, c.inc);
            auto tm = newTournamentTimeManager(Clock::now(), l, c.overhead, side);
            EXPECT_EQ(tm.hardTimeout(), c.hard);
        }
    }
}

TEST(TimeManager, HugeClockValuesDoNotOverflow) {
    constexpr int64_t big = std::numeric_limits<int64_t>::max();
    auto tm = newTournamentTimeManager(Clock::now(), ClockLimits(big, big, big, big, big), big,
                                       backend::White);
    // An overhead as large as the clock leaves nothing, but no sum wraps round.
    EXPECT_EQ(tm.hardTimeout(), NoTimeLeft);
    EXPECT_LE(tm.idealTime(), milliseconds(0));
    EXPECT_GE(tm.idealTime(), -milliseconds(int64_t{1} << 41));
    auto mt = newTimeManager(
        [] {
            LimitsType l;
            l.MoveTime = std::numeric_limits<int64_t>::max();
            return l;
        }(),
        50, backend::White);
    EXPECT_GT(mt->hardTimeout().count(), 0);
}

// A falling score buys time to find a way out, a rising one a little to confirm it: the ideal
// time grows with the size of the change, more for a fall than for a rise of the same size, by a
// bounded amount, and not at all for small changes or at the shallow depths where scores swing.
TEST(TimeManager, ScoreChangesExtendTheIdealTime) {
    auto ideal = [](int lastScore, int score, int depth) {
        auto tm =
            newTournamentTimeManager(Clock::now(), ClockLimits(100000, 0, 0, 0), 0, backend::White);
        tm.updateTime(1, lastScore);
        tm.updateTime(depth, score);
        return tm.idealTime().count();
    };
    const int64_t base = ideal(0, 0, 6);
    int64_t lastFall = base, lastRise = base;
    for (int change = 0; change <= 200; change++) {
        SCOPED_TRACE(change);
        const int64_t fall = ideal(50, 50 - change, 6), rise = ideal(50, 50 + change, 6);
        EXPECT_GE(fall, lastFall);
        EXPECT_GE(rise, lastRise);
        EXPECT_GE(fall, rise);
        EXPECT_LE(fall, base + base / 4);
        EXPECT_EQ(ideal(50, 50 - change, 3), base);
        EXPECT_EQ(ideal(50, 50 + change, 3), base);
        if (change <= 10) {
            EXPECT_EQ(fall, base);
            EXPECT_EQ(rise, base);
        }
        if (change >= 30) {
            EXPECT_GT(fall, base);
        }
        if (change >= 50) {
            EXPECT_GT(rise, base);
        }
        lastFall = fall;
        lastRise = rise;
    }
}

TEST(TimeManager, ClockWinsOverDepthAndMoveTime) {
    LimitsType l = ClockLimits(10000, 10000, 0, 0);
    l.Depth = 3;
    l.MoveTime = 5;
    auto tm = newTimeManager(l, 50, backend::White);
    EXPECT_FALSE(tm->isSoftTimeout(3, 0));
    EXPECT_EQ(tm->hardTimeout(), milliseconds((10000) / 10));

    LimitsType d;
    d.Depth = 5;
    d.MoveTime = 1000;
    auto dm = newTimeManager(d, 50, backend::White);
    EXPECT_EQ(dm->hardTimeout(), milliseconds(1000));
    EXPECT_FALSE(dm->isSoftTimeout(4, 0));
    EXPECT_TRUE(dm->isSoftTimeout(5, 0));

    auto bare = newTimeManager(LimitsType{}, 50, backend::White);
    EXPECT_EQ(bare->hardTimeout().count(), 0);
    EXPECT_FALSE(bare->isSoftTimeout(100, 0));
    std::this_thread::sleep_for(milliseconds(2));
    EXPECT_GE(bare->getElapsedTime(), milliseconds(2));
}
