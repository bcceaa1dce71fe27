#include "engine/engine.h"

#include <algorithm>
#include <random>
#include <thread>

#include "engine/driver.h"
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

Engine::Engine() {
    Options.ClearHash.Press = [this] { ClearHash(); };
    Options.EvalFile.Apply = [this](const std::string& path) -> OptionError {
        if (path.empty() || path == evaluation::BuiltInNetworkName) {
            network = evaluation::BuiltInNetwork();
            return std::nullopt;
        }
        evaluation::NetworkLoad loaded = evaluation::LoadNetworkFile(path);
        if (!loaded.Net)
            return "EvalFile refused: " + loaded.Error + "; still using " +
                   (network ? network->Name : std::string("no network"));
        network = std::move(loaded.Net);
        return std::nullopt;
    };
    // The threads that search are the ones the system let the pool start; with none, the
    // thread that asked for the search searches alone.
    helpers.OnShort = [this](size_t started, size_t asked) {
        Notice("Threads: " + std::to_string(std::max<size_t>(started, 1)) + " of " +
               std::to_string(asked) + " started");
    };
    std::random_device entropy;
    choiceSeed = (static_cast<uint64_t>(entropy()) << 32) ^ entropy() ^
                 static_cast<uint64_t>(Clock::now().time_since_epoch().count());
}
Engine::~Engine() = default;

Engine NewEngine() { return Engine{}; }

int64_t Engine::nodes() const { return totalNodes(threads); }

void Engine::NewGame() {
    applyOptions(true);
    delay.newGame();
}

Engine::Rebuilt Engine::ApplyOptions() { return applyOptions(!setUp); }

void Engine::ClearHash() {
    if (!setUp) return;  // nothing learnt yet; the first set-up makes empty tables
    transTable.Clear();
    // Built anew at the size it has, which a pending PawnHash change must not alter here.
    const int pawnMegabytes =
        static_cast<int>(pawnKingTable.Size() * sizeof(evaluation::PKTableEntry) >> 20);
    pawnKingTable = evaluation::PawnKingTable();
    pawnKingTable = evaluation::NewPawnKingTable(pawnMegabytes);
    threads = std::vector<thread>(threads.size());
    for (thread& t : threads) t.ClearHistory();
}

