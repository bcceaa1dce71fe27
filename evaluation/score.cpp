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
// keep. The other rows are fit_eval's fit on the engine's own self-play games (datagen; the README
// gives the commands), in two rounds: first on 1.2 million quiet positions of 120 000 games played
// with hand-set values, then, starting from that fit, on those and 1.2 million more from 120 000
// games played with it. The hand-set values followed the usual chess knowledge, and the fit mostly
// kept their shape: knights and bishops gain towards the centre and lose on the rim and on the
// enemy's back ranks, rooks like the seventh rank and open play in the end game, the queen is
// mildly centralised in the end game, and the king stays on its back rank in the middle game (the
// values fall quickly as it advances) while it heads for the centre in the end game. A third
// round, on 2 million positions of 200 093 games with half the target from the search score, was
// kept out: it did not pass its sequential test against these values (SPRT [0, 5], 8 s + 0.08 s,
// H0 after 23 802 games, +7708 =8366 -7728, -0.3 Elo [-3.8, +3.3], LLR -2.98).
Score PieceScores[6][8][4] = {
    {},  // pawns use PawnScores
    {
        // knight
        {S(-59, -40), S(-10, -54), S(-40, -35), S(-13, -24)},  // fitted
        {S(-7, -37), S(-10, -26), S(-1, -47), S(1, -31)},
        {S(-3, -61), S(17, -32), S(7, -22), S(12, -7)},
        {S(4, -34), S(10, -15), S(25, -1), S(30, 3)},
        {S(17, -12), S(15, -8), S(25, 2), S(35, 8)},
        {S(-27, -24), S(7, -17), S(23, 0), S(43, 6)},
        {S(-35, -30), S(-22, -17), S(26, -20), S(22, -6)},
        {S(-210, -69), S(-76, -73), S(-127, -30), S(1, -55)},  // fitted
    },
    {
        // bishop
        {S(10, -14), S(7, -24), S(15, -20), S(-7, -2)},
        {S(11, -30), S(35, -40), S(26, -13), S(14, -7)},  // fitted
        {S(31, -16), S(53, -11), S(18, -11), S(18, 23)},
        {S(4, -11), S(4, 4), S(19, 22), S(28, 13)},
        {S(-20, -11), S(5, 18), S(8, 8), S(25, 18)},
        {S(-19, 1), S(8, 11), S(-4, 5), S(12, 12)},
        {S(-24, -1), S(-8, 11), S(0, 9), S(3, 12)},
        {S(-16, -21), S(-20, -7), S(-27, -6), S(-15, 11)},
    },
    {
        // rook
        {S(-8, -17), S(-13, -4), S(8, -15), S(12, -15)},  // fitted
        {S(-38, -20), S(-18, -20), S(6, -19), S(8, -21)},
        {S(-19, -8), S(0, -13), S(-9, -5), S(-10, -4)},
        {S(-25, 13), S(-10, 10), S(1, 10), S(1, 5)},
        {S(-7, 23), S(-2, 25), S(13, 20), S(11, 11)},
        {S(5, 24), S(35, 18), S(26, 21), S(36, 13)},
        {S(7, 10), S(6, 15), S(48, 2), S(60, -7)},  // fitted
        {S(31, 22), S(29, 18), S(27, 14), S(34, 10)},
    },
    {
        // queen
        {S(0, -58), S(16, -72), S(15, -60), S(29, -68)},  // fitted
        {S(7, -43), S(37, -42), S(36, -53), S(39, -55)},
        {S(1, -25), S(20, -14), S(8, 21), S(21, -6)},
        {S(19, -17), S(6, 12), S(5, 30), S(4, 49)},
        {S(19, 2), S(1, 21), S(11, 35), S(8, 38)},
        {S(9, -7), S(24, 14), S(7, 30), S(34, 44)},
        {S(-6, -10), S(-20, 10), S(11, 28), S(5, 31)},
        {S(-7, -24), S(-1, -9), S(5, -4), S(10, -2)},
    },
    {
        // king
        {S(187, -17), S(161, 23), S(76, 73), S(83, 58)},  // fitted
        {S(173, 23), S(139, 45), S(70, 82), S(35, 95)},  // fitted
        {S(97, 37), S(111, 40), S(35, 87), S(31, 95)},
        {S(45, 37), S(21, 51), S(-7, 96), S(-32, 104)},
        {S(4, 51), S(-14, 72), S(-45, 112), S(-60, 108)},
        {S(-16, 53), S(-32, 94), S(-55, 131), S(-66, 121)},
        {S(-37, 29), S(-45, 71), S(-63, 108), S(-74, 110)},
        {S(-61, -18), S(-68, 26), S(-77, 54), S(-87, 68)},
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
        {S(-4, 2), S(-12, -9), S(12, 0), S(18, 0), S(-1, 8), S(-13, 2), S(-14, 0), S(-42, 4)},
        {S(-20, 8), S(16, -18), S(23, -12), S(5, 4), S(-2, -4), S(-11, 2), S(-16, 1), S(-27, -7)},
        {S(17, 5), S(0, -1), S(-12, 12), S(-24, 2), S(-13, -4), S(-14, -2), S(-13, 0), S(-16, -1)},
        {S(-11, 28), S(10, -2), S(5, -13), S(15, -16), S(25, -26), S(-10, -12), S(-12, -3), S(-16, -2)},
        {S(12, 14), S(4, -6), S(-7, -3), S(-19, -6), S(-13, -3), S(-14, -6), S(-10, 0), S(-21, -4)},
        {S(45, -10), S(22, -15), S(-3, -11), S(6, -9), S(9, -22), S(0, -4), S(31, -26), S(-11, 1)},  // fitted
        {S(-6, 9), S(-14, -17), S(-27, -7), S(-5, 1), S(-15, -1), S(-15, 0), S(-16, 1), S(-12, -3)},
        {S(-22, 1), S(-28, 0), S(-10, 7), S(-16, 12), S(-5, 7), S(-19, 19), S(-38, 8), S(-59, 36)},  // fitted
    },
    {
        // the king's own file, files a..h (distance 0 cannot occur: the king stands there)
        {S(0, 0), S(-4, -20), S(-4, -16), S(0, -6), S(-7, -3), S(-10, -1), S(-14, 0), S(-46, 22)},
        {S(0, 0), S(4, -12), S(9, -10), S(-3, 1), S(-2, 0), S(-12, -1), S(-16, 0), S(-49, 26)},
        {S(0, 0), S(52, -8), S(18, -6), S(3, -9), S(-6, -3), S(-11, -2), S(-14, -1), S(-22, 7)},
        {S(0, 0), S(10, 10), S(9, 6), S(-5, -4), S(-7, -10), S(-7, -3), S(-10, 0), S(-32, -7)},
        {S(0, 0), S(10, -11), S(5, -1), S(-5, -6), S(12, -12), S(-31, -5), S(-11, -1), S(-27, -2)},
        {S(0, 0), S(18, -6), S(12, -10), S(-7, -7), S(-14, -6), S(-11, -4), S(-13, 0), S(-40, 12)},
        {S(1, 11), S(9, -16), S(2, -15), S(-20, -8), S(-18, -12), S(-5, -16), S(1, -20), S(-68, 19)},  // fitted
        {S(0, 0), S(4, -27), S(11, -9), S(-3, -7), S(-6, 5), S(-13, 0), S(-14, 0), S(-65, 25)},
    },
};

