#pragma once

#include <cstdint>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/move_history.h"

namespace engine {

// Stages of the move provider, in the order they are run.
enum : uint8_t {
    TT_MOVE = 0,
    GENERATE_NOISY = 1,
    GOOD_NOISY = 2,
    KILLER_1 = 3,
    KILLER_2 = 4,
    COUNTER = 5,
    GENERATE_QUIET = 6,
    QUIET = 7,
    BAD_NOISY = 8,
    DONE = 9,
};

// Provider kinds: every move, or captures and promotions only.
enum : uint8_t { NORMAL = 0, NOISY = 1 };

// Marks a noisy move already found to lose material.
constexpr int32_t badNoisyValue = -4096;

// Hands out the pseudo-legal moves of one node, best first, generating them lazily by stages.
// The stage seen after receiving a move: table move 1, good noisy 2, first killer 4, second
// killer 5, counter move 6, quiet 7, bad noisy 8.
struct MoveProvider {
    backend::EvaledMove Moves[backend::MAX_MOVES];
    backend::Move ttMove;
    backend::Move counter;
    backend::Move killer1;
    backend::Move killer2;
    uint8_t kind = NORMAL;
    uint8_t stage = DONE;
    uint8_t split = 0;
    uint8_t noisySize = 0;
    uint8_t quietsSize = 0;

    void InitNormal(const backend::Position& pos, const MoveHistory& mh, int height,
                    backend::Move tt) {
        kind = NORMAL;
        stage = TT_MOVE;
        ttMove = tt;
        counter = mh.CounterMoveFor(pos);
        killer1 = mh.KillerMoves[height][0];
        killer2 = mh.KillerMoves[height][1];
    }

    void InitQs() {
        kind = NOISY;
        ttMove = backend::NullMove;
        stage = GENERATE_NOISY;
    }

    // Brackets the singular test, which drives this provider right after the table move was
    // handed out: afterwards every move but the table move is offered again.
    void InitSingular() { stage = GENERATE_NOISY; }
    void RestoreFromSingular() {
        stage = GOOD_NOISY;
        noisySize = split;
    }

    uint8_t GetMoveStage() const { return stage; }

    // The next move, or the null move when none is left. depth sets the quiet sorting threshold.
    // skipQuiets says that the caller would pass over every quiet move from here on (the
    // generated ones; the killers and the counter move still come): they are then neither
    // generated nor scored nor sorted, and the provider goes on with the losing captures.
    backend::Move GetNextMove(const backend::Position& pos, const MoveHistory& mh, int depth,
                              int height, bool skipQuiets = false);
};

// Sorts the quiet moves whose value exceeds threshold into ascending order at the end of the
// list (the provider consumes from the end); the others stay in front, unsorted.
void partialInsertionSort(backend::EvaledMove* moves, int count, int32_t threshold);

}  // namespace engine