// The one place that knows which option change asks for which rebuild.
Engine::Rebuilt Engine::applyOptions(bool everything) {
    Rebuilt rebuilt;
    if (everything || Options.Hash.Dirty) {
        rebuilt.Table = true;
        // Emptied in place when the size stays; otherwise the old memory goes before the new
        // comes, so that the memory of two tables is never held at once.
        // The pawn-king table comes after it, and both must fit in the memory there is.
        transTable.Reset(Options.Hash.Val, Options.PawnHash.Val);
    }

    if (everything || Options.Threads.Dirty) {
        rebuilt.ThreadRecords = true;
        const auto count = static_cast<size_t>(std::max<int64_t>(1, Options.Threads.Val));
        // Records of the same number are emptied where they are: fresh ones would cost an
        // allocation and the page faults of a few megabytes per thread at every new game.
        if (threads.size() == count)
            for (thread& t : threads) t.Reset();
        else
            threads = std::vector<thread>(count);
        // The parallel driver's threads come with the records (and stay when their number does).
        helpers.Resize(Options.Threads.Val != 1 ? count : 0);
    }

    if (everything || Options.PawnHash.Dirty) {
        rebuilt.PawnTable = true;
        // Emptied in place when the size stays, as the transposition table is: where the system
        // takes freed memory back at once (Windows), a new table costs the page faults of all
        // its megabytes at every new game.
        const int megabytes = static_cast<int>(Options.PawnHash.Val);
        if (pawnKingTable.Size() != 0 &&
            pawnKingTable.Size() == evaluation::PawnKingTable::SlotsFor(megabytes)) {
            pawnKingTable.Clear();
        } else {
            pawnKingTable = evaluation::PawnKingTable();
            pawnKingTable = evaluation::NewPawnKingTable(megabytes);
        }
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
        loadReport.reset();
        if (loaded.Tried) loadReport = loaded;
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
    const Clock::time_point goAt = Clock::now();
    delay.searchStarted(newDelaySearch(params));
    search.timeManager =
        newTimeManager(params.Limits, Options.MoveOverhead.Val, root.SideToMove, delay.estimate());
    search.startedAt = Clock::now();
    // A limited player searches within its budget of nodes (or the controller's, if smaller).
    const StrengthLevel level =
        NewStrengthLevel(Options.LimitStrength.Val, Options.Elo.Val, Options.Skill.Val);
    LimitsType limits = params.Limits;
    if (level.Limited) limits.Nodes = limits.Nodes > 0 ? std::min(limits.Nodes, level.Nodes) : level.Nodes;
    search.limits = limits;
    search.root = root;
    search.gameKeys.clear();
    for (auto it = params.Positions.rbegin(); it != params.Positions.rend(); ++it) {
        search.gameKeys.push_back(it->Key);
        if (it->FiftyMove == 0) break;
    }
    search.playedLine.clear();
    playedMove = backend::NullMove;

    auto [base, cancel] = Context::WithCancel(ctx);
    Context derived = base;
    const auto hard = search.timeManager->hardTimeout();
    const bool ponderSearch = params.Limits.Ponder;
    clockRestarted = !ponderSearch;
    std::optional<Clock::time_point> hitBefore;
    {
        std::lock_guard lock(ponder.mutex);
        if (ponderSearch) {
            // Without a clock until the hit; a hit that came before this search began counts.
            ponder.hard = hard;
            ponder.searchCtx = base;
            ponder.cancelSearch = cancel;
            ponder.running = !ponder.hit;
            ponder.pondering.store(!ponder.hit, std::memory_order_release);
            if (ponder.hit) hitBefore = ponder.hitAt;
        } else {
            ponder.hit = false;
        }
    }
    if (hitBefore) armPonderDeadline(base, cancel, *hitBefore + hard, hard);
    if (!ponderSearch && hard.count() > 0) {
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
    // The clock and the controller's stop, without the node limit: what ends a limited player's
    // pause.
    const Context beforeNodeLimit = derived;
    if (limits.Nodes > 0) {
        auto [limited, stop] = Context::WithCancel(derived);
        derived = limited;
        shared->nodeLimit = std::make_shared<NodeLimit>(limits.Nodes, stop);
    }
    // What the threads and the drivers watch: every way of ending the search above (a stop,
    // the deadline, the node limit) reaches it only once the first iteration is in.
    const Context::Gated gated = Context::WithGate(derived);
    shared->done = gated.context.Signal();
    search.shared = std::move(shared);

    const driverSetup driver{.threads = threads,
                             .tables = Tables(),
                             .shared = search.shared,
                             .parallel = Options.Threads.Val != 1,
                             .lines = std::max(multiPV(), level.Lines),
                             .limits = search.limits,
                             .root = search.root,
                             .gameKeys = search.gameKeys,
                             .startedAt = search.startedAt,
                             .clock = *search.timeManager,
                             .report = Update,
                             .currentMove = CurrentMove,
                             .firstResult = gated.open,
                             .clockRuns = [this] { return clockRuns(); },
                             .helpers = helpers,
                             .singleRecord = singleRecord,
                             .tablebaseValues = search.tablebaseValues};
    driverAnswer answer = bestMove(gated.context, driver);
    if (level.Limited && answer.lines.size() > 1) {
        choiceSeed += 0x9e3779b97f4a7c15ULL;
        const size_t k = ChooseLine(level, answer.lines, choiceSeed);
        answer.move = answer.lines[k].moves.front();
        answer.line = std::move(answer.lines[k].moves);
    }
    search.playedLine = std::move(answer.line);
    const backend::Move move = answer.move;
    playedMove = move;
    // The iterations may have ended by themselves (a mate, one legal move, the last depth, the
    // tablebases, a limited player's budget of nodes): a ponder search still answers only at
    // its hit or its stop, and a search without a limit (its hit included) only at its stop.
    // The node limit has ended the context below it already, so the wait watches the one above.
    if (ponderSearch) awaitPonderEnd(beforeNodeLimit);
    // A limited player found its move well before a person would expect an answer: it takes
    // the time the search at full strength would have taken, under a clock its soft limit
    // (counted from the hit after pondering), under a move time the time given.
    const bool ownClock = root.SideToMove == backend::White ? params.Limits.WhiteTimeGiven
                                                            : params.Limits.BlackTimeGiven;
    const bool timed = ownClock || params.Limits.MoveTime > 0;
    if (level.Limited && timed && move && !beforeNodeLimit.Done() && (!ponderSearch || clockRuns()))
        awaitCancel(beforeNodeLimit,
                    [this] { return search.timeManager->isSoftTimeout(MAX_HEIGHT, 0); });
    LimitsType afterHit = params.Limits;
    afterHit.Ponder = false;
    if (!HasFiniteLimit(afterHit)) awaitCancel(base);

    cancel();
    gated.cancel();
    helpers.Wait();
    {
        std::lock_guard lock(ponder.mutex);
        // The engine's own time on this move, from where its clock started; a ponder search
        // stopped before its hit never ran it.
        if (!ponderSearch || ponder.hit)
            delay.clockRan(std::chrono::duration_cast<std::chrono::milliseconds>(
                               Clock::now() - (ponderSearch ? ponder.hitAt : goAt))
                               .count());
        ponder.running = false;
        ponder.hit = false;
        ponder.pondering.store(false, std::memory_order_release);
        ponder.searchCtx.reset();
        ponder.cancelSearch = nullptr;
    }
    return move;
}

void Engine::PonderHit() {
    std::optional<Context> searchCtx;
    Context::CancelFunc cancelSearch;
    Nanoseconds hard{0};
    Clock::time_point hitAt;
    {
        std::lock_guard lock(ponder.mutex);
        if (ponder.hit) return;
        ponder.hit = true;
        ponder.hitAt = hitAt = Clock::now();
        ponder.hitNanos.store(ponder.hitAt.time_since_epoch().count(), std::memory_order_relaxed);
        if (!ponder.running) return;  // not begun yet: Search takes the hit when it starts
        ponder.running = false;
        searchCtx = ponder.searchCtx;
        cancelSearch = ponder.cancelSearch;
        hard = ponder.hard;
        ponder.pondering.store(false, std::memory_order_release);
        ponder.wake.notify_all();
    }
    if (searchCtx) armPonderDeadline(*searchCtx, cancelSearch, hitAt + hard, hard);
}

void Engine::armPonderDeadline(const Context& searchCtx, const Context::CancelFunc& cancelSearch,
                               Clock::time_point at, Nanoseconds hard) {
    if (hard.count() <= 0) return;
    // Nothing left on the clock: stopped here, without a round through the timer's thread.
    if (at <= Clock::now()) {
        cancelSearch();
        return;
    }
    auto [deadline, cancelDeadline] = Context::WithDeadline(searchCtx, at);
    // The deadline context ends with the search's (its parent) or cancels it when it passes,
    // at once when it has passed already (a clock with nothing left).
    deadline.OnCancel(cancelSearch);
}

void Engine::awaitPonderEnd(const Context& ctx) {
    // Registered before the lock is taken: a context already cancelled runs it at once.
    const uint64_t id = ctx.OnCancel([this] {
        { std::lock_guard lock(ponder.mutex); }
        ponder.wake.notify_all();
    });
    {
        std::unique_lock lock(ponder.mutex);
        ponder.wake.wait(lock, [&] { return !ponder.running || ctx.Done(); });
    }
    ctx.Forget(id);
}

void Engine::awaitCancel(const Context& ctx, const std::function<bool()>& enough) {
    std::mutex mutex;
    std::condition_variable cancelled;
    bool done = false;
    const uint64_t id = ctx.OnCancel([&] {
        std::lock_guard lock(mutex);
        done = true;
        cancelled.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        if (!enough)
            cancelled.wait(lock, [&] { return done; });
        else
            while (!done && !enough()) cancelled.wait_for(lock, std::chrono::milliseconds(5));
    }
    ctx.Forget(id);
}

bool Engine::clockRuns() {
    if (ponder.pondering.load(std::memory_order_acquire)) return false;
    if (!clockRestarted) {
        clockRestarted = true;
        search.timeManager->restartAt(
            Clock::time_point(Nanoseconds(ponder.hitNanos.load(std::memory_order_relaxed))));
    }
    return true;
}

backend::Move Engine::PonderMove() const {
    const backend::Position& root = search.root;
    if (!playedMove || !root.IsMovePseudoLegal(playedMove) || !root.IsLegalMove(playedMove))
        return backend::NullMove;
    backend::Position child;
    root.MakeLegalMove(playedMove, &child);
    auto legalInChild = [&](backend::Move m) {
        return m && child.IsMovePseudoLegal(m) && child.IsLegalMove(m);
    };
    const std::vector<backend::Move>& line = search.playedLine;
    if (line.size() >= 2 && line[0] == playedMove && legalInChild(line[1])) return line[1];
    const transposition::TransProbe hash = transTable.Get(child.Key);
    if (hash.ok && legalInChild(hash.move)) return hash.move;
    return backend::NullMove;
}

}  // namespace engine
