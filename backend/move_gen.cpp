/*
 * Fills move lists from a position's bitboards without altering the position. Captures and all
 * promotions, pushes included, come from one generator; the remaining moves, castling among them,
 * come from the other. Both write through a bounded list and may emit moves that leave the mover's
 * king attacked. The routines at the end join the two halves and drop illegal moves, either by
 * making each one or by testing it against pins and checkers gathered once per position.
 */
#include "backend/position.h"

namespace backend {

namespace {

// The caller's list and how much of it a generator may fill. A move that finds the list full is
// left out: a generator never writes past the room it was given, whatever the position.
struct Output {
    EvaledMove* buffer;
    int room;  // at most 255, so that the count fits its byte
    int n = 0;

    // A negative room counts as 0 and anything above 255 as 255, so push needs one comparison and
    // count can narrow without losing bits.
    Output(EvaledMove* list, int space)
        : buffer(list),
          room(space < 0     ? 0
               : space > 255 ? 255
                             : space) {}

    // Writes the move alone; the entry's score keeps whatever the buffer held, so it has to be set
    // before anyone reads it.
    void push(Move move) {
        if (n < room) buffer[n++].Move = move;
    }
    uint8_t count() const { return static_cast<uint8_t>(n); }
};

inline void emitTargets(Output& out, Square from, Bitboard targets, PieceKind piece) {
    while (targets) {
        Square to = PopLsb(targets);
        out.push(NewMove(from, to, piece, None, QuietMove));
    }
}

inline void emitCaptures(const Position* pos, Output& out, Square from, Bitboard targets,
                         PieceKind piece) {
    while (targets) {
        Square to = PopLsb(targets);
        out.push(NewMove(from, to, piece, pos->TypeOnSquare(SquareMask[to]), Capture));
    }
}

// Queen, rook, bishop, knight: the promotion types of a push; a capture adds 1.
inline void emitPromotions(Output& out, Square from, Square to, PieceKind captured, int base) {
    static constexpr int types[4] = {QueenPromotion, RookPromotion, BishopPromotion,
                                     KnightPromotion};
    for (int type : types) out.push(NewMove(from, to, Pawn, captured, type + base));
}

}  // namespace

uint8_t GenerateQuiet(const Position* pos, EvaledMove* buffer, int room) {
    Output out(buffer, room);
    const Colour side = pos->SideToMove;
    const Bitboard own = pos->Colours[side];
    const Bitboard all = own | pos->Colours[~side];
    const int forward = forwardByColor[side];

    // Pawns one step from promotion are masked out because GenerateNoisy emits their pushes. The
    // mask also keeps from + forward on the board.
    for (Bitboard pawns = pos->Pieces[Pawn] & own & ~promotionBB[side]; pawns;) {
        Square from = PopLsb(pawns);
        Square to = from + forward;
        if (all & SquareMask[to]) continue;
        out.push(NewMove(from, to, Pawn, None, QuietMove));
        // A white pawn on e2 is square 12: the single step goes to 20 and, if 28 is also empty,
        // the double step to e4.
        if (Rank(from) == secondRank[side] && !(all & SquareMask[to + forward]))
            out.push(NewMove(from, to + forward, Pawn, None, DoublePawnPush));
    }

    // King side before queen side; most positions have no right left, or a piece in the way.
    if (~pos->Flags & CastlingRightsOf[side])
        for (const CastlingRule& rule : castlingLayouts[pos->Castling[side]].rules)
            if (!(all & rule.empty) && !(pos->Flags & rule.lostFlag) &&
                pos->NoneAttacked(rule.safe))
                out.push(rule.move);

    // Slider attack sets include the first piece met on a line; masking with ~all removes it, own
    // or enemy, leaving the quiet squares.
    for (Bitboard set = pos->Pieces[Knight] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(out, from, KnightAttacks[from] & ~all, Knight);
    }
    {
        Square king = pos->KingSquare(side);
        emitTargets(out, king, KingAttacks[king] & ~all, King);
    }
    for (Bitboard set = pos->Pieces[Rook] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(out, from, RookAttacks(from, all) & ~all, Rook);
    }
    for (Bitboard set = pos->Pieces[Bishop] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(out, from, BishopAttacks(from, all) & ~all, Bishop);
    }
    for (Bitboard set = pos->Pieces[Queen] & own; set;) {
        Square from = PopLsb(set);
        emitTargets(out, from, QueenAttacks(from, all) & ~all, Queen);
    }
    return out.count();
}

uint8_t GenerateNoisy(const Position* pos, EvaledMove* buffer, int room) {
    Output out(buffer, room);
    const Colour side = pos->SideToMove;
    const Bitboard own = pos->Colours[side];
    const Bitboard them = pos->Colours[~side];
    const Bitboard all = own | them;
    const int forward = forwardByColor[side];

    if (pos->EpSquare != NoEnPassant) {
        const Square ep = pos->EpSquare;
        // EpSquare is the enemy pawn itself, so capturers stand beside it. The rank mask drops
        // neighbours that wrap round the edge: for a pawn on h5 (39), 40 is a6 and is discarded.
        for (Bitboard set = (SquareMask[ep - 1] | SquareMask[ep + 1]) & epRankBB[side] & own &
                            pos->Pieces[Pawn];
             set;) {
            Square from = PopLsb(set);
            out.push(NewMove(from, ep + forward, Pawn, Pawn, EPCapture));
        }
    }

    // Enemy-pawn attacks traced from the enemy pieces mark the squares from which an own pawn
    // could capture, so other pawns are skipped. The extra rank is added because a pawn there can
    // promote by a plain push.
    Bitboard candidates = side == White ? (BlackPawnsAttacks(them) | RANK_7_BB)
                                        : (WhitePawnsAttacks(them) | RANK_2_BB);
    for (Bitboard set = pos->Pieces[Pawn] & own & candidates; set;) {
        Square from = PopLsb(set);
        Bitboard targets = them & PawnAttacks[side][from];
        // The opponent's starting rank is the last one before promotion. A pawn there with a free
        // push and two captures gives 12 moves.
        if (Rank(from) == secondRank[~side]) {
            Square to = from + forward;
            if (!(all & SquareMask[to])) emitPromotions(out, from, to, None, QuietMove);
            while (targets) {
                Square target = PopLsb(targets);
                emitPromotions(out, from, target, pos->TypeOnSquare(SquareMask[target]), Capture);
            }
        } else {
            emitCaptures(pos, out, from, targets, Pawn);
        }
    }

    for (Bitboard set = pos->Pieces[Knight] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, out, from, them & KnightAttacks[from], Knight);
    }
    for (Bitboard set = pos->Pieces[Bishop] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, out, from, them & BishopAttacks(from, all), Bishop);
    }
    for (Bitboard set = pos->Pieces[Rook] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, out, from, them & RookAttacks(from, all), Rook);
    }
    for (Bitboard set = pos->Pieces[Queen] & own; set;) {
        Square from = PopLsb(set);
        emitCaptures(pos, out, from, them & QueenAttacks(from, all), Queen);
    }
    {
        // Captures of protected pieces are emitted too; the legality test rejects them later.
        Square king = pos->KingSquare(side);
        emitCaptures(pos, out, king, them & KingAttacks[king], King);
    }
    return out.count();
}

