// The controller's delay per move: measured from the clocks of consecutive searches of one
// game, and the plan the time manager makes for it.
#include "engine/controller_delay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/clock_limits.h"
#include "engine/time_manager_detail.h"

using namespace engine;

namespace {

// One event of a game as the engine sees it. Positions of the game at ply n have key
// gameKey + n, so a search at ply n continues the one at ply n - 2.
struct event {
    enum kindType { Search, PonderStopped, NoClock, NewGame } kind;
    int ply = 0;
    int64_t clock = 0;  // the mover's clock at the "go"
    int64_t spent = 0;  // the engine's own time from its "go" or "ponderhit" to its answer
    int64_t increment = 0;
    uint64_t gameKey = 1000;
};

delaySearch searchAt(const event& e) {
    delaySearch s;
    s.rootKey = e.gameKey + e.ply;
    s.keyTwoPliesBack = e.ply >= 2 ? e.gameKey + e.ply - 2 : 0;
    s.plies = size_t(e.ply) + 1;
    s.side = e.ply % 2 == 0 ? backend::White : backend::Black;
    s.clockGiven = e.kind != event::NoClock;
    s.clock = e.clock;
    s.increment = e.increment;
    return s;
}

struct delayCase {
    std::string name;
    std::vector<event> events;
    std::vector<int64_t> estimates;  // after each event
};

event go(int ply, int64_t clock, int64_t spent, int64_t inc = 0) {
    return {event::Search, ply, clock, spent, inc};
}

}  // namespace

TEST(ControllerDelay, EstimateFollowsTheClocksOfOneGame) {
    const std::vector<delayCase> cases = {
        {"a prompt controller charges what the engine spent",
         {go(10, 10000, 300), go(12, 9700, 250), go(14, 9450, 100), go(16, 9350, 0)},
         {0, 0, 0, 0}},
        {"the increment is the controller's, not a delay",
         {go(10, 10000, 300, 100), go(12, 9800, 250, 100), go(14, 9650, 100, 100)},
         {0, 0, 0}},
        {"a steady delay counts from its second move",
         {go(10, 10000, 100), go(12, 9700, 100), go(14, 9400, 100), go(16, 9100, 100)},
         {0, 0, 200, 200}},
        {"one slow move is not a delay to plan for",
         {go(10, 10000, 100), go(12, 9860, 100), go(14, 9760, 100), go(16, 9660, 100)},
         {0, 0, 0, 0}},
        {"a higher delay is taken at once, a lower one slowly",
         {go(10, 10000, 100), go(12, 9800, 100), go(14, 9600, 100), go(16, 9200, 100),
          go(18, 8800, 100), go(20, 8700, 100), go(22, 8600, 100)},
         {0, 0, 100, 100, 300, 281, 263}},
        {"a pause of seconds is neither taken nor breaks the estimate",
         {go(10, 10000, 100), go(12, 9700, 100), go(14, 9400, 100), go(16, 4300, 100),
          go(18, 4000, 100)},
         {0, 0, 200, 200, 200}},
        {"a clock that rose (a new time control) decays the estimate like a prompt move",
         {go(10, 10000, 100), go(12, 9700, 100), go(14, 9400, 100), go(16, 69100, 100)},
         {0, 0, 200, 187}},
        {"the time from the ponderhit is what the engine spent on a ponder search",
         {go(10, 10000, 100), go(12, 9700, 50), go(14, 9450, 20), go(16, 9230, 0)},
         {0, 0, 200, 200}},
        {"a ponder search stopped before its hit: the next search measures from the one before",
         {go(10, 10000, 100),
          {event::PonderStopped, 12, 9700, 0},
          go(12, 9700, 100),
          {event::PonderStopped, 14, 9400, 0},
          go(14, 9400, 100)},
         {0, 0, 200, 200, 200}},
        {"a GUI that sends the ponder clock before charging the last move",
         // The ponder search's clock is the one of the move before: it fell by nothing.
         {go(10, 10000, 100), go(12, 10000, 50), go(14, 9700, 50), go(16, 9450, 50),
          go(18, 9200, 50)},
         {0, 0, 0, 200, 200}},
        {"a new game forgets the delay and the last search",
         {go(10, 10000, 100),
          go(12, 9700, 100),
          go(14, 9400, 100),
          {event::NewGame},
          go(16, 9100, 100),
          go(18, 8800, 100)},
         {0, 0, 200, 0, 0, 0}},
        {"a search without a clock breaks the chain",
         {go(10, 10000, 100),
          go(12, 9700, 100),
          {event::NoClock, 14, 0, 100},
          go(16, 9100, 100),
          go(18, 8800, 100)},
         {0, 0, 0, 0, 0}},
        {"a search of another game is not measured against this one",
         {go(10, 10000, 100),
          go(12, 9700, 100),
          {event::Search, 14, 9400, 100, 0, 5000},
          go(16, 9100, 100)},
         {0, 0, 0, 0}},
        {"a search that does not follow by two plies is not measured",
         {go(10, 10000, 100), go(12, 9700, 100), go(13, 9400, 100), go(16, 9100, 100)},
         {0, 0, 0, 0}},
        {"hostile clocks are not measured",
         {go(10, int64_t(1) << 62, 100), go(12, 9700, 100), go(14, INT64_MIN, 100),
          go(16, 9100, 100), go(18, 8800, 100, INT64_MAX), go(20, 8500, 100)},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const delayCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.events.size(), c.estimates.size());
        controllerDelay d;
        for (size_t i = 0; i < c.events.size(); i++) {
            const event& e = c.events[i];
            if (e.kind == event::NewGame) {
                d.newGame();
            } else {
                d.searchStarted(searchAt(e));
                if (e.kind != event::PonderStopped) d.clockRan(e.spent);
            }
            EXPECT_EQ(d.estimate(), c.estimates[i]) << "after event " << i;
        }
    }
}

