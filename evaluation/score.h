#pragma once

// The packed middle-game/end-game score, every evaluation parameter, the tables derived from
// them and the fixed geometric masks of the evaluation.

#include <cstdint>
#include <string>

#include "backend/bitboard.h"

namespace evaluation {

// A middle-game value m and an end-game value e in one 32-bit integer: m * 65536 + e, with e
// sign-extended. One integer addition updates both halves; nothing saturates.
using Score = int32_t;

constexpr Score S(int16_t middle, int16_t end) {
    // Unsigned arithmetic: the packing wraps by definition and must not be signed overflow.
    uint32_t high = static_cast<uint32_t>(static_cast<uint16_t>(middle)) << 16;
    return static_cast<Score>(high + static_cast<uint32_t>(static_cast<int32_t>(end)));
}

constexpr int16_t Middle(Score s) {
    // Adding 32768 undoes the borrow that a negative end-game half took from the high half.
    int32_t lifted = static_cast<int32_t>(static_cast<uint32_t>(s) + 32768u);
    return static_cast<int16_t>(lifted >> 16);
}

// The end-game half: the low 16 bits read as a signed value.
constexpr int16_t End(Score s) { return static_cast<int16_t>(s); }

constexpr Score SCORE_ZERO = 0;

// "Score(m, e)".
std::string String(Score s);

// ---------------------------------------------------------------------------------------------
// Parameters. Addressable globals: the tuners hold pointers to single elements and change them
// in place. Tables with a rank index are written from White's side (index 0 = White's first
// rank); a folded file maps a/h to 0, b/g to 1, c/f to 2, d/e to 3.

extern Score PawnValue, KnightValue, BishopValue, RookValue, QueenValue;

extern Score Isolated, Doubled, Backward, BackwardOpen;
extern Score BishopPair, BishopRammedPawns;
extern Score BishopOutpostUndefendedBonus, BishopOutpostDefendedBonus, LongDiagonalBishop;
extern Score KnightOutpostUndefendedBonus, KnightOutpostDefendedBonus;
extern Score MinorBehindPawn, Hanging, ThreatByKing;

extern Score PassedRank[7];              // rank of the passed pawn from its own side
extern Score PassedFile[8];              // file a..h
extern Score PassedFriendlyDistance[8];  // own king's distance to the pawn
extern Score PassedEnemyDistance[8];     // enemy king's distance to the pawn
extern Score PassedStacked[8];           // rank from its own side, own pawn in front of it
extern Score DistantKnight[4];           // nearer king's distance minus 4
extern Score RookOnFile[2];              // 0 semi-open, 1 open
extern Score KingDefenders[12];          // own pawns, knights, bishops in the own king area
extern Score ThreatByMinor[6];           // kind of the attacked unit
extern Score ThreatByRook[6];

extern Score PieceScores[6][8][4];  // [kind][rank][folded file]; the pawn slice is unused
extern Score PawnScores[7][8];      // [rank][file]; row 0 is unused
extern Score PawnsConnected[7][4];  // [rank][folded file]
extern Score MobilityBonus[4][32];  // [knight, bishop, rook, queen][attacked squares]
extern Score KingShelter[2][8][8];  // [own file?][file][own pawn distance, 7 = none]
extern Score KingStorm[2][4][8];    // [blocked?][folded file][enemy pawn distance, 7 = none]

extern int16_t Tempo;
extern int16_t KingSafetyAttacksWeights[6];
extern int16_t KingSafetyAttackValue;
extern int16_t KingSafetyWeakSquares;
extern int16_t KingSafetyFriendlyPawns;
extern int16_t KingSafetyNoEnemyQueens;
extern int16_t KingSafetySafeQueenCheck;
extern int16_t KingSafetySafeRookCheck;
extern int16_t KingSafetySafeBishopCheck;
extern int16_t KingSafetySafeKnightCheck;
extern int16_t KingSafetyAdjustment;

constexpr int PawnPhase = 0;
constexpr int KnightPhase = 1;
constexpr int BishopPhase = 1;
constexpr int RookPhase = 2;
constexpr int QueenPhase = 4;
constexpr int TotalPhase = 24;

constexpr int SCALE_NORMAL = 2;
constexpr int SCALE_HARD = 1;
constexpr int SCALE_DRAW = 0;

// Ranks on which a White (4 to 6) or Black (3 to 5) minor piece can stand on an outpost.
constexpr backend::Bitboard whiteOutpustRanks = 0xffffff000000ULL;
constexpr backend::Bitboard blackOutpustRanks = 0xffffff0000ULL;

// ---------------------------------------------------------------------------------------------
// Derived tables, rebuilt from the parameters by LoadScoresToPieceSquares.

// Material plus placement, [colour][kind][square]. Black's entries hold the Scores of White's
// rank-mirrored squares, not negated: the evaluation subtracts them.
extern Score Psqt[2][6][64];
extern Score PawnsConnectedSquare[2][64];

void LoadScoresToPieceSquares();

// ---------------------------------------------------------------------------------------------
// Fixed masks, built once at start-up (after the board tables).

extern backend::Bitboard passedMask[2][64];
extern backend::Bitboard outpustMask[2][64];
extern backend::Bitboard pawnsConnectedMask[2][64];
extern backend::Bitboard adjacentFilesMask[8];
extern int16_t distanceBetween[64][64];
extern backend::Bitboard whiteKingAreaMask[64];
extern backend::Bitboard blackKingAreaMask[64];
extern backend::Bitboard forwardRanksMask[2][8];
extern backend::Bitboard forwardFileMask[2][64];

void initMasks();

}  // namespace evaluation
