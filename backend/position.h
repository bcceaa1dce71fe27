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

    // Whether move is one the generators would produce here (the own-check test is MakeMove's).
    bool IsMovePseudoLegal(Move move) const;

    // The position after the move whose text form is lan (any letter case), or an all-zero
    // record and false.
    std::pair<Position, bool> MakeMoveLAN(std::string_view lan) const;

    bool operator==(const Position&) const = default;

  private:
    template <bool CheckLegality>
    bool makeMove(Move move, Position* res) const;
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

// Builds every process-wide board table, in start-up order. Idempotent.
void Init();

}  // namespace backend
