#pragma once

#include <cstdint>
#include <string>

#include "backend/position.h"

// The Syzygy prober behind the wrapper of fathom.h. The build links one of two: Fathom
// (prober_fathom.cpp), Debian's library on Linux or the same code built from Debian's source
// package (Windows), or, for a build with neither, a prober without tables (prober_none.cpp)
// that loads nothing and answers no probe.
// Only fathom.cpp calls these, always holding its lock.
namespace fathom::prober {

// Whether this build can load tables at all.
bool Available();

// Loads the tables under path (already trimmed; empty releases them) and returns the number of
// pieces of the largest table found, 0 for none.
int Load(const std::string& path);

// The prober's win/draw/loss answer for pos, handed over with no fifty-move count, castling right
// or en-passant square: TB_LOSS ... TB_WIN or TB_RESULT_FAILED.
uint32_t ProbeWDL(const backend::Position& pos);

// The prober's packed root answer for pos with the en-passant target square ep (0 for none), or
// TB_RESULT_FAILED, TB_RESULT_CHECKMATE, TB_RESULT_STALEMATE.
// With results (room for TB_MAX_MOVES entries, as the prober asks), the packed answer of every
// root move is also written there, ended by TB_RESULT_FAILED.
uint32_t ProbeRoot(const backend::Position& pos, unsigned ep, unsigned* results = nullptr);

}  // namespace fathom::prober
