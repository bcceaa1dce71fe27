#pragma once

#include <array>
#include <cstdint>

#include "backend/bitboard.h"

// Slider lookups by pext when the build asks for them and the target CPU has BMI2.
#if defined(KESTRUNE_PEXT) && defined(__BMI2__)
#include <immintrin.h>
#define KESTRUNE_USE_PEXT 1
#else
#define KESTRUNE_USE_PEXT 0
#endif

namespace backend {

constexpr int MAX_ROOK_BITS = 12;
constexpr int MAX_BISHOP_BITS = 9;
constexpr int rookShift = 64 - MAX_ROOK_BITS;
constexpr int bishopShift = 64 - MAX_BISHOP_BITS;

extern std::array<Bitboard, 64> KingAttacks;
extern std::array<Bitboard, 64> KnightAttacks;
extern std::array<std::array<Bitboard, 64>, 2> PawnAttacks;

extern std::array<Bitboard, 64> rookBlockerMask;
extern std::array<Bitboard, 64> bishopBlockerMask;
extern std::array<uint64_t, 64> rookMagicIndex;
extern std::array<uint64_t, 64> bishopMagicIndex;
extern Bitboard rookMoveBoard[64][1 << MAX_ROOK_BITS];
extern Bitboard bishopMoveBoard[64][1 << MAX_BISHOP_BITS];

constexpr Bitboard KingsAttacks(Bitboard set) {
    return NorthEast(set & ~FILE_H_BB) | North(set) | NorthWest(set & ~FILE_A_BB) |
           East(set & ~FILE_H_BB) | West(set & ~FILE_A_BB) | SouthEast(set & ~FILE_H_BB) |
           South(set) | SouthWest(set & ~FILE_A_BB);
}

constexpr Bitboard KnightsAttacks(Bitboard set) {
    Bitboard l1 = (set >> 1) & 0x7f7f7f7f7f7f7f7fULL;
    Bitboard l2 = (set >> 2) & 0x3f3f3f3f3f3f3f3fULL;
    Bitboard r1 = (set << 1) & 0xfefefefefefefefeULL;
    Bitboard r2 = (set << 2) & 0xfcfcfcfcfcfcfcfcULL;
    Bitboard h1 = l1 | r1;
    Bitboard h2 = l2 | r2;
    return (h1 << 16) | (h1 >> 16) | (h2 << 8) | (h2 >> 8);
}

constexpr Bitboard WhitePawnsAttacks(Bitboard set) {
    return NorthWest(set & ~FILE_A_BB) | NorthEast(set & ~FILE_H_BB);
}

constexpr Bitboard BlackPawnsAttacks(Bitboard set) {
    return SouthWest(set & ~FILE_A_BB) | SouthEast(set & ~FILE_H_BB);
}

inline Bitboard MagicRookAttacks(Square square, Bitboard occupancy) {
    return rookMoveBoard[square][((occupancy & rookBlockerMask[square]) * rookMagicIndex[square]) >>
                                 rookShift];
}

inline Bitboard MagicBishopAttacks(Square square, Bitboard occupancy) {
    return bishopMoveBoard[square]
                          [((occupancy & bishopBlockerMask[square]) * bishopMagicIndex[square]) >>
                           bishopShift];
}

#if KESTRUNE_USE_PEXT
// The same attack sets indexed by the blocker bits packed together (pext): every square's row
// is just as long as its subsets are many, so both tables take 840 KiB where the magic ones,
// with their fixed index width, take 2.3 MiB, and the rook rows fit the second-level cache.
struct PextSquare {
    Bitboard mask;    // the blocker mask of the square
    uint32_t offset;  // start of the square's row in pextAttackTable
};
extern std::array<PextSquare, 64> rookPext;
extern std::array<PextSquare, 64> bishopPext;
extern Bitboard pextAttackTable[102400 + 5248];

inline Bitboard PextRookAttacks(Square square, Bitboard occupancy) {
    return pextAttackTable[rookPext[square].offset + _pext_u64(occupancy, rookPext[square].mask)];
}
inline Bitboard PextBishopAttacks(Square square, Bitboard occupancy) {
    return pextAttackTable[bishopPext[square].offset +
                           _pext_u64(occupancy, bishopPext[square].mask)];
}

inline Bitboard RookAttacks(Square square, Bitboard occupancy) {
    return PextRookAttacks(square, occupancy);
}
inline Bitboard BishopAttacks(Square square, Bitboard occupancy) {
    return PextBishopAttacks(square, occupancy);
}
#else
inline Bitboard RookAttacks(Square square, Bitboard occupancy) {
    return MagicRookAttacks(square, occupancy);
}
inline Bitboard BishopAttacks(Square square, Bitboard occupancy) {
    return MagicBishopAttacks(square, occupancy);
}
#endif

inline Bitboard QueenAttacks(Square square, Bitboard occupancy) {
    return RookAttacks(square, occupancy) | BishopAttacks(square, occupancy);
}

// Squares strictly between two squares on a common rank, file or diagonal (0 for squares on no
// common line, and for neighbours), and the whole line through two such squares, both included
// (0 for squares on no common line and for a square with itself).
extern Bitboard BetweenMask[64][64];
extern Bitboard LineMask[64][64];

// Start-up fills: king, knight and pawn attacks; then the rook and bishop magic tables and the
// line tables.
void initLeaperTables();
void initSliderTables();

// Ray walk on the full board, the reference the magic tables are checked against.
Bitboard slowRookAttacks(Square square, Bitboard occupancy);
Bitboard slowBishopAttacks(Square square, Bitboard occupancy);

}  // namespace backend
