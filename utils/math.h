#pragma once

#include <cstdint>

namespace utils {

constexpr int Abs(int input) { return input < 0 ? -input : input; }
constexpr int Max(int l, int r) { return l > r ? l : r; }
constexpr int Min(int l, int r) { return l < r ? l : r; }

// Largest power of two not above input (0 for 0). Input must be >= 0.
constexpr uint64_t NearestPowerOfTwo(int64_t input) {
    uint64_t res = 1;
    while (static_cast<int64_t>(res) <= input) res <<= 1;
    return res >> 1;
}

}  // namespace utils
