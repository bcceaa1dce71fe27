#include "engine/search.h"

#include <climits>
#include <optional>

#include "evaluation/evaluation.h"
#include "evaluation/see.h"
#include "fathom/fathom.h"
#include "transposition/transposition_table.h"
#include "utils/math.h"
#include "utils/types.h"

namespace engine {

using backend::Move;
using backend::NullMove;
using backend::Position;
using transposition::NoneDepth;
using transposition::TransAlpha;
using transposition::TransBeta;
using transposition::TransExact;
using transposition::TransNone;
using transposition::UnknownValue;
using transposition::ValueFromTrans;
using transposition::ValueToTrans;
using utils::Mate;
using utils::MatedIn;
using utils::MateIn;
using utils::Max;
using utils::Min;
using utils::TbLossIn;
using utils::TbWinIn;
using utils::ValueLoss;
using utils::ValueTbWin;
using utils::ValueWin;

namespace {

// Evaluation of a position the parent reached by passing: the parent's own evaluation seen from
// the other side, with the bonus for the move handed over. Kept in 16 bits like the stack.
inline int16_t evalAfterNullMove(int16_t parentEval) {
    return static_cast<int16_t>(2 * evaluation::Tempo - parentEval);
}

}  // namespace

int lateMoveReduction(int depth, int moveNumber, bool pvNode, bool improving, bool killer) {
    int r = lmr(depth, moveNumber);
    r += !pvNode;
    r += !improving;
    r -= killer;
    return Max(0, Min(r, depth - 2));
}

int thread::quiescence(int depth, int alpha, int beta, int height, bool inCheck) {
    incNodes();
    reached(height);
    stack[height].PV.clear();
    const Position& pos = stack[height].position;
    const int alphaOrig = alpha;
    const bool openWindow = beta > alpha + 1;

    if (height >= MAX_HEIGHT || isDraw(height)) return contempt(depth);

    const int ttDepth = (inCheck || depth >= 0) ? QSDepthChecks : QSDepthNoChecks;

    const transposition::TransProbe hash = tables.Trans->Get(pos.Key);
    int hashValue = hash.value;
    if (hash.ok && hash.value != UnknownValue) {
        hashValue = ValueFromTrans(hash.value, height);
        if (hash.depth >= ttDepth) {
            if (hash.flag == TransExact) return hashValue;
            if (hash.flag == TransAlpha && hashValue <= alpha) return hashValue;
            if (hash.flag == TransBeta && hashValue >= beta) return hashValue;
        }
    }

    Move bestMove = NullMove;
    int moveCount = 0;
    int bestVal;
    int16_t storedEval;
    MoveProvider& provider = stack[height].MoveProvider;

    if (inCheck) {
        provider.InitNormal(pos, MoveHistory, height, hash.ok ? hash.move : NullMove);
        bestVal = INT_MIN;
        storedEval = UnknownValue;
    } else {
        int16_t eval;
        int standPat;
        if (hash.ok && hash.eval != UnknownValue) {
            eval = hash.eval;
            standPat = eval;
            // A table bound sharpens the stand-pat only in a zero window, where it can do no
            // more than decide the cut-off. In an open window a result resting on it alone
            // would be an exact value made of a bound: the line above takes it as the score,
            // the next iteration's re-search lifts the bound again, and won endings climbed to
            // scores no evaluation gives.
            if (hash.value != UnknownValue && !openWindow) {
                if (hashValue > eval && (hash.flag & TransBeta)) standPat = hashValue;
                if (hashValue <= eval && (hash.flag & TransAlpha)) standPat = hashValue;
            }
        } else {
            // At height 0 a missing last move only means a root without history. The network
            // sees whose move it is, and its accumulators are the parent's: it evaluates.
            if (!pos.LastMove && height > 0 && !tables.Network)
                eval = evalAfterNullMove(getEvaluation(height - 1));
            else
                eval = static_cast<int16_t>(evaluate(height));
            tables.Trans->Set(pos.Key, UnknownValue, eval, NoneDepth, NullMove, TransNone);
            standPat = eval;
        }
        if (standPat >= beta) return beta;
        provider.InitQs();
        bestVal = standPat;
        alpha = Max(alpha, standPat);
        storedEval = eval;
    }

    Position& child = stack[height + 1].position;
    // Pins and check squares for the legality and check tests, once the node has a move.
    backend::MoveChecks checks;
    bool haveChecks = false;
    while (const Move move = getNextMove(pos, 0, height)) {
        if (!haveChecks) {
            checks = pos.Checks();
            haveChecks = true;
        }
        if (!pos.MakeMove(move, &child, checks)) continue;
        tables.Trans->Prefetch(child.Key);
        MoveHistory.SetCurrentMove(height, move);
        const bool childInCheck = pos.GivesCheck(move, checks);
        const int val = -quiescence(depth - 1, -beta, -alpha, height + 1, childInCheck);
        moveCount++;
        if (val > bestVal) {
            bestVal = val;
            bestMove = move;
            if (val > alpha) {
                alpha = val;
                // As in alphaBeta: a mate found here may come back as a cut-off of a window
                // narrowed by mate-distance pruning above, and its line is wanted.
                if (openWindow) stack[height].PV.assign(move, stack[height + 1].PV);
                if (val >= beta) break;
            }
        }
    }

    if (moveCount == 0 && inCheck) return lossIn(height);

    const int flag = alpha == alphaOrig ? TransAlpha : alpha >= beta ? TransBeta : TransExact;
    tables.Trans->Set(pos.Key, ValueToTrans(alpha, height), storedEval, ttDepth, bestMove, flag);
    return alpha;
}

// Step 6 of alphaBeta: the tablebase value of the node when it is exact or a bound that
// settles the window (stored with the largest depth: no search can know better).
std::optional<int> thread::tablebaseCutoff(int depth, int alpha, int beta, int height) {
    const Position& pos = stack[height].position;
    if (!fathom::IsWDLProbeable(pos, depth, tables.Tablebases)) return std::nullopt;
    const uint32_t r = fathom::ProbeWDL(pos, depth);
    if (r == fathom::TB_RESULT_FAILED) return std::nullopt;
    tbHits.store(tbHits.load() + 1);
    int val;
    int bound;
    if (r == fathom::TB_LOSS) {
        val = TbLossIn(height);
        bound = TransAlpha;
    } else if (r == fathom::TB_WIN) {
        val = TbWinIn(height);
        bound = TransBeta;
    } else {
        val = 0;
        bound = TransExact;
    }
    if (bound == TransExact || (bound == TransBeta && val >= beta) ||
        (bound == TransAlpha && val <= alpha)) {
        tables.Trans->Set(pos.Key, static_cast<int16_t>(val), UnknownValue, tablebaseDepth, NullMove,
                          bound);
        return val;
    }
    return std::nullopt;
}

// Step 12 of alphaBeta: the reduced zero-window search after a null move. The reduction grows
// with depth and with how far the evaluation is above beta.
bool thread::nullMoveFailsHigh(int depth, int beta, int eval, int height) {
    stack[height].position.MakeNullMove(&stack[height + 1].position);
    MoveHistory.SetCurrentMove(height, NullMove);
    const int R = nullMoveBaseReduction + depth / nullMoveDepthDivisor +
                  Min(eval - beta, nullMoveEvalCap) / nullMoveEvalDivisor;
    const int val = -alphaBeta(depth - R, -beta, -beta + 1, height + 1, false);
    return val >= beta;
}

// Step 13 of alphaBeta: up to three captures, each first confirmed by the quiescence search,
// then by a search four plies shallower, against beta raised by the margin. Skipped when the
// table already says the node does not reach that far.
std::optional<int> thread::probCut(int depth, int beta, int height, Move hashMove, int hashDepth,
                                   int hashValue) {
    const int rBeta = Min(beta + probCutMargin, ValueTbWin);
    if (hashMove && hashDepth >= depth - probCutReduction && hashValue < rBeta) return std::nullopt;
    const Position& pos = stack[height].position;
    MoveProvider& provider = stack[height].MoveProvider;
    provider.InitQs();
    Position& child = stack[height + 1].position;
    const backend::MoveChecks checks = pos.Checks();
    int tried = 0;
    while (tried < probCutCaptures) {
        const Move move = getNextMove(pos, depth, height);
        if (!move) break;
        if (!pos.MakeMove(move, &child, checks)) continue;
        tried++;
        tables.Trans->Prefetch(child.Key);
        MoveHistory.SetCurrentMove(height, move);
        const bool c = pos.GivesCheck(move, checks);
        int val = -quiescence(0, -rBeta, -rBeta + 1, height + 1, c);
        if (val >= rBeta)
            val = -alphaBeta(depth - probCutReduction, -rBeta, -rBeta + 1, height + 1, c);
        if (val >= rBeta) return val;
    }
    return std::nullopt;
}

// Steps 16.1 and 16.2 of alphaBeta, asked once a move has been searched and the node is not
// lost. 16.1: late quiet moves (past the killers and the counter move) of a node whose
// evaluation is far below alpha, or past the move count the depth allows, or with a poor
// counter-move history: the ordering puts the moves that could matter first. 16.2: moves that
// lose more material than the depth can win back, in check too.
bool thread::prunedInLoop(const Position& pos, Move move, bool isNoisy, int stage, int depth,
                          int alpha, int eval, bool improving, bool inCheck, int moveCount) const {
    if (!inCheck && stage > GENERATE_QUIET && !isNoisy) {
        if (depth <= futilityPruningDepth && eval + pawnValueMiddle * depth <= alpha) return true;
        if (depth <= moveCountPruningDepth && moveCount >= moveCountPruning(improving, depth))
            return true;
        if (depth <= counterMovePruningDepth && pos.LastMove &&
            MoveHistory.CounterHistoryValue(pos.LastMove, move) < counterMovePruningVal)
            return true;
    }
    return depth <= seePruningDepth && stage > GOOD_NOISY &&
           !evaluation::SeeAbove(&pos, move,
                                 isNoisy ? seeNoisyMargin * depth * depth : seeQuietMargin * depth);
}

// Step 9 of alphaBeta: the static evaluation of a node not in check, from the table when it has
// one (and sharpened by the table's bound when that says more), else computed (after a null
// move it is the parent's, negated) and stored for the next visit.
int thread::nodeEvaluation(int height, const transposition::TransProbe& hash, int hashValue) {
    const Position& pos = stack[height].position;
    const int hashEval = hash.eval;
    const int hashFlag = hash.flag;
    if (hash.ok && hashEval != UnknownValue) {
        setEvaluation(height, static_cast<int16_t>(hashEval));
        if (hashValue != UnknownValue && ((hashValue > hashEval && (hashFlag & TransBeta)) ||
                                          (hashValue <= hashEval && (hashFlag & TransAlpha))))
            return hashValue;
        return hashEval;
    }
    int16_t e;
    // At height 0 a missing last move only means a root without history. The network sees
    // whose move it is, and its accumulators are the parent's: it evaluates.
    if (!pos.LastMove && height > 0 && !tables.Network)
        e = evalAfterNullMove(getEvaluation(height - 1));
    else
        e = static_cast<int16_t>(evaluate(height));
    setEvaluation(height, e);
    tables.Trans->Set(pos.Key, UnknownValue, e, NoneDepth, NullMove, TransNone);
    return e;
}

// Step 10 of alphaBeta: the evaluation against that of two plies ago, or four when the side was
// in check then; near the root, or without either, the node counts as improving.
bool thread::isImproving(int height) const {
    if (height <= 1) return true;
    if (getEvaluation(height - 2) != UnknownValue)
        return getEvaluation(height) > getEvaluation(height - 2);
    if (height <= 3) return true;
    if (getEvaluation(height - 4) != UnknownValue)
        return getEvaluation(height) > getEvaluation(height - 4);
    return true;
}

// Step 16.5 of alphaBeta: one ply more for castling, for a safe move out of check, and for a
// table move that the singular test finds to be the only one that holds.
int thread::extensionOf(Move move, int depth, int height, bool inCheck, Move hashMove,
                        int hashDepth, int hashFlag, int hashValue) {
    if (move.IsCastling()) return 1;
    if (inCheck && evaluation::SeeAbove(&stack[height].position, move, 0)) return 1;
    if (move == hashMove && depth >= singularDepth && hashDepth >= depth - singularHashDepthLag &&
        hashFlag != TransAlpha) {
        const int extension = isMoveSingular(depth, height, hashValue) ? 1 : 0;
        // The singular test leaves the last move it tried as the current move of this height;
        // the table move's subtree must see the table move there (follow-up history and the
        // null-move test two plies down).
        MoveHistory.SetCurrentMove(height, move);
        return extension;
    }
    return 0;
}

int thread::alphaBeta(int depth, int alpha, int beta, int height, bool inCheck) {
    // 1. Count the node.
    incNodes();
    reached(height);
    stack[height].PV.clear();
    const Position& pos = stack[height].position;

    // 2. Draws and the end of the stack.
    if (height >= MAX_HEIGHT || isDraw(height)) return contempt(depth);

    // 3. Node type, judged on the window as given.
    const bool pvNode = beta != alpha + 1;

    // 4. Mate-distance pruning.
    alpha = Max(alpha, MatedIn(height + 1));
    beta = Min(beta, MateIn(height + 2));
    if (alpha >= beta) return alpha;
    const int alphaOrig = alpha;

    // 5. Transposition table.
    const transposition::TransProbe hash = tables.Trans->Get(pos.Key);
    int hashValue = hash.value;
    const int hashDepth = hash.depth;
    Move hashMove = hash.move;
    const int hashFlag = hash.flag;
    if (hash.ok && hashValue != UnknownValue) {
        hashValue = ValueFromTrans(hash.value, height);
        if (hashDepth >= depth && (depth == 0 || !pvNode)) {
            if (hashFlag == TransExact) return hashValue;
            if (hashFlag == TransAlpha && hashValue <= alpha) return alpha;
            if (hashFlag == TransBeta && hashValue >= beta) return beta;
        }
    }

    // 6. Tablebases: an exact result, or a bound that already settles the window. An engine
    // without tables makes no probe call at all.
    if (tables.Tablebases.MaxPieceCount != 0)
        if (const std::optional<int> val = tablebaseCutoff(depth, alpha, beta, height)) return *val;

    // 7. Leaves go to the quiescence search.
    if (depth <= 0) return quiescence(0, alpha, beta, height, inCheck);

    // 8. Children start without killers.
    MoveHistory.ResetKillers(height);

    // 9. Static evaluation.
    int eval = UnknownValue;
    bool improving = false;
    if (!inCheck) {
        eval = nodeEvaluation(height, hash, hashValue);

        // 10. Whether the side to move is doing better than two (or four) plies ago: where it
        // is not, the pruning below may be bolder.
        improving = isImproving(height);

        // 11. Reverse futility pruning.
        if (!pvNode && depth < reverseFutilityPruningDepth &&
            eval - reverseFutilityPruningMargin * depth >= beta && eval < ValueWin)
            return eval;

        // 12. Null-move pruning: if passing still beats beta in a reduced search, a real move
        // would too (barring zugzwang, which the late-endgame test excludes).
        if (!pvNode && pos.LastMove && depth >= 2 &&
            (height < 2 || MoveHistory.GetPreviousMoveFromCurrentSide(height)) &&
            !(hash.ok && (hashFlag & TransAlpha) && hashValue < beta) &&
            !evaluation::IsLateEndGame(&pos) && eval >= beta &&
            nullMoveFailsHigh(depth, beta, eval, height))
            return beta;

        // 13. ProbCut: a good capture that beats beta by a margin in a reduced search makes
        // the full-depth search of this node a formality.
        if (!pvNode && depth >= probCutDepth && !utils::IsMateScore(beta))
            if (const std::optional<int> val =
                    probCut(depth, beta, height, hashMove, hashDepth, hashValue))
                return *val;
    } else {
        setEvaluation(height, UnknownValue);
    }

    // 14. Internal iterative deepening for a move to try first.
    if (!hashMove && !inCheck && depth >= (pvNode ? iidDepthPv : iidDepthNonPv)) {
        const int d = pvNode ? depth - depth / 4 - 1 : (depth - 5) / 2;
        alphaBeta(d, alpha, beta, height, false);
        const transposition::TransProbe refreshed = tables.Trans->Get(pos.Key);
        hashMove = refreshed.ok ? refreshed.move : NullMove;
    }

    // 15. Move loop set-up.
    MoveProvider& provider = stack[height].MoveProvider;
    provider.InitNormal(pos, MoveHistory, height, hashMove);
    Move* const quietsSearched = stack[height].quietsSearched;
    int quietsCount = 0;
    Move bestMove = NullMove;
    int moveCount = 0;
    int bestVal = INT_MIN;
    Position& child = stack[height + 1].position;
    const backend::MoveChecks checks = pos.Checks();

    // 16. The moves.
    // Whether 16.1 passes over every generated quiet move from now on, whichever it is: the
    // move-independent half of its test. bestVal, alpha and moveCount only grow, so once it
    // holds it keeps holding, and a quiet move it would drop has no effect at all (it is
    // neither made nor counted), so the provider may as well not produce it: the tree stays
    // the same move for move.
    const auto quietsPruned = [&] {
        return bestVal > ValueLoss && !inCheck && moveCount > 0 &&
               ((depth <= futilityPruningDepth && eval + pawnValueMiddle * depth <= alpha) ||
                (depth <= moveCountPruningDepth &&
                 moveCount >= moveCountPruning(improving, depth)));
    };
    while (const Move move = getNextMove(pos, depth, height, quietsPruned())) {
        const bool isNoisy = move.IsCaptureOrPromotion();
        const int stage = provider.GetMoveStage();

        // 16.1-16.2 Moves not worth searching here.
        if (bestVal > ValueLoss && moveCount > 0 &&
            prunedInLoop(pos, move, isNoisy, stage, depth, alpha, eval, improving, inCheck,
                         moveCount))
            continue;

        // 16.3 Make the move.
        if (!pos.MakeMove(move, &child, checks)) continue;
        MoveHistory.SetCurrentMove(height, move);
        tables.Trans->Prefetch(child.Key);
        const bool childInCheck = pos.GivesCheck(move, checks);
        const bool firstMove = moveCount == 0;
        moveCount++;

        // 16.4 Late-move reduction.
        const bool reducible = depth >= 3 && moveCount > 1 && !inCheck && !isNoisy && !childInCheck;
        const int reduction = reducible ? lateMoveReduction(depth, moveCount, pvNode, improving,
                                                            stage < GENERATE_QUIET)
                                        : 0;

        // 16.5 Extension.
        const int extension =
            extensionOf(move, depth, height, inCheck, hashMove, hashDepth, hashFlag, hashValue);

        // 16.6 The depth of the child, and the quiet moves tried here for the history update.
        const int newDepth = depth + extension - 1;
        if (!isNoisy) quietsSearched[quietsCount++] = move;

        // 16.7 Reduced zero-window, zero-window and full-window searches.
        int val = 0;
        if (reduction > 0)
            val = -alphaBeta(newDepth - reduction, -alpha - 1, -alpha, height + 1, childInCheck);
        if ((reduction > 0 && val > alpha) || (reduction == 0 && (!pvNode || !firstMove)))
            val = -alphaBeta(newDepth, -alpha - 1, -alpha, height + 1, childInCheck);
        if (pvNode && (firstMove || val > alpha))
            val = -alphaBeta(newDepth, -beta, -alpha, height + 1, childInCheck);

        // 16.8 A new best move heads the line; a cut-off ends the loop. At a PV node the line
        // is taken before the cut-off too: mate-distance pruning lowers beta to one below the
        // best mate that can still be found here, so a mate found here comes back as a cut-off
        // whose line the parent does use (elsewhere no line is kept: the parent fails low).
        if (val > bestVal) {
            bestVal = val;
            bestMove = move;
            if (val > alpha) {
                alpha = val;
                if (pvNode) stack[height].PV.assign(move, stack[height + 1].PV);
                if (val >= beta) break;
            }
        }
    }

    // 17. No legal move: checkmate or stalemate.
    if (moveCount == 0) return inCheck ? lossIn(height) : contempt(depth);

    // 18. Learn from a quiet cut-off.
    if (alpha >= beta && !bestMove.IsCaptureOrPromotion())
        MoveHistory.Update(pos, std::span<const Move>(quietsSearched, quietsCount), bestMove, depth,
                           height);

    // 19. Store and return.
    const int flag = alpha == alphaOrig ? TransAlpha : alpha >= beta ? TransBeta : TransExact;
    tables.Trans->Set(pos.Key, ValueToTrans(alpha, height), getEvaluation(height), depth, bestMove,
                      flag);
    return alpha;
}

bool thread::isMoveSingular(int depth, int height, int hashValue) {
    const Position& pos = stack[height].position;
    Position& child = stack[height + 1].position;
    const Position saved = child;
    MoveProvider& provider = stack[height].MoveProvider;
    provider.InitSingular();
    const backend::MoveChecks checks = pos.Checks();

    const int rBeta = Max(hashValue - depth, -Mate);
    int val = -Mate;
    int quiets = 0;
    while (true) {
        const Move move = getNextMove(pos, depth, height);
        if (!move || provider.GetMoveStage() >= BAD_NOISY) break;
        if (!pos.MakeMove(move, &child, checks)) continue;
        MoveHistory.SetCurrentMove(height, move);
        tables.Trans->Prefetch(child.Key);
        val =
            -alphaBeta(depth / 2 - 1, -rBeta - 1, -rBeta, height + 1, pos.GivesCheck(move, checks));
        if (val > rBeta) break;
        if (!move.IsCaptureOrPromotion() && ++quiets >= singularQuietsTried) break;
    }

    child = saved;
    provider.RestoreFromSingular();
    return val <= rBeta;
}

}  // namespace engine
