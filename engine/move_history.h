#pragma once

#include <cstdint>
#include <span>

#include "backend/move.h"
#include "backend/position.h"

namespace engine {

constexpr int32_t HistoryMax = 400;
constexpr int32_t HistoryMultiplier = 32;
constexpr int32_t HistoryDivisor = 512;
constexpr int32_t MinSpecialMoveValue = 53000;

// Capture values by piece kind; index 6 (no piece) is worth nothing.
constexpr int32_t mvvlvaScores[7] = {10, 40, 45, 68, 145, 256, 0};

// Ordering values of the one-pass root ordering.
constexpr int32_t TransMoveValue = 120000;
constexpr int32_t GoodNoisyBase = 100000;
constexpr int32_t BadNoisyBase = -100000;
constexpr int32_t Killer1Value = 55000;
constexpr int32_t Killer2Value = 54000;
constexpr int32_t CounterMoveValue = 53000;

// Most valuable victim, least valuable attacker; a queen promotion counts as winning the
// difference between a queen and a pawn.
constexpr int32_t mvvlva(backend::Move move) {
    int32_t victim = mvvlvaScores[move.CapturedPiece()];
    if (move.IsPromotion() && move.PromotedPiece() == backend::Queen)
        victim += mvvlvaScores[backend::Queen] - mvvlvaScores[backend::Pawn];
    return 8 * victim - mvvlvaScores[move.MovedPiece()];
}

void evaluateNoisy(backend::EvaledMove* moves, int count);

// One step of a history entry, in 32-bit arithmetic (bonus = min(depth², HistoryMax), signedBonus
// = ±bonus).
constexpr int32_t historyStep(int32_t entry, int32_t signedBonus, int32_t bonus) {
    return entry + HistoryMultiplier * signedBonus - (entry * bonus) / HistoryDivisor;
}

// Every history entry stays within ±HistoryBound. Entries start at 0, and a step with bonus b
// maps h to h − trunc(h·b / 512) ± 32·b, which never decreases as h grows (b < 512, so the
// truncated term grows by at most 1 when h does). So the largest result of a step from inside
// the bound is the step from +HistoryBound with +b, the smallest the step from −HistoryBound
// with −b; both stay inside for every b, checked below, and so every sequence of updates does.
constexpr int32_t HistoryBound = HistoryMultiplier * HistoryDivisor;  // 16384
constexpr bool historyStaysBounded() {
    for (int32_t b = 1; b <= HistoryMax; b++) {
        if (historyStep(HistoryBound, b, b) > HistoryBound) return false;
        if (historyStep(-HistoryBound, -b, b) < -HistoryBound) return false;
        // and the steps away from the edges stay inside as well
        if (historyStep(HistoryBound, -b, b) < -HistoryBound) return false;
        if (historyStep(-HistoryBound, b, b) > HistoryBound) return false;
    }
    return HistoryMax < HistoryDivisor;
}
static_assert(historyStaysBounded() && HistoryBound <= INT16_MAX,
              "history entries must fit their 16 bits");

// The move-ordering memory of one search thread: killers, counter moves, the butterfly history
// and the two continuation histories, plus the moves being searched on the current line.
struct MoveHistory {
    backend::Move KillerMoves[129][2];
    backend::Move CounterMoves[2][64][64];
    // 16 bits hold every value exactly (HistoryBound), and halve what the lookups of the
    // quiet-move scoring pull through the caches.
    int16_t ButterflyHistory[2][64][64];
    int16_t FollowUpHistory[6][64][6][64];
    int16_t CounterHistory[6][64][6][64];
    backend::Move CurrentMove[129];

    void Clear();

    void SetCurrentMove(int height, backend::Move move) { CurrentMove[height] = move; }
    void ResetKillers(int height) {
        KillerMoves[height + 1][0] = backend::NullMove;
        KillerMoves[height + 1][1] = backend::NullMove;
    }
    backend::Move GetPreviousMoveFromCurrentSide(int height) const {
        return CurrentMove[height - 2];
    }
    int32_t CounterHistoryValue(backend::Move lastMove, backend::Move move) const {
        return CounterHistory[lastMove.MovedPiece()][lastMove.To()][move.MovedPiece()][move.To()];
    }
    // The counter move for the opponent's last move, or the null move when there is none.
    backend::Move CounterMoveFor(const backend::Position& pos) const {
        if (!pos.LastMove) return backend::NullMove;
        return CounterMoves[pos.SideToMove][pos.LastMove.From()][pos.LastMove.To()];
    }

    // Learns from a cut-off by the quiet move bestMove; moves are the quiet moves searched at
    // the node, bestMove included.
    void Update(const backend::Position& pos, std::span<const backend::Move> moves,
                backend::Move bestMove, int depth, int height);

    // History value of one quiet move.
    int32_t QuietValue(const backend::Position& pos, backend::Move move, int height) const {
        int32_t value = ButterflyHistory[pos.SideToMove][move.From()][move.To()];
        if (pos.LastMove)
            value += CounterHistory[pos.LastMove.MovedPiece()][pos.LastMove.To()][move.MovedPiece()]
                                   [move.To()];
        if (height >= 2) {
            backend::Move followUp = CurrentMove[height - 2];
            if (followUp)
                value += FollowUpHistory[followUp.MovedPiece()][followUp.To()][move.MovedPiece()]
                                        [move.To()];
        }
        return value;
    }

    // Values for a whole move list (the root ordering). depth has no effect.
    void EvaluateMoves(const backend::Position& pos, std::span<backend::EvaledMove> moves,
                       backend::Move fromTrans, int height, int depth) const;
    // History values for a list of quiet moves.
    void EvaluateQuiets(const backend::Position& pos, backend::EvaledMove* moves, int count,
                        int height) const;
};

}  // namespace engine
