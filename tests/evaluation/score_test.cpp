#include "evaluation/score.h"

#include <gtest/gtest.h>

#include <cstring>

#include "backend/magic_bitboard.h"
#include "eval_test_util.h"

using namespace backend;
using namespace evaluation;

TEST(Score, PackingAndHalves) {
    // The middle half is scaled by 65536 and the end half is added: 100 * 65536 + 120 = 6553720.
    EXPECT_EQ(S(100, 120), 6553720);
    // A negative end half borrows from the upper half: -12 * 65536 - 30 = -786462.
    EXPECT_EQ(S(-12, -30), -786462);
    struct Case {
        int16_t middle, end;
    };
    // The pairs sit at the int16_t limits and around the borrow. S(0, -1) packs to -1, whose upper
    // bits are all ones, so a plain shift would give a middle of -1; Middle has to undo the borrow
    // to return 0.
    const Case cases[] = {{0, -1},        {-1, 0},          {5, -32768},     {-32768, 5},
                          {32767, 32767}, {-32768, -32768}, {-32768, 32767}, {32767, -32768},
                          {0, 0},         {-12, -30}};
    for (auto c : cases) {
        EXPECT_EQ(Middle(S(c.middle, c.end)), c.middle) << c.middle << "," << c.end;
        EXPECT_EQ(End(S(c.middle, c.end)), c.end) << c.middle << "," << c.end;
    }
}

TEST(Score, ArithmeticOnBothHalves) {
    // Sums and small multiples keep both halves exact while they stay in range...
    Score a = S(-12, -30), b = S(57, 51);
    EXPECT_EQ(a + b, S(45, 21));
    EXPECT_EQ(a - b, S(-69, -81));
    EXPECT_EQ(a * 3, S(-36, -90));
    EXPECT_EQ(-a, S(12, 30));
    // ... and wrap without saturating when a half leaves it.
    Score big = S(0, 30000) + S(0, 30000);
    // The packed sum is 60000, too large for a signed 16-bit end half. It reads back as 60000 -
    // 65536 = -5536, and the excess carries one into the middle half.
    EXPECT_EQ(Middle(big), 1);
    EXPECT_EQ(End(big), -5536);
}

TEST(Score, Text) {
    EXPECT_EQ(String(S(100, 120)), "Score(100, 120)");
    EXPECT_EQ(String(S(-12, -30)), "Score(-12, -30)");
    EXPECT_EQ(String(SCORE_ZERO), "Score(0, 0)");
}

// The tables hold material plus placement, in the shapes the evaluation is written for: no pawn
// on the first or last rank, Black's tables White's on the rank-mirrored square, pieces other than
// pawns symmetric by file, the king valued by placement alone.
TEST(Parameters, PieceSquareTables) {
    for (int sq = 0; sq < 8; sq++) {
        EXPECT_EQ(Psqt[White][Pawn][sq], 0);
        EXPECT_EQ(Psqt[White][Pawn][56 + sq], 0);
        EXPECT_EQ(PawnsConnectedSquare[White][56 + sq], 0);
        EXPECT_EQ(PawnsConnectedSquare[Black][sq], 0);
    }
    for (int kind = Pawn; kind <= King; kind++) {
        for (int sq = 0; sq < 64; sq++) {
            EXPECT_EQ(Psqt[Black][kind][sq ^ 56], Psqt[White][kind][sq]) << kind << " " << sq;
            if (kind != Pawn) {
                EXPECT_EQ(Psqt[White][kind][sq ^ 7], Psqt[White][kind][sq]);
            }
        }
    }
    for (int sq = 0; sq < 64; sq++)
        EXPECT_EQ(PawnsConnectedSquare[Black][sq ^ 56], PawnsConnectedSquare[White][sq]) << sq;
    // Material dominates placement: every knight square is worth more than every pawn square,
    // every queen square more than every rook square.
    for (int a = 0; a < 64; a++)
        for (int b = 8; b < 56; b++) {
            EXPECT_GT(Middle(Psqt[White][Knight][a]), Middle(Psqt[White][Pawn][b]));
            EXPECT_GT(Middle(Psqt[White][Queen][a]), Middle(Psqt[White][Rook][b]));
        }
}

