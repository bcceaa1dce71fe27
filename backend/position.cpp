/*
 * Builds the castling tables and runs start-up, then turns one position record into the next and
 * judges moves against it. Init fills process-wide tables that the move code reads, so it has to
 * run first. Making a move copies the record into another one and updates bitboards and hash keys
 * together with exclusive ors. Legality can be answered by making the move and testing the king,
 * by recomputing only the occupancy, or from pins and checkers collected once; these routes have
 * to agree. Text moves are matched against the generated list and then made the same way.
 */
#include "backend/position.h"

#include <algorithm>

#include "utils/text.h"

namespace backend {

std::array<std::string, 64> SquareString;
std::array<CastlingLayout, CASTLING_LAYOUTS> castlingLayouts;
uint8_t castleFlags[CASTLING_LAYOUTS][64];
Position InitialPosition;

namespace {

// layoutIndex[side][king file][king-side rook file][queen-side rook file], noLayout where the
// rooks are not on the king's two sides.
constexpr uint8_t noLayout = 255;
// Real indices run from 0 to 139, so noLayout cannot collide with one.
uint8_t layoutIndex[2][8][8][8];

// The squares of rank from file a to file b, both included, in either order.
Bitboard rankSpan(int rank, int a, int b) {
    Bitboard set = 0;
    for (int f = std::min(a, b); f <= std::max(a, b); f++) set |= SquareMask[8 * rank + f];
    return set;
}

CastlingRule makeCastlingRule(Colour side, int kingFile, int rookFile, bool queenSide) {
    const int rank = side == White ? RANK_1 : RANK_8;
    const int kingToFile = queenSide ? FILE_C : FILE_G, rookToFile = queenSide ? FILE_D : FILE_F;
    const Square king = Square(8 * rank + kingFile), kingTo = Square(8 * rank + kingToFile);
    CastlingRule rule;
    rule.move = NewMove(king, kingTo, King, None, queenSide ? QueenCastle : KingCastle);
    rule.lostFlag = side == White
                        ? (queenSide ? WhiteQueenSideCastleFlag : WhiteKingSideCastleFlag)
                        : (queenSide ? BlackQueenSideCastleFlag : BlackKingSideCastleFlag);
    rule.rookFrom = Square(8 * rank + rookFile);
    rule.rookTo = Square(8 * rank + rookToFile);
    // Standard white king side: e1-g1 joined with h1-f1, less e1 and h1, leaves f1 and g1. Queen
    // side leaves b1, c1 and d1. The two castling pieces are removed because they may stand on
    // each other's path.
    rule.empty = (rankSpan(rank, kingFile, kingToFile) | rankSpan(rank, rookFile, rookToFile)) &
                 ~(SquareMask[king] | SquareMask[rule.rookFrom]);
    // A king moving towards the centre (from the b-file to c) can have an attack on its
    // destination hidden by the rook landing beyond it; everywhere else the rook lands between
    // the king's start and its destination, so testing the destination in the made move
    // (MakeMove) answers the same.
    const bool kingMovesOut = queenSide ? kingFile > kingToFile : kingFile < kingToFile;
    // Standard white queen side gives d1 and e1. The king's own square is put back last, which
    // matters when it already stands on its destination: the set is then still not empty, and
    // NoneAttacked pops a square before it tests for emptiness.
    rule.safe = (rankSpan(rank, kingFile, kingToFile) & ~SquareMask[kingTo]) | SquareMask[king];
    if (!kingMovesOut && kingFile != kingToFile) rule.safe |= SquareMask[kingTo];
    return rule;
}

void addCastlingLayout(int& n, Colour side, int kingFile, int kingSideRook, int queenSideRook) {
    CastlingLayout& layout = castlingLayouts[n];
    layout.side = side;
    layout.king = Square(8 * (side == White ? RANK_1 : RANK_8) + kingFile);
    layout.rules[0] = makeCastlingRule(side, kingFile, kingSideRook, false);
    layout.rules[1] = makeCastlingRule(side, kingFile, queenSideRook, true);
    layout.standard = kingFile == FILE_E && kingSideRook == FILE_H && queenSideRook == FILE_A;
    uint8_t* lost = castleFlags[n];
    for (int sq = 0; sq < 64; sq++) lost[sq] = 0;
    lost[layout.king] = layout.rules[0].lostFlag | layout.rules[1].lostFlag;
    // The or is needed for a king on the a- or h-file, where the placeholder rook shares the
    // king's square: an assignment would drop the colour's other right there.
    for (const CastlingRule& rule : layout.rules) lost[rule.rookFrom] |= rule.lostFlag;
    layoutIndex[side][kingFile][kingSideRook][queenSideRook] = static_cast<uint8_t>(n);
    n++;
}

void initCastling() {
    // The table starts zeroed and 0 is a real index, so every entry must be marked before layouts
    // are added.
    for (auto& byKing : layoutIndex)
        for (auto& byRook : byKing)
            for (auto& row : byRook)
                for (uint8_t& entry : row) entry = noLayout;
    int n = 0;
    // These two go first to take indices 0 and 1, as StandardLayout expects.
    for (Colour side : {Black, White}) addCastlingLayout(n, side, FILE_E, FILE_H, FILE_A);
    // King files a to h give 7, 6, 10, 12, 12, 10, 6 and 7 rook pairs, 70 per colour. The noLayout
    // test skips the standard layouts already entered; adding them again would change their index
    // and run n past the 140 slots.
    for (Colour side : {Black, White})
        for (int king = FILE_A; king <= FILE_H; king++)
            for (int ks = std::min(king + 1, int(FILE_H)); ks <= FILE_H; ks++)
                for (int qs = 0; qs <= std::max(king - 1, 0); qs++)
                    if (layoutIndex[side][king][ks][qs] == noLayout)
                        addCastlingLayout(n, side, king, ks, qs);
}

}  // namespace

int FindCastlingLayout(Colour side, int kingFile, int kingSideRookFile, int queenSideRookFile) {
    if (kingFile < 0 || kingFile > 7 || kingSideRookFile < 0 || kingSideRookFile > 7 ||
        queenSideRookFile < 0 || queenSideRookFile > 7)
        return -1;
    const uint8_t index = layoutIndex[side][kingFile][kingSideRookFile][queenSideRookFile];
    return index == noLayout ? -1 : index;
}

bool Position::IsChess960() const {
    for (Colour side : {White, Black}) {
        const CastlingLayout& layout = castlingLayouts[Castling[side]];
        for (int queenSide = 0; queenSide < 2; queenSide++) {
            const CastlingRule& rule = layout.rules[queenSide];
            // A lost right is ignored because its rook square may be a mere placeholder. A king on
            // e1 with a held right for a rook on g1 makes the answer true.
            if ((Flags & rule.lostFlag) == 0 &&
                (File(layout.king) != FILE_E ||
                 File(rule.rookFrom) != (queenSide ? FILE_A : FILE_H)))
                return true;
        }
    }
    return false;
}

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
    initCastling();
    initZobrist();
    // Comes last because the record carries layout indices and hash keys that depend on the tables
    // above. The dereference relies on StartFen being accepted.
    InitialPosition = *ParseFen(StartFen);
}

