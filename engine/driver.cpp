// Iterative deepening: the root search, aspiration windows and the two drivers.
#include "engine/driver.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include "engine/engine.h"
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

result depSearch(thread& t, int depth, int alpha, int beta, RootMoves& moves) {
    const Position& pos = t.stack[0].position;
    Position& child = t.stack[1].position;
    const int alphaOrig = alpha;
    const bool inCheck = pos.IsInCheck();

    const int eval = evaluation::Evaluate(&pos, *t.tables.PawnKing);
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
    t.tables.Trans->Set(pos.Key, transposition::ValueToTrans(alpha, 0), static_cast<int16_t>(eval),
                        depth, bestMove, flag);

    auto pv = t.stack[0].PV.Moves();
    return result{bestMove, alpha, depth, std::vector<Move>(pv.begin(), pv.end())};
}

result aspirationWindow(thread& t, int depth, int lastValue, RootMoves& moves) {
    int delta = WindowSize;
    int alpha = -Mate, beta = Mate;
    int searchDepth = depth;
    if (depth >= WindowDepth) {
        alpha = std::max(lastValue - WindowSize, -Mate);
        beta = std::min(lastValue + WindowSize, Mate);
    }
    while (true) {
        result res = depSearch(t, std::max(1, searchDepth), alpha, beta, moves);
        if (alpha < res.value && res.value < beta) return res;
        // Without a legal move there is nothing to widen the window for: checkmate gives -Mate,
        // which no window would ever hold, so the result is final as it stands.
        if (moves.empty()) return res;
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

void iterativeDeepening(thread& t, RootMoves moves, utils::Channel<result> queue, int idx,
                        const Context& ctx) {
    if (idx != 0) {
        std::lock_guard lock(shuffleMutex);
        std::shuffle(moves.begin(), moves.end(), shuffleSource);
    }
    int lastValue = -Mate;
    for (int depth = 1; depth <= MAX_HEIGHT; depth++) {
        result res = aspirationWindow(t, depth, lastValue, moves);
        lastValue = res.value;
        // The driver may have returned already; then the result is given up and the task ends.
        if (!queue.Send(std::move(res), ctx)) return;
    }
}

Move Engine::bestMove(const Context& ctx, const Position& pos) {
    const SearchTables tables = Tables();
    for (thread& t : threads) t.StartSearch(pos, tables, search.shared);

    const backend::MoveList legal = backend::GenerateAllLegalMoves(&pos);
    RootMoves rootMoves(legal.begin(), legal.end());
    restrictRootMoves(rootMoves, search.limits.SearchMoves);

    if (fathom::IsDTZProbeable(pos, tablebases)) {
        fathom::DTZResult tb = fathom::ProbeDTZ(pos, rootMoves);
        if (tb.Ok) {
            int score = 0;
            if (tb.Wdl == static_cast<int>(fathom::TB_LOSS)) score = utils::TbLossIn(tb.Dtz);
            if (tb.Wdl == static_cast<int>(fathom::TB_WIN)) score = utils::TbWinIn(tb.Dtz);
            Update(SearchInfo{newUciScore(score), 126, 0, 1, 0, {tb.Move}});
            return tb.Move;
        }
    }

    const transposition::TransProbe hash = transTable.Get(pos.Key);
    const Move hashMove = hash.ok ? hash.move : NullMove;
    threads[0].MoveHistory.EvaluateMoves(pos, rootMoves, hashMove, 0, MAX_HEIGHT);
    sortMoves(rootMoves);

    Move move = Options.Threads.Val == 1 ? singleThreadBestMove(ctx, rootMoves)
                                         : parallelBestMove(ctx, rootMoves);
    // Stopped before any iteration was accepted (a deadline that came before the first ply was
    // done, on a busy machine or a nearly empty clock): "0000" would forfeit the game, so the
    // best-ordered root move (the table move when there is one) is played instead.
    if (!move && !rootMoves.empty()) move = rootMoves.front().Move;
    return move;
}

// The end conditions are the same for both drivers, the "go" limits included; only what counts
// as the depth done differs (the iteration's number for the single-thread driver, the depth the
// root search ran with for the parallel one).
Engine::verdict Engine::acceptIteration(const result& res, int depth, int64_t nodeCount) {
    const auto elapsed = search.timeManager->getElapsedTime();
    Update(SearchInfo{newUciScore(res.value), res.depth, nodeCount, perSecond(nodeCount, elapsed),
                      millis(elapsed), res.moves});
    if (res.value >= ValueWin && depthToMate(res.value) <= depth) return verdict::PlayIt;
    if (!res.Move) return verdict::PlayLast;
    if (goLimitReached(search.limits, res.value, nodeCount)) return verdict::PlayIt;
    if (depth >= MAX_HEIGHT) return verdict::PlayIt;
    search.timeManager->updateTime(res.depth, res.value);
    if (search.timeManager->isSoftTimeout(depth, nodeCount)) return verdict::PlayIt;
    return verdict::Continue;
}

Move Engine::parallelBestMove(const Context& ctx, const RootMoves& rootMoves) {
    utils::Channel<result> queue(0);
    for (size_t i = 0; i < threads.size(); i++) {
        search.tasks.emplace_back([this, i, rootMoves, queue, ctx] {
            recoverFromTimeout([&] {
                iterativeDeepening(threads[i], rootMoves, queue, static_cast<int>(i), ctx);
            });
        });
    }

    int prevDepth = 0;
    Move lastBestMove = NullMove;
    while (true) {
        std::optional<result> received = queue.Receive(ctx);
        if (!received) return lastBestMove;
        result& res = *received;
        if (res.depth <= prevDepth) continue;
        switch (acceptIteration(res, res.depth, nodes())) {
            case verdict::PlayIt: return res.Move;
            case verdict::PlayLast: return lastBestMove;
            case verdict::Continue: break;
        }
        lastBestMove = res.Move;
        prevDepth = res.depth;
    }
}

Move Engine::singleThreadBestMove(const Context& ctx, RootMoves& rootMoves) {
    // A private copy: killers and histories of this search are forgotten with it. Shared with
    // the iteration tasks, which may outlive this call by a few nodes after a stop.
    auto t = std::make_shared<thread>(threads[0]);
    auto moves = std::make_shared<RootMoves>(rootMoves);
    int lastValue = -Mate;
    Move lastBestMove = NullMove;
    for (int i = 1;; i++) {
        utils::Channel<result> queue(1);
        search.tasks.emplace_back([t, moves, queue, ctx, i, lastValue]() mutable {
            recoverFromTimeout(
                [&] { queue.Send(aspirationWindow(*t, i, lastValue, *moves), ctx); });
        });
        std::optional<result> received = queue.Receive(ctx);
        if (!received) return lastBestMove;
        // The task has delivered and is ending: collect it before starting the next one.
        search.tasks.back().join();
        search.tasks.pop_back();

        result& res = *received;
        lastValue = res.value;
        switch (acceptIteration(res, i, t->nodes.load())) {
            case verdict::PlayIt: return res.Move;
            case verdict::PlayLast: return lastBestMove;
            case verdict::Continue: break;
        }
        lastBestMove = res.Move;
    }
}

}  // namespace engine
