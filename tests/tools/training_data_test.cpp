// The training record: its bytes are the ones other programs read, a position survives the trip
// FEN -> record -> FEN whatever its castling, en-passant or promoted material, and records or
// lines that are not positions are refused with a reason.
#include "tools/training_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tools::PackedPosition;

TEST(TrainingRecord, FieldsSitWhereOtherReadersLookForThem) {
    EXPECT_EQ(offsetof(PackedPosition, occupied), 0u);
    EXPECT_EQ(offsetof(PackedPosition, pieces), 8u);
    EXPECT_EQ(offsetof(PackedPosition, score), 24u);
    EXPECT_EQ(offsetof(PackedPosition, result), 26u);
    EXPECT_EQ(offsetof(PackedPosition, sideToMove), 27u);
    EXPECT_EQ(offsetof(PackedPosition, epSquare), 28u);
    EXPECT_EQ(offsetof(PackedPosition, halfmoveClock), 29u);
    EXPECT_EQ(offsetof(PackedPosition, fullmoveNumber), 30u);
}

// The start position written out byte by byte: rooks with their rights get code 6, Black's
// pieces 8 more, squares from a1 upwards, even pieces in the low nibble.
TEST(TrainingRecord, StartPositionBytes) {
    const auto line = tools::ParseTextLine(std::string(backend::StartFen) + " | -35 | 0.5");
    ASSERT_TRUE(line);
    const PackedPosition r = tools::Pack(line->pos, line->score, line->result, line->fullMove);
    EXPECT_EQ(r.occupied, 0xFFFF00000000FFFFull);
    const uint8_t expected[16] = {0x16, 0x42, 0x25, 0x61, 0x00, 0x00, 0x00, 0x00,
                                  0x88, 0x88, 0x88, 0x88, 0x9E, 0xCA, 0xAD, 0xE9};
    for (int i = 0; i < 16; i++) EXPECT_EQ(r.pieces[i], expected[i]) << "byte " << i;
    EXPECT_EQ(r.score, -35);
    EXPECT_EQ(r.result, tools::RESULT_DRAW);
    EXPECT_EQ(r.sideToMove, 0);
    EXPECT_EQ(r.epSquare, tools::NO_EP_SQUARE);
    EXPECT_EQ(r.halfmoveClock, 0);
    EXPECT_EQ(r.fullmoveNumber, 1);
}

TEST(TrainingRecord, FenSurvivesPackAndUnpack) {
    const char* const fens[] = {
        "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
        // Some rights gone, one rook without a right beside one with it.
        "r3k2r/8/8/8/8/8/8/R3K2R b Kq - 7 31",
        "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 40",
        // En passant either way; the target square is kept as written after a double step.
        "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3",
        "rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b KQkq d3 0 2",
        // Chess960 layouts: Shredder letters, inner rooks, one side only.
        "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN w GEge - 0 1",
        "1r2k1r1/8/8/8/8/8/8/R3K2R w HAg - 3 17",
        "rk4r1/8/8/8/8/8/8/RK4R1 b Aa - 1 22",
        // Promoted material: ten knights, seven and nine queens,
        // a full board.
        "NNNNNNNN/NN6/8/8/8/8/8/K6k w - - 0 80",
        "k7/8/8/8/8/8/8/QQQQQQQK b - - 0 99",
        "qqqqqqqk/qq6/8/8/8/8/8/K7 w - - 12 120",
        "r1bqkb1r/pppppppp/n6n/8/8/N6N/PPPPPPPP/R1BQKB1R w KQkq - 4 3",
    };
    for (const char* fen : fens) {
        SCOPED_TRACE(fen);
        const std::string line = std::string(fen) + " | 123 | 1.0";
        const auto parsed = tools::ParseTextLine(line);
        ASSERT_TRUE(parsed);
        const PackedPosition record =
            tools::Pack(parsed->pos, parsed->score, parsed->result, parsed->fullMove);
        std::string why;
        EXPECT_TRUE(tools::IsValidRecord(record, &why)) << why;
        const auto back = tools::Unpack(record, &why);
        ASSERT_TRUE(back) << why;
        EXPECT_EQ(tools::TextLine(*back), line);
        EXPECT_EQ(back->pos.Key, parsed->pos.Key);
        EXPECT_EQ(back->pos.Flags, parsed->pos.Flags);
    }
}

TEST(TrainingRecord, LabelsAndCounters) {
    struct Case {
        const char* line;
        int score, result, halfmove, fullmove;
    };
    const Case cases[] = {
        {"8/8/8/8/8/8/k7/2K5 w - - 0 1 | 0 | 0.5", 0, 1, 0, 1},
        {"8/8/8/8/8/8/k7/2K5 w - - 5 9 | -31990 | 0.0", -31990, 0, 5, 9},
        {"8/8/8/8/8/8/k7/2K5 w - - 300 70000 | 99999 | 1.0", 32767, 2, 255, 65535},
        {"8/8/8/8/8/8/k7/2K5 b - - | -99999 | 1", -32768, 2, 0, 1},
        {"  8/8/8/8/8/8/k7/2K5 w - - 0 1|7|0\r", 7, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = tools::ParseTextLine(c.line);
        ASSERT_TRUE(parsed);
        const PackedPosition r =
            tools::Pack(parsed->pos, parsed->score, parsed->result, parsed->fullMove);
        EXPECT_EQ(r.score, c.score);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.halfmoveClock, c.halfmove);
        EXPECT_EQ(r.fullmoveNumber, c.fullmove);
    }
}

