// Chess960 castling: the start positions by number, X-FEN and Shredder-FEN, the king-and-rook
// move in every arrangement, keys and move texts. The move counts against another engine are
// in perft_test.cpp (perft960.epd).
#include <algorithm>
#include <set>
#include <sstream>

#include "test_util.h"

using namespace backend;
using testkit::Moves;

namespace {

Position Fen960(std::string_view text) {
    auto pos = ParseFen(text, true);
    if (!pos) {
        ADD_FAILURE() << "refused FEN: " << text;
        return InitialPosition;
    }
    return *pos;
}

Position Play960(const Position& pos, const std::string& lan) {
    auto [next, ok] = pos.MakeMoveLAN(lan, true);
    EXPECT_TRUE(ok) << lan;
    return next;
}

Bitboard Of(const Position& pos, PieceKind kind, Colour side) {
    return pos.Pieces[kind] & pos.Colours[side];
}

}  // namespace

TEST(Chess960, StartPositionsByNumber) {
    EXPECT_EQ(Chess960StartFen(518), StartFen);
    EXPECT_EQ(Chess960StartFen(0), "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1");
    EXPECT_EQ(Chess960StartFen(1), "bqnbnrkr/pppppppp/8/8/8/8/PPPPPPPP/BQNBNRKR w HFhf - 0 1");
    EXPECT_EQ(Chess960StartFen(959), "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/RKRNNQBB w CAca - 0 1");
    // All 960 differ, and each has its bishops on squares of both colours and its king between
    // its rooks, with all four rights.
    std::set<std::string> seen;
    for (int n = 0; n < 960; n++) {
        const std::string fen = Chess960StartFen(n);
        seen.insert(fen);
        const Position pos = Fen960(fen);
        const Bitboard bishops = Of(pos, Bishop, White);
        EXPECT_TRUE((bishops & WHITE_SQUARES) && (bishops & BLACK_SQUARES)) << n;
        const Bitboard rooks = Of(pos, Rook, White);
        const Square king = pos.KingSquare(White);
        EXPECT_TRUE(BitScan(rooks) < king && king < MostSignificantBit(rooks)) << n;
        EXPECT_EQ(pos.Flags, 0) << n;
        // Castling is the standard one wherever king and rooks stand as in the standard start.
        const bool standardSquares = king == E1 && rooks == (SquareMask[A1] | SquareMask[H1]);
        EXPECT_EQ(pos.IsChess960(), !standardSquares) << n;
        EXPECT_EQ(fen.find("KQkq") != std::string::npos, standardSquares) << n;
    }
    EXPECT_EQ(seen.size(), 960u);
}

TEST(Chess960, CastlingFieldsRead) {
    struct Case {
        const char* fen;
        const char* written;  // the castling field as the position writes it
    };
    const Case cases[] = {
        // X-FEN: K and Q are the outermost rooks, a file letter an inner one.
        {"rk2r3/8/8/8/8/8/8/RK2R3 w KQkq - 0 1", "EAea"},
        {"r1r1k2r/8/8/8/8/8/8/R1R1K2R w KCkc - 0 1", "HChc"},
        {"r1r1k2r/8/8/8/8/8/8/R1R1K2R w KQkq - 0 1", "KQkq"},
        // Shredder-FEN, and the two mixed as GUIs write them.
        {"bqnb1rkr/8/8/8/8/8/8/BQNB1RKR w HFhf - 0 1", "HFhf"},
        {"bqnb1rkr/8/8/8/8/8/8/BQNB1RKR w HFkq - 0 1", "HFhf"},
        {"bqnb1rkr/8/8/8/8/8/8/BQNB1RKR w Qh - 0 1", "Fh"},
        // Standard squares are written the standard way, in whatever form they came.
        {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "KQkq"},
        {"r3k2r/8/8/8/8/8/8/RR2K2R w BK - 0 1", "HB"},
        {"4k3/8/8/8/8/8/8/4K2R w H - 0 1", "K"},
        {"4k3/8/8/8/8/8/8/RK6 w A - 0 1", "A"},
    };
    for (const Case& c : cases) {
        const Position pos = Fen960(c.fen);
        const std::string fen = pos.Fen(1);
        std::istringstream words(fen);
        std::string board, side, field;
        words >> board >> side >> field;
        EXPECT_EQ(field, c.written) << c.fen;
        // What is written reads back into the same position.
        const auto again = ParseFen(fen, true);
        ASSERT_TRUE(again) << fen;
        EXPECT_EQ(again->Key, pos.Key) << fen;
        EXPECT_EQ(again->Fen(1), fen);
    }
}