// A changed parameter reaches exactly the squares built from it, for both colours, and the
// rebuild from the restored values gives the tables back.
TEST(Parameters, RebuiltAfterAChange) {
    Score saved[2][6][64];
    std::memcpy(saved, Psqt, sizeof Psqt);
    {
        const Score delta = S(-8, -35);
        testkit::ParamGuard<Score> knight(KnightValue, KnightValue + delta);
        LoadScoresToPieceSquares();
        for (int sq = 0; sq < 64; sq++)
            for (Colour c : {White, Black}) {
                EXPECT_EQ(Psqt[c][Knight][sq], saved[c][Knight][sq] + delta) << sq;
                EXPECT_EQ(Psqt[c][Bishop][sq], saved[c][Bishop][sq]) << sq;
            }
    }
    {
        // PawnScores rows are ranks, columns files: one entry moves one white and one black square.
        const Score before = PawnScores[1][4];
        testkit::ParamGuard<Score> pawnEntry(PawnScores[1][4], before + S(40, 40));
        LoadScoresToPieceSquares();
        int changed = 0;
        for (int sq = 0; sq < 64; sq++)
            for (Colour c : {White, Black})
                if (Psqt[c][Pawn][sq] != saved[c][Pawn][sq]) {
                    changed++;
                    EXPECT_EQ(Psqt[c][Pawn][sq], saved[c][Pawn][sq] + S(40, 40)) << sq;
                }
        EXPECT_EQ(changed, 2);
        EXPECT_NE(Psqt[White][Pawn][E2], saved[White][Pawn][E2]);
        EXPECT_NE(Psqt[Black][Pawn][E7], saved[Black][Pawn][E7]);
    }
    LoadScoresToPieceSquares();
    EXPECT_EQ(std::memcmp(saved, Psqt, sizeof Psqt), 0);
}

// The large tables follow the shapes they were written for (the values themselves are fitted
// to games and change with every fit).
TEST(Parameters, LargeTablesKeepTheirShapes) {
    for (int f = 0; f < 4; f++) EXPECT_EQ(KingStorm[1][f][0], S(0, 0));
    EXPECT_GT(Middle(Psqt[White][Knight][D4]), Middle(Psqt[White][Knight][A4]));
    EXPECT_GT(Middle(Psqt[White][King][G1]), Middle(Psqt[White][King][E4]));
    EXPECT_GT(End(Psqt[White][King][E4]), End(Psqt[White][King][G1]));
    EXPECT_GT(Middle(KingShelter[1][FILE_B][1]), Middle(KingShelter[1][FILE_B][7]));
    EXPECT_LT(Middle(KingStorm[0][0][2]), Middle(KingStorm[0][0][7]));
    // More mobility is never worth less, for every piece.
    for (int piece = 0; piece < 4; piece++) {
        EXPECT_GE(Middle(MobilityBonus[piece][8]), Middle(MobilityBonus[piece][0])) << piece;
        EXPECT_GE(End(MobilityBonus[piece][8]), End(MobilityBonus[piece][0])) << piece;
    }
}

