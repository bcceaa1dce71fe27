#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "backend/position.h"
#include "common/data.h"
#include "common/fen.h"
#include "fathom/fathom.h"

namespace testkit {

// All 35 3- and 4-piece tables (WDL and DTZ), kept in the repository.
inline std::string ThreeFourDir() { return testkit::RepoData("syzygy"); }
// Five pawnless 5-piece tables, from the extra test data; used together with the 3- and 4-piece
// folder.
inline std::string FiveDir() { return testkit::ExtraData("syzygy/5piece"); }
inline std::string BothDirs() { return ThreeFourDir() + fathom::PathSeparator + FiveDir(); }

// The 5-piece tests probe KBBvKN; the loading tests need any 5-piece table.
#define REQUIRE_FIVE() \
    KESTRUNE_REQUIRE_EXTRA_DATA("syzygy/5piece/KBBvKN.rtbw", "syzygy/5piece/KBBvKN.rtbz")

// The start position, given for a refused FEN, is one no probe touches.
inline backend::Position FromFen(std::string_view fen) { return testkit::Fen(fen); }

// Loads the tables under path and gives the settings an engine would take from that.
inline fathom::ProbeSettings Load(const std::string& path, int minProbeDepth = 0) {
    return {fathom::SetPath(path).MaxPieceCount, minProbeDepth};
}

// Leaves the prober without tables whatever a test did.
class TablebaseTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(ThreeFourDir() + "/KQvK.rtbw"))
            << "tables missing from " << ThreeFourDir();
    }
    void TearDown() override { fathom::SetPath(""); }
};

// Random legal positions (no castling, no en passant, fifty-move counter 0) for the given
// material signatures such as "KQvKR"; the colours of the two sides are swapped at random.
inline std::vector<backend::Position> RandomPositions(const std::vector<std::string>& materials,
                                                      int perMaterial, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<backend::Position> res;
    for (const std::string& material : materials) {
        const size_t v = material.find('v');
        int made = 0;
        for (int attempt = 0; made < perMaterial && attempt < 100 * perMaterial; attempt++) {
            const bool swap = rng() & 1;
            backend::Position board;
            board.Flags = 15;  // no castling rights
            bool clash = false;
            for (size_t i = 0; i < material.size() && !clash; i++) {
                if (i == v) continue;
                const bool white = (i < v) != swap;
                const int sq = static_cast<int>(rng() % 64);
                clash = board.Occupancy() & backend::SquareMask[sq];
                if (clash) continue;
                const auto kind =
                    static_cast<backend::PieceKind>(std::string_view("PNBRQK").find(material[i]));
                board.TogglePiece(kind, white ? backend::White : backend::Black,
                                  static_cast<backend::Square>(sq));
            }
            if (clash) continue;
            board.SideToMove = (rng() & 1) ? backend::White : backend::Black;
            // The board's own reader refuses pawns on the back ranks and an enemy king in check.
            if (auto pos = backend::ParseFen(board.Fen(1))) {
                res.push_back(*pos);
                made++;
            }
        }
    }
    return res;
}

inline const std::vector<std::string>& AllThreeFourMaterials() {
    static const std::vector<std::string> all = {
        "KQvK",  "KRvK",  "KBvK",  "KNvK",  "KPvK",  "KQQvK", "KQRvK", "KQBvK", "KQNvK",
        "KQPvK", "KRRvK", "KRBvK", "KRNvK", "KRPvK", "KBBvK", "KBNvK", "KBPvK", "KNNvK",
        "KNPvK", "KPPvK", "KQvKQ", "KQvKR", "KQvKB", "KQvKN", "KQvKP", "KRvKR", "KRvKB",
        "KRvKN", "KRvKP", "KBvKB", "KBvKN", "KBvKP", "KNvKN", "KNvKP", "KPvKP"};
    return all;
}

}  // namespace testkit
