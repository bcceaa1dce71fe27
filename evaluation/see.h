#pragma once

// Static exchange evaluation: whether a move wins at least a given amount of material once all
// captures on its destination are played out, least valuable piece first.

#include "backend/position.h"

namespace evaluation {

// Exchange values by piece kind, None last (a non-capture captures nothing). Fixed, and
// independent of the tunable evaluation parameters.
inline constexpr int SEEValues[7] = {100, 450, 450, 675, 1300, 16000, 0};

// True when the exchange value of move (pseudo-legal in pos) is at least cutoff. Pins and
// checks are ignored; en-passant captures and castling count as exchanging nothing.
bool SeeAbove(const backend::Position* pos, backend::Move move, int cutoff);

}  // namespace evaluation
