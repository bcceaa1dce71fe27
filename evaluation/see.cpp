#include "evaluation/see.h"

#include "evaluation/see_detail.h"

namespace evaluation {

using namespace backend;

std::pair<PieceKind, Square> detail::getLeastValuableAttacker(const Position* pos, Square to,
                                                              Colour side, uint64_t occupancy) {
    const Bitboard mine = pos->Colours[side] & occupancy;
    Bitboard set = PawnAttacks[~side][to] & pos->Pieces[Pawn] & mine;
    if (set) return {Pawn, BitScan(set)};
    set = KnightAttacks[to] & pos->Pieces[Knight] & mine;
    if (set) return {Knight, BitScan(set)};
    const Bitboard diagonal = BishopAttacks(to, occupancy);
    set = diagonal & pos->Pieces[Bishop] & mine;
    if (set) return {Bishop, BitScan(set)};
    const Bitboard straight = RookAttacks(to, occupancy);
    set = straight & pos->Pieces[Rook] & mine;
    if (set) return {Rook, BitScan(set)};
    set = (diagonal | straight) & pos->Pieces[Queen] & mine;
    if (set) return {Queen, BitScan(set)};
    set = KingAttacks[to] & pos->Pieces[King] & mine;
    if (set) return {King, BitScan(set)};
    return {None, NoSquare};
}

bool SeeAbove(const Position* pos, Move move, int cutoff) {
    if (move.Type() == EPCapture || move.IsCastling()) return cutoff <= 0;

    PieceKind lastPiece = move.MovedPiece();
    int capturedValue = SEEValues[move.CapturedPiece()];
    if (move.IsPromotion()) {
        lastPiece = move.PromotedPiece();
        capturedValue += SEEValues[lastPiece] - SEEValues[Pawn];
    }

    // Even keeping the captured material the move falls short.
    int value = capturedValue - cutoff;
    if (value < 0) return false;
    // Even losing the moved piece the move reaches the threshold.
    value -= SEEValues[lastPiece];
    if (value >= 0) return true;

    const Square to = move.To();
    Bitboard occupancy =
        (pos->Colours[Black] ^ pos->Colours[White] ^ SquareMask[move.From()]) | SquareMask[to];
    // side: the colour to capture next. value: the balance, against the threshold, of the
    // colour that captured last, as if it lost its piece on to; the -1 makes an exactly
    // balanced outcome count against the colour to capture.
    Colour side = ~pos->SideToMove;
    while (true) {
        auto [nextVictim, from] = detail::getLeastValuableAttacker(pos, to, side, occupancy);
        if (nextVictim == None) break;
        side = ~side;
        // A king that captured onto a square still attacked made an illegal capture.
        if (lastPiece == King) break;
        occupancy ^= SquareMask[from];
        value = -value - 1 - SEEValues[nextVictim];
        lastPiece = nextVictim;
        if (value >= 0) break;
    }
    // side is the loser.
    return side != pos->SideToMove;
}

}  // namespace evaluation
