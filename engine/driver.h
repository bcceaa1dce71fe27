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
};

using RootMoves = std::vector<backend::EvaledMove>;

// Highest Value first (a Shell sort with the gaps 23, 10, 4, 1).
void sortMoves(RootMoves& moves);

// The root search of t's stack[0] over moves, which it re-orders for the next search.
result depSearch(thread& t, int depth, int alpha, int beta, RootMoves& moves);
// Iteration depth with aspiration windows around the last iteration's value.
result aspirationWindow(thread& t, int depth, int lastValue, RootMoves& moves);
// One thread of the parallel driver: every depth in turn, each result handed to the driver.
void iterativeDeepening(thread& t, RootMoves moves, utils::Channel<result> queue, int idx,
                        const Context& ctx);

}  // namespace engine
