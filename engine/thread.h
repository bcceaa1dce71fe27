#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/move_history.h"
#include "engine/move_provider.h"
#include "evaluation/evaluation.h"
#include "evaluation/network.h"
#include "evaluation/pawn_king_table.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"

namespace engine {

constexpr int MAX_HEIGHT = 127;
constexpr int STACK_SIZE = 128;

// Depths under which quiescence results are stored.
constexpr int QSDepthChecks = 0;
constexpr int QSDepthNoChecks = -1;

// The one exception of the program: a stopped search unwinds with it from the node counter up
// to the top of its search task, which absorbs it.
class SearchTimeout : public std::runtime_error {
  public:
    SearchTimeout() : std::runtime_error("Search timeout") {}
};
extern const SearchTimeout errTimeout;

// A principal-variation line.
struct PV {
    int64_t size = 0;
    backend::Move items[STACK_SIZE];

    void clear() { size = 0; }
    // This line becomes move followed by child's line (at most 128 moves in all).
    void assign(backend::Move move, const PV& child) {
        int64_t n = child.size < STACK_SIZE - 1 ? child.size : STACK_SIZE - 1;
        size = n + 1;
        items[0] = move;
        for (int64_t i = 0; i < n; i++) items[i + 1] = child.items[i];
    }
    std::span<const backend::Move> Moves() const { return {items, static_cast<size_t>(size)}; }
};

struct StackEntry {
    engine::MoveProvider MoveProvider;
    engine::PV PV;
    backend::Move quietsSearched[backend::MAX_MOVES];
    backend::Position position;
    int16_t evaluation = 0;
};

// A node counter written by its own search thread and read by the driver while it runs.
class NodeCounter {
  public:
    NodeCounter() = default;
    NodeCounter(const NodeCounter& other) : value(other.load()) {}
    NodeCounter& operator=(const NodeCounter& other) {
        store(other.load());
        return *this;
    }
    NodeCounter& operator=(int64_t v) {
        store(v);
        return *this;
    }
    int64_t load() const { return value.load(std::memory_order_relaxed); }
    void store(int64_t v) { value.store(v, std::memory_order_relaxed); }
    operator int64_t() const { return load(); }  // NOLINT: reads as the count it holds

  private:
    std::atomic<int64_t> value{0};
};

// The stop signal of one search: raised once, then read by every thread.
using StopSignal = std::shared_ptr<std::atomic<bool>>;

// The "go nodes" limit of one search, shared by all its threads. Each thread adds its nodes at
// its stop poll, 255 at a time; the poll that brings the sum to the limit ends the search for
// every thread and for the driver, as a deadline would.
class NodeLimit {
  public:
    NodeLimit(int64_t nodes, std::function<void()> stop)
        : limit(nodes), stopSearch(std::move(stop)) {}
    void Count(int64_t nodes) {
        if (counted.fetch_add(nodes, std::memory_order_relaxed) + nodes >= limit) stopSearch();
    }

  private:
    const int64_t limit;
    std::atomic<int64_t> counted{0};
    const std::function<void()> stopSearch;
};

// What every thread of one search shares: the stop signal and the keys of the positions that
// occur at least twice in the recent game history, both fixed before the threads start, and
// the node limit they count against. Search makes one per search; each thread holds on to its
// own, so that a thread still finishing a stopped search keeps looking at that search's signal.
struct SearchShared {
    StopSignal done;
    std::vector<uint64_t> RepeatedPositions;  // sorted
    std::shared_ptr<NodeLimit> nodeLimit;     // none without "go nodes"
};

// What a search borrows from the engine that runs it: the engine's hash tables, shared by all
// its threads without locks, and its tablebase settings. The engine owns them and keeps them at
// one place for as long as its thread records live; it replaces them only between searches.
struct SearchTables {
    transposition::TranspositionTable* Trans = nullptr;
    evaluation::PawnKingTable* PawnKing = nullptr;
    fathom::ProbeSettings Tablebases;
    // The network that evaluates the leaves; none for the hand-written evaluation.
    const evaluation::Network* Network = nullptr;
};

// RepeatedPositions from the game: keys seen twice since the last irreversible move.
void fillMoveHistory(SearchShared& shared, const std::vector<backend::Position>& positions);

// What the thread that leads a search reports from inside its root search (the protocol's
// "currmove" and the bounds of failed aspiration windows); the drivers provide it, for that one
// thread.
class rootReporter {
  public:
    virtual ~rootReporter() = default;
    // The root search of depth starts on its number-th move.
    virtual void CurrentMove(int depth, backend::Move move, int number) = 0;
    // The root search of iteration depth failed high (lower) or low, with value and line.
    virtual void Bound(int depth, int value, std::span<const backend::Move> line, bool lower) = 0;
};

// One search thread: its move-ordering memory, node counter and per-ply stack. Large (about
// 1.2 MB): keep records on the heap and reuse them.
struct thread {
    engine::MoveHistory MoveHistory{};
    NodeCounter nodes;
    // The greatest height this search has reached, and its tablebase probes that gave a result:
    // for the reports, read by the driver while the thread runs.
    NodeCounter selDepth;
    NodeCounter tbHits;
    // Set for the thread whose reports a GUI sees, during its search; none for the others.
    rootReporter* reporter = nullptr;
    StackEntry stack[STACK_SIZE]{};
    // The network's sums for the positions of the stack, when a network evaluates.
    evaluation::AccumulatorStack accumulators;

