#include "engine/move_provider.h"

#include <utility>

#include "evaluation/see.h"

namespace engine {

using backend::EvaledMove;
using backend::Move;
using backend::NullMove;
using backend::Position;

void partialInsertionSort(EvaledMove* moves, int count, int32_t threshold) {
    // The moves at or below the threshold end up in front in list order, those above it at the
    // end in ascending order, equal values in list order: the order of sinking each move above
    // the threshold, from the second last to the first, towards the end past every strictly
    // smaller value. Built here without a data-dependent branch: the list is split first, then
    // each move above the threshold goes straight to its place, counted as the number of those
    // moves ordered before it by (value, list position), a key that no two of them share.
    if (count < 2) return;
    EvaledMove above[backend::MAX_MOVES];
    int64_t keys[backend::MAX_MOVES];
    int below = 0, n = 0;
    for (int i = 0; i < count; i++) {
        const EvaledMove e = moves[i];
        const bool low = e.Value <= threshold;
        moves[below] = e;
        above[n] = e;
        keys[n] = int64_t{e.Value} * backend::MAX_MOVES + n;
        below += low;
        n += !low;
    }
    EvaledMove* const out = moves + below;
    for (int i = 0; i < n; i++) {
        const int64_t key = keys[i];
        int place = 0;
        for (int j = 0; j < n; j++) place += keys[j] < key;
        out[place] = above[i];
    }
}

Move MoveProvider::GetNextMove(const Position& pos, const MoveHistory& mh, int depth, int height,
                               bool skipQuiets) {
    switch (stage) {
        case TT_MOVE:
            stage = GENERATE_NOISY;
            if (ttMove && pos.IsMovePseudoLegal(ttMove)) return ttMove;
            [[fallthrough]];
        case GENERATE_NOISY:
            stage = GOOD_NOISY;
            noisySize = split = backend::GenerateNoisy(&pos, Moves, backend::MAX_MOVES);
            evaluateNoisy(Moves, noisySize);
            [[fallthrough]];
        case GOOD_NOISY:
            while (noisySize > 0) {
                int best = 0;
                for (int i = 1; i < noisySize; i++)
                    if (Moves[i].Value > Moves[best].Value) best = i;
                if (Moves[best].Value == badNoisyValue) break;
                const Move m = Moves[best].Move;
                if (m == ttMove) {
                    noisySize--;
                    std::swap(Moves[best], Moves[noisySize]);
                    continue;
                }
                if (evaluation::SeeAbove(&pos, m, 0)) {
                    noisySize--;
                    std::swap(Moves[best], Moves[noisySize]);
                    return m;
                }
                Moves[best].Value = badNoisyValue;
            }
            if (kind == NOISY) {
                stage = DONE;
                return NullMove;
            }
            stage = KILLER_1;
            [[fallthrough]];
        case KILLER_1:
            stage = KILLER_2;
            if (killer1 && killer1 != ttMove && pos.IsMovePseudoLegal(killer1)) return killer1;
            [[fallthrough]];
        case KILLER_2:
            stage = COUNTER;
            if (killer2 && killer2 != ttMove && pos.IsMovePseudoLegal(killer2)) return killer2;
            [[fallthrough]];
        case COUNTER:
            stage = GENERATE_QUIET;
            if (counter && counter != ttMove && counter != killer1 && counter != killer2 &&
                pos.IsMovePseudoLegal(counter))
                return counter;
            [[fallthrough]];
        case GENERATE_QUIET:
            stage = QUIET;
            if (skipQuiets) {
                quietsSize = 0;
                goto badNoisy;
            }
            quietsSize = backend::GenerateQuiet(&pos, Moves + split, backend::MAX_MOVES - split);
            mh.EvaluateQuiets(pos, Moves + split, quietsSize, height);
            partialInsertionSort(Moves + split, quietsSize, -2000 * depth);
            [[fallthrough]];
        case QUIET:
            if (skipQuiets) quietsSize = 0;
            while (quietsSize > 0) {
                quietsSize--;
                const Move m = Moves[split + quietsSize].Move;
                if (m != ttMove && m != killer1 && m != killer2 && m != counter) return m;
            }
        badNoisy:
            stage = BAD_NOISY;
            [[fallthrough]];
        case BAD_NOISY:
            while (noisySize > 0) {
                noisySize--;
                const Move m = Moves[noisySize].Move;
                if (m != ttMove) return m;
            }
            stage = DONE;
            [[fallthrough]];
        default: return NullMove;
    }
}

}  // namespace engine