Score KingStorm[2][4][8] = {
    {
        // enemy pawn free to advance, folded files 0..3
        {S(2, 36), S(2, 22), S(-36, -3), S(-18, 0), S(-6, -5), S(9, -10), S(14, -4), S(-27, 7)},
        {S(14, 1), S(11, 3), S(25, 0), S(3, 8), S(10, 5), S(13, 1), S(6, -1), S(2, -12)},  // fitted
        {S(3, 19), S(-4, 21), S(-3, 0), S(3, -1), S(-11, 8), S(6, -4), S(22, -6), S(-6, 10)},
        {S(8, 20), S(-3, 9), S(-4, -14), S(-12, -8), S(-18, -1), S(-11, -7), S(-14, 5), S(-36, 6)},
    },
    {
        // enemy pawn standing right in front of an own pawn (distance 0 cannot occur)
        {S(0, 0), S(-3, 0), S(-21, -2), S(10, -17), S(15, -6), S(-10, 3), S(11, 4), S(0, 1)},
        {S(0, 0), S(-4, 0), S(-3, -8), S(16, -16), S(-8, -4), S(1, -4), S(-4, 0), S(0, 2)},
        {S(0, 0), S(-73, 0), S(-33, -1), S(13, 2), S(2, 1), S(-3, -11), S(70, -50), S(7, -2)},  // fitted
        {S(0, 0), S(-2, 0), S(-6, -16), S(-13, -15), S(-19, -17), S(-23, -20), S(-4, -2), S(-2, -4)},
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
