#pragma once

namespace utils {

// Search values are centipawns from the side to move's point of view. Being mated at height h
// scores h - Mate; tablebase wins sit just below ValueWin, so anything at or beyond
// ValueWin / ValueLoss is a proven result.
constexpr int Mate = 32000;
constexpr int ValueWin = 31850;
constexpr int ValueLoss = -ValueWin;

}  // namespace utils
