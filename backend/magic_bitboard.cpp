/*
 * Fills the attack tables that the lookups read, so both fills must have run before the first
 * lookup. For sliders, each square gets a mask of the squares where a blocker matters; the subsets
 * of that mask are listed, a ray walk finds the attack set of each, and a random search finds a
 * multiplier that hashes the subsets into the square's row. The pext tables, when built, are
 * copied from the finished magic tables. The between and line masks come from plain ray walks.
 */
#include "backend/magic_bitboard.h"

#include <vector>

namespace backend {

std::array<Bitboard, 64> KingAttacks;
std::array<Bitboard, 64> KnightAttacks;
std::array<std::array<Bitboard, 64>, 2> PawnAttacks;

std::array<Bitboard, 64> rookBlockerMask;
std::array<Bitboard, 64> bishopBlockerMask;
std::array<uint64_t, 64> rookMagicIndex;
std::array<uint64_t, 64> bishopMagicIndex;
// Rows have the width of the largest mask, 12 bits for a rook in a corner, so squares with smaller
// masks leave slots unused.
Bitboard rookMoveBoard[64][1 << MAX_ROOK_BITS];
Bitboard bishopMoveBoard[64][1 << MAX_BISHOP_BITS];

namespace {

// The process-wide 32-bit generator (xorshift32, seed 1); nothing draws from it before the magic
// search, so the magic numbers and the start-up work are the same in every run. A cheap
// generator matters here: the search draws a few hundred thousand numbers.
uint32_t randomState = 1;

// The state must not be 0, since shifts and xors would keep it there; from a non-zero state it
// never gets there.
uint32_t rand32() {
    uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return randomState = x;
}

uint64_t u64rand() {
    // Separate declarators fix the order of the four draws; within one expression the order would
    // be up to the compiler, and the magics could differ between builds.
    uint64_t a = rand32() & 0xffff, b = rand32() & 0xffff, c = rand32() & 0xffff,
             d = rand32() & 0xffff;
    return a << 48 | b << 32 | c << 16 | d;
}

// Each bit survives with chance 1/8, leaving about 8 of 64 set. Sparse multipliers like these
// succeed far more often as magics.
uint64_t biasedRandom() {
    uint64_t a = u64rand();
    uint64_t b = u64rand();
    uint64_t c = u64rand();
    return a & b & c;
}

void initArray(std::array<Bitboard, 64>& array, Bitboard (*method)(Bitboard)) {
    for (int i = 0; i < 64; i++) array[i] = method(1ULL << i);
}

Bitboard generateRookBlockerMask(int square) {
    int f = File(square), r = Rank(square);
    // An edge square ends the ray whether occupied or not, so it is left out, unless the rook
    // itself stands on that edge. From a1 this keeps a2 to a7 and b1 to g1, 12 bits; from e4 it
    // keeps 10.
    Bitboard mask = (FILES[f] | RANKS[r]) & ~SquareMask[square];
    if (f != 0) mask &= ~FILE_A_BB;
    if (f != 7) mask &= ~FILE_H_BB;
    if (r != 0) mask &= ~RANK_1_BB;
    if (r != 7) mask &= ~RANK_8_BB;
    return mask;
}

Bitboard generateBishopBlockerMask(int square) {
    // North-east, south-east, south-west, north-west, each with the two edges it leads to.
    static constexpr int df[4] = {1, 1, -1, -1};
    static constexpr int dr[4] = {1, -1, -1, 1};
    Bitboard mask = 0;
    for (int d = 0; d < 4; d++) {
        int f = File(square), r = Rank(square);
        while (true) {
            bool fileEdge = df[d] > 0 ? f == 7 : f == 0;
            bool rankEdge = dr[d] > 0 ? r == 7 : r == 0;
            // Stops before the edge square is added, for the same reason as in the rook mask. From
            // d4 the four diagonals give 3 + 2 + 2 + 2 = 9 squares, the MAX_BISHOP_BITS case.
            if (fileEdge || rankEdge) break;
            mask |= SquareMask[8 * r + f];
            f += df[d];
            r += dr[d];
        }
    }
    // Each walk begins on the bishop's own square, so it has to come out again.
    return mask & ~SquareMask[square];
}

// All subsets of a mask in the order: subsets without the lowest bit, then the same with it.
std::vector<Bitboard> combinations(Bitboard x) {
    std::vector<Bitboard> list{0};
    for (int bit = 63; bit >= 0; bit--) {
        if (!(x & (1ULL << bit))) continue;
        // The size is taken before the list grows, so each mask bit doubles it once: mask 101
        // gives 0, then 0 and 100, then 0, 100, 001 and 101.
        size_t n = list.size();
        for (size_t i = 0; i < n; i++) list.push_back(list[i] | (1ULL << bit));
    }
    return list;
}

// Walks four rays from the square, starting one step away, so the square itself is never included.
// A ray ends at the first occupied square or the first one outside mask, and that last square
// counts as attacked, whichever colour stands there. Callers remove their own pieces.
Bitboard rayAttacks(int square, Bitboard board, Bitboard mask, const int (*dirs)[2]) {
    Bitboard result = 0;
    for (int d = 0; d < 4; d++) {
        int f = File(square) + dirs[d][0], r = Rank(square) + dirs[d][1];
        while (f >= 0 && f < 8 && r >= 0 && r < 8) {
            Bitboard b = SquareMask[8 * r + f];
            result |= b;
            if ((board & b) || !(mask & b)) break;
            f += dirs[d][0];
            r += dirs[d][1];
        }
    }
    return result;
}

constexpr int rookDirs[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
constexpr int bishopDirs[4][2] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};

// Reads the blocker mask table, which must be filled for this square beforehand.
Bitboard generateRookMoveBoard(int square, Bitboard board) {
    return rayAttacks(square, board, rookBlockerMask[square], rookDirs);
}

Bitboard generateBishopMoveBoard(int square, Bitboard board) {
    return rayAttacks(square, board, bishopBlockerMask[square], bishopDirs);
}

// First candidate that sends every two subsets with different attack sets to different slots.
uint64_t findMagic(const std::vector<Bitboard>& array, const Bitboard* cmpArray, int bits) {
    // Slot -> attack set of the subset that claimed it, valid when its stamp is this candidate's.
    static uint32_t stamp[1 << MAX_ROOK_BITS];
    static Bitboard seen[1 << MAX_ROOK_BITS];
    // Raising the epoch invalidates every slot at once, sparing a clear of the arrays per
    // candidate. It is raised before first use, so the zeroed stamps match no candidate.
    static uint32_t epoch = 0;
    while (true) {
        uint64_t candidate = biasedRandom();
        epoch++;
        bool ok = true;
        for (size_t i = 0; i < array.size(); i++) {
            // Despite its name, bits is the shift: 64 - 12 = 52 keeps the top 12 bits of the
            // wrapped product, an index below 4096.
            uint64_t idx = (candidate * array[i]) >> bits;
            // Sharing a slot is fine when the attack sets agree: for a rook on a1, blockers on a3
            // alone or on a3 and a5 give the same set.
            if (stamp[idx] == epoch && seen[idx] != cmpArray[i]) {
                ok = false;
                break;
            }
            stamp[idx] = epoch;
            seen[idx] = cmpArray[i];
        }
        if (ok) return candidate;
    }
}

// Slots is deduced from the table, and shift must fit it, 64 minus the bits of a slot index, or
// the hashed index would leave the row.
template <int Slots>
void initSliders(Bitboard (&moveBoard)[64][Slots], std::array<Bitboard, 64>& blockerMask,
                 std::array<uint64_t, 64>& magicIndex, Bitboard (*maskOf)(int),
                 Bitboard (*movesOf)(int, Bitboard), int shift) {
    std::vector<std::vector<Bitboard>> blockerBoard(64);
    // Masks come first because movesOf reads them.
    for (int sq = 0; sq < 64; sq++) blockerMask[sq] = maskOf(sq);
    for (int sq = 0; sq < 64; sq++) blockerBoard[sq] = combinations(blockerMask[sq]);
    // For now each row holds its attack sets in subset order, the order in which findMagic
    // compares them.
    for (int sq = 0; sq < 64; sq++)
        for (size_t i = 0; i < blockerBoard[sq].size(); i++)
            moveBoard[sq][i] = movesOf(sq, blockerBoard[sq][i]);
    for (int sq = 0; sq < 64; sq++)
        magicIndex[sq] = findMagic(blockerBoard[sq], moveBoard[sq], shift);
    // Reordering goes through a scratch row, since writing hashed slots in place would overwrite
    // sets still to be read.
    std::vector<Bitboard> row(Slots);
    for (int sq = 0; sq < 64; sq++) {
        std::fill(row.begin(), row.end(), 0);
        for (size_t i = 0; i < blockerBoard[sq].size(); i++)
            row[(blockerBoard[sq][i] * magicIndex[sq]) >> shift] = moveBoard[sq][i];
        std::copy(row.begin(), row.end(), moveBoard[sq]);
    }
}

}  // namespace

// With a full mask only blockers and the board edge end a ray, so no start-up table is needed
// here.
Bitboard slowRookAttacks(Square square, Bitboard occupancy) {
    return rayAttacks(square, occupancy, ~0ULL, rookDirs);
}

Bitboard slowBishopAttacks(Square square, Bitboard occupancy) {
    return rayAttacks(square, occupancy, ~0ULL, bishopDirs);
}

// Independent of initSliderTables, so either may run first.
void initLeaperTables() {
    initArray(KingAttacks, [](Bitboard b) { return KingsAttacks(b); });
    initArray(KnightAttacks, [](Bitboard b) { return KnightsAttacks(b); });
    initArray(PawnAttacks[White], [](Bitboard b) { return WhitePawnsAttacks(b); });
    initArray(PawnAttacks[Black], [](Bitboard b) { return BlackPawnsAttacks(b); });
}

Bitboard BetweenMask[64][64];
Bitboard LineMask[64][64];

#if KESTRUNE_USE_PEXT
std::array<PextSquare, 64> rookPext;
std::array<PextSquare, 64> bishopPext;
// One entry per subset: for rooks 4 * 4096 + 24 * 2048 + 36 * 1024 = 102400, then 5248 for
// bishops.
Bitboard pextAttackTable[102400 + 5248];

namespace {

// Each square's row takes the attack sets of the magic table, one per subset of its mask.
uint32_t fillPext(std::array<PextSquare, 64>& squares, const std::array<Bitboard, 64>& masks,
                  Bitboard (*magic)(Square, Bitboard), uint32_t offset) {
    for (int sq = 0; sq < 64; sq++) {
        squares[sq] = {masks[sq], offset};
        Bitboard subset = 0;
        // The body runs before the test, so the empty subset gets its entry; the loop ends when
        // the step wraps back to 0.
        do {
            pextAttackTable[offset + _pext_u64(subset, masks[sq])] = magic(Square(sq), subset);
            // Steps to the next subset in ascending order: mask 101 gives 000, 001, 100, 101, then
            // 000. This matches pext, which numbers them 0 to 3.
            subset = (subset - masks[sq]) & masks[sq];
        } while (subset);
        offset += uint32_t{1} << PopCount(masks[sq]);
    }
    // First free index, where the next piece's rows begin.
    return offset;
}

}  // namespace
#endif

void initSliderTables() {
    initSliders(rookMoveBoard, rookBlockerMask, rookMagicIndex, generateRookBlockerMask,
                generateRookMoveBoard, rookShift);
    initSliders(bishopMoveBoard, bishopBlockerMask, bishopMagicIndex, generateBishopBlockerMask,
                generateBishopMoveBoard, bishopShift);
    for (Square a = A1; a <= H8; ++a) {
        for (Square b = A1; b <= H8; ++b) {
            const Bitboard ends = SquareMask[a] | SquareMask[b];
            BetweenMask[a][b] = LineMask[a][b] = 0;
            if (a == b) continue;
            // On an empty board at most one of the two pieces reaches b from a, so at most one
            // pass writes.
            for (auto* attacks : {slowRookAttacks, slowBishopAttacks}) {
                if (!(attacks(a, 0) & SquareMask[b])) continue;
                // Each walk stops at the other end, so only the squares between are common: a1 and
                // a4 share a2 and a3.
                BetweenMask[a][b] = attacks(a, SquareMask[b]) & attacks(b, SquareMask[a]);
                // Neither walk contains its own starting square, so both ends are added to
                // complete the line.
                LineMask[a][b] = (attacks(a, 0) & attacks(b, 0)) | ends;
            }
        }
    }
#if KESTRUNE_USE_PEXT
    // Must follow both initSliders calls, as it copies from the magic lookups.
    const uint32_t rooks = fillPext(rookPext, rookBlockerMask, MagicRookAttacks, 0);
    fillPext(bishopPext, bishopBlockerMask, MagicBishopAttacks, rooks);
#endif
}

}  // namespace backend
