#include <random>
#include <string>

#include "test_util.h"
#include "utils/math.h"

using namespace backend;
using testkit::Fen;

TEST(Bitboard, Helpers) {
    EXPECT_EQ(BitScan(0), 64);
    EXPECT_EQ(BitScan(0x8000000000000000ULL), 63);
    EXPECT_EQ(MostSignificantBit(0x11), 4);
    EXPECT_EQ(MostSignificantBit(0), -1);
    EXPECT_FALSE(OnlyOne(0));
    EXPECT_TRUE(OnlyOne(0x10));
    EXPECT_TRUE(MoreThanOne(0x11));
    EXPECT_FALSE(MoreThanOne(0x10));
    EXPECT_EQ(PopCount(0xff00ff), 16);
    // The shifts do not mask: h1 shifted east lands on a2.
    EXPECT_EQ(East(SquareMask[H1]), SquareMask[A2]);
    for (auto [in, out] :
         {std::pair{0, 0ULL}, {1, 1ULL}, {5, 4ULL}, {1023, 512ULL}, {1024, 1024ULL}})
        EXPECT_EQ(utils::NearestPowerOfTwo(in), out) << in;
    EXPECT_EQ(SquareString[0], "a1");
    EXPECT_EQ(SquareString[28], "e4");
    EXPECT_EQ(SquareString[63], "h8");
}

// The vocabulary's helpers against the plain numbers the protocol, the table and the tests
// of the search are written in.
TEST(Vocabulary, ColoursSquaresAndSearchValues) {
    EXPECT_EQ(~White, Black);
    EXPECT_EQ(~Black, White);
    EXPECT_EQ(E2 + 16, E4);
    EXPECT_EQ(E4 - 8, E3);
    PieceKind kind = Queen;
    EXPECT_EQ(++kind, King);
    const std::pair<int, int> values[] = {
        {utils::MateIn(1), 31999},    {utils::MatedIn(2), -31998}, {utils::MatedIn(0), -32000},
        {utils::TbWinIn(0), 31849},   {utils::TbWinIn(7), 31842},  {utils::TbLossIn(3), -31846},
        {utils::UnknownValue, 32002}, {utils::ValueWin, 31850},    {utils::ValueLoss, -31850},
    };
    for (auto [got, want] : values) EXPECT_EQ(got, want);
    // Mates are mate scores however deep; tablebase results never are.
    EXPECT_TRUE(utils::IsMateScore(utils::MateIn(150)));
    EXPECT_TRUE(utils::IsMateScore(utils::MatedIn(150)));
    EXPECT_FALSE(utils::IsMateScore(utils::TbWinIn(0)));
    EXPECT_FALSE(utils::IsMateScore(utils::TbLossIn(0)));
    EXPECT_FALSE(utils::IsMateScore(0));
}