int GeneratePseudoLegal(const Position* pos, EvaledMove* buffer) {
    // With 40 noisy moves the quiet ones start at entry 40 and get MAX_MOVES - 40 as room, so the
    // joined list stays within one buffer.
    int n = GenerateNoisy(pos, buffer, MAX_MOVES);
    return n + GenerateQuiet(pos, buffer + n, MAX_MOVES - n);
}

MoveList GenerateAllLegalMoves(const Position* pos) {
    MoveList list;
    MoveBuffer buffer;
    const int n = GeneratePseudoLegal(pos, buffer);
    Position child;
    for (int i = 0; i < n; i++) {
        if (pos->MakeMove(buffer[i].Move, &child))
            list.moves[list.size++] = EvaledMove{buffer[i].Move, 0};
    }
    return list;
}

uint64_t Perft(const Position& pos, int depth) {
    if (depth <= 0) return 1;
    MoveBuffer buffer;
    const int n = GeneratePseudoLegal(&pos, buffer);
    const MoveChecks checks = pos.Checks();
    uint64_t total = 0;
    if (depth == 1) {
        // Each legal move adds 1, so the start position gives 20: 16 pawn moves and 4 knight
        // moves.
        for (int i = 0; i < n; i++) total += pos.IsLegalMove(buffer[i].Move, checks);
        return total;
    }
    Position child;
    for (int i = 0; i < n; i++)
        if (pos.MakeMove(buffer[i].Move, &child, checks)) total += Perft(child, depth - 1);
    return total;
}

}  // namespace backend
