/*
 * Gives moves their sort values and learns from the moves a node has tried. Update writes the
 * killer, counter-move and history tables; EvaluateMoves and EvaluateQuiets read them without
 * changing them. Killers are kept per height, and the follow-up history needs CurrentMove filled
 * in two plies back before Update runs.
 */
#include "engine/move_history.h"

#include <cstring>

#include "evaluation/see.h"

namespace engine {

using backend::EvaledMove;
using backend::Move;
using backend::Position;

void evaluateNoisy(EvaledMove* moves, int count) {
    for (int i = 0; i < count; i++) moves[i].Value = mvvlva(moves[i].Move);
}

// Zeroes the whole object, killers and CurrentMove included, so every member must be valid as
// all-zero bytes.
void MoveHistory::Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

namespace {

inline void applyBonus(int16_t& entry, int32_t signedBonus, int32_t bonus) {
    entry = static_cast<int16_t>(historyStep(entry, signedBonus, bonus));
}

}  // namespace

void MoveHistory::Update(const Position& pos, std::span<const Move> moves, Move bestMove, int depth,
                         int height) {
    const Move last = pos.LastMove;
    const backend::Colour side = pos.SideToMove;
    // With no last move, killers are left alone too, not just the counter tables; the butterfly
    // history still learns.
    if (last) {
        // A best move already in the first slot is not shifted, which would put it in both.
        if (KillerMoves[height][0] != bestMove) {
            KillerMoves[height][1] = KillerMoves[height][0];
            KillerMoves[height][0] = bestMove;
        }
        CounterMoves[side][last.From()][last.To()] = bestMove;
    }

    // Grows with the square of depth up to HistoryMax: below that cap, depth 5 steps bestMove by
    // +25 and every other listed move by -25.
    const int32_t bonus = depth * depth < HistoryMax ? depth * depth : HistoryMax;
    // Two plies back is the same side's previous move; lower heights would index before the array.
    const Move followUp = height >= 2 ? CurrentMove[height - 2] : backend::NullMove;

    for (Move m : moves) {
        const int32_t s = m == bestMove ? bonus : -bonus;
        applyBonus(ButterflyHistory[side][m.From()][m.To()], s, bonus);
        if (last)
            applyBonus(CounterHistory[last.MovedPiece()][last.To()][m.MovedPiece()][m.To()], s,
                       bonus);
        if (followUp)
            applyBonus(
                FollowUpHistory[followUp.MovedPiece()][followUp.To()][m.MovedPiece()][m.To()], s,
                bonus);
    }
}

void MoveHistory::EvaluateMoves(const Position& pos, std::span<EvaledMove> moves, Move fromTrans,
                                int height, int /*depth*/) const {
    const Move counter = CounterMoveFor(pos);
    for (EvaledMove& em : moves) {
        const Move m = em.Move;
        // The first match wins: a capture from the table keeps TransMoveValue, and a killer that
        // is also the counter move gets the killer's value.
        if (m == fromTrans) {
            em.Value = TransMoveValue;
        } else if (m.IsCaptureOrPromotion()) {
            em.Value =
                (evaluation::SeeAbove(&pos, m, 0) ? GoodNoisyBase : BadNoisyBase) + mvvlva(m);
        } else if (m == KillerMoves[height][0]) {
            em.Value = Killer1Value;
        } else if (m == KillerMoves[height][1]) {
            em.Value = Killer2Value;
        } else if (counter && m == counter) {
            em.Value = CounterMoveValue;
        } else {
            em.Value = QuietValue(pos, m, height);
        }
    }
}

void MoveHistory::EvaluateQuiets(const Position& pos, EvaledMove* moves, int count,
                                 int height) const {
    for (int i = 0; i < count; i++) moves[i].Value = QuietValue(pos, moves[i].Move, height);
}

}  // namespace engine
