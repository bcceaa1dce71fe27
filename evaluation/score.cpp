#include "evaluation/score.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "backend/magic_bitboard.h"

namespace evaluation {

using namespace backend;

std::string String(Score s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Score(%d, %d)", Middle(s), End(s));
    return buffer;
}

// ---------------------------------------------------------------------------------------------
// Defaults.

Score PawnValue = S(100, 120);
Score KnightValue = S(508, 435);
Score BishopValue = S(461, 432);
Score RookValue = S(656, 693);
Score QueenValue = S(1435, 1322);

Score Isolated = S(-12, -11);
Score Doubled = S(-12, -30);
Score Backward = S(5, -2);
Score BackwardOpen = S(-15, -5);
Score BishopPair = S(46, 61);
Score BishopRammedPawns = S(-6, -16);
Score BishopOutpostUndefendedBonus = S(43, -1);
Score BishopOutpostDefendedBonus = S(80, 6);
Score LongDiagonalBishop = S(18, 14);
Score KnightOutpostUndefendedBonus = S(33, -16);
Score KnightOutpostDefendedBonus = S(54, 15);
Score MinorBehindPawn = S(6, 24);
Score Hanging = S(57, 51);
Score ThreatByKing = S(18, 38);

Score PassedRank[7] = {S(0, 0),   S(-4, -33), S(-6, -16), S(-2, 24),
                       S(21, 74), S(35, 162), S(124, 255)};
Score PassedFile[8] = {S(0, 25),   S(-14, 25), S(-21, 16), S(-24, -3),
                       S(-20, -1), S(4, 1),    S(-12, 20), S(-13, 17)};
Score PassedFriendlyDistance[8] = {S(0, 0),     S(-1, 30),   S(-4, 12), S(-7, -11),
                                   S(-11, -21), S(-16, -24), S(7, -28), S(-31, -18)};
Score PassedEnemyDistance[8] = {S(0, 0),  S(-58, -58), S(28, -31), S(12, 7),
                                S(7, 27), S(5, 36),    S(5, 39),   S(-12, 49)};
Score PassedStacked[8] = {S(0, 0),     S(17, -37), S(-6, -34), S(-32, -34),
                          S(-68, -35), S(1, -16),  S(0, 0),    S(0, 0)};
Score DistantKnight[4] = {S(-17, 12), S(-21, 2), S(-25, -5), S(-18, -2)};
Score RookOnFile[2] = {S(6, 30), S(51, -2)};
Score KingDefenders[12] = {S(-79, 7), S(-71, 9), S(-28, 2), S(-5, -2), S(8, -5), S(20, -7),
                           S(29, 0),  S(35, 0),  S(41, 0),  S(41, 0),  S(11, 0), S(11, 0)};
Score ThreatByMinor[6] = {S(0, 0), S(24, 23), S(27, 34), S(64, 22), S(48, 45), S(79, 161)};
Score ThreatByRook[6] = {S(0, 0), S(0, 16), S(-1, 30), S(6, 46), S(91, 31), S(51, 41)};

// Piece-square bonuses. The rows marked "fitted" are the engine's fitted values, which the tuners
// keep. The other rows are fit_eval's fit on 1.2 million quiet positions of 120 000 self-play games
// (datagen; the README gives both commands). The hand-set values it started from followed the usual
// chess knowledge, and the fit mostly kept their shape: knights and bishops gain towards the centre
// and lose on the rim and on the enemy's back ranks, rooks like the seventh rank and open play in
// the end game, the queen is mildly centralised in the end game, and the king stays on its back
// rank in the middle game (the values fall quickly as it advances) while it heads for the centre in
// the end game.
Score PieceScores[6][8][4] = {
    {},  // pawns use PawnScores
    {
        // knight
        {S(-59, -40), S(-10, -54), S(-40, -35), S(-13, -24)},  // fitted
        {S(-15, -34), S(-15, -25), S(-8, -30), S(0, -29)},
        {S(-2, -38), S(7, -19), S(5, -20), S(8, 4)},
        {S(2, -22), S(11, -6), S(23, 9), S(30, 11)},
        {S(10, -8), S(9, -5), S(26, 4), S(30, 14)},
        {S(-22, -22), S(13, -13), S(35, 5), S(44, 11)},
        {S(-38, -32), S(-17, -20), S(22, -18), S(13, -5)},
        {S(-210, -69), S(-76, -73), S(-127, -30), S(1, -55)},  // fitted
    },
    {
        // bishop
        {S(-6, -21), S(-1, -25), S(19, -29), S(-12, -6)},
        {S(11, -30), S(35, -40), S(26, -13), S(14, -7)},  // fitted
        {S(29, -10), S(36, -11), S(17, -11), S(20, 18)},
        {S(-5, -14), S(4, -2), S(19, 11), S(25, 11)},
        {S(-15, -12), S(4, 8), S(14, 2), S(32, 9)},
        {S(-19, -8), S(15, 5), S(6, -1), S(21, 8)},
        {S(-24, -11), S(-10, -2), S(2, 1), S(-1, 3)},
        {S(-22, -22), S(-21, -15), S(-25, -12), S(-19, -6)},
    },
    {
        // rook
        {S(-8, -17), S(-13, -4), S(8, -15), S(12, -15)},  // fitted
        {S(-35, -19), S(-17, -20), S(-2, -17), S(3, -16)},
        {S(-21, -9), S(-8, -11), S(-11, -9), S(-4, -8)},
        {S(-26, 4), S(-11, 7), S(0, 7), S(3, 8)},
        {S(-12, 17), S(-4, 16), S(7, 17), S(11, 11)},
        {S(0, 20), S(21, 18), S(18, 22), S(26, 17)},
        {S(7, 10), S(6, 15), S(48, 2), S(60, -7)},  // fitted
        {S(18, 18), S(19, 14), S(22, 12), S(29, 10)},
    },
    {
        // queen
        {S(0, -58), S(16, -72), S(15, -60), S(29, -68)},  // fitted
        {S(-1, -45), S(19, -36), S(32, -36), S(33, -32)},
        {S(-3, -29), S(15, -17), S(7, 3), S(20, -5)},
        {S(15, -18), S(1, 3), S(4, 18), S(5, 30)},
        {S(12, -7), S(-7, 9), S(6, 27), S(7, 34)},
        {S(-2, -11), S(7, 8), S(1, 23), S(14, 35)},
        {S(-13, -17), S(-18, 4), S(2, 17), S(-1, 24)},
        {S(-11, -29), S(-10, -14), S(-3, -8), S(3, -4)},
    },
    {
        // king
        {S(187, -17), S(161, 23), S(76, 73), S(83, 58)},  // fitted
        {S(173, 23), S(139, 45), S(70, 82), S(35, 95)},  // fitted
        {S(97, 32), S(82, 49), S(25, 87), S(15, 101)},
        {S(42, 36), S(13, 59), S(-16, 94), S(-38, 105)},
        {S(1, 39), S(-17, 71), S(-47, 107), S(-60, 111)},
        {S(-19, 37), S(-36, 80), S(-58, 110), S(-69, 108)},
        {S(-39, 19), S(-48, 54), S(-68, 82), S(-78, 92)},
        {S(-60, -12), S(-69, 22), S(-79, 48), S(-89, 60)},
    },
};

Score PawnScores[7][8] = {
    {},
    {S(-16, 7), S(11, 0), S(-10, 13), S(9, 4), S(3, 15), S(17, 6), S(32, 0), S(-2, -2)},
    {S(-13, -6), S(-17, -2), S(4, -5), S(6, 2), S(4, -3), S(1, 5), S(9, -5), S(-8, -5)},
    {S(-14, 6), S(-17, 4), S(14, -7), S(21, -9), S(25, -7), S(4, -2), S(-2, 3), S(-19, 3)},
    {S(-6, 15), S(24, -4), S(10, -3), S(34, -16), S(37, -16), S(20, 0), S(36, 5), S(-8, 16)},
    {S(10, 40), S(23, 30), S(53, 13), S(47, 1), S(90, -11), S(94, -2), S(56, 20), S(10, 42)},
    {S(-2, 57), S(100, 37), S(20, 37), S(17, 34), S(82, 38), S(1, 36), S(-34, 62), S(-116, 105)},
};

Score PawnsConnected[7][4] = {
    {S(0, 0), S(0, 0), S(0, 0), S(0, 0)},          {S(10, -20), S(10, 7), S(5, -8), S(4, 19)},
    {S(11, 0), S(32, 3), S(14, 8), S(16, 19)},     {S(10, 9), S(29, 5), S(19, 12), S(19, 13)},
    {S(13, 16), S(9, 26), S(27, 24), S(31, 23)},   {S(15, 56), S(38, 62), S(61, 61), S(74, 45)},
    {S(7, 58), S(150, 0), S(168, 22), S(352, 41)},
};

Score MobilityBonus[4][32] = {
    {S(-42, -117), S(-31, -67), S(-21, -39), S(-18, -19), S(-5, -19), S(5, -9), S(14, -11),
     S(26, -15), S(35, -26)},
    {S(-27, -73), S(-8, -59), S(9, -27), S(18, -9), S(28, 1), S(38, 6), S(44, 10), S(47, 12),
     S(49, 17), S(52, 16), S(66, 0), S(91, 2), S(50, 23), S(66, 8)},
    {S(-28, -35), S(-32, -29), S(-15, 10), S(-6, 36), S(4, 45), S(8, 57), S(11, 66), S(21, 65),
     S(23, 64), S(36, 68), S(42, 68), S(44, 72), S(50, 77), S(62, 72), S(92, 61)},
    {S(-22, -20), S(-48, -8), S(-4, -141), S(-10, -118), S(-2, -19), S(3, -23), S(2, -21),
     S(11, -5),   S(14, 19),  S(18, 22),   S(18, 36),    S(19, 46),  S(27, 37), S(26, 61),
     S(28, 63),   S(28, 75),  S(31, 69),   S(26, 71),    S(37, 67),  S(37, 80), S(65, 55),
     S(65, 55),   S(69, 46),  S(61, 33),   S(68, 20),    S(28, 36),  S(-7, -6), S(5, 3)},
};

// Pawn shelter and storm. The rows marked "fitted" are the engine's fitted values. The others are
// fit_eval's fit on the self-play set, as above, from hand-set starting points: one profile per
// table, scaled per file (the wing files weigh most, where kings usually live; the d- and e-files
// least). Shelter rewards an own pawn one or two ranks in front of the king (a pawn beside the king
// on its own rank still helps a little) and penalises a file without one. Storm penalises an enemy
// pawn two or three ranks in front of the king most, since it is about to open a file; a pawn
// stopped by an own pawn in front of it does much less harm, and a file without enemy pawns is
// slightly good.
Score KingShelter[2][8][8] = {
    {
        // a file beside the king, files a..h
        {S(6, 0), S(-2, -9), S(14, -2), S(8, -1), S(-3, 2), S(-12, 0), S(-14, 0), S(-35, 10)},
        {S(5, 2), S(27, -15), S(30, -4), S(0, -3), S(-5, -3), S(-11, 1), S(-16, 0), S(-26, -2)},
        {S(21, 7), S(1, -5), S(-6, 4), S(-16, -7), S(-7, -3), S(-12, -1), S(-13, 0), S(-20, 1)},
        {S(6, 12), S(8, -6), S(3, -14), S(12, -8), S(17, -10), S(-10, -5), S(-10, -1), S(-17, -1)},
        {S(16, 13), S(4, -11), S(-9, -8), S(-20, -8), S(-9, -2), S(-9, -3), S(-10, 0), S(-20, -1)},
        {S(45, -10), S(22, -15), S(-3, -11), S(6, -9), S(9, -22), S(0, -4), S(31, -26), S(-11, 1)},  // fitted
        {S(6, 7), S(-13, -19), S(-23, -10), S(5, 2), S(-7, -2), S(-13, 0), S(-16, 0), S(-16, 1)},
        {S(-22, 1), S(-28, 0), S(-10, 7), S(-16, 12), S(-5, 7), S(-19, 19), S(-38, 8), S(-59, 36)},  // fitted
    },
    {
        // the king's own file, files a..h (distance 0 cannot occur: the king stands there)
        {S(0, 0), S(16, -16), S(9, -12), S(2, -5), S(-6, -4), S(-11, -2), S(-14, 0), S(-40, 15)},
        {S(0, 0), S(12, -7), S(14, -8), S(1, -4), S(-5, -3), S(-12, -2), S(-16, 0), S(-44, 21)},
        {S(0, 0), S(57, -4), S(18, -8), S(0, -10), S(-6, -5), S(-10, -2), S(-13, 0), S(-28, 11)},
        {S(0, 0), S(14, 5), S(12, 0), S(-5, -8), S(-7, -6), S(-7, -2), S(-10, 0), S(-33, -7)},
        {S(0, 0), S(7, -11), S(4, 1), S(-5, -8), S(3, -6), S(-15, -3), S(-10, 0), S(-24, -2)},
        {S(0, 0), S(18, -8), S(6, -12), S(1, -5), S(-8, -4), S(-11, -3), S(-13, 0), S(-44, 14)},
        {S(1, 11), S(9, -16), S(2, -15), S(-20, -8), S(-18, -12), S(-5, -16), S(1, -20), S(-68, 19)},  // fitted
        {S(0, 0), S(3, -30), S(14, -9), S(1, -4), S(-5, 0), S(-11, -1), S(-14, 0), S(-45, 25)},
    },
};

Score KingStorm[2][4][8] = {
    {
        // enemy pawn free to advance, folded files 0..3
        {S(0, 18), S(-5, 10), S(-31, -2), S(-23, -1), S(-1, -3), S(8, -3), S(13, -1), S(-21, 9)},
        {S(14, 1), S(11, 3), S(25, 0), S(3, 8), S(10, 5), S(13, 1), S(6, -1), S(2, -12)},  // fitted
        {S(-1, 11), S(-8, 6), S(-22, -2), S(-1, -3), S(-15, 11), S(5, -3), S(16, -3), S(-9, 8)},
        {S(3, 13), S(-5, 4), S(-15, -13), S(-10, -9), S(-14, -2), S(-7, -11), S(-9, -1), S(-28, 3)},
    },
    {
        // enemy pawn standing right in front of an own pawn (distance 0 cannot occur)
        {S(0, 0), S(-3, 0), S(-17, -4), S(6, -9), S(3, 1), S(-5, 2), S(5, 2), S(0, 0)},
        {S(0, 0), S(-4, 0), S(-13, -4), S(0, -5), S(-5, -1), S(5, 0), S(0, 0), S(0, 0)},
        {S(0, 0), S(-73, 0), S(-33, -1), S(13, 2), S(2, 1), S(-3, -11), S(70, -50), S(7, -2)},  // fitted
        {S(0, 0), S(-2, 0), S(-6, -8), S(-8, -13), S(-19, -11), S(-12, -8), S(-2, -1), S(0, -1)},
    },
};

int16_t Tempo = 33;
int16_t KingSafetyAttacksWeights[6] = {0, -3, -3, 0, 0, 0};
int16_t KingSafetyAttackValue = 113;
int16_t KingSafetyWeakSquares = 28;
int16_t KingSafetyFriendlyPawns = 1;
int16_t KingSafetyNoEnemyQueens = -156;
int16_t KingSafetySafeQueenCheck = 66;
int16_t KingSafetySafeRookCheck = 119;
int16_t KingSafetySafeBishopCheck = 93;
int16_t KingSafetySafeKnightCheck = 130;
int16_t KingSafetyAdjustment = -37;

// ---------------------------------------------------------------------------------------------
// Derived tables.

Score Psqt[2][6][64];
Score PawnsConnectedSquare[2][64];

void LoadScoresToPieceSquares() {
    const Score material[6] = {0, KnightValue, BishopValue, RookValue, QueenValue, 0};
    for (int x = 0; x < 4; x++) {
        for (int y = 0; y < 8; y++) {
            for (int kind = Knight; kind <= King; kind++) {
                Score v = PieceScores[kind][y][x] + material[kind];
                Psqt[White][kind][8 * y + x] = v;
                Psqt[White][kind][8 * y + 7 - x] = v;
                Psqt[Black][kind][8 * (7 - y) + x] = v;
                Psqt[Black][kind][8 * (7 - y) + 7 - x] = v;
            }
            if (y < 7) {
                Score c = PawnsConnected[y][x];
                PawnsConnectedSquare[White][8 * y + x] = c;
                PawnsConnectedSquare[White][8 * y + 7 - x] = c;
                PawnsConnectedSquare[Black][8 * (7 - y) + x] = c;
                PawnsConnectedSquare[Black][8 * (7 - y) + 7 - x] = c;
            }
        }
    }
    for (int y = 1; y < 7; y++) {
        for (int x = 0; x < 8; x++) {
            Score v = PawnScores[y][x] + PawnValue;
            Psqt[White][Pawn][8 * y + x] = v;
            Psqt[Black][Pawn][8 * (7 - y) + x] = v;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Masks.

Bitboard passedMask[2][64];
Bitboard outpustMask[2][64];
Bitboard pawnsConnectedMask[2][64];
Bitboard adjacentFilesMask[8];
int16_t distanceBetween[64][64];
Bitboard whiteKingAreaMask[64];
Bitboard blackKingAreaMask[64];
Bitboard forwardRanksMask[2][8];
Bitboard forwardFileMask[2][64];

namespace {

// Squares with file in [f0, f1] and rank in [r0, r1], bounds clamped to the board.
Bitboard box(int f0, int f1, int r0, int r1) {
    Bitboard b = 0;
    for (int f = std::max(f0, 0); f <= std::min(f1, 7); f++)
        for (int r = std::max(r0, 0); r <= std::min(r1, 7); r++) b |= SquareMask[8 * r + f];
    return b;
}

}  // namespace

void initMasks() {
    for (int f = 0; f < 8; f++)
        adjacentFilesMask[f] = (f > 0 ? FILES[f - 1] : 0) | (f < 7 ? FILES[f + 1] : 0);

    for (int r = 0; r < 8; r++) {
        forwardRanksMask[White][r] = 0;
        forwardRanksMask[Black][r] = 0;
        for (int i = r; i < 8; i++) forwardRanksMask[White][r] |= RANKS[i];
        for (int i = 0; i <= r; i++) forwardRanksMask[Black][r] |= RANKS[i];
    }

    for (int s = 0; s < 64; s++) {
        int f = File(s), r = Rank(s);
        for (int t = 0; t < 64; t++)
            distanceBetween[s][t] =
                static_cast<int16_t>(std::max(std::abs(f - File(t)), std::abs(r - Rank(t))));

        passedMask[White][s] = passedMask[Black][s] = 0;
        pawnsConnectedMask[White][s] = pawnsConnectedMask[Black][s] = 0;
        if (r >= 1 && r <= 6) {
            passedMask[White][s] = box(f - 1, f + 1, r + 1, 6);
            passedMask[Black][s] = box(f - 1, f + 1, 1, r - 1);
            pawnsConnectedMask[White][s] = PawnAttacks[Black][s] | PawnAttacks[Black][s + 8];
            pawnsConnectedMask[Black][s] = PawnAttacks[White][s] | PawnAttacks[White][s - 8];
        }
        outpustMask[White][s] = passedMask[White][s] & ~FILES[f];
        outpustMask[Black][s] = passedMask[Black][s] & ~FILES[f];

        whiteKingAreaMask[s] = box(f - 2, f + 2, r - 1, r + 2);
        blackKingAreaMask[s] = box(f - 2, f + 2, r - 2, r + 1);

        for (int c = Black; c <= White; c++)
            forwardFileMask[c][s] = forwardRanksMask[c][r] & FILES[f] & ~SquareMask[s];
    }
}

}  // namespace evaluation
