#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/bitboard.h"
#include "backend/magic_bitboard.h"
#include "backend/move.h"
#include "backend/zobrist.h"

namespace backend {

enum CastleFlag : uint8_t {
    WhiteKingSideCastleFlag = 1,
    WhiteQueenSideCastleFlag = 2,
    BlackKingSideCastleFlag = 4,
    BlackQueenSideCastleFlag = 8,
};

// Castling rights lost when anything moves from, to, onto or off a square.
extern std::array<uint8_t, 64> castleFlags;

// No pawn can stand on a1 after a double step, so that square doubles as "none" for EpSquare.
constexpr Square NoEnPassant = A1;

// What the legality and check tests of all the moves of one position share, worked out once
// for the position (Position::Checks) instead of an attack test on a king per move.
struct MoveChecks {
    Bitboard checkers = 0;     // enemy pieces attacking the king of the side to move
    Bitboard pinned = 0;       // own pieces that alone stand between the own king and an enemy
                               // slider on its line
    Bitboard discoverers = 0;  // own pieces that alone stand between the enemy king and an own
                               // slider on its line
    // Squares from which a piece of each kind of the side to move attacks the enemy king.
    Bitboard checkSquares[6] = {0, 0, 0, 0, 0, 0};
    Square king = A1;       // of the side to move
    Square theirKing = A1;  // of the other side
};

// How a written FEN names the en-passant target square.
enum class EnPassantField {
    // Whenever the last move was a double step, as the FEN standard has it: the text reads back
    // into the same record, keys included.
    AfterDoubleStep,
    // Only when an en-passant capture is legal, as most FEN writers do: positions that differ in
    // nothing a move can use get the same text.
    WhenCapturable,
};

// A flat position record, copied at every ply (copy-make: there is no unmake).
struct Position {
    Bitboard Colours[2] = {0, 0};
    Bitboard Pieces[6] = {0, 0, 0, 0, 0, 0};
    uint64_t Key = 0;
    uint64_t PawnKey = 0;
    Colour SideToMove = Black;
    // Square of the pawn that has just advanced two squares, 0 when the last move was no double
    // step. It names the capturable pawn itself, not the square behind it.
    Square EpSquare = NoEnPassant;
    int FiftyMove = 0;
    Move LastMove = NullMove;
    // Lost castling rights: a set bit means the right is gone.
    uint8_t Flags = 0;

    PieceKind TypeOnSquare(Bitboard squareBB) const {
        for (PieceKind kind = Pawn; kind <= King; ++kind)
            if (Pieces[kind] & squareBB) return kind;
        return None;
    }

    Bitboard Occupancy() const { return Colours[Black] | Colours[White]; }
    Square KingSquare(Colour side) const { return BitScan(Colours[side] & Pieces[King]); }

    void TogglePiece(PieceKind piece, Colour side, Square square) {
        Bitboard b = SquareMask[square];
        Colours[side] ^= b;
        Pieces[piece] ^= b;
        Key ^= zobrist[piece][side][square];
        Flags |= castleFlags[square];
        if (piece == Pawn) PawnKey ^= zobrist[piece][side][square];
    }

    void MovePiece(PieceKind piece, Colour side, Square from, Square to) {
        Bitboard b = SquareMask[from] ^ SquareMask[to];
        Colours[side] ^= b;
        Pieces[piece] ^= b;
        uint64_t k = zobrist[piece][side][from] ^ zobrist[piece][side][to];
        Key ^= k;
        Flags |= castleFlags[from] | castleFlags[to];
        if (piece == Pawn || piece == King) PawnKey ^= k;
    }

    bool IsSquareAttacked(Square square, Colour side) const {
        Bitboard them = Colours[side];
        Bitboard occupancy = Colours[Black] | Colours[White];
        if (PawnAttacks[~side][square] & Pieces[Pawn] & them) return true;
        if (KnightAttacks[square] & Pieces[Knight] & them) return true;
        if (KingAttacks[square] & Pieces[King] & them) return true;
        if (BishopAttacks(square, occupancy) & (Pieces[Bishop] | Pieces[Queen]) & them) return true;
        if (RookAttacks(square, occupancy) & (Pieces[Rook] | Pieces[Queen]) & them) return true;
        return false;
    }

    bool IsInCheck() const { return IsSquareAttacked(KingSquare(SideToMove), ~SideToMove); }

    // Writes the position after a pseudo-legal move into res (a different record); false when
    // the mover is left in check, and res is then unusable.
    bool MakeMove(Move move, Position* res) const;
    // The same for a move known to be legal.
    void MakeLegalMove(Move move, Position* res) const;
    void MakeNullMove(Position* res) const;

    // MakeMove's legality answer alone: the board after the pseudo-legal move is worked out only
    // as far as the attack test on the mover's king needs it (no keys, no record written).
    bool IsLegalMove(Move move) const;

