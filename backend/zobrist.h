#pragma once

#include <array>
#include <cstdint>

namespace backend {

struct Position;

extern uint64_t zobrist[6][2][64];
extern uint64_t zobristColor;
extern std::array<uint64_t, 64> zobristEpSquare;
extern std::array<uint64_t, 16> zobristFlags;

void initZobrist();

// Recomputes pos.Key and pos.PawnKey from the board, side to move, castling and en passant.
void HashPosition(Position* pos);

}  // namespace backend
