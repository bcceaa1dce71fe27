// Iterative deepening: the root search, aspiration windows and the two drivers.
#include "engine/driver.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>

#include "engine/search.h"
#include "engine/time_manager.h"
#include "evaluation/evaluation.h"
#include "evaluation/see.h"
#include "fathom/constants.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"
#include "utils/text.h"

namespace engine {

using backend::EvaledMove;
using backend::Move;
using backend::NullMove;
using backend::Position;
using utils::Mate;
using utils::ValueWin;

namespace {

// Runs a search task body; a stopped search unwinds with errTimeout and simply ends here.
template <typename F>
void recoverFromTimeout(F&& body) {
    try {
        body();
    } catch (const SearchTimeout&) {}
}

// Process-wide source for the helper threads' root-move shuffles.
std::mutex shuffleMutex;
std::mt19937_64 shuffleSource(0x6b657374);

int64_t perSecond(int64_t nodes, std::chrono::nanoseconds elapsed) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? static_cast<int64_t>(static_cast<double>(nodes) / seconds) : 0;
}

int64_t millis(std::chrono::nanoseconds elapsed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// The "go" limits that end a search after an accepted iteration (both drivers ask): a mate for
// the side to move in at most "mate" moves, or "nodes" reached by all threads together.
bool goLimitReached(const LimitsType& limits, int value, int64_t nodes) {
    if (limits.Mate > 0 && value >= ValueWin && newUciScore(value).Mate <= limits.Mate) return true;
    return limits.Nodes > 0 && nodes >= limits.Nodes;
}

// "searchmoves": the listed legal moves, or all of them when the list names none.
void restrictRootMoves(RootMoves& moves, const std::vector<std::string>& listed) {
    if (listed.empty()) return;
    RootMoves chosen;
    for (const EvaledMove& m : moves) {
        const std::string text = m.String();
        if (std::any_of(listed.begin(), listed.end(),
                        [&](const std::string& w) { return utils::EqualsIgnoreCase(w, text); }))
            chosen.push_back(m);
    }
    if (!chosen.empty()) moves = std::move(chosen);
}

}  // namespace

void sortMoves(RootMoves& moves) {
    static constexpr int gaps[] = {23, 10, 4, 1};
    const int n = static_cast<int>(moves.size());
    for (int g : gaps) {
        for (int i = g; i < n; i++) {
            EvaledMove x = moves[i];
            int j = i;
            for (; j >= g && moves[j - g].Value < x.Value; j -= g) moves[j] = moves[j - g];
            moves[j] = x;
        }
    }
}

result depSearch(thread& t, int depth, int alpha, int beta, RootMoves& moves, bool storeRoot) {
    const Position& pos = t.stack[0].position;
    Position& child = t.stack[1].position;
    const int alphaOrig = alpha;
    const bool inCheck = pos.IsInCheck();

    const int eval = t.evaluate(0);
    t.setEvaluation(0, static_cast<int16_t>(eval));
    t.stack[0].PV.clear();
    t.MoveHistory.ResetKillers(0);

    Move* const quietsSearched = t.stack[0].quietsSearched;
    int quietsCount = 0;
    int bestVal = std::numeric_limits<int>::min();
    Move bestMove = NullMove;
    int moveCount = 0;

    for (const EvaledMove& em : moves) {
        const Move m = em.Move;
        pos.MakeLegalMove(m, &child);
        t.tables.Trans->Prefetch(child.Key);
        t.MoveHistory.SetCurrentMove(0, m);
        moveCount++;
        if (t.reporter) t.reporter->CurrentMove(depth, m, moveCount);
        const bool quiet = !m.IsCaptureOrPromotion();
        if (quiet) quietsSearched[quietsCount++] = m;

        const bool childInCheck = child.IsInCheck();
        int reduction = 0;
        if (!inCheck && moveCount > 1 && em.Value < MinSpecialMoveValue && quiet && !childInCheck) {
            if (depth <= moveCountPruningDepth && moveCount >= moveCountPruning(1, depth)) continue;
            if (depth >= 3) reduction = std::max(0, std::min(depth - 2, lmr(depth, moveCount) - 1));
        }

        const int newDepth =
            (m.IsCastling() || (inCheck && evaluation::SeeAbove(&pos, m, 0))) ? depth : depth - 1;

        int val;
        if (reduction > 0) {
            val = -t.alphaBeta(newDepth - reduction, -(alpha + 1), -alpha, 1, childInCheck);
            if (val <= alpha) continue;
        }
        val = -t.alphaBeta(newDepth, -beta, -alpha, 1, childInCheck);

        if (val > bestVal) {
            bestVal = val;
            bestMove = m;
            if (val > alpha) {
                alpha = val;
                if (alpha >= beta) break;
                t.stack[0].PV.assign(m, t.stack[1].PV);
            }
        }
    }

    if (moves.empty()) alpha = inCheck ? -Mate : t.contempt(depth);

    if (alpha >= beta && bestMove && !bestMove.IsCaptureOrPromotion())
        t.MoveHistory.Update(pos, std::span<const Move>(quietsSearched, quietsCount), bestMove,
                             depth, 0);

    t.MoveHistory.EvaluateMoves(pos, moves, bestMove, 0, depth);
    sortMoves(moves);

    const int flag = alpha == alphaOrig ? transposition::TransAlpha
                     : alpha >= beta    ? transposition::TransBeta
                                        : transposition::TransExact;
    if (storeRoot)
        t.tables.Trans->Set(pos.Key, transposition::ValueToTrans(alpha, 0),
                            static_cast<int16_t>(eval), depth, bestMove, flag);

    auto pv = t.stack[0].PV.Moves();
    return result{bestMove, alpha, depth, std::vector<Move>(pv.begin(), pv.end()), {}, 0};
}

result aspirationWindow(thread& t, int depth, int lastValue, RootMoves& moves, bool storeRoot) {
    int delta = WindowSize;
    int alpha = -Mate, beta = Mate;
    int searchDepth = depth;
    if (depth >= WindowDepth) {
        alpha = std::max(lastValue - WindowSize, -Mate);
        beta = std::min(lastValue + WindowSize, Mate);
    }
    while (true) {
        result res = depSearch(t, std::max(1, searchDepth), alpha, beta, moves, storeRoot);
        if (alpha < res.value && res.value < beta) return res;
        // Without a legal move there is nothing to widen the window for: checkmate gives -Mate,
        // which no window would ever hold, so the result is final as it stands.
        if (moves.empty()) return res;
        if (t.reporter && storeRoot) t.reporter->Bound(depth, res.value, res.moves, res.value >= beta);
        if (res.value <= alpha) {
            beta = (alpha + beta) / 2;
            alpha = std::max(alpha - delta, -Mate);
            searchDepth = depth;
        }
        if (res.value >= beta) {
            beta = std::min(beta + delta, Mate);
            searchDepth--;
        }
        delta += delta / 2 + 5;
    }
}

result multiPVIteration(thread& t, int depth, std::vector<int>& lastValues, RootMoves& moves,
                        int lines) {
    lastValues.resize(static_cast<size_t>(std::max(1, lines)), -Mate);
    result first = aspirationWindow(t, depth, lastValues[0], moves);
    first.iteration = depth;
    lastValues[0] = first.value;
    if (lines <= 1 || !first.Move) return first;

    std::vector<result> found{std::move(first)};
    std::vector<Move> chosen{found.front().Move};
    for (size_t k = 1; k < static_cast<size_t>(lines) && k < moves.size(); k++) {
        RootMoves rest;
        for (const EvaledMove& em : moves)
            if (std::find(chosen.begin(), chosen.end(), em.Move) == chosen.end())
                rest.push_back(em);
        result line = aspirationWindow(t, depth, lastValues[k], rest, false);
        if (!line.Move) break;
        chosen.push_back(line.Move);
        found.push_back(std::move(line));
    }
    // A later line may come out above an earlier one (its own window, a different tree): the
    // lines are reported best first, and the best is the move to play.
    std::stable_sort(found.begin(), found.end(),
                     [](const result& a, const result& b) { return a.value > b.value; });
    for (size_t k = 0; k < found.size(); k++) lastValues[k] = found[k].value;
    result best = std::move(found.front());
    best.iteration = depth;
    best.more.assign(std::make_move_iterator(found.begin() + 1),
                     std::make_move_iterator(found.end()));
    return best;
}

void iterativeDeepening(thread& t, RootMoves moves, utils::Channel<result> queue, int idx,
                        const Context& ctx, int lines) {
    if (idx != 0) {
        std::lock_guard lock(shuffleMutex);
        std::shuffle(moves.begin(), moves.end(), shuffleSource);
    }
    std::vector<int> lastValues;
    for (int depth = 1; depth <= MAX_HEIGHT; depth++) {
        result res = multiPVIteration(t, depth, lastValues, moves, idx == 0 ? lines : 1);
        res.thread = idx;
        // The driver may have returned already; then the result is given up and the task ends.
        if (!queue.Send(std::move(res), ctx)) return;
    }
}

int64_t totalNodes(std::span<const thread> threads) {
    int64_t sum = 0;
    for (const thread& t : threads) sum += t.nodes.load();
    return sum;
}

namespace {

// The lines of a search as the drivers settle them: the line of the move to play (set when an
// iteration ends the search) and the line of the last accepted iteration (the fallback when the
// search ends without one).
struct driverLines {
    std::vector<Move> played;
    std::vector<Move> last;
    // With several lines per iteration, all of them, for each of the two.
    std::vector<rootLine> playedAll;
    std::vector<rootLine> lastAll;
};

// The part of a root line that is play: it stops at the first position that ends the game by
// the fifty-move rule or repeats one of the game or of the line (a mate ends it anyway).
std::vector<Move> reportedLine(const driverSetup& d, std::span<const Move> pv) {
    // Positions since the last irreversible move, the game's and the line's.
    std::vector<uint64_t> seen = d.gameKeys;
    std::vector<Move> line;
    Position pos = d.root;
    for (Move m : pv) {
        if (!pos.IsMovePseudoLegal(m) || !pos.IsLegalMove(m)) break;
        Position child;
        pos.MakeLegalMove(m, &child);
        line.push_back(m);
        if (child.FiftyMove == 0) seen.clear();
        // The game ends here (or the search scored it as ended): nothing after it is play.
        if (std::find(seen.begin(), seen.end(), child.Key) != seen.end()) break;
        if (child.FiftyMove >= 100) break;
        seen.push_back(child.Key);
        pos = child;
    }
    return line;
}

// Values the search settles on its own: a mate, or a tablebase result found inside the tree
// (the tables' value of a position there, less the plies to it).
bool settledBySearch(int value) { return std::abs(value) >= utils::ValueTbWin - MAX_HEIGHT; }

// The value a line is reported with: at a root the tablebases cover, the tables' value of its
// first move unless the search has a mate or a tablebase result of its own for it (the
// search's evaluations of such a root say less than the tables).
int reportedValue(const driverSetup& d, int value, std::span<const Move> line) {
    if (d.tablebaseValues.empty() || line.empty() || settledBySearch(value)) return value;
    for (const auto& [move, tbValue] : d.tablebaseValues)
        if (move == line.front()) return tbValue;
    return value;
}

// A report of the search so far: the figures every line carries, summed (or the greatest)
// over the thread records searching.
SearchInfo searchReport(const driverSetup& d, std::span<const thread> threads, int value,
                        int depth, std::vector<Move> line, int multiPV) {
    const auto elapsed = Clock::now() - d.startedAt;
    const int64_t nodes = totalNodes(threads);
    int64_t selDepth = 0, tbHits = 0;
    for (const thread& t : threads) {
        selDepth = std::max(selDepth, t.selDepth.load());
        tbHits += t.tbHits.load();
    }
    return SearchInfo{.Score = newUciScore(reportedValue(d, value, line)),
                      .Depth = depth,
                      .Nodes = nodes,
                      .Nps = perSecond(nodes, elapsed),
                      .Duration = millis(elapsed),
                      .Moves = std::move(line),
                      .MultiPV = multiPV,
                      .SelDepth = static_cast<int>(std::max<int64_t>(selDepth, depth)),
                      .Hashfull = d.tables.Trans->Hashfull(),
                      .TbHits = tbHits};
}

// The reports made from inside the leading thread's root search: its root move and the bounds
// of failed windows, once the search is long; never a depth below one already reported (in the
// parallel driver the leading thread may be behind the others).
class leadReporter final : public rootReporter {
  public:
    leadReporter(const driverSetup& setup, std::span<const thread> searching)
        : d(setup), threads(searching) {}

