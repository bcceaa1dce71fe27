#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/context.h"
#include "engine/controller_delay.h"
#include "engine/engine_option.h"
#include "engine/helper_pool.h"
#include "engine/records.h"
#include "engine/strength.h"
#include "engine/thread.h"
#include "engine/time_manager.h"
#include "evaluation/network.h"
#include "evaluation/pawn_king_table.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"
#include "utils/types.h"

namespace engine {

using utils::Mate;
using utils::ValueLoss;
using utils::ValueWin;

class timeManager;

// The UCI options. They change only through SetValue (the benchmark sets Threads and Hash
// directly) and only while no search runs; NewGame and ApplyOptions apply them.
struct EngineOptions {
    IntOption Hash{"Hash", 4, 262144, 256};
    IntOption Threads{"Threads", 1, maxThreads(), 1};
    IntOption MoveOverhead{"Move Overhead", 0, 10000, 50};
    IntOption PawnHash{"PawnHash", 0, 8, 2};
    StringOption SyzygyPath{"SyzygyPath"};
    IntOption SyzygyProbeDepth{"SyzygyProbeDepth", 0, 100, 0};
    // Lines of analysis reported per iteration; 1 is the plain search.
    IntOption MultiPV{"MultiPV", 1, 256, 1};
    // Read by the front end only (whether "bestmove" names a move to ponder on); GUIs look for
    // it before they send "go ponder".
    CheckOption Ponder{"Ponder", false};
    // Forgets what the searches have learnt (Engine::ClearHash, installed by the engine).
    ButtonOption ClearHash{"Clear Hash"};
    // Read by the front end only: castlings written and read as the king taking its own rook,
    // and Chess960 castling letters in FENs.
    CheckOption UCI_Chess960{"UCI_Chess960", false};
    // A weaker player for people (see StrengthLevel): UCI_Elo decides when UCI_LimitStrength is
    // set, otherwise a Skill Level below 20. The defaults are full strength.
    CheckOption LimitStrength{"UCI_LimitStrength", false};
    IntOption Elo{"UCI_Elo", MinElo, MaxElo, MaxElo};
    IntOption Skill{"Skill Level", 0, MaxSkill, MaxSkill};
    // The network file: "<built-in>" (or empty) for the one compiled into the program. Loaded
    // and checked when set (Engine installs Apply); a file refused leaves the network as it was.
    StringOption EvalFile{"EvalFile", evaluation::BuiltInNetworkName};
    // The network evaluates the leaves; off, the hand-written evaluation does.
    CheckOption UseNNUE{"Use NNUE", true};
    // Read by the front end only: before each "bestmove" an "info string pgncomment" line with
    // what a trainer wants beside the score and cannot read from a game record (the static
    // evaluation, whether the root is quiet). Match runners copy such a line into the move's
    // comment; off, nothing a GUI sees changes.
    CheckOption PgnComment{"PgnComment", false};

    // In the order of the "option" lines and of the name search of "setoption".
    std::array<EngineOption*, 16> GetOptions() {
        return {&Hash,    &Threads,  &PawnHash, &MoveOverhead, &SyzygyPath,    &SyzygyProbeDepth,
                &MultiPV, &Ponder,   &ClearHash, &UCI_Chess960, &LimitStrength, &Elo,
                &Skill,   &EvalFile, &UseNNUE,  &PgnComment};
    }

    // The logical processors of the machine (at least 1), read once.
    static int64_t maxThreads();
};

// The object the front end drives: options, the progress callback, and the search machinery
// behind NewGame, ApplyOptions and Search. It stays where it was built (neither copied nor
// moved): its searcher threads and thread records are its own for its whole life.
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
    // Receives the iteration's depth and the root move (and its number) the search starts on,
    // in searches longer than LongSearchReports; does nothing until the owner installs its own.
    std::function<void(int, backend::Move, int)> CurrentMove = [](int, backend::Move, int) {};
    // Receives what the controller should be told about the engine's own set-up (the threads
    // the system refused to start), once, as it happens; does nothing until the owner installs
    // its own.
    std::function<void(const std::string&)> Notice = [](const std::string&) {};

    std::array<EngineOption*, 16> GetOptions() { return Options.GetOptions(); }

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
    // Empties the transposition table, the pawn-king table and the search histories, as
    // NewGame does, but keeps their sizes and applies no option. Only while no search runs.
    void ClearHash();
    // Searches the last position of params under its limits until done, stopped by ctx or by
    // the hard deadline; the null move when no move could be chosen. Runs on one task at a time.
    //
    // A search whose limits say Ponder runs without a clock and does not return before
    // PonderHit or the cancellation of ctx, even when it has nothing left to search; one
    // without a finite limit (HasFiniteLimit) does not return before the cancellation of ctx.
    // However early ctx is cancelled (or the deadline passes), the first iteration is completed:
    // the move returned has been searched.
    backend::Move Search(const Context& ctx, const SearchParams& params);

    // The opponent has played the move pondered on: from now on the clock limits of the running
    // ponder search apply, measured from this call; the search keeps what it has learnt. Safe
    // to call from another task while Search runs. Meant for a ponder search that has not been
    // stopped, from the moment its Search has been called (it may not have begun yet) until it
    // returns; such a search cannot return before this call. Anything else is the caller's
    // mistake: a call during a search without Ponder is ignored.
    void PonderHit();

