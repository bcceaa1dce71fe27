#pragma once

#include "engine/thread.h"
#include "utils/types.h"

namespace engine {

// Pruning and reduction parameters of the principal variation search.
constexpr int reverseFutilityPruningDepth = 6;
constexpr int reverseFutilityPruningMargin = 90;
constexpr int probCutDepth = 6;
constexpr int probCutMargin = 100;
constexpr int futilityPruningDepth = 8;
constexpr int moveCountPruningDepth = 8;
constexpr int counterMovePruningDepth = 3;
constexpr int counterMovePruningVal = -1000;
constexpr int seePruningDepth = 8;
constexpr int seeQuietMargin = -80;
constexpr int seeNoisyMargin = -18;

// Number of moves from which late quiet moves are skipped; improving is 0 or 1.
constexpr int moveCountPruning(int improving, int depth) {
    return ((depth * depth + 5) * (1 + improving)) / 2 - 1;
}

// Late-move reduction before the node's own adjustments: a late move of a well-ordered list
// rarely beats alpha, so it is first searched shallower, and re-searched in full only if it does.
constexpr int lmr(int d, int m) {
    if (d >= 5 && m >= 16) return 3;
    if (d >= 4 && m >= 9) return 2;
    if (m >= 4) return 1;
    return 0;
}

// The reduction of a late quiet move: the base, one ply more where the node is expected to fail
// anyway (a zero window) or the side to move is doing worse than before, one less for the
// killers, which refuted a sibling. It leaves the reduced search at least a ply.
int lateMoveReduction(int depth, int moveNumber, bool pvNode, bool improving, bool killer);

// Score of being mated at height.
constexpr int lossIn(int height) { return utils::MatedIn(height); }

}  // namespace engine
