// The benchmark's file reader, and what the benchmark does with a file it cannot use.
#include "engine/bench.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "uci/child.h"
#include "utils/temp_directory.h"

namespace {

// A temporary file holding text, removed with the object.
class TempFile {
  public:
    explicit TempFile(const std::string& text) : path((dir.Path() / "test.epd").string()) {
        EXPECT_FALSE(dir.Path().empty());
        std::ofstream out(path, std::ios::binary);
        out << text;
        EXPECT_TRUE(out.good()) << path;
    }
    utils::TemporaryDirectory dir;
    std::string path;
};

backend::Position fen(const char* text) {
    return backend::ParseFen(text).value_or(backend::Position{});
}

TEST(LoadEPD, ReadsThePositionsOfCompleteLines) {
    TempFile file(
        "4k3/8/8/8/8/8/4P3/4K3 w - - bm e4 Kd2; id \"t1\";\n"
        "\n"
        "no marker here; at all;\n"
        "4k3/8/8/8/8/8/4P3/4K3 w - - bm e4 without semicolon\n"
        "8/8/8/9/8/8/8/8 w - - bm e4; id \"bad fen\";\n"
        "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - bm O-O-O; id \"crlf\";\r\n"
        "4k3/8/8/8/8/8/8/R3K3 w Q - bm Ra8+; id \"no end\"; c0 \"comment\";");
    const std::vector<engine::positionTest> tests = engine::loadEPD(file.path);
    ASSERT_EQ(tests.size(), 3u);

    EXPECT_EQ(tests[0].Position, fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"));
    EXPECT_EQ(tests[0].Position.FiftyMove, 0);
    EXPECT_EQ(tests[1].Position, fen("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1"));  // CR LF
    EXPECT_EQ(tests[2].Position, fen("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"));        // no LF
}

TEST(LoadEPD, EmptyFileGivesNoPositions) {
    TempFile file("");
    EXPECT_TRUE(engine::loadEPD(file.path).empty());
}

TEST(LoadEPD, TheBenchmarkFileReads) {
    const std::vector<engine::positionTest> tests =
        engine::loadEPD(std::string(KESTRUNE_SOURCE_DIR) + "/engine/test_positions/WinAtChess.epd");
    // Every line of the file is a test position.
    std::ifstream in(std::string(KESTRUNE_SOURCE_DIR) + "/engine/test_positions/WinAtChess.epd");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += line.find(" bm ") != std::string::npos;
    EXPECT_GT(tests.size(), 100u);
    EXPECT_EQ(tests.size(), lines);
}

// The compiled-in copy is the repository's file byte for byte, and reads to the same entries.
// The speed comes from the milliseconds: a run of 1.0 to 1.99 s once printed its node count, and a
// loaded worker reported up to twice its speed.
TEST(BenchNps, NodesPerSecondFromTheElapsedMilliseconds) {
    struct Case {
        int64_t nodes, ms, nps;
    };
    const Case cases[] = {
        {535333, 1999, 267800},    // whole seconds gave 535333
        {5000000, 2500, 2000000},  // whole seconds gave 2500000
        {537816, 1000, 537816},
        {1234, 999, 1235},
        {1234, 0, 1234000},  // under a millisecond counts as one
        {1234, -5, 1234000},
        {0, 700, 0},
        {INT64_MAX, 1000, INT64_MAX / 1000 * 1000},  // no overflow
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::BenchNps(c.nodes, c.ms), c.nps) << c.nodes << " nodes, " << c.ms << " ms";
}

TEST(BenchPositions, TheBuiltInCopyIsTheFile) {
    const std::string file =
        std::string(KESTRUNE_SOURCE_DIR) + "/engine/test_positions/WinAtChess.epd";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(engine::builtInBenchPositions(), bytes);

    const std::vector<engine::positionTest> fromFile = engine::loadEPD(file);
    const std::vector<engine::positionTest> builtIn =
        engine::benchPositions("/nonexistent-kestrune-dir/engine/test_positions/WinAtChess.epd");
    ASSERT_EQ(builtIn.size(), fromFile.size());
    for (std::size_t i = 0; i < builtIn.size(); i++) {
        EXPECT_EQ(builtIn[i].Position, fromFile[i].Position) << i;
    }
}

// A file in place wins over the built-in copy, also when it holds other positions.
TEST(BenchPositions, AFileInPlaceIsRead) {
    TempFile file("4k3/8/8/8/8/8/4P3/4K3 w - - bm e4 Kd2; id \"t1\";\n");
    const std::vector<engine::positionTest> tests = engine::benchPositions(file.path);
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].Position, fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"));
}

// The text reader splits lines as the file reader does: a last line without LF, CR LF, and the
// 64 KiB limit.
TEST(BenchPositions, TextIsReadLikeAFile) {
    const std::string good = "4k3/8/8/8/8/8/4P3/4K3 w - - bm e4; id \"t1\";";
    EXPECT_EQ(engine::readEPD("", "empty").size(), 0u);
    EXPECT_EQ(engine::readEPD(good, "one").size(), 1u);
    EXPECT_EQ(engine::readEPD(good + "\r\n\n" + good + "\n", "two").size(), 2u);
    EXPECT_EQ(engine::readEPD(good + "\r\n", "crlf")[0].Position,
              fen("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"));
}

TEST(BenchPositionsDeathTest, AnOverLongLineOfTextIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(engine::readEPD(std::string(65536, 'x') + "\n", "built-in test.epd"),
                testing::ExitedWithCode(1), "read built-in test.epd: line too long");
}

// A file that cannot be opened, and one whose reading stops at a line too long for the line
// reader, end the program with status 1 and a dated error line on standard error.
TEST(LoadEPDDeathTest, UnreadableFilesEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string stamp = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    EXPECT_EXIT(engine::loadEPD("/nonexistent-kestrune-dir/none.epd"), testing::ExitedWithCode(1),
                stamp + "open .*none.epd");

    const std::string good = "4k3/8/8/8/8/8/4P3/4K3 w - - bm e4; id \"t1\";\n";
    struct Case {
        std::string text;
        bool fatal;
    };
    const Case cases[] = {
        {good + std::string(65535, 'x') + "\n" + good, false},  // fits with its LF: skipped
        {good + std::string(65536, 'x') + "\n" + good, true},
        {good + std::string(65534, 'x') + "\r\n" + good, false},
        {good + std::string(65535, 'x') + "\r\n" + good, true},  // the CR counts
        {good + std::string(70000, 'x'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        TempFile file(c.text);
        if (c.fatal)
            EXPECT_EXIT(engine::loadEPD(file.path), testing::ExitedWithCode(1),
                        stamp + "read .*line too long");
        else
            EXPECT_EQ(engine::loadEPD(file.path).size(), 2u);
    }
}

// What can stand at the benchmark's path and gives no position to search, each made at path.
struct UnusableFile {
    const char* name;
    std::function<bool(const std::filesystem::path&)> make;
    const char* message;
};

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out.good();
}

std::vector<UnusableFile> unusableFiles() {
    namespace fs = std::filesystem;
    const char* const none = "no test position in it";
    std::vector<UnusableFile> files = {
        {"empty", [](const fs::path& p) { return writeFile(p, ""); }, none},
        {"random bytes",
         [](const fs::path& p) {
             std::mt19937 rng(27);
             std::string bytes(4096, '\0');
             for (char& c : bytes) c = static_cast<char>(rng());
             return writeFile(p, bytes);
         },
         none},
        {"only refused FENs",
         [](const fs::path& p) {
             return writeFile(p,
                              "8/8/8/9/8/8/8/8 w - - bm e4; id \"bad board\";\n"
                              "4k3/8/8/8/8/8/4P3/4K4 w - - bm e4; id \"nine files\";\n"
                              "8/8/8/8/8/8/8/8 w - - bm e4; id \"no kings\";\n"
                              "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - bm e4; id \"7 ranks\";\n"
                              "4k3/8/8/8/8/8/8/4K2Z w - - bm e4; id \"bad piece\";\n");
         },
         none},
        {"no test lines",
         [](const fs::path& p) {
             return writeFile(p, "\n\n4k3/8/8/8/8/8/4P3/4K3 w - - bm e4\nhello; world;\n");
         },
         none},
        {"a directory", [](const fs::path& p) { return fs::create_directory(p); },
         "not a regular file"},
#ifndef _WIN32
        // Opened, these would wait for a writer or be read without end.
        {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
         "not a regular file"},
        {"a link to /dev/zero",
         [](const fs::path& p) {
             std::error_code ec;
             fs::create_symlink("/dev/zero", p, ec);
             return !ec;
         },
         "not a regular file"},
#endif
    };
    return files;
}

// A file in place that gives nothing to search is a fatal error before any search: never a
// bench of nothing ("Nodes 0") nor of other positions than the file's.
TEST(BenchPositionsDeathTest, AFileWithoutPositionsIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const UnusableFile& file : unusableFiles()) {
        SCOPED_TRACE(file.name);
        const utils::TemporaryDirectory dir;
        ASSERT_FALSE(dir.Path().empty());
        const std::filesystem::path path = dir.Path() / "test.epd";
        ASSERT_TRUE(file.make(path));
        EXPECT_EXIT(engine::benchPositions(path.string()), testing::ExitedWithCode(1),
                    std::string("read .*test.epd: ") + file.message);
    }
}

// The same through the program, run where the benchmark looks for its file.
TEST(Bench, AnUnusableFileInPlaceEndsTheProgram) {
    for (const UnusableFile& file : unusableFiles()) {
        SCOPED_TRACE(file.name);
        const utils::TemporaryDirectory dir;
        ASSERT_FALSE(dir.Path().empty());
        const std::filesystem::path folder = dir.Path() / "engine" / "test_positions";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(file.make(folder / "WinAtChess.epd"));
        const testkit::Result r = testkit::Run({KESTRUNE_BINARY, "bench"}, "", dir.Path().string());
        ASSERT_TRUE(r.status.has_value()) << "still running";
        EXPECT_EQ(*r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("WinAtChess.epd: " + std::string(file.message)), std::string::npos)
            << r.err;
    }
}

}  // namespace