TEST(Chess960, CastlingFieldsRefused) {
    for (const char* fen : {
             "rk2r3/8/8/8/8/8/8/RK2R3 w C - 0 1",   // no white rook on c1
             "rk2r3/8/8/8/8/8/8/RK2R3 w KE - 0 1",  // the same king-side rook twice
             "rk2r3/8/8/8/8/8/8/RK2R3 w Ab - 0 1",  // b8 holds the king
             "1k2r3/8/8/8/8/8/8/RK2R3 w q - 0 1",   // no black rook on the queen side
             "rk2r3/8/8/8/8/8/8/RK2R3 w h - 0 1",   // no rook on h8
             "rk2r3/8/8/8/8/8/K7/R3R3 w E - 0 1",   // the king is off its back rank
             "rk2r3/8/8/8/8/8/8/RK2R3 w Ex - 0 1",  // no castling letter
             "rk2r3/8/8/8/8/8/8/RK2r3 w E - 0 1",   // e1 holds a black rook
             "rk2r3/8/8/8/8/8/8/RK2R3 w E- - 0 1",  // "-" only alone
         })
        EXPECT_FALSE(ParseFen(fen, true)) << fen;
    // Without Chess960 only the standard squares and letters are read, as always.
    for (const char* fen :
         {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", "rk2r3/8/8/8/8/8/8/RK2R3 w KQkq - 0 1",
          "r3k2r/8/8/8/8/8/8/R3K1R1 w K - 0 1"})
        EXPECT_FALSE(ParseFen(fen)) << fen;
    EXPECT_TRUE(ParseFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"));
}

// The same pieces and rights with another rook to castle with are another position.
TEST(Chess960, LayoutsEnterTheKey) {
    const Position outer = Fen960("4k3/8/8/8/8/8/8/RR1K4 w A - 0 1");
    const Position inner = Fen960("4k3/8/8/8/8/8/8/RR1K4 w B - 0 1");
    const Position none = Fen960("4k3/8/8/8/8/8/8/RR1K4 w - - 0 1");
    EXPECT_NE(outer.Key, inner.Key);
    EXPECT_NE(outer.Key, none.Key);
    EXPECT_EQ(outer.PawnKey, inner.PawnKey);
    // A standard position's key does not depend on the layout tables.
    EXPECT_EQ(Fen960(StartFen).Key, InitialPosition.Key);
}

// Each castling as a king-takes-rook text: where king and rook land, the rights and keys after
// it, and that the text names exactly one move.
TEST(Chess960, CastlingMoves) {
    struct Case {
        const char* name;
        const char* fen;
        const char* move;
        Square king, rook;  // where they stand afterwards
        Square otherRook;   // NoSquare: none left
        uint8_t flags;      // afterwards
    };
    const Case cases[] = {
        {"king b1, rook a1: the king goes right",
         "1r4kr/pppppppp/8/8/8/8/PPPPPPPP/RK5R w AHbh - 0 1", "b1a1", C1, D1, H1, 3},
        {"king and rook swap", "1r3kr1/pppppppp/8/8/8/8/PPPPPPPP/1R3KR1 w GBgb - 0 1", "f1g1", G1,
         F1, B1, 3},
        {"the rook on its destination", "3rk1r1/pppppppp/8/8/8/8/PPPPPPPP/3RK1R1 w DGdg - 0 1",
         "e1d1", C1, D1, G1, 3},
        {"the king on its destination", "1r4kr/pppppppp/8/8/8/8/PPPPPPPP/1R4KR w HBhb - 0 1",
         "g1h1", G1, F1, B1, 3},
        {"the king on c1, queen side", "1rk4r/pppppppp/8/8/8/8/PPPPPPPP/1RK4R w HBhb - 0 1", "c1b1",
         C1, D1, H1, 3},
        {"black, king side", "1r3kr1/pppppppp/8/8/8/8/PPPPPPPP/1R3KR1 b GBgb - 0 1", "f8g8", G8, F8,
         B8, 12},
        {"standard, as the king takes the rook",
         "r3k2r/pppppppp/8/8/8/8/PPPPPPPP/R3K2R w KQkq - 0 1", "e1h1", G1, F1, A1, 3},
    };
    for (const Case& c : cases) {
        const Position pos = Fen960(c.fen);
        const Colour side = pos.SideToMove;
        int matches = 0;
        for (const EvaledMove& m : GenerateAllLegalMoves(&pos))
            matches += pos.MoveText(m.Move, true) == c.move;
        EXPECT_EQ(matches, 1) << c.name;
        const Position after = Play960(pos, c.move);
        EXPECT_TRUE(after.LastMove.IsCastling()) << c.name;
        EXPECT_EQ(Of(after, King, side), SquareMask[c.king]) << c.name;
        EXPECT_EQ(Of(after, Rook, side), SquareMask[c.rook] | SquareMask[c.otherRook]) << c.name;
        EXPECT_EQ(after.Flags & (side == White ? 3 : 12), c.flags) << c.name;
        EXPECT_EQ(after.Colours[side] & RANKS[side == White ? RANK_1 : RANK_8],
                  Of(after, King, side) | Of(after, Rook, side))
            << c.name;
        Position fresh = after;
        HashPosition(&fresh);
        EXPECT_EQ(fresh.Key, after.Key) << c.name;
        EXPECT_EQ(fresh.PawnKey, after.PawnKey) << c.name;
        // The king's step is read as the castling too, where it is no other move (a king
        // going one square or staying put).
        const Move castling = after.LastMove;
        if (!(KingAttacks[castling.From()] & SquareMask[castling.To()]) &&
            castling.From() != castling.To()) {
            EXPECT_EQ(pos.MakeMoveLAN(castling.String(), true).first, after) << c.name;
        }
    }
    // Without Chess960 a castling is the king's step, and the king taking its rook no move.
    const Position standard = *ParseFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    EXPECT_TRUE(standard.MakeMoveLAN("e1g1").second);
    EXPECT_FALSE(standard.MakeMoveLAN("e1h1").second);
    EXPECT_EQ(standard.MoveText(WhiteKingSideCastle, false), "e1g1");
    EXPECT_EQ(standard.MoveText(WhiteKingSideCastle, true), "e1h1");
}

// The squares castling needs empty, and those it needs unattacked, in Chess960's terms.
TEST(Chess960, CastlingConditions) {
    struct Case {
        const char* why;
        const char* fen;
        const char* move;
        bool legal;
    };
    const Case cases[] = {
        {"c1 attacked before the move, hidden by the rook after it",
         "4k3/8/8/8/8/8/8/RK5r w A - 0 1", "b1a1", false},
        {"the rook leaving b1 opens a1's attack on c1", "4k3/8/8/8/8/8/8/qR1K4 w B - 0 1", "d1b1",
         false},
        {"d1 on the king's way from b1 to g1 attacked", "4k3/8/8/7b/8/8/8/1K4R1 w G - 0 1", "b1g1",
         false},
        {"the same way free", "b3k3/8/8/8/8/8/8/1K4R1 w G - 0 1", "b1g1", true},
        {"a piece on the rook's way only", "4k3/8/8/8/8/8/8/RNK5 w A - 0 1", "c1a1", false},
        {"the rook's way free, b1 attacked (only the king's way counts)",
         "4k3/8/8/8/8/8/1r6/R1K5 w A - 0 1", "c1a1", true},
        {"the king in check", "4k3/8/8/8/8/8/2r5/R1K5 w A - 0 1", "c1a1", false},
        {"the other rook on the king's way", "4k3/8/8/8/8/8/8/1RKR4 w B - 0 1", "c1b1", false},
    };
    for (const Case& c : cases) {
        const Position pos = Fen960(c.fen);
        EXPECT_EQ(pos.MakeMoveLAN(c.move, true).second, c.legal) << c.why;
        // The pseudo-legality test agrees with the generator on every castling of the layout.
        const std::vector<Move> quiet = Moves(pos, false);
        for (const CastlingRule& rule : castlingLayouts[pos.Castling[pos.SideToMove]].rules)
            EXPECT_EQ(pos.IsMovePseudoLegal(rule.move),
                      std::count(quiet.begin(), quiet.end(), rule.move) == 1)
                << c.why << " " << rule.move.String();
    }
}

// Rights go with the rook's and the king's squares of the layout, not with the corners.
TEST(Chess960, RightsLost) {
    const Position start = Fen960("1r3kr1/pppppppp/8/8/8/8/PPPPPPPP/1R3KR1 w GBgb - 0 1");
    const auto flagsAfter = [&](std::initializer_list<const char*> moves) {
        Position pos = start;
        for (const char* m : moves) pos = Play960(pos, m);
        return pos.Flags;
    };
    EXPECT_EQ(flagsAfter({"b1a1"}), WhiteQueenSideCastleFlag);
    EXPECT_EQ(flagsAfter({"g1h1"}), WhiteKingSideCastleFlag);
    EXPECT_EQ(flagsAfter({"f1e1"}), WhiteKingSideCastleFlag | WhiteQueenSideCastleFlag);
    // The corners mean nothing here: a knight leaving h1 takes no right.
    EXPECT_EQ(Play960(Fen960("1r3krn/8/8/8/8/8/8/1R3KRN w GBgb - 0 1"), "h1g3").Flags, 0);
    // Taking a rook on its square takes its right.
    const Position take = Fen960("1r3kr1/8/8/8/8/8/4n3/1R3KR1 b GBgb - 0 1");
    EXPECT_EQ(Play960(take, "e2g1").Flags, WhiteKingSideCastleFlag);
    EXPECT_EQ(Play960(Play960(take, "b8b1"), "f1e2").Flags,
              WhiteQueenSideCastleFlag | BlackQueenSideCastleFlag | WhiteKingSideCastleFlag);
}
