#pragma once

// The two time managers behind newTimeManager, for time_manager.cpp and the tests that check
// their budgets; the rest of the engine knows only the timeManager interface.
#include <cstdint>

#include "engine/time_manager.h"

namespace engine {

struct timeElapser {
    Clock::time_point startedAt;
    Nanoseconds getElapsedTime() const { return Clock::now() - startedAt; }
};

// Fixed depth, fixed move time, or neither (the search runs until stopped).
class depthMoveTimeManager final : public timeManager {
  public:
    depthMoveTimeManager(Clock::time_point startedAt, int64_t moveTime, int64_t maxDepth)
        : elapser{startedAt}, duration(moveTime), depth(maxDepth) {}
    Nanoseconds getElapsedTime() const override { return elapser.getElapsedTime(); }
    Nanoseconds hardTimeout() const override;
    bool isSoftTimeout(int completedDepth, int64_t nodes) const override;
    void updateTime(int, int) override {}
    void restartAt(Clock::time_point t) override { elapser.startedAt = t; }

  private:
    timeElapser elapser;
    int64_t duration;  // milliseconds
    int64_t depth;     // plies
};

// A game clock: an ideal time that grows when the score drops, and a hard limit.
class tournamentTimeManager final : public timeManager {
  public:
    Nanoseconds getElapsedTime() const override { return elapser.getElapsedTime(); }
    Nanoseconds hardTimeout() const override { return hard; }
    bool isSoftTimeout(int, int64_t) const override { return getElapsedTime() >= ideal; }
    void updateTime(int depth, int score) override;
    void restartAt(Clock::time_point t) override { elapser.startedAt = t; }

    Nanoseconds idealTime() const { return ideal; }

  private:
    friend tournamentTimeManager newTournamentTimeManager(Clock::time_point, const LimitsType&,
                                                          int64_t, backend::Colour);
    timeElapser elapser;
    Nanoseconds hard{0};
    Nanoseconds ideal{0};
    int lastScore = 0;
};

tournamentTimeManager newTournamentTimeManager(Clock::time_point startedAt,
                                               const LimitsType& limits, int64_t overhead,
                                               backend::Colour sideToMove);

}  // namespace engine
