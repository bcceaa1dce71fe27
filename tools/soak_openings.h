#pragma once
// Where soak's games start: EPD or FEN lines of a file, or a few random plies from the start
// position (in Chess960 from one of the 960 starts). Both games of a pair share their opening.
#include <cstdint>
#include <string>
#include <vector>

#include "backend/position.h"
#include "tools/soak_options.h"

namespace soak {

// A start position: the text of the "position" command before "moves", the board, and moves
// already played from it (the random opening).
struct Opening {
    std::string command;
    backend::Position pos;
    std::vector<std::string> moves;
    std::string fen;  // the start position of a file opening; empty for the standard one
    std::vector<backend::Move> played;  // moves as records, for the game record
};

// The opening of every pair of games of a match. Pair k gets the same opening on every run with
// the same seed and file, which --resume relies on to check the games it takes over.
class Openings {
  public:
    // Reads and shuffles the --openings file, when there is one; false, with a message, when it
    // gives no usable position.
    bool Load(const Options& o);

    Opening OfPair(int pair) const;

  private:
    std::vector<Opening> fromFile;
    uint64_t seed = 0;
    bool chess960 = false;
};

}  // namespace soak
