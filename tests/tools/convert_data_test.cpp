// The converter through its binary: text to records and back gives the lines again, an output
// that is the input under another name is refused, bad input leaves no output behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/training_data.h"
#include "uci/child.h"

namespace {

namespace fs = std::filesystem;

// Each test gets an empty scratch directory, puts its input there with write, runs the converter
// as a child process through convert, and then judges the exit status, the error text and the
// files left behind. Since every path is built from dir, the tests share no files with one
// another.
class ConvertData : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kestrune-convert-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        // A directory left under the same name would bring old outputs with it, and the checks
        // that an output does not exist would then fail.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static testkit::Result convert(std::vector<std::string> args) {
        args.insert(args.begin(), KESTRUNE_CONVERT_DATA);
        return testkit::Run(args, "");
    }
    static std::string read(const fs::path& file) {
        // Binary mode keeps the bytes exact for comparing records; a file that cannot be opened
        // reads as an empty string.
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const fs::path& file, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is on file
        // before the converter starts.
        std::ofstream(file, std::ios::binary) << content;
    }

    fs::path dir;
};

// Compared byte for byte after the round trip. Between them the lines hold an en passant square,
// castling rights given by rook files (GEge), Black to move, a large negative score and all three
// results.
const std::string LINES =
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1 | 20 | 0.5\n"
    "rnbqkbnr/ppp1pppp/8/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 3 | 45 | 1.0\n"
    "bqnbrkrn/pppppppp/8/8/8/8/PPPPPPPP/BQNBRKRN b GEge - 3 9 | -31990 | 0.0\n"
    "NNNNNNNN/NN6/8/8/8/8/8/K6k w - - 0 80 | 2500 | 1.0\n";

TEST_F(ConvertData, TextToRecordsAndBack) {
    write(dir / "in.txt", LINES);
    const testkit::Result r = convert({(dir / "in.txt").string(), (dir / "out.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "out.bin"), 4u * 32);
    std::string error;
    EXPECT_EQ(tools::CheckBinaryFile((dir / "out.bin").string(), &error), 4u) << error;
    // --to overrides the extension both ways.
    ASSERT_EQ(
        convert({(dir / "out.bin").string(), (dir / "back.bin").string(), "--to", "text"}).status,
        0);
    EXPECT_EQ(read(dir / "back.bin"), LINES);
    // The input is text despite its .bin name, and the output has no extension, so only --to can
    // settle the direction.
    ASSERT_EQ(
        convert({(dir / "back.bin").string(), (dir / "again").string(), "--to", "bin"}).status, 0);
    EXPECT_EQ(read(dir / "again"), read(dir / "out.bin"));
    EXPECT_FALSE(fs::exists(dir / "out.bin.partial"));
}

// A file still being appended to ends in a cut line now and then: it is left out, the lines
// before it converted.
TEST_F(ConvertData, CutLastLineIsLeftOut) {
    write(dir / "in.txt", LINES + "rnbqkbnr/pppppppp/8/8/8/8/PP");
    const testkit::Result r = convert({(dir / "in.txt").string(), (dir / "out.bin").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("line 5 has no line feed"), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir / "out.bin"), 4u * 32);
}

TEST_F(ConvertData, BadInputAndSameFilesAreRefused) {
    write(dir / "in.txt", LINES);
    // A second name for the same file: comparing path strings would not reveal it.
    fs::create_hard_link(dir / "in.txt", dir / "link.bin");
    fs::create_directories(dir / "sub");
    // The bad line is the fifth, after four good ones, and it ends in a line feed, so it is an
    // error and not a cut last line.
    write(dir / "bad.txt", LINES + "8/8/8 w - - 0 1 | 3 | 1.0\n" + LINES);
    // 40 bytes are one 32-byte record and 8 bytes over.
    write(dir / "short.bin", std::string(40, '\0'));
    const std::string input = (dir / "in.txt").string();
    struct Case {
        std::vector<std::string> args;
        const char* message;
        // Null where the output is the input itself, which must survive.
        const char* output;  // must not exist afterwards
    };
    const Case cases[] = {
        {{input, input}, "is the input", nullptr},
        {{input, (dir / "sub" / ".." / "in.txt").string(), "--to", "bin"}, "is the input", nullptr},
        {{input, (dir / "link.bin").string()}, "is the input", nullptr},
        {{(dir / "bad.txt").string(), (dir / "out.bin").string()}, "line 5", "out.bin"},
        {{(dir / "short.bin").string(), (dir / "out.txt").string()}, "record 0", "out.txt"},
        {{(dir / "none.txt").string(), (dir / "out.bin").string()}, "none.txt", "out.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const testkit::Result r = convert(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.output) {
            EXPECT_FALSE(fs::exists(dir / c.output));
            EXPECT_FALSE(fs::exists(dir / (std::string(c.output) + ".partial")));
        }
    }
    EXPECT_EQ(read(dir / "in.txt"), LINES);
    // Wrong usage gives status 2, unlike the 1 above: no output, one name too many, an unknown
    // format.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{input}, {input, "a", "b"}, {input, "a", "--to", "csv"}})
        EXPECT_EQ(convert(args).status, 2);
}

}  // namespace
