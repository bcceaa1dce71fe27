/*
 * Represents sets of squares as 64-bit words in which bit 8 * rank + file stands for one square,
 * so a1 is bit 0 and h8 bit 63. Fixed masks name regions of the board, shift helpers move a whole
 * set by one step, and scan helpers turn a set back into square indices. The two-entry tables are
 * indexed by colour, Black first.
 */
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "utils/types.h"

namespace backend {

using Bitboard = uint64_t;

// The board's vocabulary lives in utils/types.h; the board package speaks it unqualified.
using utils::Colour;
using enum utils::Colour;
using utils::PieceKind;
using enum utils::PieceKind;
using utils::Square;
using enum utils::Square;

enum : int { FILE_A, FILE_B, FILE_C, FILE_D, FILE_E, FILE_F, FILE_G, FILE_H };
enum : int { RANK_1, RANK_2, RANK_3, RANK_4, RANK_5, RANK_6, RANK_7, RANK_8 };

constexpr Bitboard FILE_A_BB = 0x0101010101010101ULL;
constexpr Bitboard FILE_B_BB = FILE_A_BB << 1;
constexpr Bitboard FILE_C_BB = FILE_A_BB << 2;
constexpr Bitboard FILE_D_BB = FILE_A_BB << 3;
constexpr Bitboard FILE_E_BB = FILE_A_BB << 4;
constexpr Bitboard FILE_F_BB = FILE_A_BB << 5;
constexpr Bitboard FILE_G_BB = FILE_A_BB << 6;
constexpr Bitboard FILE_H_BB = FILE_A_BB << 7;

constexpr Bitboard RANK_1_BB = 0xffULL;
constexpr Bitboard RANK_2_BB = RANK_1_BB << 8;
constexpr Bitboard RANK_3_BB = RANK_1_BB << 16;
constexpr Bitboard RANK_4_BB = RANK_1_BB << 24;
constexpr Bitboard RANK_5_BB = RANK_1_BB << 32;
constexpr Bitboard RANK_6_BB = RANK_1_BB << 40;
constexpr Bitboard RANK_7_BB = RANK_1_BB << 48;
constexpr Bitboard RANK_8_BB = RANK_1_BB << 56;

constexpr std::array<Bitboard, 8> FILES = {FILE_A_BB, FILE_B_BB, FILE_C_BB, FILE_D_BB,
                                           FILE_E_BB, FILE_F_BB, FILE_G_BB, FILE_H_BB};
constexpr std::array<Bitboard, 8> RANKS = {RANK_1_BB, RANK_2_BB, RANK_3_BB, RANK_4_BB,
                                           RANK_5_BB, RANK_6_BB, RANK_7_BB, RANK_8_BB};

// Folds the board left to right: files a and h both give 0, files d and e both give 3.
constexpr std::array<int, 8> FileMirror = {0, 1, 2, 3, 3, 2, 1, 0};
// Index step of a pawn push. White's double step from e2 (12) ends on 12 + 2 * 8 = 28, which is
// e4.
constexpr std::array<int, 2> forwardByColor = {-8, 8};
// The rank a pawn leaves when it promotes; PROMOTION_RANKS holds the ranks it lands on.
constexpr std::array<Bitboard, 2> promotionBB = {RANK_2_BB, RANK_7_BB};
constexpr std::array<int, 2> secondRank = {6, 1};
constexpr std::array<Bitboard, 2> epRankBB = {RANK_4_BB, RANK_5_BB};

constexpr Bitboard WHITE_SQUARES = 0x55aa55aa55aa55aaULL;
constexpr Bitboard BLACK_SQUARES = 0xaa55aa55aa55aa55ULL;
// Squares between king and rook in the standard layout: f1 and g1 here. The queen side includes
// b1, which the king never crosses but the rook does.
constexpr Bitboard WHITE_KING_CASTLE_BLOCK_BB = 0x60ULL;
constexpr Bitboard WHITE_QUEEN_CASTLE_BLOCK_BB = 0x0eULL;
constexpr Bitboard BLACK_KING_CASTLE_BLOCK_BB = 0x6000000000000000ULL;
constexpr Bitboard BLACK_QUEEN_CASTLE_BLOCK_BB = 0x0e00000000000000ULL;
constexpr Bitboard PROMOTION_RANKS = 0xff000000000000ffULL;
constexpr Bitboard CENTER = 0x0000001818000000ULL;
constexpr Bitboard LONG_DIAGONALS = 0x8142241818244281ULL;

// Filled at start-up (Init); SquareMask is also usable as a constant expression.
inline constexpr std::array<Bitboard, 64> SquareMask = [] {
    std::array<Bitboard, 64> a{};
    for (int i = 0; i < 64; i++) a[i] = 1ULL << i;
    return a;
}();
extern std::array<std::string, 64> SquareString;

// Steps north and south drop off the board by themselves, but a step with an east or west part
// wraps: East of h1 (bit 7) is a2 (bit 8). Callers mask out the edge file first, as KingsAttacks
// does.
constexpr Bitboard North(Bitboard set) { return set << 8; }
constexpr Bitboard South(Bitboard set) { return set >> 8; }
constexpr Bitboard East(Bitboard set) { return set << 1; }
constexpr Bitboard West(Bitboard set) { return set >> 1; }
constexpr Bitboard NorthEast(Bitboard set) { return set << 9; }
constexpr Bitboard NorthWest(Bitboard set) { return set << 7; }
constexpr Bitboard SouthEast(Bitboard set) { return set >> 7; }
constexpr Bitboard SouthWest(Bitboard set) { return set >> 9; }

constexpr int PopCount(Bitboard set) { return std::popcount(set); }
constexpr Square BitScan(Bitboard bb) { return bb ? Square(std::countr_zero(bb)) : NoSquare; }
// Needs a non-empty set: for 0 the count is 64 and the index would be -1, whereas BitScan answers
// NoSquare.
constexpr Square MostSignificantBit(Bitboard bb) { return Square(63 - std::countl_zero(bb)); }
// Clearing the lowest bit leaves something only if there were two or more; 0 gives false.
constexpr bool MoreThanOne(Bitboard bb) { return (bb & (bb - 1)) != 0; }
constexpr bool OnlyOne(Bitboard bb) { return bb != 0 && (bb & (bb - 1)) == 0; }
constexpr int File(int id) { return id & 7; }
constexpr int Rank(int id) { return id >> 3; }

// Index of the lowest set bit of a non-empty set, then clears it: the loop step over a set.
inline Square PopLsb(Bitboard& bb) {
    const Square sq = Square(std::countr_zero(bb));
    bb &= bb - 1;
    return sq;
}

std::string squareString(Square square);

}  // namespace backend