TEST(TrainingRecord, MalformedTextLinesAreRefused) {
    const char* const lines[] = {
        "",
        "8/8/8/8/8/8/k7/2K5 w - - 0 1",
        "8/8/8/8/8/8/k7/2K5 w - - 0 1 | 10",
        "8/8/8/8/8/8/k7/2K5 w - - 0 1 | 10 | 0.5 | 3",
        "8/8/8/8/8/8/k7/2K5 w - - 0 1 | ten | 0.5",
        "8/8/8/8/8/8/k7/2K5 w - - 0 1 | 10 | 0.7",
        "8/8/8/8/8/8/k7/2K5 w - - 0 1 | 10 | ",
        "8/8/8/8/8/8/8/K7 w - - 0 1 | 10 | 0.5",    // no black king
        "8/8/8/8/8/8/k7/2K5 x - - 0 1 | 10 | 0.5",  // no side to move
        "8/8/8/8/8/8/k7/2K5 w - - 0 1;1/2-1/2",     // the tuners' older form
    };
    for (const char* line : lines) {
        std::string why;
        EXPECT_FALSE(tools::ParseTextLine(line, &why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
}

// Each record breaks one rule of the format, starting from a valid one.
TEST(TrainingRecord, InvalidRecordsAreRefused) {
    const auto start = tools::ParseTextLine(std::string(backend::StartFen) + " | 0 | 0.5");
    ASSERT_TRUE(start);
    const PackedPosition valid = tools::Pack(start->pos, 0, 1);
    ASSERT_TRUE(tools::IsValidRecord(valid));
    struct Case {
        const char* what;
        void (*breakIt)(PackedPosition&);
    };
    const Case cases[] = {
        {"33 pieces", [](PackedPosition& r) { r.occupied |= 1ull << 20; }},
        {"code 7", [](PackedPosition& r) { r.pieces[3] = 0x67; }},
        {"code 15", [](PackedPosition& r) { r.pieces[9] = 0xF8; }},
        {"two white kings", [](PackedPosition& r) { r.pieces[1] = 0x52; }},
        {"no black king", [](PackedPosition& r) { r.pieces[14] = 0xA8; }},
        {"a nibble past the pieces",
         // Black's pawns gone from the board but not from the codes: 24 pieces, 32 codes.
         [](PackedPosition& r) { r.occupied &= ~0x00FF000000000000ull; }},
        {"result 3", [](PackedPosition& r) { r.result = 3; }},
        {"side 2", [](PackedPosition& r) { r.sideToMove = 2; }},
        {"en passant on rank 4", [](PackedPosition& r) { r.epSquare = 28; }},
        {"en passant 65", [](PackedPosition& r) { r.epSquare = 65; }},
    };
    for (const Case& c : cases) {
        PackedPosition r = valid;
        c.breakIt(r);
        std::string why;
        EXPECT_FALSE(tools::IsValidRecord(r, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_FALSE(tools::Unpack(r)) << c.what;
    }
    // Valid by the format, but no position the board takes: a pawn on the first rank.
    PackedPosition pawnOnRankOne = valid;
    pawnOnRankOne.pieces[0] = 0x10;
    EXPECT_TRUE(tools::IsValidRecord(pawnOnRankOne));
    std::string why;
    EXPECT_FALSE(tools::Unpack(pawnOnRankOne, &why));
    EXPECT_FALSE(why.empty());
}

TEST(TrainingRecord, FileCheckNamesTheFirstBadRecord) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kestrune-records-" + std::to_string(::getpid()) + ".bin");
    const auto start = tools::ParseTextLine(std::string(backend::StartFen) + " | 0 | 0.5");
    ASSERT_TRUE(start);
    std::vector<PackedPosition> records(5, tools::Pack(start->pos, 0, 1));
    auto write = [&](size_t bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(records.data()),
                   static_cast<std::streamsize>(bytes));
    };
    std::string error;
    write(5 * 32);
    EXPECT_EQ(tools::CheckBinaryFile(path.string(), &error), 5u) << error;
    write(0);
    EXPECT_EQ(tools::CheckBinaryFile(path.string(), &error), 0u) << error;

    write(4 * 32 + 7);
    EXPECT_FALSE(tools::CheckBinaryFile(path.string(), &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_NE(error.find("record 4"), std::string::npos) << error;

    records[3].result = 7;
    write(5 * 32);
    EXPECT_FALSE(tools::CheckBinaryFile(path.string(), &error));
    EXPECT_NE(error.find("record 3"), std::string::npos) << error;
    std::filesystem::remove(path);
    EXPECT_FALSE(tools::CheckBinaryFile(path.string(), &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
}

}  // namespace