TEST(Fen, StartPosition) {
    const Position& p = InitialPosition;
    EXPECT_EQ(p.Colours[White], 0x000000000000ffffULL);
    EXPECT_EQ(p.Colours[Black], 0xffff000000000000ULL);
    EXPECT_EQ(p.Pieces[Pawn], 0x00ff00000000ff00ULL);
    EXPECT_EQ(p.Pieces[Knight], 0x4200000000000042ULL);
    EXPECT_EQ(p.Pieces[Bishop], 0x2400000000000024ULL);
    EXPECT_EQ(p.Pieces[Rook], 0x8100000000000081ULL);
    EXPECT_EQ(p.Pieces[Queen], 0x0800000000000008ULL);
    EXPECT_EQ(p.Pieces[King], 0x1000000000000010ULL);
    EXPECT_EQ(p.SideToMove, White);
    EXPECT_EQ(p.Flags, 0);
    EXPECT_EQ(p.EpSquare, 0);
    EXPECT_EQ(p.FiftyMove, 0);
    EXPECT_EQ(p.LastMove, NullMove);
    EXPECT_EQ(Fen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1").Key, p.Key);
    EXPECT_NE(p.Key, 0u);
    EXPECT_EQ(p.TypeOnSquare(SquareMask[E4]), None);
    EXPECT_EQ(p.TypeOnSquare(SquareMask[E1]), King);
}

TEST(Fen, Fields) {
    Position p = Fen("4k3/8/8/8/8/8/8/4K3 b - - 12 40");
    EXPECT_EQ(p.SideToMove, Black);
    EXPECT_EQ(p.Flags, 15);
    EXPECT_EQ(p.FiftyMove, 12);

    EXPECT_EQ(Fen("rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 2").EpSquare, D4);
    EXPECT_EQ(Fen("rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 3").EpSquare, E5);
    EXPECT_EQ(Fen("r3k2r/8/8/8/8/8/8/R3K2R w Kq -").FiftyMove, 0);
    EXPECT_EQ(Fen("r3k2r/8/8/8/8/8/8/R3K2R w Kq -").Flags, 6);
}

// The castling field gives back the rights it names, in any order; the counters are optional
// (four fields, or five) and blanks after the last field end none.
TEST(Fen, StrictFieldsThatAreAccepted) {
    constexpr uint8_t none = 15;
    const std::pair<const char*, uint8_t> cases[] = {
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 0},
        {"r3k2r/8/8/8/8/8/8/R3K2R w qkQK - 0 1", 0},
        {"r3k2r/8/8/8/8/8/8/R3K2R b kK - 0 1", WhiteQueenSideCastleFlag | BlackQueenSideCastleFlag},
        {"r3k2r/8/8/8/8/8/8/R3K2R w q - 0 1", none & ~BlackQueenSideCastleFlag},
        {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", none},
        {"r3k2r/8/8/8/8/8/8/R3K2R w - -", none},
        {"r3k2r/8/8/8/8/8/8/R3K2R w - - 7", none},
        {"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 0", none},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1   ", 0},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - ", 0},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 99999999999999999999999 1", 0},
    };
    for (const auto& [fen, flags] : cases) {
        SCOPED_TRACE(fen);
        const std::optional<Position> pos = ParseFen(fen);
        ASSERT_TRUE(pos.has_value());
        EXPECT_EQ(pos->Flags, flags);
    }
    EXPECT_EQ(Fen("r3k2r/8/8/8/8/8/8/R3K2R w - - 7").FiftyMove, 7);
    EXPECT_EQ(Fen("r3k2r/8/8/8/8/8/8/R3K2R w - - 99999999999999999999999 1").FiftyMove,
              MaxFiftyMove);
}

