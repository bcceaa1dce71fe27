#pragma once
// --resume: the games an earlier run of the same match wrote to its PGN file.
#include <utility>
#include <vector>

#include "tools/soak_openings.h"
#include "tools/soak_options.h"

namespace soak {

// The games an earlier run wrote to the --pgn file, in the order they ended: their number (from
// 1) and the engine that won (-1 for a draw). Each must be a game this command line plays under
// that number: within --games, once, at this time control, from the opening of its pair. A last
// game cut short (the run was killed while writing it: no result at the end of its moves) is cut
// from the file, which then ends with the last complete game, and said; it is played again.
// False, with a message, for anything else the file holds.
bool ReadEarlierGames(const Options& o, const Openings& openings,
                      std::vector<std::pair<int, int>>* winners);

}  // namespace soak
