#pragma once

// The exchange test's attacker search, for its own file and for the test that builds an
// independent swap list from it. Not part of what the evaluation package offers.

#include <cstdint>
#include <utility>

#include "backend/position.h"

namespace evaluation::detail {

// The least valuable piece of colour side, among those still in occupancy, that attacks to
// through occupancy: (kind, square), or (None, NoSquare) when there is none. Sliders are looked
// up through occupancy at every call, so x-ray attackers appear once the piece in front is gone.
std::pair<backend::PieceKind, backend::Square> getLeastValuableAttacker(
    const backend::Position* pos, backend::Square to, backend::Colour side, uint64_t occupancy);

}  // namespace evaluation::detail
