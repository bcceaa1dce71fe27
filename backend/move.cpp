/*
 * Spells a move as its two squares plus any promotion letter: e7e8q.
 */
#include "backend/move.h"

namespace backend {

std::string Move::String() const {
    if (m == 0) return "0000";
    std::string s = SquareString[From()] + SquareString[To()];
    // QueenPromotion, 14, has Special 3, hence q.
    if (IsPromotion()) s += "nbrq"[Special() & 3];
    return s;
}

}  // namespace backend