// res must not be this same record: the source's fields are read after res has been written, for
// instance EpSquare in an en-passant capture, which res has already cleared. Without CheckLegality
// the king test is compiled out and the result is always true.
template <bool CheckLegality>
inline bool Position::makeMove(Move move, Position* res) const {
    const Colour side = SideToMove;
    res->Colours[0] = Colours[0];
    res->Colours[1] = Colours[1];
    for (int i = 0; i < 6; i++) res->Pieces[i] = Pieces[i];
    res->SideToMove = side;
    res->Flags = Flags;
    res->Castling[0] = Castling[0];
    res->Castling[1] = Castling[1];
    // Takes the old en-passant and flags terms out. The new flags term goes in at the end, once
    // Flags is final; a new en-passant term goes in only after a double step, so the scheme needs
    // the NoEnPassant entry to be zero.
    res->Key = Key ^ zobristColor ^ zobristEpSquare[EpSquare] ^ zobristFlags[Flags];
    res->PawnKey = PawnKey ^ zobristColor;
    res->FiftyMove = (move.MovedPiece() == Pawn || move.IsCapture()) ? 0 : FiftyMove + 1;
    res->EpSquare = NoEnPassant;

    const Square from = move.From(), to = move.To();
    // Both squares count, since a capture can also cost the opponent a right. In the standard
    // layout a rook going from h1 to h8 adds 1 for White and 4 for Black, so 5 is set.
    res->Flags |= LostRights(from) | LostRights(to);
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
                // The king has made its part; the rook's squares come from the layout. The
                // exclusive ors stay right when the two share squares (a king landing on the
                // rook's square, a rook already on its destination, the two swapping).
                const CastlingRule& rule = CastlingRuleOf(side, move.Type() == QueenCastle);
                const Square rookFrom = rule.rookFrom, rookTo = rule.rookTo;
                // With the king on f1 and the rook on g1, the king's step clears both bits in
                // Colours and this mask sets them again.
                Bitboard b = SquareMask[rookFrom] ^ SquareMask[rookTo];
                res->Colours[side] ^= b;
                res->Pieces[Rook] ^= b;
                res->Key ^= zobrist[Rook][side][rookFrom] ^ zobrist[Rook][side][rookTo];
                break;
            }
            case DoublePawnPush:
                res->EpSquare = to;
                res->Key ^= zobristEpSquare[to];
                break;
            // This reads the source's EpSquare, the taken pawn's own square, which differs from
            // the capturer's destination.
            case EPCapture: res->TogglePiece(Pawn, ~side, EpSquare); break;
            default: break;
        }
    }

    if constexpr (CheckLegality) {
        // Both colours are passed explicitly because res->SideToMove still names the mover. On
        // false, res is left with that side and without its flags key.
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
    // The origin is vacated so that sliders see through it: a king on e2 attacked by a rook on e8
    // cannot escape to e1.
    Bitboard occupancy = ((Colours[Black] | Colours[White]) ^ SquareMask[from]) | SquareMask[to];
    Square king = move.MovedPiece() == King ? to : KingSquare(side);
    if (move.Type() == EPCapture) {
        // Two pawns leave the same rank at once, which can open it to a rook that neither pawn's
        // departure alone would uncover.
        them ^= SquareMask[EpSquare];
        occupancy ^= SquareMask[EpSquare];
    } else if (move.IsCapture()) {
        // A captured piece no longer attacks, but its square stays occupied by the mover.
        them ^= SquareMask[to];
    } else if (move.IsCastling()) {
        const CastlingRule& rule = CastlingRuleOf(side, move.Type() == QueenCastle);
        // Both origins are cleared before both destinations are set, so overlapping king and rook
        // squares come out right.
        occupancy =
            ((Colours[Black] | Colours[White]) & ~(SquareMask[from] | SquareMask[rule.rookFrom])) |
            SquareMask[to] | SquareMask[rule.rookTo];
    }
    // Attacks are traced outward from the king: an enemy piece of a kind attacks it exactly when
    // it stands on a square that kind would reach from there.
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
        // The empty-board attacks above find every slider on a line, however many pieces
        // intervene. With a king on e1 and a rook on e8, a lone piece on e4 is a blocker; with
        // another on e6 neither is. The lone piece can be of either colour, so callers mask the
        // result.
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
    // Uses the enemy's pawn direction from the enemy king, which yields the squares an own pawn
    // would check from.
    c.checkSquares[Pawn] = PawnAttacks[~side][t];
    c.checkSquares[Knight] = KnightAttacks[t];
    c.checkSquares[Bishop] = BishopAttacks(t, occupancy);
    c.checkSquares[Rook] = RookAttacks(t, occupancy);
    c.checkSquares[Queen] = c.checkSquares[Bishop] | c.checkSquares[Rook];
    // A king cannot give check itself; one that uncovers a slider is caught through discoverers.
    c.checkSquares[King] = 0;
    return c;
}

