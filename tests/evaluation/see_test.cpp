#include "evaluation/see.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "eval_test_util.h"
#include "evaluation/see_detail.h"

using namespace backend;
using namespace evaluation;
using testkit::Fen;
using evaluation::detail::getLeastValuableAttacker;

TEST(See, Thresholds) {
    struct Case {
        const char* fen;
        const char* move;
        int cutoff;
        bool expected;
    };
    const Case cases[] = {
        // Knight takes an undefended pawn.
        {"4k3/8/8/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", 100, true},
        {"4k3/8/8/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", 101, false},
        // Pawn takes a knight defended by a pawn.
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 350, true},
        {"4k3/8/2p5/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 351, false},
        // Knight takes a pawn defended by a pawn.
        {"4k3/8/2p5/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", 0, false},
        {"4k3/8/2p5/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", -350, true},
        {"4k3/8/2p5/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", -349, false},
        // Rook takes a pawn defended by a queen; a bishop behind the exchange turns it.
        {"3qk3/8/8/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 0, false},
        {"3qk3/8/8/3p4/8/5B2/8/3RK3 w - - 0 1", "d1d5", 0, true},
        // Doubled rooks: the one behind recaptures through the vacated square.
        {"3rk3/8/8/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 0, true},
        {"3rk3/8/8/3p4/8/8/3R4/4K3 w - - 0 1", "d2d5", 0, false},
        // A queen behind a pawn joins once the pawn has captured.
        {"3rk3/8/8/3r4/4P3/5Q2/8/4K3 w - - 0 1", "e4d5", 576, true},
        {"3rk3/8/8/3r4/4P3/8/8/4K3 w - - 0 1", "e4d5", 576, false},
        // King captures: into a defended square it loses, an undefended pawn it wins.
        {"4k3/8/8/8/8/2p5/3p4/4K3 w - - 0 1", "e1d2", 0, false},
        {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", "e1d2", 100, true},
        {"4k3/8/8/8/8/8/3p4/4K3 w - - 0 1", "e1d2", 101, false},
        // En passant and castling exchange nothing.
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 0, true},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", -5, true},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 1, false},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, true},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", -100, true},
        {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, false},
        // A quiet knight move onto a square a pawn attacks.
        {"4k3/8/8/8/2p5/8/8/2N1K3 w - - 0 1", "c1d3", 0, false},
        {"4k3/8/8/8/2p5/8/8/2N1K3 w - - 0 1", "c1d3", -449, false},
        {"4k3/8/8/8/2p5/8/8/2N1K3 w - - 0 1", "c1d3", -450, true},
        // Promotions count the new piece.
        {"8/4P3/8/8/8/k7/8/4K3 w - - 0 1", "e7e8q", 1200, true},
        {"8/4P3/8/8/8/k7/8/4K3 w - - 0 1", "e7e8q", 1201, false},
        {"3r4/4P3/8/8/8/k7/8/4K3 w - - 0 1", "e7d8n", 675 + 350, true},
        {"3r4/4P3/8/8/8/k7/8/4K3 w - - 0 1", "e7d8n", 675 + 351, false},
        // Black to move.
        {"4k3/8/8/8/3P4/2P5/3r4/4K3 b - - 0 1", "d2d4", 100, false},
        {"4k3/8/8/8/3P4/8/3r4/4K3 b - - 0 1", "d2d4", 100, true},
    };
    for (const auto& c : cases) {
        Position pos = Fen(c.fen);
        Move m = testkit::FindMove(pos, c.move);
        EXPECT_EQ(SeeAbove(&pos, m, c.cutoff), c.expected)
            << c.fen << " " << c.move << " " << c.cutoff;
    }
}

TEST(See, LeastValuableAttacker) {
    Position pos = Fen("4k3/8/8/3r4/4P3/2N2Q2/8/3RK3 w - - 0 1");
    Bitboard occ = pos.Colours[White] | pos.Colours[Black];
    EXPECT_EQ(getLeastValuableAttacker(&pos, D5, White, occ), std::make_pair(Pawn, E4));
    occ ^= SquareMask[E4];
    EXPECT_EQ(getLeastValuableAttacker(&pos, D5, White, occ), std::make_pair(Knight, C3));
    occ ^= SquareMask[C3];
    // The queen's diagonal was opened by the pawn; the rook on d1 now sees d5 too.
    EXPECT_EQ(getLeastValuableAttacker(&pos, D5, White, occ), std::make_pair(Rook, D1));
    occ ^= SquareMask[D1];
    EXPECT_EQ(getLeastValuableAttacker(&pos, D5, White, occ), std::make_pair(Queen, F3));
    occ ^= SquareMask[F3];
    EXPECT_EQ(getLeastValuableAttacker(&pos, D5, White, occ), std::make_pair(None, NoSquare));
    EXPECT_EQ(getLeastValuableAttacker(&pos, D5, Black, occ), std::make_pair(None, NoSquare));
    EXPECT_EQ(getLeastValuableAttacker(&pos, D7, Black, occ), std::make_pair(Rook, D5));
    EXPECT_EQ(getLeastValuableAttacker(&pos, E7, Black, occ), std::make_pair(King, E8));
}

namespace {

// The exchange value by the classic swap list: each side may stop capturing when that is
// better; the moving side's first capture is forced. Capturing a king ends the exchange (the
// king's capture was illegal), which makes a king capture onto a defended square a loss.
int SwapValue(const Position& pos, Move move) {
    if (move.Type() == EPCapture || move.IsCastling()) return 0;
    int gain[40];
    PieceKind onTo = move.MovedPiece();
    gain[0] = SEEValues[move.CapturedPiece()];
    if (move.IsPromotion()) {
        onTo = move.PromotedPiece();
        gain[0] += SEEValues[onTo] - SEEValues[Pawn];
    }
    Bitboard occ = (pos.Colours[Black] | pos.Colours[White]) ^ SquareMask[move.From()];
    occ |= SquareMask[move.To()];
    Colour side = ~pos.SideToMove;
    int d = 0;
    while (true) {
        auto [piece, from] = getLeastValuableAttacker(&pos, move.To(), side, occ);
        if (piece == None) break;
        d++;
        gain[d] = SEEValues[onTo] - gain[d - 1];
        if (onTo == King) break;
        onTo = piece;
        occ ^= SquareMask[from];
        side = ~side;
    }
    while (d > 0) {
        gain[d - 1] = -std::max(-gain[d - 1], gain[d]);
        d--;
    }
    return gain[0];
}

}  // namespace

TEST(See, AgreesWithTheSwapList) {
    const int cutoffs[] = {-1300, -676, -675, -451, -450, -350, -101, -100, -1,   0,   1,
                           99,    100,  101,  350,  449,  450,  451,  675,  1300, 1301};
    int checked = 0;
    for (const auto& pos : testkit::SamplePositions()) {
        EvaledMove buffer[MAX_MOVES];
        int n = GeneratePseudoLegal(&pos, buffer);
        for (int i = 0; i < n; i++) {
            Move m = buffer[i].Move;
            int value = SwapValue(pos, m);
            for (int cutoff : cutoffs) {
                ASSERT_EQ(SeeAbove(&pos, m, cutoff), value >= cutoff)
                    << m.String() << " cutoff " << cutoff << " swap " << value << " w " << std::hex
                    << pos.Colours[White] << " b " << pos.Colours[Black] << " k "
                    << pos.Pieces[King] << " p " << pos.Pieces[Pawn] << " stm " << pos.SideToMove
                    << " type " << m.Type() << " moved " << m.MovedPiece();
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 100000);
}
