#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/context.h"
#include "engine/engine_option.h"
#include "engine/thread.h"
#include "utils/types.h"

namespace engine {

using utils::Mate;
using utils::ValueLoss;
using utils::ValueWin;

// The limits of one "go"; times in milliseconds. Only the time managers read them.
struct LimitsType {
    bool Ponder = false;
    bool Infinite = false;
    int64_t WhiteTime = 0;
    int64_t BlackTime = 0;
    int64_t WhiteIncrement = 0;
    int64_t BlackIncrement = 0;
    int64_t MoveTime = 0;
    int64_t MovesToGo = 0;
    int64_t Depth = 0;
    int64_t Nodes = 0;
    int64_t Mate = 0;
    // The controller sent the clock ("wtime"/"btime"), whatever its value: a clock at or below
    // zero is a flag about to fall, not a search without a clock.
    bool WhiteTimeGiven = false;
    bool BlackTimeGiven = false;
};

struct SearchParams {
    // The game from its first position to the one to search (the last; never empty).
    std::vector<backend::Position> Positions;
    LimitsType Limits;
};

// A score as the protocol shows it: with IsMate, a mate in Mate moves (negative: the side to
// move is mated; 0: it is checkmated now), otherwise Centipawn holds the value.
struct UciScore {
    int Mate = 0;
    int Centipawn = 0;
    bool IsMate = false;

    bool operator==(const UciScore&) const = default;
};

// One progress report of the search, made after each accepted iteration.
struct SearchInfo {
    UciScore Score;
    int Depth = 0;
    int64_t Nodes = 0;
    int64_t Nps = 0;
    int64_t Duration = 0;  // milliseconds since the search started
    std::vector<backend::Move> Moves;
};

class timeManager;

struct Engine {
    IntOption Hash{"Hash", 4, 262144, 256};
    IntOption Threads{"Threads", 1, maxThreads(), 1};
    IntOption MoveOverhead{"Move Overhead", 0, 10000, 50};
    IntOption PawnHash{"PawnHash", 0, 8, 2};
    StringOption SyzygyPath{"SyzygyPath"};
    IntOption SyzygyProbeDepth{"SyzygyProbeDepth", 0, 100, 0};

    // Stop signal of the current search; every thread takes it when its search starts
    // (thread::StartSearch) and polls it every 255 nodes.
    StopSignal done;
    // Keys of the positions that occur at least twice in the recent game history.
    std::unordered_set<uint64_t> RepeatedPositions;

    std::function<void(const SearchInfo&)> Update = [](const SearchInfo&) {};

    // The time manager of the current (or last) search; empty before the first.
    std::shared_ptr<engine::timeManager> timeManager;

    // The search thread records; one unlinked zeroed record until NewGame makes the real ones.
    std::vector<thread> threads = std::vector<thread>(1);

    // Tasks of the current search (the drivers' searchers), joined by Search once it has
    // cancelled them, so that no searcher outlives its search.
    std::vector<std::thread> searchTasks;

    // Nodes of the current search, summed over all thread records.
    int64_t nodes() const {
        int64_t sum = 0;
        for (const thread& t : threads) sum += t.nodes.load();
        return sum;
    }

    // In the order of the "option" lines and of the name search of "setoption".
    std::array<EngineOption*, 6> GetOptions() {
        return {&Hash, &Threads, &PawnHash, &MoveOverhead, &SyzygyPath, &SyzygyProbeDepth};
    }

    // The logical processors of the machine (at least 1), read once.
    static int64_t maxThreads();

    // Applies every option: fresh hash tables and thread records (all search memory is
    // forgotten), tablebase settings. What "ucinewgame" and the benchmark call.
    void NewGame();
    // Applies only the options changed since the last set-up ("isready"): a changed Hash
    // replaces the transposition table, a changed PawnHash the pawn-king table, a changed
    // Threads the thread records, a changed SyzygyPath goes to the prober; with nothing changed
    // everything learnt so far is kept. The first call, before any set-up, is a NewGame.
    void ApplyOptions();
    // NewGame has made this engine's tables and thread records.
    bool isSetUp() const { return !threads.empty() && threads[0].engine == this; }
    // Searches the last position of params under its limits until done, stopped by ctx or by
    // the hard deadline; the null move when no move could be chosen.
    backend::Move Search(const Context& ctx, const SearchParams& params);
    // RepeatedPositions from the game: keys seen twice since the last irreversible move.
    void fillMoveHistory(const std::vector<backend::Position>& positions);

    // The current time manager's answers.
    std::chrono::nanoseconds getElapsedTime() const;
    std::chrono::nanoseconds hardTimeout() const;
    bool isSoftTimeout(int depth, int64_t nodes) const;
    void updateTime(int depth, int score);

    // The set-up behind NewGame (everything) and ApplyOptions (what the dirty options ask for).
    void applyOptions(bool everything);

    // The drivers (driver.cpp).
    backend::Move bestMove(const Context& ctx, const backend::Position& pos);
    backend::Move singleThreadBestMove(const Context& ctx, std::vector<backend::EvaledMove>& rootMoves);
    backend::Move parallelBestMove(const Context& ctx, const std::vector<backend::EvaledMove>& rootMoves);
};

// Options at their defaults, a progress callback that does nothing and no tables yet: those
// are NewGame's.
Engine NewEngine();

UciScore newUciScore(int score);

// Plies to the mate that score announces.
constexpr int depthToMate(int score) { return Mate - score; }

}  // namespace engine
