#pragma once

// "genfens N seed S book <None|FILE> [extra]": opening positions for a testing framework's
// book-less matches and data generation (OpenBench asks for them this way and reads the lines
// "info string genfens <FEN>").
//
// Each position is reached by random legal plies: from the start position (8 or 9 plies, so
// that either side may be to move) or, with a book, from a line of the book drawn at random (2 or
// 3 plies, so that a small book still gives many positions). It is kept when the side to move is
// not in check, has a legal move, and a short search (GenfensNodes nodes, one thread, its own
// small table) scores it within GenfensBound centipawns, no mate, and when no earlier line holds
// the same position. The same N, S and book give the same lines, and a smaller N gives the first
// lines of a larger one. Words after "book B" are the framework's extra arguments; this engine
// takes none and ignores them.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace uci {

inline constexpr int64_t GenfensMaxCount = 1000000;
// The balance filter: the search's score of a kept position, from the side to move's point of
// view, is within this bound (and no mate).
inline constexpr int GenfensBound = 100;
inline constexpr int64_t GenfensNodes = 2000;
// Positions tried per position asked for before giving up (a small book may not hold N
// distinct positions); at least GenfensMinTries in all.
inline constexpr int64_t GenfensTriesEach = 200;
inline constexpr int64_t GenfensMinTries = 10000;

struct GenfensRequest {
    int64_t count = 0;
    uint64_t seed = 0;
    std::string book;  // empty for "None"
    // UCI_Chess960: book lines are read with Chess960 castling, and without a book each line
    // starts from a Chess960 start position drawn at random (of the 960) instead of the
    // standard one.
    bool chess960 = false;
};

// The request in the words after "genfens", or none with *error saying what is wrong.
std::optional<GenfensRequest> ParseGenfens(std::span<const std::string> args, std::string* error);

// Hands the request's FENs to emit, one by one as they are found. Returns an empty text, or why
// fewer lines (or none) were written: a book that cannot be read or holds no usable position,
// too few distinct positions found.
std::string Genfens(const GenfensRequest& request,
                    const std::function<void(const std::string& fen)>& emit);

}  // namespace uci
