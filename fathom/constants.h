#pragma once

#include <array>
#include <cstdint>

#include "backend/bitboard.h"

// Tablebase results and the packed root answer, as the Syzygy prober (Fathom) reports them.
//
// The names are the prober's own, but they are declared here as typed constants rather than
// taken from <tbprobe.h>: that header defines them as preprocessor macros, which would clash with
// these declarations. Only fathom/prober_fathom.cpp includes <tbprobe.h>, and it checks that both
// agree. Do not include <tbprobe.h> anywhere else.
namespace fathom {

// Results from the side to move's point of view. A blessed loss and a cursed win are a loss and
// a win that the fifty-move rule turns into draws.
constexpr uint32_t TB_LOSS = 0;
constexpr uint32_t TB_BLESSED_LOSS = 1;
constexpr uint32_t TB_DRAW = 2;
constexpr uint32_t TB_CURSED_WIN = 3;
constexpr uint32_t TB_WIN = 4;

// The probe has no answer (all 32 bits set). Results are unsigned 32-bit values so that this one
// stays 4 294 967 295 and compares equal to what the prober returns.
constexpr uint32_t TB_RESULT_FAILED = 0xFFFFFFFFu;
// Raw root answers for a position that is already over. They share their values with TB_WIN and
// TB_DRAW, so a root answer must be compared with them before it is unpacked.
constexpr uint32_t TB_RESULT_CHECKMATE = 4;
constexpr uint32_t TB_RESULT_STALEMATE = 2;

// Prober promotion codes.
constexpr uint32_t TB_PROMOTES_NONE = 0;
constexpr uint32_t TB_PROMOTES_QUEEN = 1;
constexpr uint32_t TB_PROMOTES_ROOK = 2;
constexpr uint32_t TB_PROMOTES_BISHOP = 3;
constexpr uint32_t TB_PROMOTES_KNIGHT = 4;

// Prober promotion code -> engine piece kind (None for "no promotion").
inline constexpr std::array<int, 5> promoteTranslation = {
    backend::None, backend::Queen, backend::Rook, backend::Bishop, backend::Knight};

// Fields of the packed root answer. Bit 19 (the prober's en-passant flag) is not needed: an
// en-passant capture is found by its from and destination squares like any other move.
constexpr uint32_t tb_get_wdl_go(uint32_t res) { return res & 0xF; }
constexpr uint32_t tb_get_to_go(uint32_t res) { return (res >> 4) & 0x3F; }
constexpr uint32_t tb_get_from_go(uint32_t res) { return (res >> 10) & 0x3F; }
constexpr uint32_t tb_get_promotes_go(uint32_t res) { return (res >> 16) & 0x7; }
constexpr uint32_t tb_get_dtz_go(uint32_t res) { return (res >> 20) & 0xFFF; }

}  // namespace fathom