    // After Search has returned: the reply to ponder on after its move (the second move of the
    // reported line, else the table's move of the position after it when it is legal there),
    // or the null move when there is none.
    backend::Move PonderMove() const;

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
    SearchTables Tables() {
        return {&transTable, &pawnKingTable, tablebases,
                Options.UseNNUE.Val ? network.get() : nullptr};
    }
    // The network EvalFile chose (whether or not Use NNUE lets it evaluate); none only when
    // the built-in one could not be read.
    const evaluation::Network* Network() const { return network.get(); }
    // True once after a set-up handed a non-empty SyzygyPath to a build that cannot load
    // tablebases (and not after a later empty one): the front end reports it at "isready".
    bool TakeUnloadablePathNotice() { return std::exchange(unloadablePath, false); }
    // Once after a set-up that loaded a new SyzygyPath: what the prober found there, for the
    // front end's report at "isready". None otherwise, and always where the build cannot load
    // tablebases.
    std::optional<fathom::LoadResult> TakeLoadReport() { return std::exchange(loadReport, {}); }

  private:
    // What one search has to itself: its "go" limits, what its threads share and its time
    // manager. Lent to the drivers (driverSetup) for the search; replaced by the next search.
    struct searchState {
        LimitsType limits;
        backend::Position root;
        // Keys of the game since its last irreversible move, root last: where a reported line
        // repeats a position.
        std::vector<uint64_t> gameKeys;
        Clock::time_point startedAt;
        // The reported line of the move Search returns (the drivers' answer), for PonderMove.
        std::vector<backend::Move> playedLine;
        std::shared_ptr<const SearchShared> shared;
        std::unique_ptr<engine::timeManager> timeManager;
        // At a root the tablebases cover: the root moves searched, with the tables' values.
        std::vector<std::pair<backend::Move, int>> tablebaseValues;
    };

    // A ponder search and the ponderhit that ends its pondering. Guarded by mutex except the
    // flag the driver reads after every iteration.
    struct ponderState {
        std::mutex mutex;
        std::condition_variable wake;
        bool running = false;  // a ponder search is in Search and has not been hit
        bool hit = false;      // PonderHit came for the current (or the about to start) search
        Clock::time_point hitAt;
        Nanoseconds hard{0};               // the search's hard limit, armed at the hit
        std::optional<Context> searchCtx;  // what the deadline armed at the hit cancels
        Context::CancelFunc cancelSearch;
        std::atomic<bool> pondering{false};  // the driver must not stop on its own
        std::atomic<int64_t> hitNanos{0};    // hitAt for the driver, once pondering is over
    };
    // Arms the hard deadline of a ponder search (searchCtx, cancelled by cancelSearch) at the
    // moment at, hard after its hit; nothing without a clock (hard 0). Called without the mutex:
    // a deadline already past cancels the search at once, and what wakes at its cancellation
    // (the wait for the hit) takes the mutex.
    static void armPonderDeadline(const Context& searchCtx,
                                  const Context::CancelFunc& cancelSearch, Clock::time_point at,
                                  Nanoseconds hard);
    // After the driver's answer: waits while the search is still pondering and not stopped.
    void awaitPonderEnd(const Context& ctx);
    // Waits until ctx is cancelled or, when given, enough says so (asked every few
    // milliseconds: a limited player's pause until the clock's soft limit, which may move with
    // the scores, has passed).
    static void awaitCancel(const Context& ctx, const std::function<bool()>& enough = nullptr);
    // What the driver asks after an accepted iteration: whether the clock runs (it restarts the
    // clock at the hit the first time it sees it).
    bool clockRuns();

    // The set-up behind NewGame (everything) and ApplyOptions (what the dirty options ask for).
    Rebuilt applyOptions(bool everything);

    // Lines per iteration (the MultiPV option).
    int multiPV() const { return static_cast<int>(std::max<int64_t>(1, Options.MultiPV.Val)); }

    std::vector<thread> threads = std::vector<thread>(1);
    transposition::TranspositionTable transTable;
    evaluation::PawnKingTable pawnKingTable;
    fathom::ProbeSettings tablebases;
    std::shared_ptr<const evaluation::Network> network = evaluation::BuiltInNetwork();
    bool unloadablePath = false;
    std::optional<fathom::LoadResult> loadReport;
    searchState search;
    ponderState ponder;
    // The single-thread driver's record: a copy of the first record, made again for every
    // search, into the same memory.
    std::unique_ptr<thread> singleRecord;
    bool clockRestarted = false;
    // What the controller charges per move beyond the engine's own time, measured over the
    // game's searches; forgotten at NewGame.
    controllerDelay delay;
    backend::Move playedMove = backend::NullMove;
    // A limited player's draws (ChooseLine), seeded once per engine from the system's entropy:
    // a person should not meet the same game twice.
    uint64_t choiceSeed = 0;
    bool setUp = false;
    // The parallel driver's searcher threads, one per record when Threads is above 1, started
    // with the records and woken for each search; Search waits for them after cancelling it, so
    // that no searcher outlives its search. Last, so that its threads are joined first.
    helperPool helpers;
};

// Options at their defaults, a progress callback that does nothing and no tables yet: those
// are NewGame's.
Engine NewEngine();

}  // namespace engine
