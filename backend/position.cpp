#include "backend/position.h"

#include "utils/text.h"

namespace backend {

std::array<std::string, 64> SquareString;
std::array<uint8_t, 64> castleFlags;
Position InitialPosition;

std::string squareString(Square square) {
    return std::string{char('a' + File(square)), char('1' + Rank(square))};
}

void Init() {
    static bool done = false;
    if (done) return;
    done = true;
    initLeaperTables();
    for (Square sq = A1; sq <= H8; ++sq) SquareString[sq] = squareString(sq);
    initSliderTables();
    castleFlags.fill(0);
    castleFlags[A1] = WhiteQueenSideCastleFlag;
    castleFlags[H1] = WhiteKingSideCastleFlag;
    castleFlags[E1] = WhiteKingSideCastleFlag | WhiteQueenSideCastleFlag;
    castleFlags[A8] = BlackQueenSideCastleFlag;
    castleFlags[H8] = BlackKingSideCastleFlag;
    castleFlags[E8] = BlackKingSideCastleFlag | BlackQueenSideCastleFlag;
    initZobrist();
    InitialPosition = *ParseFen(StartFen);
}

template <bool CheckLegality>
inline bool Position::makeMove(Move move, Position* res) const {
    const Colour side = SideToMove;
    res->Colours[0] = Colours[0];
    res->Colours[1] = Colours[1];
    for (int i = 0; i < 6; i++) res->Pieces[i] = Pieces[i];
    res->SideToMove = side;
    res->Flags = Flags;
    res->Key = Key ^ zobristColor ^ zobristEpSquare[EpSquare] ^ zobristFlags[Flags];
    res->PawnKey = PawnKey ^ zobristColor;
    res->FiftyMove = (move.MovedPiece() == Pawn || move.IsCapture()) ? 0 : FiftyMove + 1;
    res->EpSquare = NoEnPassant;

    const Square from = move.From(), to = move.To();
    if (move.IsPromotion()) {
        res->TogglePiece(Pawn, side, from);
        res->TogglePiece(move.PromotedPiece(), side, to);
        if (move.IsCapture()) res->TogglePiece(move.CapturedPiece(), ~side, to);
    } else {
        res->MovePiece(move.MovedPiece(), side, from, to);
        switch (move.Type()) {
            case Capture: res->TogglePiece(move.CapturedPiece(), ~side, to); break;
            case KingCastle:
            case QueenCastle: {
                Square rookFrom, rookTo;
                if (move.Type() == KingCastle) {
                    rookFrom = side == White ? H1 : H8;
                    rookTo = side == White ? F1 : F8;
                } else {
                    rookFrom = side == White ? A1 : A8;
                    rookTo = side == White ? D1 : D8;
                }
                Bitboard b = SquareMask[rookFrom] ^ SquareMask[rookTo];
                res->Colours[side] ^= b;
                res->Pieces[Rook] ^= b;
                res->Key ^= zobrist[Rook][side][rookFrom] ^ zobrist[Rook][side][rookTo];
                res->Flags |= castleFlags[rookFrom] | castleFlags[rookTo];
                break;
            }
            case DoublePawnPush:
                res->EpSquare = to;
                res->Key ^= zobristEpSquare[to];
                break;
            case EPCapture: res->TogglePiece(Pawn, ~side, EpSquare); break;
            default: break;
        }
    }

    if constexpr (CheckLegality) {
        if (res->IsSquareAttacked(res->KingSquare(side), ~side)) return false;
    }
    res->Key ^= zobristFlags[res->Flags];
    res->SideToMove = ~side;
    res->LastMove = move;
    return true;
}

bool Position::MakeMove(Move move, Position* res) const { return makeMove<true>(move, res); }

void Position::MakeLegalMove(Move move, Position* res) const { makeMove<false>(move, res); }

bool Position::IsLegalMove(Move move) const {
    const Colour side = SideToMove;
    const Square from = move.From(), to = move.To();
    Bitboard them = Colours[~side];
    Bitboard occupancy = ((Colours[Black] | Colours[White]) ^ SquareMask[from]) | SquareMask[to];
    Square king = move.MovedPiece() == King ? to : KingSquare(side);
    if (move.Type() == EPCapture) {
        them ^= SquareMask[EpSquare];
        occupancy ^= SquareMask[EpSquare];
    } else if (move.IsCapture()) {
        them ^= SquareMask[to];
    } else if (move.IsCastling()) {
        int rank = side == White ? 0 : 56;
        occupancy ^= move.Type() == KingCastle ? SquareMask[rank + H1] | SquareMask[rank + F1]
                                               : SquareMask[rank + A1] | SquareMask[rank + D1];
    }
    return !((PawnAttacks[side][king] & Pieces[Pawn] & them) ||
             (KnightAttacks[king] & Pieces[Knight] & them) ||
             (KingAttacks[king] & Pieces[King] & them) ||
             (BishopAttacks(king, occupancy) & (Pieces[Bishop] | Pieces[Queen]) & them) ||
             (RookAttacks(king, occupancy) & (Pieces[Rook] | Pieces[Queen]) & them));
}

namespace {

// The pieces of occupancy that alone stand between square and one of the sliders on its lines.
Bitboard loneBlockers(Square square, Bitboard straight, Bitboard diagonal, Bitboard occupancy) {
    Bitboard blockers = 0;
    for (Bitboard snipers =
             (RookAttacks(square, 0) & straight) | (BishopAttacks(square, 0) & diagonal);
         snipers;) {
        const Bitboard between = BetweenMask[square][PopLsb(snipers)] & occupancy;
        if (OnlyOne(between)) blockers |= between;
    }
    return blockers;
}

}  // namespace

MoveChecks Position::Checks() const {
    const Colour side = SideToMove;
    const Bitboard we = Colours[side], them = Colours[~side], occupancy = we | them;
    const Bitboard straight = Pieces[Rook] | Pieces[Queen];
    const Bitboard diagonal = Pieces[Bishop] | Pieces[Queen];
    MoveChecks c;
    c.king = KingSquare(side);
    c.theirKing = KingSquare(~side);
    const Square k = c.king;
    c.checkers =
        ((PawnAttacks[side][k] & Pieces[Pawn]) | (KnightAttacks[k] & Pieces[Knight]) |
         (BishopAttacks(k, occupancy) & diagonal) | (RookAttacks(k, occupancy) & straight)) &
        them;
    c.pinned = loneBlockers(k, straight & them, diagonal & them, occupancy) & we;
    c.discoverers = loneBlockers(c.theirKing, straight & we, diagonal & we, occupancy) & we;
    const Square t = c.theirKing;
    c.checkSquares[Pawn] = PawnAttacks[~side][t];
    c.checkSquares[Knight] = KnightAttacks[t];
    c.checkSquares[Bishop] = BishopAttacks(t, occupancy);
    c.checkSquares[Rook] = RookAttacks(t, occupancy);
    c.checkSquares[Queen] = c.checkSquares[Bishop] | c.checkSquares[Rook];
    c.checkSquares[King] = 0;
    return c;
}

bool Position::givesCheckByMaking(Move move) const {
    Position child;
    makeMove<false>(move, &child);
    return child.IsInCheck();
}

void Position::MakeNullMove(Position* res) const {
    res->Colours[0] = Colours[0];
    res->Colours[1] = Colours[1];
    for (int i = 0; i < 6; i++) res->Pieces[i] = Pieces[i];
    res->SideToMove = ~SideToMove;
    res->Flags = Flags;
    res->Key = Key ^ zobristColor ^ zobristEpSquare[EpSquare];
    res->PawnKey = PawnKey ^ zobristColor;
    res->FiftyMove = FiftyMove + 1;
    res->LastMove = NullMove;
    res->EpSquare = NoEnPassant;
}

namespace {

// What a castling move needs besides the king on its square: the right still held, the squares
// between king and rook empty, and neither the king's square nor the one it passes attacked (the
// square it lands on is the legality test's, as for every king move). [colour][king side, queen
// side].
struct castlingRule {
    Move move;
    uint8_t lostFlag;  // set in Flags once the right is gone
    Bitboard between;
    Square kingFrom, passed;
};
constexpr castlingRule castlingRules[2][2] = {
    {{BlackKingSideCastle, BlackKingSideCastleFlag, BLACK_KING_CASTLE_BLOCK_BB, E8, F8},
     {BlackQueenSideCastle, BlackQueenSideCastleFlag, BLACK_QUEEN_CASTLE_BLOCK_BB, E8, D8}},
    {{WhiteKingSideCastle, WhiteKingSideCastleFlag, WHITE_KING_CASTLE_BLOCK_BB, E1, F1},
     {WhiteQueenSideCastle, WhiteQueenSideCastleFlag, WHITE_QUEEN_CASTLE_BLOCK_BB, E1, D1}},
};

// Whether move is one of the side to move's castling moves and allowed now.
bool castlingAllowed(const Position& pos, Move move) {
    const Colour side = pos.SideToMove;
    const Bitboard occupancy = pos.Colours[Black] | pos.Colours[White];
    for (const castlingRule& rule : castlingRules[side])
        if (move == rule.move)
            return !(occupancy & rule.between) && !(pos.Flags & rule.lostFlag) &&
                   !pos.IsSquareAttacked(rule.kingFrom, ~side) &&
                   !pos.IsSquareAttacked(rule.passed, ~side);
    return false;
}

}  // namespace

bool Position::IsMovePseudoLegal(Move move) const {
    const Colour side = SideToMove;
    const Bitboard we = Colours[side], them = Colours[~side], occupancy = we | them;
    const Square from = move.From(), to = move.To();
    const Bitboard fromMask = SquareMask[from], toMask = SquareMask[to];

    if (move == NullMove || !(fromMask & we)) return false;
    if (move.IsCapture()) {
        const PieceKind captured = move.CapturedPiece();
        if (captured >= King) return false;
        if (move.Type() != EPCapture && !(Pieces[captured] & them & toMask)) return false;
    } else if (toMask & them) {
        return false;
    }

    switch (move.MovedPiece()) {
        case Knight:
            return move.IsNormal() && (Pieces[Knight] & fromMask) &&
                   (KnightAttacks[from] & ~we & toMask);
        case Bishop:
            return move.IsNormal() && (Pieces[Bishop] & fromMask) &&
                   (BishopAttacks(from, occupancy) & ~we & toMask);
        case Rook:
            return move.IsNormal() && (Pieces[Rook] & fromMask) &&
                   (RookAttacks(from, occupancy) & ~we & toMask);
        case Queen:
            return move.IsNormal() && (Pieces[Queen] & fromMask) &&
                   (QueenAttacks(from, occupancy) & ~we & toMask);
        case King: {
            if (!(Pieces[King] & fromMask)) return false;
            if (move.IsNormal()) return (KingAttacks[from] & ~we & toMask) != 0;
            return castlingAllowed(*this, move);
        }
        case Pawn: {
            if (!(Pieces[Pawn] & fromMask)) return false;
            const int forward = forwardByColor[side];
            if (move.Type() == EPCapture) {
                return EpSquare != 0 && (from == EpSquare - 1 || from == EpSquare + 1) &&
                       (fromMask & epRankBB[side]) && to == EpSquare + forward;
            }
            Bitboard attacks = PawnAttacks[side][from];
            Bitboard push = (side == White ? North(fromMask) : South(fromMask)) & ~occupancy;
            if (move.IsPromotion()) {
                return (((attacks & them) | push) & toMask & PROMOTION_RANKS) &&
                       move.PromotedPiece() <= Queen;
            }
            if (move.IsCapture() && move.Type() != Capture) return false;
            if (push && (fromMask & (side == White ? RANK_2_BB : RANK_7_BB))) {
                Bitboard beyond = (side == White ? North(push) : South(push)) & ~occupancy;
                push |= beyond;
            }
            return (((attacks & them) | push) & toMask & 0x00ffffffffffff00ULL) != 0;
        }
        default: return false;
    }
}

std::pair<Position, bool> Position::MakeMoveLAN(std::string_view lan) const {
    MoveBuffer buffer;
    const int n = GeneratePseudoLegal(this, buffer);
    for (int i = 0; i < n; i++) {
        if (!utils::EqualsIgnoreCase(buffer[i].Move.String(), lan)) continue;
        Position res;
        if (MakeMove(buffer[i].Move, &res)) return {res, true};
        return {Position{}, false};
    }
    return {Position{}, false};
}

}  // namespace backend
