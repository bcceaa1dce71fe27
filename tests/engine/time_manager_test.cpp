#include "engine/time_manager_detail.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace engine;
using std::chrono::milliseconds;

namespace {

LimitsType ClockLimits(int64_t wtime, int64_t btime, int64_t winc, int64_t binc, int64_t mtg = 0) {
    LimitsType l;
    l.WhiteTime = wtime;
    l.BlackTime = btime;
    l.WhiteIncrement = winc;
    l.BlackIncrement = binc;
    l.MovesToGo = mtg;
    return l;
}

}  // namespace

TEST(TimeManager, TournamentBudgets) {
    struct Case {
        LimitsType limits;
        backend::Colour side;
        int64_t idealMs;
        Nanoseconds hard;
    };
    const Case cases[] = {
        {ClockLimits(60000, 0, 1000, 0), backend::White, 1700, milliseconds(8500)},
        {ClockLimits(0, 30000, 0, 0, 20), backend::Black, 900, milliseconds(4444)},
        // Below the overhead: the deadline is now, and the first iteration is the answer.
        {ClockLimits(40, 40, 0, 0), backend::White, -60, NoTimeLeft},
        // Between one and two overheads, likewise.
        {ClockLimits(80, 80, 10, 10), backend::White, -20, NoTimeLeft},
        {ClockLimits(1000, 5000, 0, 100), backend::Black, 150, milliseconds(750)},
        // Only an increment, a clock at zero or below, one move to go on a low clock.
        {ClockLimits(0, 1000, 100, 100), backend::White, -100, NoTimeLeft},
        {ClockLimits(-30, 1000, 0, 0), backend::White, -130, NoTimeLeft},
        {ClockLimits(120, 120, 0, 0, 1), backend::White, 15, milliseconds(20)},
    };
    for (const Case& c : cases) {
        tournamentTimeManager tm = newTournamentTimeManager(Clock::now(), c.limits, 50, c.side);
        EXPECT_EQ(tm.idealTime(), milliseconds(c.idealMs));
        EXPECT_EQ(tm.hardTimeout(), c.hard);
    }
    // Within twice the overhead the search stops after its first iteration, and a deadline is
    // armed all the same.
    for (int64_t clock : {40, 80, 100}) {
        auto low = newTournamentTimeManager(Clock::now(), ClockLimits(clock, clock, 10, 10), 50,
                                            backend::White);
        EXPECT_EQ(low.hardTimeout(), NoTimeLeft) << clock;
        EXPECT_TRUE(low.isSoftTimeout(1, 0)) << clock;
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

TEST(TimeManager, ScoreDropsExtendTheIdealTime) {
    auto ideal = [](int lastScore, int score, int depth) {
        auto tm =
            newTournamentTimeManager(Clock::now(), ClockLimits(100000, 0, 0, 0), 0, backend::White);
        tm.updateTime(1, lastScore);
        tm.updateTime(depth, score);
        return tm.idealTime().count();
    };
    const int64_t base = 2000 * 1000000LL;
    int64_t plus5 = base + base / 20;
    int64_t plus5x2 = plus5 + plus5 / 20;
    EXPECT_EQ(ideal(50, -20, 6), plus5x2 + plus5x2 / 20);  // a drop of 70: three times 5 %
    EXPECT_EQ(ideal(50, 30, 6), plus5);                    // 20: once
    EXPECT_EQ(ideal(50, 30, 3), base);                     // too shallow to matter
    EXPECT_EQ(ideal(0, 24, 6), base + base / 40);          // a rise of 24: 2.5 %
    int64_t up = base + base / 40;
    EXPECT_EQ(ideal(0, 47, 6), up + up / 20);  // a rise of 47: 2.5 % then 5 %
    EXPECT_EQ(ideal(0, 23, 6), base);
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
