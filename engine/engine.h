#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/context.h"
#include "engine/engine_option.h"
#include "engine/records.h"
#include "engine/thread.h"
#include "evaluation/pawn_king_table.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"
#include "utils/types.h"

namespace engine {

using utils::Mate;
using utils::ValueLoss;
using utils::ValueWin;

class timeManager;
struct result;

// The six UCI options. They change only through SetValue (the benchmark sets Threads and Hash
// directly) and only while no search runs; NewGame and ApplyOptions apply them.
struct EngineOptions {
    IntOption Hash{"Hash", 4, 262144, 256};
    IntOption Threads{"Threads", 1, maxThreads(), 1};
    IntOption MoveOverhead{"Move Overhead", 0, 10000, 50};
    IntOption PawnHash{"PawnHash", 0, 8, 2};
    StringOption SyzygyPath{"SyzygyPath"};
    IntOption SyzygyProbeDepth{"SyzygyProbeDepth", 0, 100, 0};

    // In the order of the "option" lines and of the name search of "setoption".
    std::array<EngineOption*, 6> GetOptions() {
        return {&Hash, &Threads, &PawnHash, &MoveOverhead, &SyzygyPath, &SyzygyProbeDepth};
    }

    // The logical processors of the machine (at least 1), read once.
    static int64_t maxThreads();
};

// The object the front end drives: options, the progress callback, and the search machinery
// behind NewGame, ApplyOptions and Search. It stays where it was built (neither copied nor
// moved): its searcher tasks and thread records are its own for its whole life.
//
// Set-up before the first search: the tables and thread records come from the first NewGame or
// ApplyOptions. A Search before either does that NewGame itself, once; nothing else ever runs a
// set-up behind the caller's back.
class Engine {
  public:
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    EngineOptions Options;

    // Receives the progress reports; does nothing until the owner installs its own.
    std::function<void(const SearchInfo&)> Update = [](const SearchInfo&) {};

    std::array<EngineOption*, 6> GetOptions() { return Options.GetOptions(); }

    // Applies every option: fresh hash tables and thread records (all search memory is
    // forgotten), tablebase settings. What "ucinewgame" and the benchmark call.
    void NewGame();
    // Applies only the options changed since the last set-up ("isready"): a changed Hash
    // replaces the transposition table, a changed PawnHash the pawn-king table, a changed
    // Threads the thread records, a changed SyzygyPath goes to the prober; with nothing changed
    // everything learnt so far is kept. Before any set-up it is a NewGame. Says what it rebuilt.
    struct Rebuilt {
        bool Table = false, PawnTable = false, ThreadRecords = false;
    };
    Rebuilt ApplyOptions();
    // Searches the last position of params under its limits until done, stopped by ctx or by
    // the hard deadline; the null move when no move could be chosen. Runs on one task at a time.
    backend::Move Search(const Context& ctx, const SearchParams& params);

    // NewGame (or a first ApplyOptions) has made the tables and thread records.
    bool isSetUp() const { return setUp; }
    // Nodes of the current (or last) search, summed over all thread records.
    int64_t nodes() const;
    // The thread records, for a look between searches: one zeroed record before the first
    // set-up, then as many as the Threads option asked for.
    std::span<thread> threadRecords() { return threads; }
    std::span<const thread> threadRecords() const { return threads; }
    // The engine's own tables and tablebase settings, for a look (or a planted entry) between
    // searches. A one-slot transposition table and a slotless pawn-king table before the first
    // set-up.
    transposition::TranspositionTable& TransTable() { return transTable; }
    const transposition::TranspositionTable& TransTable() const { return transTable; }
    evaluation::PawnKingTable& PawnTable() { return pawnKingTable; }
    const evaluation::PawnKingTable& PawnTable() const { return pawnKingTable; }
    const fathom::ProbeSettings& TablebaseSettings() const { return tablebases; }
    // What the engine lends its thread records for a search.
    SearchTables Tables() { return {&transTable, &pawnKingTable, tablebases}; }
    // True once after a set-up handed a non-empty SyzygyPath to a build that cannot load
    // tablebases (and not after a later empty one): the front end reports it at "isready".
    bool TakeUnloadablePathNotice() { return std::exchange(unloadablePath, false); }

  private:
    // What one search has to itself: its "go" limits, what its threads share, its time
    // manager and its tasks (the drivers' searchers, joined by Search once it has cancelled
    // them, so that no searcher outlives its search). Replaced by the next search.
    struct searchState {
        LimitsType limits;
        std::shared_ptr<const SearchShared> shared;
        std::unique_ptr<engine::timeManager> timeManager;
        std::vector<std::thread> tasks;
    };

    // The set-up behind NewGame (everything) and ApplyOptions (what the dirty options ask for).
    Rebuilt applyOptions(bool everything);

    // The drivers (driver.cpp).
    backend::Move bestMove(const Context& ctx, const backend::Position& pos);
    backend::Move singleThreadBestMove(const Context& ctx,
                                       std::vector<backend::EvaledMove>& rootMoves);
    backend::Move parallelBestMove(const Context& ctx,
                                   const std::vector<backend::EvaledMove>& rootMoves);
    // What both drivers do with an accepted iteration (res, counted as depth plies deep, after
    // nodeCount nodes): report it, then tell whether the search ends here and with which move.
    enum class verdict { Continue, PlayIt, PlayLast };
    verdict acceptIteration(const result& res, int depth, int64_t nodeCount);

    std::vector<thread> threads = std::vector<thread>(1);
    transposition::TranspositionTable transTable;
    evaluation::PawnKingTable pawnKingTable;
    fathom::ProbeSettings tablebases;
    bool unloadablePath = false;
    searchState search;
    bool setUp = false;
};

// Options at their defaults, a progress callback that does nothing and no tables yet: those
// are NewGame's.
Engine NewEngine();

UciScore newUciScore(int score);

// Plies to the mate that score announces.
constexpr int depthToMate(int score) { return Mate - score; }

}  // namespace engine
