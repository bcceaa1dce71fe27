#pragma once

// The words every package speaks: squares, colours and piece kinds of the board, and the values
// of the search. They are plain unscoped enums over int, so they index arrays and compare as
// before and cost nothing; the few operators below keep arithmetic on them typed where the code
// needs it. No other file writes a mate or tablebase value as a literal.

#include <cstdint>

namespace utils {

// Colours index two-entry arrays; flipping is toggling the low bit.
enum Colour : int { Black = 0, White = 1 };

constexpr Colour operator~(Colour c) { return Colour(c ^ 1); }

// Piece kinds in value order; None stands for an empty square or a move that captures nothing.
enum PieceKind : int { Pawn = 0, Knight = 1, Bishop = 2, Rook = 3, Queen = 4, King = 5, None = 6 };

constexpr PieceKind& operator++(PieceKind& k) { return k = PieceKind(k + 1); }

// Squares a1 = 0, h1 = 7, ..., h8 = 63; NoSquare (64) is the answer for an empty set.
// clang-format off
enum Square : int {
    A1, B1, C1, D1, E1, F1, G1, H1,
    A2, B2, C2, D2, E2, F2, G2, H2,
    A3, B3, C3, D3, E3, F3, G3, H3,
    A4, B4, C4, D4, E4, F4, G4, H4,
    A5, B5, C5, D5, E5, F5, G5, H5,
    A6, B6, C6, D6, E6, F6, G6, H6,
    A7, B7, C7, D7, E7, F7, G7, H7,
    A8, B8, C8, D8, E8, F8, G8, H8,
    NoSquare
};
// clang-format on

// A square offset by a number of squares (8 is one rank up); the caller keeps it on the board.
constexpr Square operator+(Square s, int delta) { return Square(int(s) + delta); }
constexpr Square operator-(Square s, int delta) { return Square(int(s) - delta); }
constexpr Square& operator++(Square& s) { return s = Square(s + 1); }

// Search values are centipawns from the side to move's point of view.
constexpr int Mate = 32000;
// Anything at or beyond ValueWin / ValueLoss is a mate found by the search.
constexpr int ValueWin = 31850;
constexpr int ValueLoss = -ValueWin;
// A tablebase win at the root: tablebase results sit just below the mate scores, so that a
// real mate is always preferred and the two never mix.
constexpr int ValueTbWin = ValueWin - 1;
constexpr int ValueTbLoss = -ValueTbWin;
// "No value stored": no real value reaches it.
constexpr int16_t UnknownValue = Mate + 2;

// Mating at height h (h plies from the root), being mated there.
constexpr int MateIn(int height) { return Mate - height; }
constexpr int MatedIn(int height) { return height - Mate; }
// A tablebase win or loss seen at height h.
constexpr int TbWinIn(int height) { return ValueTbWin - height; }
constexpr int TbLossIn(int height) { return height - ValueTbWin; }
// Whether value is a mate score (a tablebase result is not).
constexpr bool IsMateScore(int value) { return value >= ValueWin || value <= ValueLoss; }

}  // namespace utils