    // The pins, checkers and check squares of this position, for the three below.
    MoveChecks Checks() const;
    // MakeMove's legality answer for a pseudo-legal move, from the position's checks: a king
    // move, castling or en-passant capture gets the full test, any other move is legal unless
    // its piece is pinned off its line or it leaves a check standing.
    bool IsLegalMove(Move move, const MoveChecks& checks) const {
        const Square from = move.From(), to = move.To();
        if (move.MovedPiece() == King || move.Type() == EPCapture) return IsLegalMove(move);
        if (checks.checkers) {
            if (MoreThanOne(checks.checkers) || (checks.pinned & SquareMask[from])) return false;
            const Square checker = BitScan(checks.checkers);
            return (SquareMask[to] & (checks.checkers | BetweenMask[checks.king][checker])) != 0;
        }
        return !(checks.pinned & SquareMask[from]) ||
               (LineMask[checks.king][from] & SquareMask[to]);
    }
    // Whether the legal move checks the other side (the IsInCheck of the position after it). The
    // moved piece checks from its new square, or it uncovers an own slider; promotions, castling
    // and en-passant captures, which change more of the board, are made and tested.
    bool GivesCheck(Move move, const MoveChecks& checks) const {
        if (move.IsPromotion() || move.IsCastling() || move.Type() == EPCapture)
            return givesCheckByMaking(move);
        const Square from = move.From(), to = move.To();
        if (checks.checkSquares[move.MovedPiece()] & SquareMask[to]) return true;
        return (checks.discoverers & SquareMask[from]) &&
               !(LineMask[checks.theirKing][from] & SquareMask[to]);
    }
    // MakeMove with the legality answer from the position's checks; res is left alone when the
    // move is illegal.
    bool MakeMove(Move move, Position* res, const MoveChecks& checks) const {
        if (!IsLegalMove(move, checks)) return false;
        MakeLegalMove(move, res);
        return true;
    }

    // Whether move is one the generators would produce here (the own-check test is MakeMove's).
    bool IsMovePseudoLegal(Move move) const;

    // The position after the move whose text form is lan (any letter case), or an all-zero
    // record and false.
    std::pair<Position, bool> MakeMoveLAN(std::string_view lan) const;

    // The position as FEN; fullMove is the number of the move the side to move is about to
    // make (the record does not keep it).
    std::string Fen(int fullMove, EnPassantField ep = EnPassantField::AfterDoubleStep) const;

    bool operator==(const Position&) const = default;

  private:
    template <bool CheckLegality>
    bool makeMove(Move move, Position* res) const;
    bool givesCheckByMaking(Move move) const;
};

// Largest half-move counter a FEN gives a position; larger ones are cut down to it. Anything
// above 100 already means the fifty-move rule has passed, so the value keeps its meaning, and
// the moves of a game and a search can add to it without overflowing the record's int.
constexpr int MaxFiftyMove = 1000;

// Reads a FEN. Malformed input (see the checks in fen.cpp) gives no position at all, so a
// refused FEN never yields a record that breaks the board's invariants.
std::optional<Position> ParseFen(std::string_view input);

// The standard start position, as FEN and as the record filled from it at start-up.
inline constexpr std::string_view StartFen =
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
extern Position InitialPosition;

// The generators write at most room moves (and never more than 255, so that the count fits its
// byte) into buffer and return how many they wrote. The FEN reader accepts only material a game
// can reach, which rules out the crowded boards that overflowed the 256 entries of a move list
// (the most legal moves known in one position is 218); but the plain bound from each piece's
// largest mobility, 9 queens x 27 + 2 x 14 + 2 x 13 + 2 x 8 + a king's 8 and 2 castlings = 323,
// does not prove that, so the room is enforced here rather than trusted: a move that finds the
// list full is left out, never written past its end.
uint8_t GenerateQuiet(const Position* pos, EvaledMove* buffer, int room);
uint8_t GenerateNoisy(const Position* pos, EvaledMove* buffer, int room);
// The noisy moves and after them the quiet ones, in one list of MAX_MOVES entries; the count.
int GeneratePseudoLegal(const Position* pos, EvaledMove* buffer);

// The legal moves, noisy first, each with Value 0.
struct MoveList {
    union {  // uninitialised, as in MoveBuffer
        EvaledMove moves[MAX_MOVES];
    };
    int size = 0;
    MoveList() {}  // NOLINT(modernize-use-equals-default): must not initialise moves
    EvaledMove* begin() { return moves; }
    EvaledMove* end() { return moves + size; }
    const EvaledMove* begin() const { return moves; }
    const EvaledMove* end() const { return moves + size; }
    EvaledMove& operator[](int i) { return moves[i]; }
    const EvaledMove& operator[](int i) const { return moves[i]; }
};
MoveList GenerateAllLegalMoves(const Position* pos);

// The leaves depth plies below pos (1 at depth 0). Legality comes from each node's pins and
// checkers, as in the search, and the moves of the last ply are counted without being made.
uint64_t Perft(const Position& pos, int depth);

// Builds every process-wide board table, in start-up order. Idempotent.
void Init();

}  // namespace backend