TEST(Fen, RefusesMalformedInput) {
    const char* refused[] = {
        "",
        "4k3/8/8/8/8/8/8/4K3 w",           // fewer than three fields
        "4k3/8/8/8/8/8/8/4K3 w - e",       // en-passant field too short
        "4k3/8/8/8/8/8/8/4K3 w - a~",      // en-passant square off the board
        "4k3/8/8/8/8/8/8/4K3 b - a0",      // off the board on the other side
        "4k3/8/8/8/8/8/8/4K3 w - i6",      // no such file
        "4k3/8/8/8/8/8/8/4K3 w - e3",      // target on the wrong rank
        "4k3/8/8/8/8/8/8/4K3 w - e6",      // no pawn made that double step
        "4k3/8/8/4P3/8/8/8/4K3 w - e6",    // a white pawn is not Black's double step
        "4k3/8/4n3/4p3/8/8/8/4K3 w - e6",  // the square passed over is occupied
        "4k3/4n3/8/4p3/8/8/8/4K3 w - e6",  // the square it came from is occupied
        "4k3/8/8/8/8/8/8/4K3x w - -",      // unknown board character
        "4k3/8/8/8/8/8/8/4K2NN w - -",     // a rank of nine squares
        "4k3/8/8/8/8/8/8/4K3/8 w - -",     // nine ranks
        "4k3/8/8/8/8/8/8/4K36 w - -",      // digits running past the edge
        "8/8/8/8/8/8/8/4K3 w - -",         // Black has no king
        "4k3/8/8/8/8/8/8/4KK2 w - -",      // White has two
        "4k3/8/8/8/8/8/8/8 w - -",         // White has none
        "3Pk3/8/8/8/8/8/8/4K3 b - -",      // pawn on the eighth rank
        "4k3/8/8/8/8/8/8/p3K3 w - -",      // pawn on the first rank
        "4k3/8/8/8/8/8/8/4K3 w K -",       // right without the rook
        "4k3/8/8/8/8/8/8/R3K2R w k -",     // right without the black pieces
        "r3k2r/8/8/8/8/8/8/R4K1R w Q -",   // right without the king at home
        "r3k2r/8/8/8/8/8/8/1R2K2R w Q -",  // queen-side rook not in its corner
        "4k3/4R3/8/8/8/8/8/4K3 w - -",     // side not to move in check
        // Fields that say something else than FEN allows.
        "4k3/8/8/8/8/8/8/4K3 x - - 0 1",           // side to move
        "4k3/8/8/8/8/8/8/4K3 W - - 0 1",           // ... in upper case
        "4k3/8/8/8/8/8/8/4K3 white - - 0 1",       // ... as a word
        "4k3/8/8/8/8/8/8/4K3 wb - - 0 1",          // ... both
        "4k3/8/8/8/8/8/8/4K3 w - - abc def",       // counters that are no numbers
        "4k3/8/8/8/8/8/8/4K3 w - - x 1",           // half-move counter
        "4k3/8/8/8/8/8/8/4K3 w - - 0 x",           // full-move number
        "4k3/8/8/8/8/8/8/4K3 w - - -1 1",          // negative
        "4k3/8/8/8/8/8/8/4K3 w - - 0 -1",          // negative full-move number
        "4k3/8/8/8/8/8/8/4K3 w - - -0 1",          // a sign, even on 0
        "4k3/8/8/8/8/8/8/4K3 w - - +5 1",          // a plus sign
        "4k3/8/8/8/8/8/8/4K3 w - - 1.5 1",         // no integer
        "4k3/8/8/8/8/8/8/4K3 w - - 0x10 1",        // no decimal
        "4k3/8/8/8/8/8/8/4K3 w - -  0 1",          // two blanks: an empty counter
        "r3k2r/8/8/8/8/8/8/R3K2R w xyz - 0 1",     // castling letters that are none
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkqKQ - 0 1",  // a right given twice
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkqK - 0 1",   // once more
        "r3k2r/8/8/8/8/8/8/R3K2R w KK - 0 1",      // twice alone
        "r3k2r/8/8/8/8/8/8/R3K2R w K- - 0 1",      // a right and none
        "r3k2r/8/8/8/8/8/8/R3K2R w -- - 0 1",      // none twice
        "r3k2r/8/8/8/8/8/8/R3K2R w KQkqx - 0 1",   // a stray letter
        "r3k2r/8/8/8/8/8/8/R3K2R w  - 0 1",        // an empty field
        "r3k2r/8/8/8/8/8/8/R3K2R w AHah - 0 1",    // file letters (Chess960) are not read
        "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6x 0 3",  // en passant + more
    };
    for (const char* fen : refused) EXPECT_FALSE(ParseFen(fen).has_value()) << fen;
    // Fields after the full-move number are ignored, not refused.
    EXPECT_TRUE(ParseFen("4k3/8/8/8/8/8/8/4K2R w - - 0 1 x").has_value());
}

