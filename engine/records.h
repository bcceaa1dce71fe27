#pragma once

// The records passed between the front end and the search: what to search under which limits,
// and the progress reports that come back.

#include <cstdint>
#include <string>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "utils/types.h"

namespace engine {

// The limits of one "go"; times in milliseconds. The time managers read the clock, move time
// and depth; the drivers the nodes, mate and root moves.
struct LimitsType {
    bool Ponder = false;
    bool Infinite = false;
    int64_t WhiteTime = 0;
    int64_t BlackTime = 0;
    int64_t WhiteIncrement = 0;
    int64_t BlackIncrement = 0;
    int64_t MoveTime = 0;
    int64_t MovesToGo = 0;
    int64_t Depth = 0;
    int64_t Nodes = 0;
    int64_t Mate = 0;
    // The controller sent the clock ("wtime"/"btime"), whatever its value: a clock at or below
    // zero is a flag about to fall, not a search without a clock.
    bool WhiteTimeGiven = false;
    bool BlackTimeGiven = false;
    // "searchmoves": the root moves to consider, as the controller wrote them; empty for all.
    std::vector<std::string> SearchMoves;
};

// Whether the limits end a search without "stop": a depth, node, move-time, clock or mate limit,
// with "infinite" or without. A search without any ("go infinite", or "go" alone) runs until
// told to stop, and answers only then. Ponder aside: a ponder search always waits for its hit.
inline bool HasFiniteLimit(const LimitsType& limits) {
    return limits.Depth > 0 || limits.Nodes > 0 || limits.MoveTime > 0 || limits.WhiteTimeGiven ||
           limits.BlackTimeGiven || limits.Mate > 0;
}

struct SearchParams {
    // The game from its first position to the one to search (the last; never empty).
    std::vector<backend::Position> Positions;
    LimitsType Limits;
};

// A score as the protocol shows it: with IsMate, a mate in Mate moves (negative: the side to
// move is mated; 0: it is checkmated now), otherwise Centipawn holds the value.
struct UciScore {
    int Mate = 0;
    int Centipawn = 0;
    bool IsMate = false;

    bool operator==(const UciScore&) const = default;
};

// The protocol's form of a search value (from the side to move's point of view).
constexpr UciScore newUciScore(int score) {
    using utils::Mate;
    if (score >= utils::ValueWin)
        return {.Mate = (Mate + 1 - score) / 2, .Centipawn = 0, .IsMate = true};
    if (score <= utils::ValueLoss)
        return {.Mate = (-Mate - score) / 2, .Centipawn = 0, .IsMate = true};
    return {.Mate = 0, .Centipawn = score};
}

// Plies to the mate that score announces.
constexpr int depthToMate(int score) { return utils::Mate - score; }

// What a reported score is: the value of a completed iteration, or a bound that a root search
// failed on before its window was widened.
enum class ScoreBound { Exact, Lower, Upper };

// One progress report of the search, made after each accepted iteration (and, in long
// searches, after a root search that failed high or low).
struct SearchInfo {
    UciScore Score;
    int Depth = 0;  // the iteration's number, never less than that of an earlier report
    int64_t Nodes = 0;
    int64_t Nps = 0;
    int64_t Duration = 0;  // milliseconds since the search started
    std::vector<backend::Move> Moves;
    // The line's number (1 = best) when several lines are searched (MultiPV); 0 for the single
    // line of a plain search, whose report carries no number.
    int MultiPV = 0;
    ScoreBound Bound = ScoreBound::Exact;
    int SelDepth = 0;      // the greatest height any thread reached, quiescence included
    int Hashfull = 0;      // permille of the transposition table written in this game
    int64_t TbHits = 0;    // tablebase probes that gave a result
};

}  // namespace engine
