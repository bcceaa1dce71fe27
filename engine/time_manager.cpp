#include "engine/time_manager_detail.h"

#include <algorithm>

#include "engine/controller_delay.h"

namespace engine {

namespace {

constexpr int64_t nanosPerMilli = 1000000;

// The hard limit leaves at least this part of the clock (1/n), or twice the move overhead when
// that is more: a large increment must not let one move empty a small clock. On a loaded machine
// (or under an emulator) the exchange around a move costs more than the engine's own clock
// shows; at fast controls the budget then drains the clock down to this reserve (the fraction
// never decides there), and from there one answer delayed by more than the reserve forfeits.
// Twice the overhead is what the delays seen under Wine on a busy machine needed.
constexpr int64_t hardReserveDivisor = 10;

// The controller's numbers may be anything up to the 64-bit bounds. Clamped to about 35 years
// of milliseconds, the sums and products below (and the conversion to nanoseconds) cannot
// overflow, and every real clock keeps its exact arithmetic.
constexpr int64_t clampMillis(int64_t ms) {
    constexpr int64_t bound = int64_t(1) << 40;
    return std::clamp(ms, -bound, bound);
}

}  // namespace

Nanoseconds depthMoveTimeManager::hardTimeout() const {
    return Nanoseconds(duration > 0 ? clampMillis(duration) * nanosPerMilli : 0);
}

bool depthMoveTimeManager::isSoftTimeout(int completedDepth, int64_t) const {
    return depth > 0 && completedDepth >= depth;
}

tournamentTimeManager newTournamentTimeManager(Clock::time_point startedAt,
                                               const LimitsType& limits, int64_t overhead,
                                               backend::Colour sideToMove) {
    const int64_t limit =
        clampMillis(sideToMove == backend::White ? limits.WhiteTime : limits.BlackTime);
    const int64_t inc =
        clampMillis(sideToMove == backend::White ? limits.WhiteIncrement : limits.BlackIncrement);
    overhead = clampMillis(overhead);
    int64_t ideal, hard;
    if (limits.MovesToGo > 0) {
        const int64_t mtg = clampMillis(limits.MovesToGo);
        ideal = (inc + limit / (mtg + 5)) * 3 / 4;
        hard = (inc + limit / (mtg + 7)) * 4;
    } else {
        ideal = (limit + 25 * inc) / 50;
        hard = (5 * (limit + 25 * inc)) / 50;
    }
    const int64_t available = limit - overhead;
    const int64_t hardCap = limit - std::max(2 * overhead, limit / hardReserveDivisor);
    tournamentTimeManager tm;
    tm.elapser.startedAt = startedAt;
    hard = std::min(hard, hardCap);
    // The soft limit never lies beyond the hard one: between one and two overheads of clock
    // left, a positive ideal time would let iterations run on.
    tm.ideal = Nanoseconds(std::min({ideal, available, hard}) * nanosPerMilli);
    // Where the reserve leaves nothing the deadline is now: the search answers with its first
    // completed iteration (a search is never stopped before it has one). A clock is always
    // armed, so that no search under a clock (a ponder search after its hit above all, which
    // is deep in an iteration by then) can run on past what the clock allows.
    tm.hard = hard > 0 ? Nanoseconds(hard * nanosPerMilli) : NoTimeLeft;
    tm.lastScore = 0;
    return tm;
}

void tournamentTimeManager::updateTime(int depth, int score) {
    const int last = lastScore;
    lastScore = score;
    if (depth < 4) return;
    // Each test works on the ideal time the previous one left.
    if (score + 16 < last) ideal += ideal / 20;
    if (score + 21 < last) ideal += ideal / 20;
    if (score + 61 < last) ideal += ideal / 20;
    if (last + 23 < score) ideal += ideal / 40;
    if (last + 46 < score) ideal += ideal / 20;
}

std::unique_ptr<timeManager> newTimeManager(const LimitsType& limits, int64_t overhead,
                                            backend::Colour sideToMove, int64_t controllerDelay) {
    const Clock::time_point startedAt = Clock::now();
    // A clock that is present but at or below zero takes the clock manager's smallest budget
    // (one iteration), never an endless search; so does a side to move whose clock is missing
    // while the other side's was sent (its own reads as 0).
    if (limits.WhiteTime > 0 || limits.BlackTime > 0 || limits.WhiteTimeGiven ||
        limits.BlackTimeGiven) {
        const delayPlan plan = planForDelay(limits, overhead, sideToMove, controllerDelay);
        return std::make_unique<tournamentTimeManager>(
            newTournamentTimeManager(startedAt, plan.limits, plan.overhead, sideToMove));
    }
    return std::make_unique<depthMoveTimeManager>(startedAt, limits.MoveTime, limits.Depth);
}

}  // namespace engine