    void CurrentMove(int depth, Move move, int number) override {
        if (Clock::now() - d.startedAt < LongSearchReports) return;
        // A root search re-run shallower after a fail high still belongs to the iteration
        // after the last one reported: a GUI must not see the depth fall.
        d.currentMove(std::max(depth, reported.load(std::memory_order_relaxed) + 1), move, number);
    }
    void Bound(int depth, int value, std::span<const Move> line, bool lower) override {
        // Several lines are reported together, once their iteration is complete.
        if (d.lines > 1 || Clock::now() - d.startedAt < LongSearchReports) return;
        if (depth <= reported.load(std::memory_order_relaxed)) return;
        // A root search whose window failed may have no line of its own: the last iteration's
        // is still the one it plays. The line is settled before the value, which at a root in
        // the tables is the tables' value of the line's first move: a GUI showing the bound
        // must see it on the same scale as the iterations around it.
        std::vector<Move> shown = reportedLine(d, line);
        if (shown.empty()) {
            std::lock_guard lock(mutex);
            shown = lastLine;
        }
        SearchInfo info = searchReport(d, threads, value, depth, std::move(shown), 0);
        info.Bound = lower ? ScoreBound::Lower : ScoreBound::Upper;
        d.report(info);
    }
    // An accepted iteration: its depth and line.
    void Accepted(int depth, const std::vector<Move>& line) {
        reported.store(depth, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        lastLine = line;
    }

  private:
    std::atomic<int> reported{0};
    std::mutex mutex;
    std::vector<Move> lastLine;
    const driverSetup& d;
    const std::span<const thread> threads;
};

// What both drivers do with an accepted iteration: report it, then tell whether the search ends
// here and with which move.
enum class verdict { Continue, PlayIt, PlayLast };

// The end conditions are the same for both drivers, the "go" limits included. res completes
// iteration depth, after the nodes of threads.
verdict acceptIteration(const driverSetup& d, driverLines& lines, leadReporter& reporter,
                        const result& res, int depth, std::span<const thread> threads) {
    std::vector<Move> line = reportedLine(d, res.moves);
    // One line: the plain report. Several: each numbered, in order, each with the iteration's
    // depth (a line whose window failed high may have been searched a ply shallower).
    const bool numbered = !res.more.empty() || d.lines > 1;
    const SearchInfo info = searchReport(d, threads, res.value, depth, line, numbered ? 1 : 0);
    reporter.Accepted(depth, line);
    d.report(info);
    for (size_t k = 0; k < res.more.size(); k++) {
        SearchInfo other = info;
        other.Moves = reportedLine(d, res.more[k].moves);
        other.Score = newUciScore(reportedValue(d, res.more[k].value, other.Moves));
        other.MultiPV = static_cast<int>(k) + 2;
        d.report(other);
    }
    // The search has an answer: a stop may end it from now on.
    d.firstResult();
    const int64_t nodeCount = info.Nodes;
    // A ponder search has no clock until its hit: the soft limit waits for it.
    const bool clockRuns = d.clockRuns();
    // Analysis ("infinite", no limit at all, a ponder search before its hit) answers only when
    // told to, so a mate found is no reason to stop deepening: a deeper iteration may find a
    // shorter one. So is "go mate N" while its mate is longer than N. A game's search plays the
    // mate it has found, as does a fixed-depth one (the benchmark's tree depends on it).
    const bool mateEnds = !d.limits.Infinite && HasFiniteLimit(d.limits) && clockRuns &&
                          d.limits.Mate <= 0;
    const verdict v = [&] {
        if (res.value >= ValueWin && depthToMate(res.value) <= depth &&
            (mateEnds || depthToMate(res.value) <= 1))
            return verdict::PlayIt;
        if (!res.Move) return verdict::PlayLast;
        if (goLimitReached(d.limits, res.value, nodeCount)) return verdict::PlayIt;
        if (depth >= MAX_HEIGHT) return verdict::PlayIt;
        d.clock.updateTime(res.depth, res.value);
        if (clockRuns && d.clock.isSoftTimeout(depth, nodeCount)) return verdict::PlayIt;
        return verdict::Continue;
    }();
    std::vector<rootLine> all;
    if (numbered && v != verdict::PlayLast) {
        all.push_back({res.value, line});
        for (size_t k = 0; k < res.more.size(); k++) {
            std::vector<Move> other = reportedLine(d, res.more[k].moves);
            if (!other.empty()) all.push_back({res.more[k].value, std::move(other)});
        }
    }
    if (v == verdict::PlayIt) {
        lines.played = std::move(line);
        lines.playedAll = std::move(all);
    } else if (v == verdict::Continue) {
        lines.last = std::move(line);
        lines.lastAll = std::move(all);
    }
    return v;
}

Move parallelBestMove(const Context& ctx, const driverSetup& d, driverLines& found,
                      const RootMoves& rootMoves) {
    utils::Channel<result> queue(0);
    const int lines = d.lines;
    // One searcher per record that has a thread (see bestMove).
    const std::span<thread> threads = d.threads.first(d.helpers.Size());
    // Shared with the leading searcher, which may outlive this call by a few nodes after a stop.
    auto reporter = std::make_shared<leadReporter>(d, threads);
    d.helpers.Run([threads, rootMoves, queue, ctx, lines, reporter](size_t i) {
        if (i == 0) threads[0].reporter = reporter.get();
        recoverFromTimeout([&] {
            iterativeDeepening(threads[i], rootMoves, queue, static_cast<int>(i), ctx, lines);
        });
        if (i == 0) threads[0].reporter = nullptr;
    });

    // Iterations are accepted in order of their number, whichever thread completes them (one
    // that failed high and was finished a ply shallower counts as its number).
    int prevDepth = 0;
    Move lastBestMove = NullMove;
    while (true) {
        std::optional<result> received = queue.Receive(ctx);
        if (!received) return lastBestMove;
        result& res = *received;
        if (res.iteration <= prevDepth) continue;
        // Several lines are the first thread's alone; the others only help it through the table.
        if (lines > 1 && res.thread != 0) continue;
        switch (acceptIteration(d, found, *reporter, res, res.iteration, threads)) {
            case verdict::PlayIt: return res.Move;
            case verdict::PlayLast: return lastBestMove;
            case verdict::Continue: break;
        }
        lastBestMove = res.Move;
        prevDepth = res.iteration;
    }
}

// The iterations run on the calling thread, one after the other: no hand-over to another thread
// and back for every iteration (which in short searches cost more than the search). A stop
// reaches the iteration through the record's poll of the stop signal, which unwinds it.
Move singleThreadBestMove(const driverSetup& d, driverLines& found, RootMoves& rootMoves) {
    // A private copy: killers and histories of this search are forgotten with it.
    if (!d.singleRecord)
        d.singleRecord = std::make_unique<thread>(d.threads[0]);
    else
        *d.singleRecord = d.threads[0];
    thread& t = *d.singleRecord;
    const std::span<const thread> searching(&t, 1);
    leadReporter reporter(d, searching);
    t.reporter = &reporter;
    // Each line's value of the last iteration, for the next one's windows.
    std::vector<int> lastValues;
    Move lastBestMove = NullMove;
    for (int i = 1;; i++) {
        std::optional<result> res;
        recoverFromTimeout([&] { res = multiPVIteration(t, i, lastValues, rootMoves, d.lines); });
        if (!res) break;
        const verdict v = acceptIteration(d, found, reporter, *res, i, searching);
        if (v == verdict::PlayIt) {
            lastBestMove = res->Move;
            break;
        }
        if (v == verdict::PlayLast) break;
        lastBestMove = res->Move;
    }
    t.reporter = nullptr;
    return lastBestMove;
}

// The tables' value of a root move: a win or a loss as far from the root as the next zeroing
// move (a capture or a pawn move) on the way, on the scale of the search's own tablebase values
// (a win settled n plies from the root is ValueTbWin - n).
int tablebaseValue(const fathom::DTZResult& r) {
    if (r.Wdl == static_cast<int>(fathom::TB_LOSS)) return utils::TbLossIn(r.Dtz);
    if (r.Wdl == static_cast<int>(fathom::TB_WIN)) return utils::TbWinIn(r.Dtz);
    return 0;
}

// The tablebases' move of a root they cover, reported as a search of depth 126; nothing when
// the probe fails.
std::optional<Move> tablebaseMove(const driverSetup& d, const Position& pos, RootMoves& rootMoves) {
    fathom::DTZResult tb = fathom::ProbeDTZ(pos, rootMoves);
    if (!tb.Ok) return std::nullopt;
    // Several lines: the root moves in the tables' order, each with its own result.
    std::vector<fathom::DTZResult> ranked;
    if (d.lines > 1) ranked = fathom::RankRootMoves(pos, rootMoves);
    if (ranked.empty() || ranked.front().Move != tb.Move) {
        d.report(SearchInfo{newUciScore(tablebaseValue(tb)), 126, 0, 1, 0, {tb.Move}, d.lines > 1 ? 1 : 0});
    } else {
        const size_t lines = std::min(ranked.size(), static_cast<size_t>(d.lines));
        for (size_t k = 0; k < lines; k++)
            d.report(SearchInfo{newUciScore(tablebaseValue(ranked[k])),
                                126,
                                0,
                                1,
                                0,
                                {ranked[k].Move},
                                static_cast<int>(k) + 1});
    }
    return tb.Move;
}

// Whether a root the tablebases cover is searched (see TablebaseSearchTime): always in analysis
// and while pondering, otherwise when the hard limit leaves time for it.
bool searchTablebaseRoot(const driverSetup& d) {
    if (d.limits.Infinite || !HasFiniteLimit(d.limits) || !d.clockRuns()) return true;
    const Nanoseconds hard = d.clock.hardTimeout();
    return hard.count() == 0 || hard >= TablebaseSearchTime;
}

// The root moves that keep the tables' result of the root, each with the tables' value of
// playing it (in rootMoves' order); empty when the tables have no answer.
std::vector<std::pair<Move, int>> keepTablebaseResult(const Position& pos, RootMoves& rootMoves) {
    const std::vector<fathom::DTZResult> ranked = fathom::RankRootMoves(pos, rootMoves);
    if (ranked.empty()) return {};
    const int result = ranked.front().Wdl;
    std::vector<std::pair<Move, int>> kept;
    RootMoves moves;
    for (const EvaledMove& em : rootMoves) {
        const auto r = std::find_if(ranked.begin(), ranked.end(),
                                    [&](const fathom::DTZResult& x) { return x.Move == em.Move; });
        if (r == ranked.end() || r->Wdl != result) continue;
        moves.push_back(em);
        kept.emplace_back(em.Move, tablebaseValue(*r));
    }
    if (moves.empty()) return {};
    rootMoves = std::move(moves);
    return kept;
}

}  // namespace

driverAnswer bestMove(const Context& ctx, const driverSetup& d) {
    const Position& pos = d.root;
    d.tablebaseValues.clear();
    for (thread& t : d.threads) t.StartSearch(pos, d.tables, d.shared);

    const backend::MoveList legal = backend::GenerateAllLegalMoves(&pos);
    RootMoves rootMoves(legal.begin(), legal.end());
    restrictRootMoves(rootMoves, d.limits.SearchMoves);
    // Checkmate or stalemate: the result, as a search of no depth, and no move.
    if (rootMoves.empty()) {
        SearchInfo info = searchReport(d, d.threads.first(1), pos.IsInCheck() ? -Mate : 0, 0, {}, 0);
        info.SelDepth = 0;
        d.report(info);
        return {};
    }

    if (fathom::IsDTZProbeable(pos, d.tables.Tablebases)) {
        if (!searchTablebaseRoot(d)) {
            if (std::optional<Move> tb = tablebaseMove(d, pos, rootMoves)) return {*tb, {*tb}, {}};
        } else {
            const auto probed = static_cast<int64_t>(rootMoves.size());
            d.tablebaseValues = keepTablebaseResult(pos, rootMoves);
            // The root probe, one per root move, counts with the probes of the search.
            if (!d.tablebaseValues.empty()) d.threads[0].tbHits.store(probed);
        }
    }

    const transposition::TransProbe hash = d.tables.Trans->Get(pos.Key);
    const Move hashMove = hash.ok ? hash.move : NullMove;
    d.threads[0].MoveHistory.EvaluateMoves(pos, rootMoves, hashMove, 0, MAX_HEIGHT);
    sortMoves(rootMoves);

    driverLines found;
    // The parallel searchers run on the threads kept for them (started here only when the
    // engine's set-up has not made as many, e.g. Threads changed without an "isready" since),
    // as many as the system allowed; with none at all the calling thread searches alone.
    const bool parallel = d.parallel && d.helpers.Resize(d.threads.size()) > 0;
    Move move = parallel ? parallelBestMove(ctx, d, found, rootMoves)
                         : singleThreadBestMove(d, found, rootMoves);
    // The search waits for its first iteration whatever stops it, so this is only a safety net
    // (an iteration without a move): "0000" would forfeit the game, so the best-ordered root
    // move (the table move when there is one) is played instead.
    if (!move && !rootMoves.empty()) move = rootMoves.front().Move;
    // The line of the move played: the final iteration's when its move is played, else the
    // last accepted one's.
    if (found.played.empty() || found.played.front() != move) {
        found.played = std::move(found.last);
        found.playedAll = std::move(found.lastAll);
    }
    if (found.played.empty() || found.playedAll.empty() || found.playedAll.front().moves.empty() ||
        found.playedAll.front().moves.front() != move)
        found.playedAll.clear();
    return {move, std::move(found.played), std::move(found.playedAll)};
}

}  // namespace engine
