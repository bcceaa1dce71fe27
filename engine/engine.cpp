#include "engine/engine.h"

#include <algorithm>
#include <thread>

#include "engine/time_manager.h"
#include "evaluation/pawn_king_table.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"
#include "utils/processors.h"

namespace engine {

int64_t EngineOptions::maxThreads() {
    static const int64_t count = utils::ProcessorCount();
    return count;
}

Engine::Engine() = default;
Engine::~Engine() = default;

Engine NewEngine() { return Engine{}; }

UciScore newUciScore(int score) {
    if (score >= ValueWin) return {.Mate = (Mate + 1 - score) / 2, .Centipawn = 0, .IsMate = true};
    if (score <= ValueLoss) return {.Mate = (-Mate - score) / 2, .Centipawn = 0, .IsMate = true};
    return {.Mate = 0, .Centipawn = score};
}

int64_t Engine::nodes() const {
    int64_t sum = 0;
    for (const thread& t : threads) sum += t.nodes.load();
    return sum;
}

void Engine::NewGame() { applyOptions(true); }

Engine::Rebuilt Engine::ApplyOptions() { return applyOptions(!setUp); }

// The one place that knows which option change asks for which rebuild.
Engine::Rebuilt Engine::applyOptions(bool everything) {
    Rebuilt rebuilt;
    if (everything || Options.Hash.Dirty) {
        rebuilt.Table = true;
        // Old tables go first, so that the memory of two tables is never held at once.
        transTable = transposition::TranspositionTable();
        transTable = transposition::NewTransTable(Options.Hash.Val);
    }

    if (everything || Options.Threads.Dirty) {
        rebuilt.ThreadRecords = true;
        threads =
            std::vector<thread>(static_cast<size_t>(std::max<int64_t>(1, Options.Threads.Val)));
        for (thread& t : threads) t.ClearHistory();
    }

    if (everything || Options.PawnHash.Dirty) {
        rebuilt.PawnTable = true;
        pawnKingTable = evaluation::PawnKingTable();
        pawnKingTable = evaluation::NewPawnKingTable(static_cast<int>(Options.PawnHash.Val));
    }

    // The probe depth and the size of the loaded tables are this engine's own, but the Syzygy
    // prober holds one set of tables for the whole process: a path set here replaces the
    // tables every engine of the process probes (an engine whose own path loaded fewer pieces
    // than the prober now holds still probes only up to its own count, and the prober refuses
    // positions beyond what it holds).
    tablebases.MinProbeDepth = static_cast<int>(Options.SyzygyProbeDepth.Val);
    // Only once per change: the prober maps its tables anew on every call.
    if (Options.SyzygyPath.Dirty) {
        const fathom::LoadResult loaded = fathom::SetPath(Options.SyzygyPath.Val);
        tablebases.MaxPieceCount = loaded.MaxPieceCount;
        unloadablePath = loaded.Unloadable;
    }

    for (EngineOption* option : GetOptions()) option->Clean();
    setUp = true;
    return rebuilt;
}

backend::Move Engine::Search(const Context& ctx, const SearchParams& params) {
    // A search before the first set-up makes the tables it needs (see the class comment).
    if (!setUp) NewGame();

    const backend::Position& root = params.Positions.back();
    auto shared = std::make_shared<SearchShared>();
    fillMoveHistory(*shared, params.Positions);
    search.timeManager = newTimeManager(params.Limits, Options.MoveOverhead.Val, root.SideToMove);
    search.limits = params.Limits;

    auto [derived, cancel] = Context::WithCancel(ctx);
    const auto hard = search.timeManager->hardTimeout();
    if (hard.count() > 0) {
        auto [withDeadline, cancelDeadline] = Context::WithDeadline(derived, Clock::now() + hard);
        derived = withDeadline;
        auto cancelParent = cancel;
        // An init-capture: clang before 16 cannot capture a structured binding by name.
        cancel = [cancelParent, cancelTimer = cancelDeadline] {
            cancelTimer();
            cancelParent();
        };
    }
    // "go nodes": the threads stop the search themselves once their nodes reach the limit,
    // through a context of its own below the search's, which the drivers and the threads watch
    // instead.
    if (params.Limits.Nodes > 0) {
        auto [limited, stop] = Context::WithCancel(derived);
        derived = limited;
        shared->nodeLimit = std::make_shared<NodeLimit>(params.Limits.Nodes, stop);
    }
    shared->done = derived.Signal();
    search.shared = std::move(shared);

    backend::Move move = bestMove(derived, root);

    cancel();
    for (std::thread& task : search.tasks) task.join();
    search.tasks.clear();
    return move;
}

}  // namespace engine