namespace {

// Both clocks sent, as in every "go" of a game.
LimitsType clock(int64_t wtime, int64_t btime, int64_t winc, int64_t binc, int64_t mtg = 0) {
    LimitsType l = testkit::ClockLimits(wtime, btime, winc, binc, mtg);
    l.WhiteTimeGiven = l.BlackTimeGiven = true;
    return l;
}

}  // namespace

TEST(ControllerDelay, PlanReservesTheDelaysOfTheMovesToCome) {
    struct planCase {
        std::string name;
        LimitsType limits;
        backend::Colour side;
        int64_t overhead, delay;
        int64_t plannedClock, plannedOverhead;  // of the side to move
    };
    const std::vector<planCase> cases = {
        {"none measured: today's plan", clock(60000, 1, 0, 0), backend::White, 50, 0, 60000, 50},
        {"covered by the overhead with its safety", clock(60000, 1, 0, 0), backend::White, 50, 32,
         60000, 50},
        {"a small delay raises a lowered overhead", clock(60000, 1, 0, 0), backend::White, 0, 20,
         60000, 35},
        {"a raised overhead is kept back for the moves to come", clock(60000, 1, 0, 0),
         backend::White, 300, 200, 60000 - 300 * 50, 300},
        {"sudden death: fifty moves of delay kept back", clock(1, 60000, 0, 0), backend::Black, 50,
         200, 60000 - 260 * 50, 260},
        {"the increment pays for part of it", clock(60000, 1, 100, 0), backend::White, 50, 200,
         60000 - 160 * 50, 260},
        {"an increment above the delay keeps the clock", clock(60000, 1, 300, 0), backend::White,
         50, 200, 60000, 260},
        {"moves to go: the delays until the control", clock(60000, 1, 0, 0, 10), backend::White, 50,
         200, 60000 - 260 * 10, 260},
        {"a low clock keeps an eighth to search on", clock(4000, 1, 0, 0), backend::White, 50, 200,
         500, 260},
        {"a clock at zero stays at zero", clock(0, 1, 0, 0), backend::White, 50, 200, 0, 260},
        {"an increment below any real one", clock(60000, 1, INT64_MIN, 0), backend::White, 50, 200,
         60000 - 60000 * 7 / 8, 260},
        {"a clock above any real one", clock(INT64_MAX, 1, 0, 0), backend::White, 50, 200,
         INT64_MAX - 260 * 50, 260},
    };
    for (const planCase& c : cases) {
        SCOPED_TRACE(c.name);
        const delayPlan plan = planForDelay(c.limits, c.overhead, c.side, c.delay);
        const bool white = c.side == backend::White;
        EXPECT_EQ(white ? plan.limits.WhiteTime : plan.limits.BlackTime, c.plannedClock);
        EXPECT_EQ(plan.overhead, c.plannedOverhead);
        // The other side's clock and the rest of the limits are not the plan's to change.
        EXPECT_EQ(white ? plan.limits.BlackTime : plan.limits.WhiteTime,
                  white ? c.limits.BlackTime : c.limits.WhiteTime);
        EXPECT_EQ(plan.limits.WhiteIncrement, c.limits.WhiteIncrement);
        EXPECT_EQ(plan.limits.MovesToGo, c.limits.MovesToGo);
    }
}

// Over a grid of sudden-death clocks and delays the planned budgets leave the delay room on
// the clock: the hard limit plus the delay stays inside it (where there is a hard limit), and the
// ideal pace, with the delay on every move, lasts the moves the budget was planned for while the
// clock is high enough to hold them.
TEST(ControllerDelay, PlannedBudgetsLeaveRoomForTheDelay) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    for (int64_t delay : {60, 100, 200, 400, 620}) {
        for (int64_t clockMs : {500, 1000, 3000, 10000, 30000, 60000, 300000}) {
            SCOPED_TRACE(testing::Message() << "clock " << clockMs << " delay " << delay);
            const LimitsType l = clock(clockMs, 1, 0, 0);
            const delayPlan plan = planForDelay(l, 50, backend::White, delay);
            auto tm =
                newTournamentTimeManager(Clock::now(), plan.limits, plan.overhead, backend::White);
            const int64_t hard = duration_cast<milliseconds>(tm.hardTimeout()).count();
            const int64_t ideal = duration_cast<milliseconds>(tm.idealTime()).count();
            // (A clock the delay alone would empty gets an answer at once.)
            if (hard > 0) {
                EXPECT_LT(hard + delay, clockMs);
            }
            if (clockMs >= 4 * 60 * delay) {
                EXPECT_LE((ideal + delay) * 50, clockMs);
            }
        }
    }
}
