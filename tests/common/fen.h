#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "backend/position.h"

namespace testkit {

// A FEN a test relies on: a refused one is a test failure and gives the start position, so the
// test goes on with a valid board.
inline backend::Position Fen(std::string_view text) {
    auto pos = backend::ParseFen(text);
    if (!pos) {
        ADD_FAILURE() << "refused FEN: " << text;
        return backend::InitialPosition;
    }
    return *pos;
}

}  // namespace testkit
