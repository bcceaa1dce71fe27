#include "backend/position.h"

namespace backend {

namespace {

inline void emitTargets(EvaledMove* buffer, int& n, Square from, Bitboard targets, PieceKind piece) {
    while (targets) {
        Square to = PopLsb(targets);
        buffer[n++].Move = NewMove(from, to, piece, None, QuietMove);
    }
}

inline void emitCaptures(const Position* pos, EvaledMove* buffer, int& n, Square from, Bitboard targets,
                         PieceKind piece) {
    while (targets) {
        Square to = PopLsb(targets);
        buffer[n++].Move = NewMove(from, to, piece, pos->TypeOnSquare(SquareMask[to]), Capture);
    }
}

// Queen, rook, bishop, knight: the promotion types of a push; a capture adds 1.
inline void emitPromotions(EvaledMove* buffer, int& n, Square from, Square to, PieceKind captured, int base) {
    static constexpr int types[4] = {QueenPromotion, RookPromotion, BishopPromotion, KnightPromotion};
    for (int type : types) buffer[n++].Move = NewMove(from, to, Pawn, captured, type + base);
}

}  // namespace

uint8_t GenerateQuiet(const Position* pos, EvaledMove* buffer) {
    const Colour side = pos->SideToMove;
    const Bitboard own = pos->Colours[side];
    const Bitboard all = own | pos->Colours[~side];
    const int forward = forwardByColor[side];
    int n = 0;

    for (Bitboard pawns = pos->Pieces[Pawn] & own & ~promotionBB[side]; pawns;) {
        Square from = PopLsb(pawns);
        Square to = from + forward;
        if (all & SquareMask[to]) continue;
        buffer[n++].Move = NewMove(from, to, Pawn, None, QuietMove);
        if (Rank(from) == secondRank[side] && !(all & SquareMask[to + forward]))
            buffer[n++].Move = NewMove(from, to + forward, Pawn, None, DoublePawnPush);
    }

    if (side == White) {
        if (!(all & WHITE_KING_CASTLE_BLOCK_BB) && !(pos->Flags & WhiteKingSideCastleFlag) &&
            !pos->IsSquareAttacked(E1, Black) && !pos->IsSquareAttacked(F1, Black))
            buffer[n++].Move = WhiteKingSideCastle;
        if (!(all & WHITE_QUEEN_CASTLE_BLOCK_BB) && !(pos->Flags & WhiteQueenSideCastleFlag) &&
            !pos->IsSquareAttacked(E1, Black) && !pos->IsSquareAttacked(D1, Black))
            buffer[n++].Move = WhiteQueenSideCastle;
    } else {
        if (!(all & BLACK_KING_CASTLE_BLOCK_BB) && !(pos->Flags & BlackKingSideCastleFlag) &&
            !pos->IsSquareAttacked(E8, White) && !pos->IsSquareAttacked(F8, White))
            buffer[n++].Move = BlackKingSideCastle;
        if (!(all & BLACK_QUEEN_CASTLE_BLOCK_BB) && !(pos->Flags & BlackQueenSideCastleFlag) &&
            !pos->IsSquareAttacked(E8, White) && !pos->IsSquareAttacked(D8, White))
            buffer[n++].Move = BlackQueenSideCastle;
    }

    for (Bitboard set = pos->Pieces[Knight] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(buffer, n, from, KnightAttacks[from] & ~all, Knight);
    }
    {
        Square king = pos->KingSquare(side);
        emitTargets(buffer, n, king, KingAttacks[king] & ~all, King);
    }
    for (Bitboard set = pos->Pieces[Rook] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(buffer, n, from, RookAttacks(from, all) & ~all, Rook);
    }
    for (Bitboard set = pos->Pieces[Bishop] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(buffer, n, from, BishopAttacks(from, all) & ~all, Bishop);
    }
    for (Bitboard set = pos->Pieces[Queen] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(buffer, n, from, QueenAttacks(from, all) & ~all, Queen);
    }
    return static_cast<uint8_t>(n);
}

uint8_t GenerateNoisy(const Position* pos, EvaledMove* buffer) {
    const Colour side = pos->SideToMove;
    const Bitboard own = pos->Colours[side];
    const Bitboard them = pos->Colours[~side];
    const Bitboard all = own | them;
    const int forward = forwardByColor[side];
    int n = 0;

    if (pos->EpSquare != 0) {
        const Square ep = pos->EpSquare;
        for (Bitboard set = (SquareMask[ep - 1] | SquareMask[ep + 1]) & epRankBB[side] & own & pos->Pieces[Pawn];
             set;) {
            Square from = PopLsb(set);
            buffer[n++].Move = NewMove(from, ep + forward, Pawn, Pawn, EPCapture);
        }
    }

    Bitboard candidates = side == White ? (BlackPawnsAttacks(them) | RANK_7_BB) : (WhitePawnsAttacks(them) | RANK_2_BB);
    for (Bitboard set = pos->Pieces[Pawn] & own & candidates; set;) {
        Square from = PopLsb(set);
        Bitboard targets = them & PawnAttacks[side][from];
        if (Rank(from) == secondRank[~side]) {
            Square to = from + forward;
            if (!(all & SquareMask[to])) emitPromotions(buffer, n, from, to, None, QuietMove);
            while (targets) {
                Square target = PopLsb(targets);
                emitPromotions(buffer, n, from, target, pos->TypeOnSquare(SquareMask[target]), Capture);
            }
        } else {
            emitCaptures(pos, buffer, n, from, targets, Pawn);
        }
    }

    for (Bitboard set = pos->Pieces[Knight] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, buffer, n, from, them & KnightAttacks[from], Knight);
    }
    for (Bitboard set = pos->Pieces[Bishop] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, buffer, n, from, them & BishopAttacks(from, all), Bishop);
    }
    for (Bitboard set = pos->Pieces[Rook] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, buffer, n, from, them & RookAttacks(from, all), Rook);
    }
    for (Bitboard set = pos->Pieces[Queen] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, buffer, n, from, them & QueenAttacks(from, all), Queen);
    }
    {
        Square king = pos->KingSquare(side);
        emitCaptures(pos, buffer, n, king, them & KingAttacks[king], King);
    }
    return static_cast<uint8_t>(n);
}

MoveList GenerateAllLegalMoves(const Position* pos) {
    MoveList list;
    EvaledMove buffer[MAX_MOVES] = {};
    int n = GenerateNoisy(pos, buffer);
    n += GenerateQuiet(pos, buffer + n);
    Position child;
    for (int i = 0; i < n; i++) {
        if (pos->MakeMove(buffer[i].Move, &child)) list.moves[list.size++] = EvaledMove{buffer[i].Move, 0};
    }
    return list;
}

}  // namespace backend
