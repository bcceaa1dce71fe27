#pragma once

// The delay a controller adds to every move beyond the engine's own time: what a slow GUI
// charges the clock between its "go" (or "ponderhit") and the engine's answer, and after it,
// that the engine never sees. Measured from the clocks of consecutive searches of one game,
// and planned for by the time manager.
#include <cstddef>
#include <cstdint>

#include "backend/bitboard.h"
#include "engine/records.h"

namespace engine {

// One search as the measurement sees it: where it lies in its game, and the mover's clock.
struct delaySearch {
    uint64_t rootKey = 0;
    uint64_t keyTwoPliesBack = 0;  // 0 when the game is shorter
    size_t plies = 0;              // positions of the game up to the root
    backend::Colour side = backend::White;
    bool clockGiven = false;  // the mover's clock was sent
    int64_t clock = 0;        // milliseconds
    int64_t increment = 0;
};

// What the search params say of the search about to run.
delaySearch newDelaySearch(const SearchParams& params);

class controllerDelay {
  public:
    // A sample above this (milliseconds) is a pause (a GUI that stalled once, a machine
    // suspended), not a delay that comes again on every move: taken at face value it would
    // make the engine play at once for dozens of moves.
    static constexpr int64_t PauseMillis = 2000;
    // How fast the estimate falls to lower samples: by 1/n of the difference per move (at
    // least a millisecond), so that one prompt move does not undo what a run of slow ones
    // showed.
    static constexpr int64_t DecayDivisor = 16;

    // A new game: nothing measured is known of its controller's next clocks.
    void newGame();
    // A search starts: when it continues the last search whose clock ran by two plies of the
    // same game, the clock it is given shows what the move took in all; what the engine did
    // not spend of that is the controller's delay.
    void searchStarted(const delaySearch& s);
    // The search that started last has answered after spentMillis of its own clock (from its
    // "go", or its "ponderhit"). Not called for a ponder search stopped before its hit: its
    // clock never ran, and the next search measures from the one before it.
    void clockRan(int64_t spentMillis);

    // Milliseconds; 0 until a delay has been measured.
    int64_t estimate() const { return value; }
    // The last sample taken (for the tests): what the last continuing search measured, before
    // the filters; nothing when it did not continue.
    bool lastSampleTaken() const { return sampled; }
    int64_t lastSample() const { return sample; }

  private:
    delaySearch pending;
    bool pendingValid = false;
    delaySearch last;
    int64_t lastSpent = 0;
    bool lastValid = false;
    int64_t value = 0;
    int64_t previous = 0;  // the last sample, as the estimate counts it
    bool sampled = false;
    int64_t sample = 0;
};

// The clock the time manager plans with and the overhead it reserves per move, given the
// estimated delay. The overhead is at least the delay with a safety margin. With none
// measured, or one that the default overhead covers with its safety, nothing else changes
// (the plan of a prompt controller is the one without measurement). Above that, where the
// increment does not pay for the overhead, the clock is planned without the overheads of the
// moves the budget assumes still to come (at most seven eighths of it: some clock always
// remains to search on).
struct delayPlan {
    LimitsType limits;
    int64_t overhead;
};
delayPlan planForDelay(const LimitsType& limits, int64_t overhead, backend::Colour side,
                       int64_t delay);

}  // namespace engine
