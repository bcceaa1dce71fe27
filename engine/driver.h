#pragma once

#include <vector>

#include "backend/move.h"
#include "engine/context.h"
#include "engine/thread.h"
#include "utils/channel.h"

namespace engine {

// Initial half-width of the aspiration window, and the first depth that uses one.
constexpr int WindowSize = 25;
constexpr int WindowDepth = 6;

// One completed root search.
struct result {
    backend::Move Move;
    int value = 0;
    int depth = 0;                     // the depth the root search ran with
    std::vector<backend::Move> moves;  // its principal variation
    // With MultiPV: lines 2, 3, ... of the same iteration, in order (line 1 is this one).
    std::vector<result> more;
    int thread = 0;  // the thread record that searched it (parallel driver)
};

using RootMoves = std::vector<backend::EvaledMove>;

// Highest Value first (a Shell sort with the gaps 23, 10, 4, 1).
void sortMoves(RootMoves& moves);

// The root search of t's stack[0] over moves, which it re-orders for the next search. A search
// of a line after the first (MultiPV) leaves the root's table entry to the first line's:
// storeRoot false.
result depSearch(thread& t, int depth, int alpha, int beta, RootMoves& moves,
                 bool storeRoot = true);
// Iteration depth with aspiration windows around the last iteration's value.
result aspirationWindow(thread& t, int depth, int lastValue, RootMoves& moves,
                        bool storeRoot = true);
// Iteration depth of lines lines: line 1 over all moves as a single line would be searched,
// then line k over the moves the lines before it did not choose, each with its own aspiration
// window around its value of the iteration before (lastValues, one per line, updated). The
// lines come back best first: line 1 with the others in its field more.
result multiPVIteration(thread& t, int depth, std::vector<int>& lastValues, RootMoves& moves,
                        int lines);
// One thread of the parallel driver: every depth in turn, each result handed to the driver.
// Only the first thread searches more than one line.
void iterativeDeepening(thread& t, RootMoves moves, utils::Channel<result> queue, int idx,
                        const Context& ctx, int lines = 1);

}  // namespace engine
