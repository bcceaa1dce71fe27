#pragma once

// Where the tests find their data.
//
// The small files are part of the repository: tests/data (perft counts, the 3- and 4-piece
// Syzygy tables) and engine/test_positions (the bench positions). A test that cannot read one
// of them fails: the checkout is broken.
//
// The larger files (the 5-piece Syzygy tables, the tuners' games.fen) live outside it, in the
// extra data folder the build was configured with (CMake variable or environment variable
// KESTRUNE_EXTRA_DATA, by default ../shared beside the repository). A test that needs one of
// them starts with KESTRUNE_REQUIRE_EXTRA_DATA, which skips it, saying which file is missing
// and how to provide it, when the file is not there.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace testkit {

// A file or folder under tests/data.
inline std::string RepoData(std::string_view relative) {
    std::string path = KESTRUNE_TEST_DATA "/";
    path += relative;
    return path;
}

// A file or folder in the extra data folder, e.g. "syzygy/5piece" or "data/games.fen". Empty
// when the build has no such folder.
inline std::string ExtraData(std::string_view relative) {
    std::string path = KESTRUNE_EXTRA_DATA;
    if (path.empty()) return path;
    path += '/';
    path += relative;
    return path;
}

// The line a test prints when it skips for the first of files that is missing from the extra data
// folder; empty when all of them are there.
inline std::string MissingExtraData(std::initializer_list<std::string_view> files) {
    const std::string dir = KESTRUNE_EXTRA_DATA;
    for (std::string_view file : files) {
        if (!dir.empty() && std::filesystem::exists(ExtraData(file))) continue;
        const std::string where =
            dir.empty() ? "no extra data folder is configured" : "not found in " + dir;
        return "needs " + std::string(file) + " from the extra test data (" + where +
               "): set KESTRUNE_EXTRA_DATA=DIR (environment or cmake -D) and configure again";
    }
    return {};
}

}  // namespace testkit

// Skips the test unless every file named (relative to the extra data folder) is there.
#define KESTRUNE_REQUIRE_EXTRA_DATA(...)                                                  \
    do {                                                                                  \
        const std::string kestruneMissingData = testkit::MissingExtraData({__VA_ARGS__}); \
        if (!kestruneMissingData.empty()) GTEST_SKIP() << kestruneMissingData;            \
    } while (0)
