#pragma once

// The static evaluation: a tapered, hand-written evaluation in centipawns for the side to move.

#include <cstdint>

#include "backend/position.h"
#include "evaluation/score.h"

namespace evaluation {

// Start-up: builds the piece-square tables from the parameters and the evaluation masks. Call
// once, after backend::Init().
void Init();

class PawnKingTable;
struct Trace;

// Where the evaluation adds its terms, each colour's part on its own: the groups of a display of
// one evaluation ("eval" in the protocol).
enum EvalGroup : int {
    GROUP_PAWNS,    // pawn material, placement and structure, passed pawns, king shelter and storm
    GROUP_KNIGHTS,  // material, placement, mobility and the piece terms of the knights
    GROUP_BISHOPS,
    GROUP_ROOKS,
    GROUP_QUEENS,
    GROUP_KING,     // king placement, defenders and the danger from the enemy's attack
    GROUP_THREATS,  // threats against the enemy's units
    EVAL_GROUPS
};

// Each colour's share of the total, group by group, as packed scores from White's point of view
// (a Black share is usually negative). The shares add up to the total the evaluation tapers, the
// untraced king danger included.
struct EvalShares {
    Score Share[EVAL_GROUPS][2] = {};  // [group][colour]
};

// The value of pos for the side to move, Tempo included. Pure apart from filling the
// pawn-king table, which the caller owns (the engine one per engine). pos must hold one king of
// each colour.
int Evaluate(const backend::Position* pos, PawnKingTable& table);
// The same value without a cache: every call computes everything. For callers that change the
// parameters between evaluations (the tuners) or evaluate once.
int Evaluate(const backend::Position* pos);

// The same value, computed by the same code with counting switched on: adds to trace (trace.h)
// the coefficient of every Score parameter element in the total, from White's point of view.
// It neither reads nor fills a pawn-king table. The king-danger term (built from the int16
// king-safety parameters) and Tempo are not counted. When scaleUsed is given it receives the
// end-game scale the evaluation applied (ScaleFactor of the total's end-game half), and shares,
// when given, each colour's part of the total group by group.
int EvaluateTraced(const backend::Position* pos, Trace& trace, int* scaleUsed = nullptr,
                   EvalShares* shares = nullptr);

// The game phase of pos: TotalPhase less the phase weights of the knights, bishops, rooks and
// queens of both colours, not below 0; 0 is the middle game with all pieces, TotalPhase a board
// of kings and pawns.
inline int GamePhase(const backend::Position& pos) {
    using namespace backend;
    const int phase = TotalPhase - KnightPhase * PopCount(pos.Pieces[Knight]) -
                      BishopPhase * PopCount(pos.Pieces[Bishop]) -
                      RookPhase * PopCount(pos.Pieces[Rook]) -
                      QueenPhase * PopCount(pos.Pieces[Queen]);
    return phase > 0 ? phase : 0;
}

// The end game's share of the blend at phase, out of 256 (rounded to the nearest).
constexpr int EndGameWeight(int phase) { return (phase * 256 + 12) / TotalPhase; }

// The evaluation's blend of a middle-game and an end-game value at phase, the end-game value
// scaled by scale out of SCALE_NORMAL; every division truncates, as the evaluation's do. The
// one place the taper is worked out: the evaluation, "eval", the trace tuner's model and the
// tests all take it from here.
constexpr int64_t Taper(int64_t middle, int64_t end, int phase, int scale) {
    const int64_t p = EndGameWeight(phase);
    return ((256 - p) * middle + (scale * p * end) / SCALE_NORMAL) / 256;
}

// SCALE_HARD for opposite-coloured lone bishops without other pieces, SCALE_DRAW when the side
// that endResult favours has nothing but its king and one minor piece, else SCALE_NORMAL.
int ScaleFactor(const backend::Position* pos, int16_t endResult);

// True when the side to move has no knight, bishop, rook or queen.
bool IsLateEndGame(const backend::Position* pos);

}  // namespace evaluation
