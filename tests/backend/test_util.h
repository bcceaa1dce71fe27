/*
 * Turns data files and generated moves into plain vectors for tests; Texts takes what Moves
 * returns.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "backend/position.h"
#include "common/data.h"
#include "common/fen.h"

namespace testkit {

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    // Not fatal: an unreadable path records a failure and yields an empty list.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<std::string> lines;
    // Blank lines are dropped, so indices can differ from the file's line numbers.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

inline std::vector<backend::Move> Moves(const backend::Position& pos, bool noisy) {
    backend::EvaledMove buffer[backend::MAX_MOVES];
    int n = noisy ? backend::GenerateNoisy(&pos, buffer, backend::MAX_MOVES)
                  : backend::GenerateQuiet(&pos, buffer, backend::MAX_MOVES);
    std::vector<backend::Move> moves;
    for (int i = 0; i < n; i++) moves.push_back(buffer[i].Move);
    return moves;
}

// Keeps the order given, so entry i is the text of moves[i].
inline std::vector<std::string> Texts(const std::vector<backend::Move>& moves) {
    std::vector<std::string> out;
    for (auto m : moves) out.push_back(m.String());
    return out;
}

}  // namespace testkit
