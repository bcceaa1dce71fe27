/*
 * Checks the packed two-part score, the tables derived from the tunable parameters, and the
 * precomputed square masks. The score tests come first because the later expectations are written
 * with S(middle, end) and read back through Middle and End. The parameter tests compare entries
 * with fixed numbers, then change two parameters and rebuild the piece-square tables, which are
 * shared global state and so have to be rebuilt again afterwards. The mask tests pin hand-worked
 * bitboards for chosen squares, then use rank mirroring to tie Black's masks to White's on all 64
 * squares.
 */
#include "evaluation/score.h"

#include <gtest/gtest.h>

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

TEST(Parameters, PieceSquareTables) {
    // Piece entries hold material plus placement, so a change to either a piece value or a
    // placement row moves these numbers.
    EXPECT_EQ(Psqt[White][Knight][B1], S(498, 381));
    EXPECT_EQ(Psqt[White][Knight][G1], S(498, 381));
    EXPECT_EQ(Psqt[Black][Knight][B8], S(498, 381));
    EXPECT_EQ(Psqt[White][Pawn][E2], S(103, 135));
    EXPECT_EQ(Psqt[Black][Pawn][E7], S(103, 135));
    EXPECT_EQ(PawnsConnectedSquare[White][B7], S(150, 0));
    EXPECT_EQ(PawnsConnectedSquare[Black][G2], S(150, 0));
    EXPECT_EQ(Psqt[White][King][G1], S(161, 23));  // no material value for the king
    // Pawns cannot stand on the first or last rank, so those entries are zero and leave out even
    // the pawn's material value.
    for (int sq = 0; sq < 8; sq++) {
        EXPECT_EQ(Psqt[White][Pawn][sq], 0);
        EXPECT_EQ(Psqt[White][Pawn][56 + sq], 0);
        EXPECT_EQ(PawnsConnectedSquare[White][56 + sq], 0);
        EXPECT_EQ(PawnsConnectedSquare[Black][sq], 0);
    }
    // Black's tables are White's on the rank-mirrored square; pieces are symmetric by file.
    for (int kind = Pawn; kind <= King; kind++) {
        for (int sq = 0; sq < 64; sq++) {
            // XOR with 56 flips the rank and XOR with 7 flips the file: B1 is 1, giving B8 (57)
            // and G1 (6).
            EXPECT_EQ(Psqt[Black][kind][sq ^ 56], Psqt[White][kind][sq]) << kind << " " << sq;
            // Pawns are left out because their placement table has a column for each of the eight
            // files, so its two wings may differ.
            if (kind != Pawn) {
                EXPECT_EQ(Psqt[White][kind][sq ^ 7], Psqt[White][kind][sq]);
            }
        }
    }
    for (int sq = 0; sq < 64; sq++)
        EXPECT_EQ(PawnsConnectedSquare[Black][sq ^ 56], PawnsConnectedSquare[White][sq]) << sq;
}

TEST(Parameters, RebuiltAfterAChange) {
    {
        // The guards live in an inner scope so that the old parameters are back before the rebuild
        // below it.
        testkit::ParamGuard<Score> knight(KnightValue, S(500, 400));
        testkit::ParamGuard<Score> pawnRow(PawnScores[1][4], S(0, 0));
        // Psqt holds computed sums, so changed parameters show only after this call. The knight on
        // B1 becomes S(500, 400) + S(-10, -54) = S(490, 346), and the e2 pawn, with its placement
        // zeroed, keeps the bare S(100, 120).
        LoadScoresToPieceSquares();
        EXPECT_EQ(Psqt[White][Knight][B1], S(490, 346));
        EXPECT_EQ(Psqt[Black][Knight][G8], S(490, 346));
        EXPECT_EQ(Psqt[White][Pawn][E2], S(100, 120));
        EXPECT_EQ(Psqt[Black][Pawn][E7], S(100, 120));
    }
    // Restoring the parameters does not touch the derived tables; without this second rebuild,
    // later tests in the same process would see the altered scores.
    LoadScoresToPieceSquares();
    EXPECT_EQ(Psqt[White][Knight][B1], S(498, 381));
}

TEST(Parameters, ListedRowsOfTheLargeTables) {
    // A sample of each table's listed entries, the ends of every row.
    EXPECT_EQ(PieceScores[Knight][7][0], S(-210, -69));
    EXPECT_EQ(PieceScores[Bishop][1][3], S(14, -7));
    EXPECT_EQ(PieceScores[Rook][6][3], S(60, -7));
    EXPECT_EQ(PieceScores[Queen][0][3], S(29, -68));
    EXPECT_EQ(PieceScores[King][1][3], S(35, 95));
    EXPECT_EQ(PawnScores[6][7], S(-116, 105));
    EXPECT_EQ(PawnsConnected[6][3], S(352, 41));
    EXPECT_EQ(MobilityBonus[3][27], S(5, 3));
    EXPECT_EQ(MobilityBonus[0][9], S(0, 0));
    EXPECT_EQ(KingShelter[1][FILE_G][7], S(-68, 19));
    EXPECT_EQ(KingShelter[0][FILE_F][0], S(45, -10));
    EXPECT_EQ(KingShelter[0][FILE_H][7], S(-59, 36));
    EXPECT_EQ(KingStorm[0][1][7], S(2, -12));
    EXPECT_EQ(KingStorm[1][2][6], S(70, -50));
    for (int f = 0; f < 4; f++) EXPECT_EQ(KingStorm[1][f][0], S(0, 0));
    // The chosen entries follow the intended shapes.
    EXPECT_GT(Middle(Psqt[White][Knight][D4]), Middle(Psqt[White][Knight][A4]));
    // The king should prefer shelter in the middlegame and the centre in the endgame, hence the
    // opposite comparisons on the same two squares.
    EXPECT_GT(Middle(Psqt[White][King][G1]), Middle(Psqt[White][King][E4]));
    EXPECT_GT(End(Psqt[White][King][E4]), End(Psqt[White][King][G1]));
    // The last index is the pawn's distance in ranks, with 7 standing for no pawn: an own pawn one
    // rank away must beat an empty file, and an enemy pawn two ranks away must score below none.
    EXPECT_GT(Middle(KingShelter[1][FILE_B][1]), Middle(KingShelter[1][FILE_B][7]));
    EXPECT_LT(Middle(KingStorm[0][0][2]), Middle(KingStorm[0][0][7]));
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
