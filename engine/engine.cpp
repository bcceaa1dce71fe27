#include "engine/engine.h"

#include <algorithm>
#include <thread>
#include <unordered_map>

#include "engine/time_manager.h"
#include "evaluation/pawn_king_table.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"

namespace engine {

int64_t Engine::maxThreads() {
    static const int64_t count = [] {
        unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? int64_t{1} : int64_t{n};
    }();
    return count;
}

Engine NewEngine() { return Engine{}; }

UciScore newUciScore(int score) {
    if (score >= ValueWin) return {.Mate = (Mate + 1 - score) / 2, .Centipawn = 0, .IsMate = true};
    if (score <= ValueLoss) return {.Mate = (-Mate - score) / 2, .Centipawn = 0, .IsMate = true};
    return {.Mate = 0, .Centipawn = score};
}

}  // namespace engine

namespace engine {

void Engine::NewGame() { applyOptions(true); }

Engine::Rebuilt Engine::ApplyOptions() { return applyOptions(!isSetUp()); }

// The one place that knows which option change asks for which rebuild.
Engine::Rebuilt Engine::applyOptions(bool everything) {
    Rebuilt rebuilt;
    if (everything || Hash.Dirty) {
        rebuilt.Table = true;
        // Old tables go first, so that the memory of two tables is never held at once.
        transposition::GlobalTransTable = transposition::TranspositionTable();
        transposition::GlobalTransTable = transposition::NewTransTable(Hash.Val);
    }

    if (everything || Threads.Dirty) {
        rebuilt.ThreadRecords = true;
        threads = std::vector<thread>(static_cast<size_t>(std::max<int64_t>(1, Threads.Val)));
        for (thread& t : threads) {
            t.ClearHistory();
            t.engine = this;
        }
    }

    if (everything || PawnHash.Dirty) {
        rebuilt.PawnTable = true;
        evaluation::GlobalPawnKingTable = evaluation::PawnKingTable();
        evaluation::GlobalPawnKingTable = evaluation::NewPawnKingTable(static_cast<int>(PawnHash.Val));
    }

    fathom::MIN_PROBE_DEPTH = static_cast<int>(SyzygyProbeDepth.Val);
    // Only once per change: the prober maps its tables anew on every call.
    if (SyzygyPath.Dirty) fathom::SetPath(SyzygyPath.Val);

    for (EngineOption* option : GetOptions()) option->Clean();
    return rebuilt;
}

void Engine::fillMoveHistory(const std::vector<backend::Position>& positions) {
    std::unordered_map<uint64_t, int> counts;
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        counts[it->Key]++;
        if (it->FiftyMove == 0) break;
    }
    RepeatedPositions.clear();
    for (const auto& [key, count] : counts)
        if (count >= 2) RepeatedPositions.insert(key);
}

backend::Move Engine::Search(const Context& ctx, const SearchParams& params) {
    // Thread records that do not belong to this engine (none made yet by NewGame, or made for
    // an engine that has since moved) get the full set-up first.
    if (!isSetUp()) NewGame();

    const backend::Position& root = params.Positions.back();
    fillMoveHistory(params.Positions);
    timeManager = newTimeManager(params.Limits, MoveOverhead.Val, root.SideToMove);
    limits = params.Limits;

    auto [derived, cancel] = Context::WithCancel(ctx);
    const auto hard = timeManager->hardTimeout();
    if (hard.count() > 0) {
        auto [withDeadline, cancelDeadline] = Context::WithDeadline(derived, Clock::now() + hard);
        derived = withDeadline;
        auto cancelParent = cancel;
        cancel = [cancelParent, cancelDeadline] {
            cancelDeadline();
            cancelParent();
        };
    }
    done = derived.Signal();

    backend::Move move = bestMove(derived, root);

    cancel();
    for (std::thread& task : searchTasks) task.join();
    searchTasks.clear();
    return move;
}

std::chrono::nanoseconds Engine::getElapsedTime() const { return timeManager->getElapsedTime(); }
std::chrono::nanoseconds Engine::hardTimeout() const { return timeManager->hardTimeout(); }
bool Engine::isSoftTimeout(int depth, int64_t nodes) const { return timeManager->isSoftTimeout(depth, nodes); }
void Engine::updateTime(int depth, int score) { timeManager->updateTime(depth, score); }

}  // namespace engine