// Read then written, a FEN comes back as it was: every piece, the side to move, each castling
// right alone and in company, en-passant targets for either side (with and without a legal
// capture) and counters.
TEST(Fen, WritesBackWhatItRead) {
    struct Case {
        const char* fen;
        const char* capturable;  // the text with only a capturable en-passant target
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", nullptr},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2R b Kq - 3 17", nullptr},
        {"r3k2r/8/8/8/8/8/8/R3K2R w Qk - 0 9", nullptr},
        {"4k2r/8/8/8/8/8/8/R3K3 b Qk - 99 120", nullptr},
        {"8/8/8/8/8/8/8/K1k5 w - - 1000 1", nullptr},
        {"8/2k5/3p4/p2P1p2/P2P1P2/8/3K4/7R w - - 42 61", nullptr},
        {"1nbqkbnr/rppppppp/8/p7/8/8/PPPPPPPP/RNBQKBNR w KQk - 2 3", nullptr},
        // En passant: a capture on the target is legal.
        {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", nullptr},
        {"rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 2", nullptr},
        {"7k/8/8/1Pp4r/8/8/8/K7 w - c6 0 2", nullptr},
        // ... no pawn stands beside the double-stepped one.
        {"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
        // ... the only capturer is pinned to its king along the rank.
        {"7k/8/8/KPp4r/8/8/8/8 w - c6 0 2", "7k/8/8/KPp4r/8/8/8/8 w - - 0 2"},
    };
    for (const Case& c : cases) {
        const Position pos = Fen(c.fen);
        const std::string text = c.fen;
        const int fullMove = std::stoi(text.substr(text.rfind(' ') + 1));
        EXPECT_EQ(pos.Fen(fullMove), text);
        EXPECT_EQ(pos.Fen(fullMove, EnPassantField::WhenCapturable),
                  c.capturable ? c.capturable : text);
        // The standard form reads back into the same record.
        EXPECT_EQ(Fen(pos.Fen(1)), pos) << c.fen;
    }
}

TEST(Move, Encoding) {
    struct Case {
        Move move;
        int32_t value;
        const char* text;
        bool capture, promotion, normal, castling;
    };
    const Case cases[] = {
        {NewMove(E2, E4, Pawn, None, DoublePawnPush), 0x23070c, "e2e4", false, false, false, false},
        {NewMove(G1, F3, Knight, None, QuietMove), 0x31546, "g1f3", false, false, true, false},
        {NewMove(D7, C8, Pawn, Rook, KnightCapturePromotion), 0xd8eb3, "d7c8n", true, true, false,
         false},
        {NewMove(E5, D6, Pawn, Pawn, EPCapture), 0x240ae4, "e5d6", true, false, false, false},
        {WhiteKingSideCastle, 0x135184, "e1g1", false, false, false, true},
        {WhiteQueenSideCastle, 0x335084, "e1c1", false, false, false, true},
        {BlackKingSideCastle, 0x135fbc, "e8g8", false, false, false, true},
        {BlackQueenSideCastle, 0x335ebc, "e8c8", false, false, false, true},
        {NewMove(E7, E8, Pawn, None, QueenPromotion), 0x3b0f34, "e7e8q", false, true, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.move.m, c.value) << c.text;
        EXPECT_EQ(c.move.String(), c.text);
        EXPECT_EQ(c.move.IsCapture(), c.capture) << c.text;
        EXPECT_EQ(c.move.IsPromotion(), c.promotion) << c.text;
        EXPECT_EQ(c.move.IsCaptureOrPromotion(), c.capture || c.promotion) << c.text;
        EXPECT_EQ(c.move.IsNormal(), c.normal) << c.text;
        EXPECT_EQ(c.move.IsCastling(), c.castling) << c.text;
    }
    EXPECT_EQ(NewMove(D7, C8, Pawn, Rook, KnightCapturePromotion).PromotedPiece(), Knight);
    EXPECT_EQ(NullMove.String(), "0000");
    EXPECT_FALSE(NullMove.IsCaptureOrPromotion());
}

TEST(Attacks, KnownSets) {
    EXPECT_EQ(RookAttacks(A1, 0), 0x01010101010101feULL);
    EXPECT_EQ(RookAttacks(A1, SquareMask[A2] | SquareMask[B1]), 0x102ULL);
    EXPECT_EQ(BishopAttacks(D4, 0), 0x8041221400142241ULL);
    EXPECT_EQ(KnightAttacks[G1], 0xa01000ULL);
    EXPECT_EQ(KnightAttacks[A1], 0x20400ULL);
    EXPECT_EQ(KingAttacks[A1], 0x302ULL);
    EXPECT_EQ(KingAttacks[E4], 0x3828380000ULL);
    EXPECT_EQ(PawnAttacks[White][E4], 0x2800000000ULL);
    EXPECT_EQ(PawnAttacks[Black][A5], 0x2000000ULL);
    EXPECT_EQ(PawnAttacks[White][H8], 0ULL);
    EXPECT_EQ(rookBlockerMask[A1], 0x000101010101017eULL);
    EXPECT_EQ(bishopBlockerMask[D4], 0x0040221400142200ULL);
    uint64_t rookSubsets = 0, bishopSubsets = 0;
    for (int sq = 0; sq < 64; sq++) {
        EXPECT_GE(PopCount(rookBlockerMask[sq]), 10);
        EXPECT_LE(PopCount(rookBlockerMask[sq]), 12);
        EXPECT_GE(PopCount(bishopBlockerMask[sq]), 5);
        EXPECT_LE(PopCount(bishopBlockerMask[sq]), 9);
        rookSubsets += 1ULL << PopCount(rookBlockerMask[sq]);
        bishopSubsets += 1ULL << PopCount(bishopBlockerMask[sq]);
    }
    EXPECT_EQ(rookSubsets, 102400u);
    EXPECT_EQ(bishopSubsets, 5248u);
}

TEST(Attacks, MagicLookupsMatchRayWalk) {
    std::mt19937_64 rng(7);
    for (Square sq = A1; sq <= H8; ++sq) {
        for (int i = 0; i < 3000; i++) {
            // Sparse and dense occupancies alike.
            uint64_t occ = rng() & rng();
            if (i & 1) occ |= rng();
            ASSERT_EQ(RookAttacks(sq, occ), slowRookAttacks(sq, occ)) << sq << " " << occ;
            ASSERT_EQ(BishopAttacks(sq, occ), slowBishopAttacks(sq, occ)) << sq << " " << occ;
            ASSERT_EQ(QueenAttacks(sq, occ), slowRookAttacks(sq, occ) | slowBishopAttacks(sq, occ));
            ASSERT_EQ(MagicRookAttacks(sq, occ), slowRookAttacks(sq, occ)) << sq << " " << occ;
            ASSERT_EQ(MagicBishopAttacks(sq, occ), slowBishopAttacks(sq, occ)) << sq << " " << occ;
        }
    }
}

#if KESTRUNE_USE_PEXT
// The pext tables are filled from the magic ones; a wrong row offset or a subset left out would
// show as a difference somewhere, and the rows must end exactly at the end of the table.
TEST(Attacks, PextLookupsMatchMagicLookups) {
    std::mt19937_64 rng(11);
    for (Square sq = A1; sq <= H8; ++sq) {
        for (int i = 0; i < 5000; i++) {
            uint64_t occ = rng() & rng();
            if (i & 1) occ |= rng();
            if (i % 3 == 0) occ &= rng();
            ASSERT_EQ(PextRookAttacks(sq, occ), MagicRookAttacks(sq, occ)) << sq << " " << occ;
            ASSERT_EQ(PextBishopAttacks(sq, occ), MagicBishopAttacks(sq, occ)) << sq << " " << occ;
        }
    }
    EXPECT_EQ(rookPext[A1].offset, 0u);
    EXPECT_EQ(bishopPext[A1].offset, 102400u);
    EXPECT_EQ(bishopPext[H8].offset + (1u << PopCount(bishopPext[H8].mask)),
              std::size(pextAttackTable));
}
#endif
