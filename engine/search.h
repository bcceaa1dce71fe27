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

// Null-move pruning: the reduction is nullMoveBaseReduction + depth / nullMoveDepthDivisor plus
// a ply for every nullMoveEvalDivisor of evaluation above beta, counted up to nullMoveEvalCap.
constexpr int nullMoveBaseReduction = 3;
constexpr int nullMoveDepthDivisor = 4;
constexpr int nullMoveEvalDivisor = 128;
constexpr int nullMoveEvalCap = 384;

// ProbCut tries this many captures, each verified this many plies shallower.
constexpr int probCutCaptures = 3;
constexpr int probCutReduction = 4;

// Internal iterative deepening: the depths from which a node without a table move first searches
// itself shallower for one.
constexpr int iidDepthPv = 6;
constexpr int iidDepthNonPv = 8;

// Singular extensions: from singularDepth, for a table move at most singularHashDepthLag plies
// shallower than the node; the test searches the other moves at half depth against the table
// value lowered by a centipawn a ply, and gives up after singularQuietsTried quiet moves.
constexpr int singularDepth = 8;
constexpr int singularHashDepthLag = 2;
constexpr int singularQuietsTried = 6;

// The depth a tablebase result is stored with: no search can know better.
constexpr int tablebaseDepth = 127;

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
