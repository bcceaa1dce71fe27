#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "backend/bitboard.h"
#include "engine/records.h"

namespace engine {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

// The hard limit of a clock with nothing left beyond its reserve: a deadline at once, which
// the search answers with its first completed iteration.
constexpr Nanoseconds NoTimeLeft{1};

// Decides how long one search may run. Asked by the search driver only.
class timeManager {
  public:
    virtual ~timeManager() = default;
    // Time since the manager was created.
    virtual Nanoseconds getElapsedTime() const = 0;
    // Maximum search time; zero means no deadline (never so under a clock).
    virtual Nanoseconds hardTimeout() const = 0;
    // Asked after a completed iteration: true means do not start another one.
    virtual bool isSoftTimeout(int depth, int64_t nodes) const = 0;
    // Reports the depth and score of a completed iteration.
    virtual void updateTime(int depth, int score) = 0;
    // Starts the clock again at t (a ponder search, at its ponderhit).
    virtual void restartAt(Clock::time_point t) = 0;
};

// The clock wins when either side has time on it; otherwise depth and move time decide. A
// clock is planned for the controller's measured delay per move (milliseconds; see
// planForDelay), which none measured leaves as it is.
std::unique_ptr<timeManager> newTimeManager(const LimitsType& limits, int64_t overhead,
                                            backend::Colour sideToMove,
                                            int64_t controllerDelay = 0);

}  // namespace engine