TEST(Masks, Examples) {
    struct Case {
        const char* name;
        Bitboard actual, expected;
    };
    // Bit 0 is a1 and each byte is one rank, so 0x38 means files d to f. Passed masks stop short
    // of the promotion rank, which is why a7 gives 0. King areas reach two files to each side, one
    // rank back and two forward, clipped at the edges: e4 covers c3 to g6. Forward ranks include
    // the starting rank, whereas forward files exclude the starting square.
    const Case cases[] = {
        {"passed white e4", passedMask[White][E4], 0x0038383800000000ULL},
        {"outpost white e4", outpustMask[White][E4], 0x0028282800000000ULL},
        {"passed white a7", passedMask[White][A7], 0},
        {"passed black a2", passedMask[Black][A2], 0},
        {"passed white e1", passedMask[White][E1], 0},
        {"passed black d5", passedMask[Black][D5], 0x1c1c1c00ULL},
        {"king area white g1", whiteKingAreaMask[G1], 0xf0f0f0ULL},
        {"king area white e4", whiteKingAreaMask[E4], 0x00007c7c7c7c0000ULL},
        {"king area white a1", whiteKingAreaMask[A1], 0x070707ULL},
        {"king area white b1", whiteKingAreaMask[B1], 0x0f0f0fULL},
        {"king area white h1", whiteKingAreaMask[H1], 0xe0e0e0ULL},
        {"king area black g8", blackKingAreaMask[G8], 0xf0f0f00000000000ULL},
        {"connected white e4", pawnsConnectedMask[White][E4],
         SquareMask[D3] | SquareMask[F3] | SquareMask[D4] | SquareMask[F4]},
        {"connected black e5", pawnsConnectedMask[Black][E5],
         SquareMask[D6] | SquareMask[F6] | SquareMask[D5] | SquareMask[F5]},
        {"connected white a8", pawnsConnectedMask[White][A8], 0},
        {"adjacent a", adjacentFilesMask[FILE_A], FILE_B_BB},
        {"adjacent e", adjacentFilesMask[FILE_E], FILE_D_BB | FILE_F_BB},
        {"adjacent h", adjacentFilesMask[FILE_H], FILE_G_BB},
        {"forward ranks white 6", forwardRanksMask[White][RANK_7], RANK_7_BB | RANK_8_BB},
        {"forward ranks black 1", forwardRanksMask[Black][RANK_2], RANK_1_BB | RANK_2_BB},
        {"forward file white e2", forwardFileMask[White][E2], FILE_E_BB & ~(RANK_1_BB | RANK_2_BB)},
        {"forward file black e2", forwardFileMask[Black][E2], SquareMask[E1]},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(distanceBetween[A1][H8], 7);
    EXPECT_EQ(distanceBetween[E4][E4], 0);
    // Distance counts king steps, the larger of the file and rank differences: max(2, 1) = 2 here,
    // not their sum.
    EXPECT_EQ(distanceBetween[B1][D2], 2);
}

// A mismatch between the colours would make a mirrored position score differently, so each mask is
// compared on every square, including those where a pawn cannot stand.
TEST(Masks, SeenFromBlackAreWhitesMirrored) {
    auto flip = testkit::FlipRanks;
    for (int sq = 0; sq < 64; sq++) {
        EXPECT_EQ(passedMask[Black][sq ^ 56], flip(passedMask[White][sq])) << sq;
        EXPECT_EQ(outpustMask[Black][sq ^ 56], flip(outpustMask[White][sq])) << sq;
        EXPECT_EQ(pawnsConnectedMask[Black][sq ^ 56], flip(pawnsConnectedMask[White][sq])) << sq;
        EXPECT_EQ(blackKingAreaMask[sq ^ 56], flip(whiteKingAreaMask[sq])) << sq;
        EXPECT_EQ(forwardFileMask[Black][sq ^ 56], flip(forwardFileMask[White][sq])) << sq;
        // An outpost mask covers only the neighbouring files, as a pawn on the same file can never
        // attack the square.
        EXPECT_EQ(outpustMask[White][sq] & FILES[File(sq)], 0u) << sq;
        if (Rank(sq) == RANK_7) {
            EXPECT_EQ(passedMask[White][sq], 0u) << sq;
        }
        // No pawn can stand on the outer ranks, so passed masks omit them; from the seventh only
        // the eighth lies ahead, which leaves the mask empty.
        EXPECT_EQ(passedMask[White][sq] & (RANK_1_BB | RANK_8_BB), 0u) << sq;
    }
}