    // What this thread's current search shares with the others; none for a record searched on
    // its own (it never stops and knows no game history).
    std::shared_ptr<const SearchShared> shared;
    // The tables of the engine it searches for.
    SearchTables tables;
    // Middle-game value of a pawn (futility margins), taken from the evaluation parameters at
    // the start of each search.
    int16_t pawnValueMiddle = 100;

    // Puts pos at the root of the stack, resets the node counter and takes the tables it
    // searches with and what the search about to start shares.
    void StartSearch(const backend::Position& pos, const SearchTables& with,
                     std::shared_ptr<const SearchShared> search = nullptr);
    // Forgets everything learnt by the move-ordering tables.
    void ClearHistory() { MoveHistory.Clear(); }
    // Back to the state of a new record, in place.
    void Reset();

    void incNodes() {
        const int64_t n = nodes.load() + 1;
        nodes.store(n);
        if (n % 255 == 0) pollStop();
    }
    void reached(int height) {
        if (height > selDepth.load()) selDepth.store(height);
    }

    // The static evaluation of stack[height]'s position: the network's when the search has one
    // (its accumulators kept along the stack), else the hand-written one.
    int evaluate(int height) {
        if (tables.Network)
            return accumulators.Evaluate(
                height, [this](int h) -> const backend::Position& { return stack[h].position; });
        return evaluation::Evaluate(&stack[height].position, *tables.PawnKing);
    }

    int16_t getEvaluation(int height) const { return stack[height].evaluation; }
    void setEvaluation(int height, int16_t value) { stack[height].evaluation = value; }
    backend::Move getNextMove(const backend::Position& pos, int depth, int height,
                              bool skipQuiets = false) {
        return stack[height].MoveProvider.GetNextMove(pos, MoveHistory, depth, height, skipQuiets);
    }

    bool isDraw(int height) const;
    // Score of a draw: 0 at shallow depths, otherwise +1 or -1 by the parity of the node count.
    int contempt(int depth) const;

    // The searches (search.cpp). The position to search is in stack[height].
    int alphaBeta(int depth, int alpha, int beta, int height, bool inCheck);
    int quiescence(int depth, int alpha, int beta, int height, bool inCheck);
    // Whether the table move of stack[height] (the move its provider was set up with, and so
    // leaves out) is the only one that holds hashValue: a reduced search of the others fails low.
    bool isMoveSingular(int depth, int height, int hashValue);
    // The longer steps of alphaBeta, each named after what it decides (search.cpp).
    std::optional<int> tablebaseCutoff(int depth, int alpha, int beta, int height);
    int nodeEvaluation(int height, const transposition::TransProbe& hash, int hashValue);
    bool isImproving(int height) const;
    int extensionOf(backend::Move move, int depth, int height, bool inCheck, backend::Move hashMove,
                    int hashDepth, int hashFlag, int hashValue);
    bool nullMoveFailsHigh(int depth, int beta, int eval, int height);
    std::optional<int> probCut(int depth, int beta, int height, backend::Move hashMove,
                               int hashDepth, int hashValue);
    bool prunedInLoop(const backend::Position& pos, backend::Move move, bool isNoisy, int stage,
                      int depth, int alpha, int eval, bool improving, bool inCheck,
                      int moveCount) const;

  private:
    void pollStop() const;
};

}  // namespace engine
