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
// Both rights of a colour, indexed Black, White.
inline constexpr uint8_t CastlingRightsOf[2] = {
    BlackKingSideCastleFlag | BlackQueenSideCastleFlag,
    WhiteKingSideCastleFlag | WhiteQueenSideCastleFlag};

// Castling is described by where the king and the castling rook start, one layout per colour:
// standard chess is the layout with the king on the e-file and the rooks in the corners, and a
// Chess960 start position gives its own. Whatever the layout, castling puts the king on the g-
// or c-file and the rook on the f- or d-file of the back rank; the move itself is the king's
// part (from its square to that file, KingCastle or QueenCastle), and the layout says where the
// rook comes from.
struct CastlingRule {
    Move move;
    uint8_t lostFlag;  // the right's bit in Flags
    Square rookFrom, rookTo;
    // Squares that must be empty: both pieces' paths, the two pieces themselves left out.
    Bitboard empty;
    // Squares that must not be attacked before the move: the king's square and those it
    // passes; its destination too where the rook's new square could hide an attack on it (a
    // king left of the c-file, castling queen side). Otherwise the legality test of the made
    // move, which looks at the destination, gives the same answer.
    Bitboard safe;
};

struct CastlingLayout {
    Colour side;
    Square king;
    CastlingRule rules[2];  // [0] king side (the rook beyond the king towards the h-file),
                            // [1] queen side
    bool standard;          // the king on the e-file and the rooks in the corners
};

// Every layout of each colour: the king on any square of its back rank, the king-side rook on
// any square beyond it and the queen-side rook on any square before it. A right that is not
// held gives its rook the corner (or the king's own square when there is no square on that
// side), which no move ever reads. 70 per colour; the first two are the standard ones.
constexpr int CASTLING_LAYOUTS = 140;
extern std::array<CastlingLayout, CASTLING_LAYOUTS> castlingLayouts;
inline constexpr uint8_t StandardLayout[2] = {0, 1};  // Black, White
// The layout with the king and the rooks on those files of side's back rank, or -1 when the
// rooks are not on the king's two sides.
int FindCastlingLayout(Colour side, int kingFile, int kingSideRookFile, int queenSideRookFile);

// Castling rights lost when anything moves from, to, onto or off a square, per layout: the
// king's square loses both of its colour's rights, a rook's square that rook's. A layout's row
// is zero outside its own back rank.
extern uint8_t castleFlags[CASTLING_LAYOUTS][64];
// Keys of the layouts; the standard ones have 0, so that a standard position's keys do not
// depend on them (see HashPosition).
extern std::array<uint64_t, CASTLING_LAYOUTS> zobristLayout;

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
    // Index in castlingLayouts of each colour's castling layout. It stays the same for the
    // whole game: only Flags tells which rights are left.
    uint8_t Castling[2] = {StandardLayout[Black], StandardLayout[White]};

    PieceKind TypeOnSquare(Bitboard squareBB) const {
        for (PieceKind kind = Pawn; kind <= King; ++kind)
            if (Pieces[kind] & squareBB) return kind;
        return None;
    }

    Bitboard Occupancy() const { return Colours[Black] | Colours[White]; }
    Square KingSquare(Colour side) const { return BitScan(Colours[side] & Pieces[King]); }

    // The rights lost when anything moves from or to square: those of the layout of the colour
    // whose half of the board the square is on.
    uint8_t LostRights(Square square) const {
        return castleFlags[Castling[1 - (square >> 5)]][square];
    }
    const CastlingRule& CastlingRuleOf(Colour side, bool queenSide) const {
        return castlingLayouts[Castling[side]].rules[queenSide];
    }
    // Whether a castling right held here has its king or rook off the standard squares: such a
    // position is written with Shredder-FEN castling letters and its castlings as the king
    // taking its rook.
    bool IsChess960() const;

    // The two board changes of a move, keys kept in step. The castling rights a move loses are
    // those of its two squares (MakeMove): every piece it takes off or puts on stands on one
    // of them, but for the pawn taken en passant, never on a back rank, and the rook of a
    // castling, whose rights go with the king's square.
    void TogglePiece(PieceKind piece, Colour side, Square square) {
        Bitboard b = SquareMask[square];
        Colours[side] ^= b;
        Pieces[piece] ^= b;
        Key ^= zobrist[piece][side][square];
        if (piece == Pawn) PawnKey ^= zobrist[piece][side][square];
    }

    void MovePiece(PieceKind piece, Colour side, Square from, Square to) {
        Bitboard b = SquareMask[from] ^ SquareMask[to];
        Colours[side] ^= b;
        Pieces[piece] ^= b;
        uint64_t k = zobrist[piece][side][from] ^ zobrist[piece][side][to];
        Key ^= k;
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

    // Whether the side to move may castle now by rule (one of its layout's): the right still
    // held, the squares on the king's and the rook's paths empty, and the squares of
    // CastlingRule::safe not attacked. The rook stands on its square while the right is held.
    bool CastlingOpen(const CastlingRule& rule) const {
        return !(Flags & rule.lostFlag) && !(Occupancy() & rule.empty) && NoneAttacked(rule.safe);
    }
    // Whether no square of squares is attacked by the side not to move.
    bool NoneAttacked(Bitboard squares) const {
        do {
            if (IsSquareAttacked(PopLsb(squares), ~SideToMove)) return false;
        } while (squares);
        return true;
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
    // record and false. In Chess960 (chess960 true) castlings are written as the king taking
    // its own rook; the king's step to the g- or c-file is taken as well when no move is
    // written so.
    std::pair<Position, bool> MakeMoveLAN(std::string_view lan, bool chess960 = false) const;
    // The text form of a move of this game (this position or one reached from it): Move's, or
    // in Chess960 the king taking its own rook for a castling ("e1h1", "b1a1").
    std::string MoveText(Move move, bool chess960) const;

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
// Castling letters: KQkq, and with chess960 also X-FEN (K and Q for the outermost rook on that
// side, a file letter for another) and Shredder-FEN (the rooks' file letters, "HAha"), mixed as
// GUIs write them. Without chess960 only the standard layout is read.
std::optional<Position> ParseFen(std::string_view input, bool chess960 = false);
// A position from a line of an EPD or FEN file (a book, a test suite): the four position
// fields, then the two counters when both are numbers (fifty-move count and move number from 1);
// whatever follows, the EPD operations, is not looked at. Fen is the six-field FEN read, with
// "0 1" for counters the line does not give, so every reader of the line sees the same position.
struct EpdPosition {
    Position Board;
    std::string Fen;
    int FullMove = 1;
};
std::optional<EpdPosition> ReadEpdLine(std::string_view line, bool chess960 = false);

// Whether neither side can ever mate, whatever is played: no pawns, rooks or queens, and at most
// one minor piece, or bishops only, all on squares of one colour. The game is then a draw.
bool InsufficientMaterial(const Position& pos);

// The start position of that number (0 to 959) in the standard numbering of Chess960 starts:
// 518 is the standard start, 0 "bbqnnrkr".
std::string Chess960StartFen(int number);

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
