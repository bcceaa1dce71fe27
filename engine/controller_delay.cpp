#include "engine/controller_delay.h"

#include <algorithm>

namespace engine {

namespace {

// The margin kept above the estimate: delays vary from move to move (PyChess on a busy
// machine: 170-220 ms, now and then 600), and the estimate rises only after a move that was
// slower.
constexpr int64_t safetyMillis(int64_t delay) { return 10 + delay / 4; }

// A delay whose estimate with its safety is within this (the default move overhead) is what
// any exchange around a move may cost, a prompt controller's on a loaded machine included:
// it changes no plan. Above it the delay drains the clock on every move, whatever the
// overhead reserved per move, and the moves still to come need it kept back.
constexpr int64_t absorbedMillis = 50;

// The moves a sudden-death budget spreads the clock over (the ideal time is a fiftieth of it).
constexpr int64_t suddenDeathMoves = 50;

// The planned clock keeps at least this part (1/n) of the real one: on a low clock a long
// game's moves are then played at a small fraction of the delay each, and the answer comes at
// once (the first iteration) only where the delays of a few dozen moves are all there is.
constexpr int64_t keptDivisor = 8;

}  // namespace

delaySearch newDelaySearch(const SearchParams& params) {
    delaySearch s;
    const backend::Position& root = params.Positions.back();
    s.rootKey = root.Key;
    s.plies = params.Positions.size();
    if (s.plies >= 3) s.keyTwoPliesBack = params.Positions[s.plies - 3].Key;
    s.side = root.SideToMove;
    const LimitsType& l = params.Limits;
    const bool white = s.side == backend::White;
    s.clockGiven = white ? l.WhiteTimeGiven : l.BlackTimeGiven;
    s.clock = white ? l.WhiteTime : l.BlackTime;
    s.increment = white ? l.WhiteIncrement : l.BlackIncrement;
    return s;
}

void controllerDelay::newGame() { *this = controllerDelay{}; }

void controllerDelay::searchStarted(const delaySearch& s) {
    sampled = false;
    pending = s;
    pendingValid = s.clockGiven;
    if (!pendingValid || !lastValid) {
        previous = 0;
        return;
    }
    const bool continues = s.plies == last.plies + 2 && s.keyTwoPliesBack == last.rootKey &&
                           s.side == last.side && s.keyTwoPliesBack != 0;
    if (!continues) {
        previous = 0;  // two moves in a row means two of one chain of searches
        return;
    }
    // Clocks beyond any real one (hostile input) say nothing; the bound also keeps the sum
    // below from overflowing.
    constexpr int64_t bound = int64_t(1) << 40;
    auto beyond = [](int64_t ms) { return ms < -bound || ms > bound; };
    if (beyond(last.clock) || beyond(last.increment) || beyond(s.clock)) return;
    sampled = true;
    sample = last.clock + last.increment - lastSpent - s.clock;
    if (sample > PauseMillis) return;
    // Below zero the clock fell by less than the engine spent: a controller that rounds in the
    // engine's favour, a clock that rose (a new time control), or one not yet charged for the
    // last move (a GUI that sends "go ponder" before it stops the clock). None is a delay.
    const int64_t measured = std::max<int64_t>(0, sample);
    // A delay that comes again is one to plan for: the estimate rises at once to what two
    // moves in a row showed, so that one move the system was slow to answer (a prompt
    // controller on a loaded machine) does not cost the rest of the game.
    const int64_t twice = std::min(measured, previous);
    previous = measured;
    if (twice > value)
        value = twice;
    else if (measured < value)
        value -= (value - measured + DecayDivisor - 1) / DecayDivisor;
}

void controllerDelay::clockRan(int64_t spentMillis) {
    if (!pendingValid) {
        // A search without a clock breaks the chain: its successor cannot be measured.
        lastValid = false;
        return;
    }
    last = pending;
    lastSpent = std::max<int64_t>(0, spentMillis);
    lastValid = true;
    pendingValid = false;
}

delayPlan planForDelay(const LimitsType& limits, int64_t overhead, backend::Colour side,
                       int64_t delay) {
    delayPlan plan{limits, overhead};
    if (delay <= 0) return plan;
    // Numbers beyond any real clock are bounded (as the time manager bounds them), so that
    // nothing below overflows.
    constexpr int64_t bound = int64_t(1) << 40;
    delay = std::min(delay, bound);
    overhead = std::clamp(overhead, -bound, bound);
    const int64_t needed = delay + safetyMillis(delay);
    plan.overhead = std::max(overhead, needed);
    if (needed <= absorbedMillis) return plan;
    int64_t& clock = side == backend::White ? plan.limits.WhiteTime : plan.limits.BlackTime;
    const int64_t inc = std::clamp(
        side == backend::White ? limits.WhiteIncrement : limits.BlackIncrement, -bound, bound);
    if (clock <= 0 || inc >= plan.overhead) return plan;
    const int64_t moves =
        limits.MovesToGo > 0 ? std::min(limits.MovesToGo, suddenDeathMoves) : suddenDeathMoves;
    const int64_t reserve = std::min((plan.overhead - inc) * moves, clock - clock / keptDivisor);
    clock -= reserve;
    return plan;
}

}  // namespace engine