bool Position::givesCheckByMaking(Move move) const {
    Position child;
    makeMove<false>(move, &child);
    return child.IsInCheck();
}

// Passes the turn without any legality test, so a side in check would leave its king attacked.
// Flags do not change, so their key term stays.
void Position::MakeNullMove(Position* res) const {
    res->Colours[0] = Colours[0];
    res->Colours[1] = Colours[1];
    for (int i = 0; i < 6; i++) res->Pieces[i] = Pieces[i];
    res->SideToMove = ~SideToMove;
    res->Flags = Flags;
    res->Castling[0] = Castling[0];
    res->Castling[1] = Castling[1];
    res->Key = Key ^ zobristColor ^ zobristEpSquare[EpSquare];
    res->PawnKey = PawnKey ^ zobristColor;
    res->FiftyMove = FiftyMove + 1;
    res->LastMove = NullMove;
    res->EpSquare = NoEnPassant;
}

namespace {

// Whether move is one of the side to move's castling moves and allowed now.
bool castlingAllowed(const Position& pos, Move move) {
    // The whole move is compared, so a castling move from another layout or colour finds no match
    // and is refused.
    for (const CastlingRule& rule : castlingLayouts[pos.Castling[pos.SideToMove]].rules)
        if (move == rule.move) return pos.CastlingOpen(rule);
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
        // Must precede the lookup below, as it bounds the index into Pieces.
        if (captured >= King) return false;
        if (move.Type() != EPCapture && !(Pieces[captured] & them & toMask)) return false;
    } else if (toMask & them) {
        return false;
    }

