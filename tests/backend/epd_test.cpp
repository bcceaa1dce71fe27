#include <optional>
#include <string>

#include "test_util.h"

using namespace backend;
using testkit::Fen;

// Books, test suites and perft files all put a position first on a line and something else
// after it; every reader must see the same position, with counters only where the line has them.
TEST(EpdLine, ReadsThePositionFieldsAndCountersOnly) {
    struct Case {
        const char* line;
        bool chess960;
        std::optional<std::string> fen;  // nullopt: no position
    };
    const Case cases[] = {
        {"2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - bm Qg6; id \"WAC.001\";", false,
         "2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1"},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 ;D1 20 ;D2 400", false,
         "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"},
        {"8/8/8/8/8/8/6k1/4K2R w K - 12 40", false, "8/8/8/8/8/8/6k1/4K2R w K - 12 40"},
        // A move number of 0 or a counter that is no number: the line has no counters.
        {"8/8/8/8/8/8/6k1/4K2R w K - 3 0", false, "8/8/8/8/8/8/6k1/4K2R w K - 0 1"},
        {"8/8/8/8/8/8/6k1/4K2R w K - 3 x", false, "8/8/8/8/8/8/6k1/4K2R w K - 0 1"},
        {"8/8/8/8/8/8/6k1/4K2R w K - -3 7", false, "8/8/8/8/8/8/6k1/4K2R w K - 0 1"},
        {"  8/8/8/8/8/8/6k1/4K2R\tw  K  -  ", false, "8/8/8/8/8/8/6k1/4K2R w K - 0 1"},
        // Shredder-FEN castling is a Chess960 book's.
        {"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1", true,
         "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1"},
        {"bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1", false, std::nullopt},
        {"8/8/8/8/8/8/6k1/4K2R w K", false, std::nullopt},
        {"", false, std::nullopt},
        {"# a comment line", false, std::nullopt},
        {"8/8/8/8/8/8/8/8 w - - 0 1", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<EpdPosition> read = ReadEpdLine(c.line, c.chess960);
        ASSERT_EQ(read.has_value(), c.fen.has_value()) << c.line;
        if (!read) continue;
        EXPECT_EQ(read->Fen, *c.fen) << c.line;
        EXPECT_EQ(read->Board, *ParseFen(*c.fen, c.chess960)) << c.line;
    }
    EXPECT_EQ(ReadEpdLine("8/8/8/8/8/8/6k1/4K2R b K - 12 40")->FullMove, 40);
    EXPECT_EQ(ReadEpdLine("8/8/8/8/8/8/6k1/4K2R b K - bm Rh2;")->FullMove, 1);
}

TEST(InsufficientMaterial, OnlyWhereNoSideCanEverMate) {
    const std::pair<const char*, bool> cases[] = {
        {"8/8/4k3/8/8/3K4/8/8 w - - 0 1", true},       // K v K
        {"8/8/4k3/8/8/3K4/8/6N1 w - - 0 1", true},     // K+N v K
        {"8/8/4k3/8/8/3K4/8/5b2 w - - 0 1", true},     // K v K+B
        {"8/8/4k3/3b4/8/3K4/8/5B2 w - - 0 1", true},   // d5 and f1: both light squares
        {"8/8/4k3/2b5/8/3K4/8/5B2 w - - 0 1", false},  // c5 dark, f1 light: mates exist
        {"8/8/4k3/8/8/3K4/8/1N4N1 w - - 0 1", false},  // two knights can mate a helpmate
        {"8/8/4k3/8/8/3K4/8/1n3B2 w - - 0 1", false},  // K+B v K+N
        {"8/8/4k3/8/8/3K4/4P3/8 w - - 0 1", false},    // a pawn may promote
        {"8/8/4k3/8/8/3K4/8/7R w - - 0 1", false},    {"8/8/4k3/8/8/3K4/8/7q w - - 0 1", false},
    };
    for (auto [fen, dead] : cases) EXPECT_EQ(InsufficientMaterial(Fen(fen)), dead) << fen;
}
