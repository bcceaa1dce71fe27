// The self-play data generator through its binary: seeded runs repeat, what it writes is what the
// tuners read, and a bad command line writes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tuning/games_file.h"
#include "uci/child.h"

namespace {

namespace fs = std::filesystem;

const std::string binary = KESTRUNE_DATAGEN;

class Datagen : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kestrune-datagen-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    testkit::Result run(const std::vector<std::string>& args) {
        std::vector<std::string> command{binary};
        command.insert(command.end(), args.begin(), args.end());
        return testkit::Run(command, "");
    }
    // A small seeded run: two games of little searches, three positions a game at most.
    testkit::Result smallRun(const fs::path& out) {
        return run({out.string(), "--threads", "1", "--games", "2", "--nodes", "400", "--positions",
                    "3", "--seed", "12345"});
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path dir;
};

TEST_F(Datagen, SeededOneThreadRunsRepeatAndAppendWithoutDuplicates) {
    const fs::path a = dir / "a.txt", b = dir / "b.txt";
    const testkit::Result first = smallRun(a);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(smallRun(b).status, 0);
    const std::string text = read(a);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text, read(b));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_LE(lines(text).size(), 6u);  // two games, three positions each at most

    // A second run appends: the same games again, but no position twice in the file.
    ASSERT_EQ(smallRun(a).status, 0);
    const std::vector<std::string> all = lines(read(a));
    EXPECT_EQ(read(a).substr(0, text.size()), text);
    std::set<std::string> positions;
    for (const std::string& line : all) {
        std::istringstream fields(line.substr(0, line.find(';')));
        std::string board, side, castling, ep;
        fields >> board >> side >> castling >> ep;
        EXPECT_TRUE(positions.insert(board + " " + side + " " + castling + " " + ep).second)
            << line;
    }
}

TEST_F(Datagen, LinesAreWhatTheTunersRead) {
    const fs::path out = dir / "out.txt";
    const testkit::Result r = smallRun(out);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> all = lines(read(out));
    ASSERT_FALSE(all.empty());
    for (const std::string& line : all) {
        SCOPED_TRACE(line);
        const std::optional<tuning::parsedLine> parsed = tuning::parseLine(line);
        ASSERT_TRUE(parsed.has_value());
        const std::string result = line.substr(line.find(';') + 1);
        const double want = result == "1-0" ? 1 : result == "0-1" ? 0 : 0.5;
        EXPECT_TRUE(result == "1-0" || result == "0-1" || result == "1/2-1/2");
        EXPECT_EQ(parsed->result, want);
        EXPECT_FALSE(parsed->position.IsInCheck());  // only quiet positions are kept
    }
    // The progress and the summary go to standard error, never into the file.
    EXPECT_NE(r.err.find("games 2 positions"), std::string::npos) << r.err;
}

TEST_F(Datagen, BadCommandLinesWriteNothing) {
    const fs::path out = dir / "out.txt";
    const std::string existing = "8/8/8/4k3/8/8/8/KQ6 w - - 0 1;1-0\n";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{out.string(), "--threads", "0"}, "--threads"},
        {{out.string(), "--nodes", "5k"}, "--nodes"},
        {{out.string(), "--games", "-3"}, "--games"},
        {{out.string(), "--positions"}, "needs a value"},
        {{out.string(), "--seed", "x"}, "--seed"},
        {{out.string(), "--depth", "3"}, "unknown option"},
        {{out.string(), "other.txt"}, "more than one output"},
        {{"--threads", "1"}, "no output file"},
        {{out.string(), "--syzygy", (dir / "none").string()}, "no tablebases"},
        {{(dir / "missing" / "out.txt").string(), "--games", "1"}, "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::ofstream(out, std::ios::binary) << existing;
        const testkit::Result r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read(out), existing);
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }
}

}  // namespace