    // The tests above have settled whether an enemy stands on the destination, so the piece cases
    // need only exclude own pieces and check reach.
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
                // The rank test stops wrap-round: beside a pawn on a5 (32), square 31 is h4.
                return EpSquare != 0 && (from == EpSquare - 1 || from == EpSquare + 1) &&
                       (fromMask & epRankBB[side]) && to == EpSquare + forward;
            }
            Bitboard attacks = PawnAttacks[side][from];
            Bitboard push = (side == White ? North(fromMask) : South(fromMask)) & ~occupancy;
            if (move.IsPromotion()) {
                // One test serves both forms: a capture has already proved an enemy on the
                // destination, and a non-capture has proved there is none, so only the matching
                // half can hold.
                return (((attacks & them) | push) & toMask & PROMOTION_RANKS) &&
                       move.PromotedPiece() <= Queen;
            }
            if (move.IsCapture() && move.Type() != Capture) return false;
            // An empty push means the first square is blocked, which bars the double step as well.
            if (push && (fromMask & (side == White ? RANK_2_BB : RANK_7_BB))) {
                Bitboard beyond = (side == White ? North(push) : South(push)) & ~occupancy;
                push |= beyond;
            }
            // The mask leaves out ranks 1 and 8, so a pawn reaching the last rank without a
            // promotion type is refused.
            return (((attacks & them) | push) & toMask & 0x00ffffffffffff00ULL) != 0;
        }
        default: return false;
    }
}

std::string Position::MoveText(Move move, bool chess960) const {
    if (!chess960 || !move.IsCastling()) return move.String();
    // The colour comes from the king's rank, not SideToMove, because the move may belong to a
    // later position with the other side to play.
    const Colour side = Rank(move.From()) == RANK_1 ? White : Black;
    return SquareString[move.From()] +
           SquareString[CastlingRuleOf(side, move.Type() == QueenCastle).rookFrom];
}

std::pair<Position, bool> Position::MakeMoveLAN(std::string_view lan, bool chess960) const {
    MoveBuffer buffer;
    const int n = GeneratePseudoLegal(this, buffer);
    auto make = [&](Move move) -> std::pair<Position, bool> {
        Position res;
        if (MakeMove(move, &res)) return {res, true};
        return {Position{}, false};
    };
    // Exact texts go first because a king's step can be ambiguous: with the king on f1 and rook on
    // h1, "f1g1" is the plain king move and castling is "f1h1". The first match decides, even if
    // it proves illegal.
    for (int i = 0; i < n; i++)
        if (utils::EqualsIgnoreCase(MoveText(buffer[i].Move, chess960), lan))
            return make(buffer[i].Move);
    // Some controllers write a Chess960 castling as the king's step all the same.
    if (chess960)
        for (int i = 0; i < n; i++)
            if (buffer[i].Move.IsCastling() &&
                utils::EqualsIgnoreCase(buffer[i].Move.String(), lan))
                return make(buffer[i].Move);
    return {Position{}, false};
}

}  // namespace backend
