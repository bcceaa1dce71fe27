#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/context.h"
#include "engine/helper_pool.h"
#include "engine/records.h"
#include "engine/strength.h"
#include "engine/thread.h"
#include "engine/time_manager.h"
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
    // The iteration it completes: depth, unless a window that failed high had the root search
    // run a ply or more shallower. The reports carry this number.
    int iteration = 0;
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

// Nodes searched by the records, summed.
int64_t totalNodes(std::span<const thread> threads);

// What the drivers work with for one search, lent by the engine that runs it (which fills it
// anew for every search and keeps all of it alive until the search has returned and its
// searcher threads have finished).
struct driverSetup {
    // The engine's thread records and what they borrow: the parallel driver searches with all
    // of them, the single-thread driver with a copy of the first.
    std::span<thread> threads;
    SearchTables tables;
    std::shared_ptr<const SearchShared> shared;
    // The Threads option chose the parallel driver (which then runs as many searchers as there
    // are records).
    bool parallel = false;
    int lines = 1;  // per iteration (MultiPV)
    const LimitsType& limits;
    // The position searched and the keys of the game since its last irreversible move, root
    // last: where a reported line repeats a position.
    const backend::Position& root;
    const std::vector<uint64_t>& gameKeys;
    Clock::time_point startedAt;
    timeManager& clock;
    // Receives a progress report after each accepted iteration (and the bounds of long
    // searches), and the root move the leading thread starts on once the search is long.
    const std::function<void(const SearchInfo&)>& report;
    const std::function<void(int, backend::Move, int)>& currentMove;
    // Called with the first accepted iteration: from then on a stop ends the search (before,
    // it waits for that iteration, which the answer needs).
    std::function<void()> firstResult;
    // Asked after each accepted iteration before the soft limit: whether the clock runs (a
    // ponder search has none until its hit).
    std::function<bool()> clockRuns;
    // The parallel driver's searcher threads, one per record, which the engine waits for once
    // it has cancelled the search (the driver sizes the pool to the records if the engine has
    // not); the single-thread driver's record (made on first use, then copied into), which it
    // searches with on the calling thread.
    helperPool& helpers;
    std::unique_ptr<thread>& singleRecord;
    // At a root the tablebases cover, searched rather than answered from the tables: each root
    // move kept with the tables' value of playing it, which the reports show for lines whose
    // search value is neither a mate nor a tablebase result. Filled by bestMove (emptied first);
    // the engine keeps it with the rest.
    std::vector<std::pair<backend::Move, int>>& tablebaseValues;
};

// After this long a search also reports the root move being searched and the bounds of failed
// aspiration windows, as a GUI showing a long analysis wants.
constexpr std::chrono::milliseconds LongSearchReports{3000};

// A search under a clock or a move time with a hard limit below this answers a root that the
// tablebases cover with their move at once; with more time (or none: analysis, a depth, a
// node count, pondering) it searches the root moves that keep the tables' result.
constexpr std::chrono::milliseconds TablebaseSearchTime{1000};

// The move a search plays and its line as reported; with several lines per iteration, all the
// lines of the iteration that chose the move, best first (lines[0].moves is line), for a
// limited player's choice.
struct driverAnswer {
    backend::Move move = backend::NullMove;
    std::vector<backend::Move> line;
    std::vector<rootLine> lines;
};

// The search of one root position under ctx: the legal root moves (those of "searchmoves"), the
// tablebases' move when they cover the position, else the moves ordered and the driver chosen
// run to the end of the search. The null move only when there is no legal move.
driverAnswer bestMove(const Context& ctx, const driverSetup& d);

}  // namespace engine
