// pgn2fen through its binary: every input is checked before anything is written, --output
// replaces its file only with a complete result and never an input, a failed write is an error
// whose summary counts what was written, and the trainer's two forms hold the same positions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/data.h"
#include "tools/pgn.h"
#include "tools/searched_positions.h"
#include "tools/training_data.h"
#include "uci/child.h"

namespace {

namespace fs = std::filesystem;
using backend::Position;

const std::string binary = KESTRUNE_PGN2FEN;

// Games of random legal moves: nearly every position is new, so the output is large.
std::string randomGames(int count, int plies, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string text;
    for (int g = 0; g < count; g++) {
        pgn::Record record;
        record.tags = {{"Event", "random"},    {"Site", "?"},
                       {"Date", "????.??.??"}, {"Round", std::to_string(g + 1)},
                       {"White", "a"},         {"Black", "b"},
                       {"Result", "1/2-1/2"}};
        record.result = "1/2-1/2";
        Position pos = backend::InitialPosition;
        for (int ply = 0; ply < plies; ply++) {
            const backend::MoveList moves = backend::GenerateAllLegalMoves(&pos);
            if (moves.size == 0) break;
            const backend::Move move = moves[static_cast<int>(rng() % moves.size)].Move;
            record.moves.push_back(move);
            Position next;
            pos.MakeLegalMove(move, &next);
            pos = next;
        }
        text += pgn::Write(record);
    }
    return text;
}

// What pgn2fen should write for text, by the library it is built on.
std::string expectedLines(const std::string& text) {
    std::istringstream in(text);
    pgn::Reader reader(in);
    pgn::QuietPositions quiet(8);
    std::vector<std::string> lines;
    for (pgn::Game game; reader.Next(&game);) quiet.Add(game, &lines);
    std::string out;
    for (const std::string& line : lines) out += line + '\n';
    return out;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Pgn2fen : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        games = new std::string(randomGames(80, 120, 2024));
        expected = new std::string(expectedLines(*games));
    }
    static void TearDownTestSuite() {
        delete games;
        delete expected;
    }

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kestrune-pgn2fen-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "games.pgn", std::ios::binary) << *games;
        // More than the blocks the tool writes at once (64 KiB), so that a write error can fall
        // inside the first one.
        ASSERT_GT(expected->size(), 200000u);
    }
    void TearDown() override { fs::remove_all(dir); }

    static testkit::Result run(const std::vector<std::string>& args) {
        std::vector<std::string> command{binary};
        command.insert(command.end(), args.begin(), args.end());
        return testkit::Run(command, "");
    }
    // Runs the tool through the shell: setup (a file-size limit, a redirection) comes first.
    static testkit::Result runLimited(const std::string& setup, const std::string& redirect,
                                      const std::vector<std::string>& args) {
        std::vector<std::string> command{"/bin/sh", "-c", setup + "; exec \"$0\" \"$@\"" + redirect,
                                         binary};
        command.insert(command.end(), args.begin(), args.end());
        return testkit::Run(command, "");
    }
    // The files the tool left beside the output (its new file is named after it).
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (name.find(".tmp-") != std::string::npos) names.push_back(name);
        }
        return names;
    }
    static long long positionsWritten(const std::string& err) {
        const size_t at = err.find(" games read, ");
        if (at == std::string::npos) return -1;
        return std::atoll(err.c_str() + at + std::strlen(" games read, "));
    }

    static std::string* games;
    static std::string* expected;
    fs::path dir;
};

std::string* Pgn2fen::games = nullptr;
std::string* Pgn2fen::expected = nullptr;

TEST_F(Pgn2fen, OutputFileIsReplacedOnlyByACompleteResult) {
    const fs::path file = dir / "out.fen";
    const std::string old = "old\n";
    const fs::path pgn = dir / "games.pgn";
    fs::create_directories(dir / "sub");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;  // in standard error
        bool replaced;        // FILE holds the positions afterwards, else it is as it was
    };
    const Case cases[] = {
        {"complete", {"--output", file.string(), pgn.string()}, 0, " positions written", true},
        {"an input missing",
         {"--output", file.string(), pgn.string(), (dir / "none.pgn").string()},
         1,
         "pgn2fen: cannot read " + (dir / "none.pgn").string() + ": No such file or directory\n",
         false},
        {"a directory as input",
         {"--output", file.string(), pgn.string(), (dir / "sub").string()},
         1,
         "pgn2fen: cannot read " + (dir / "sub").string() + ": a directory\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary) << old;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        const testkit::Result r = run(c.args);
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(*r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(read(file), c.replaced ? *expected : old);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(leftovers().empty());
        if (!c.replaced) {
            EXPECT_EQ(r.err.find(" games read"), std::string::npos) << r.err;  // nothing read
        }
    }
}

// Without --output the lines go to standard output; a bad input there still writes nothing.
TEST_F(Pgn2fen, InputsAreCheckedBeforeAnythingIsWritten) {
    const fs::path pgn = dir / "games.pgn";
    fs::create_directories(dir / "sub");
    const testkit::Result good = run({pgn.string()});
    ASSERT_TRUE(good.status.has_value());
    EXPECT_EQ(*good.status, 0) << good.err;
    EXPECT_EQ(good.out, *expected);
    EXPECT_EQ(positionsWritten(good.err), std::count(expected->begin(), expected->end(), '\n'));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{pgn.string(), (dir / "none.pgn").string()}, "none.pgn: No such file or directory"},
        {{(dir / "none.pgn").string(), pgn.string()}, "none.pgn: No such file or directory"},
        {{pgn.string(), (dir / "sub").string()}, "sub: a directory"},
        {{(dir / "sub").string()}, "sub: a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const testkit::Result r = run(c.args);
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(*r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("pgn2fen: cannot read "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// The output must be a regular file or a new path; one behind a link is replaced where it is.
TEST_F(Pgn2fen, OutputsThatAreNoFiles) {
    const fs::path pgn = dir / "games.pgn";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "sub");
    struct Case {
        std::string output;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {(dir / "fifo").string(), 2, "a FIFO (a pipe), not a regular file"},
        {(dir / "sub").string(), 2, "a directory, not a regular file"},
        {"/dev/null", 2, "a character device, not a regular file"},
        {(dir / "none" / "out.fen").string(), 1, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const testkit::Result r = run({"--output", c.output, pgn.string()});
        ASSERT_TRUE(r.status.has_value()) << "still running";
        EXPECT_EQ(*r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("pgn2fen: cannot write "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    EXPECT_FALSE(fs::exists(dir / "none"));
    EXPECT_TRUE(leftovers().empty());

    std::ofstream(dir / "real.fen") << "old\n";
    fs::create_symlink(dir / "real.fen", dir / "link.fen");
    const testkit::Result r = run({"--output", (dir / "link.fen").string(), pgn.string()});
    ASSERT_TRUE(r.status.has_value());
    EXPECT_EQ(*r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.fen"));
    EXPECT_EQ(read(dir / "real.fen"), *expected);
}

// Write errors: a full device and a file-size limit (a full disk without mounts or root), on
// standard output and with --output. Standard output keeps what was written, and the summary
// counts its whole lines; the output file is left as it was and the summary counts nothing.
TEST_F(Pgn2fen, AWriteErrorIsAnErrorAndCountsOnlyWhatWasWritten) {
    const fs::path pgn = dir / "games.pgn", file = dir / "out.fen";
    // The signal of an exceeded limit ignored, so that the write fails with EFBIG instead; 40
    // blocks of the shell's (512 or 1024 bytes) are less than the first block written.
    const std::string limit = "trap '' XFSZ; ulimit -f 40";
    struct Case {
        const char* name;
        std::string setup, redirect;
        std::vector<std::string> args;
        int error;
    };
    const Case cases[] = {
        {"full device", ":", " > /dev/full", {pgn.string()}, ENOSPC},
        {"standard output over the limit", limit, " > " + file.string(), {pgn.string()}, EFBIG},
        {"output file over the limit", limit, "", {"--output", file.string(), pgn.string()}, EFBIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary) << "old\n";
        const testkit::Result r = runLimited(c.setup, c.redirect, c.args);
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(*r.status, 1) << r.err;
        EXPECT_NE(r.err.find("pgn2fen: write error: " + std::string(std::strerror(c.error)) + "\n"),
                  std::string::npos)
            << r.err;
        const std::string text = read(file);
        if (c.args[0] == "--output") {
            EXPECT_EQ(text, "old\n");
            EXPECT_NE(r.err.find("pgn2fen: " + file.string() + " left as it was\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(positionsWritten(r.err), 0) << r.err;
        } else if (c.redirect.find(file.string()) != std::string::npos) {
            // The lines before the limit, the last one cut.
            ASSERT_GT(text.size(), 1000u);
            ASSERT_LT(text.size(), expected->size());
            EXPECT_EQ(text, expected->substr(0, text.size()));
            EXPECT_EQ(positionsWritten(r.err), std::count(text.begin(), text.end(), '\n')) << r.err;
        } else {
            EXPECT_EQ(positionsWritten(r.err), 0) << r.err;
        }
        EXPECT_TRUE(leftovers().empty());
    }
}

// An output that is an input, under any name, is refused before anything is read or written:
// the games stay as they were. Standard output appended to an input counts too.
TEST_F(Pgn2fen, AnOutputThatIsAnInputIsRefused) {
    const fs::path pgn = dir / "games.pgn", other = dir / "other.pgn";
    fs::create_hard_link(pgn, dir / "hard.pgn");
    fs::create_symlink(pgn, dir / "soft.pgn");
    std::ofstream(other, std::ios::binary) << *games;
    struct Case {
        const char* name;
        std::string redirect;
        std::vector<std::string> args;
        std::string output;  // as the message names it
    };
    const std::string same = (dir / "." / "games.pgn").string();
    const Case cases[] = {
        {"the same name", "", {"--output", pgn.string(), pgn.string()}, pgn.string()},
        {"another name", "", {"--output", same, other.string(), pgn.string()}, same},
        {"a hard link",
         "",
         {"--output", (dir / "hard.pgn").string(), pgn.string()},
         (dir / "hard.pgn").string()},
        {"a symbolic link",
         "",
         {"--format", "binary", "--output", (dir / "soft.pgn").string(), pgn.string()},
         (dir / "soft.pgn").string()},
        {"an input given twice",
         "",
         {"--output", pgn.string(), pgn.string(), pgn.string()},
         pgn.string()},
        {"standard output appended to it",
         " >> " + pgn.string(),
         {"--format", "text", pgn.string()},
         "standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testkit::Result r = runLimited(":", c.redirect, c.args);
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(*r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("pgn2fen: cannot write " + c.output + ": it is the input ", 0), 0u)
            << r.err;
        EXPECT_EQ(read(pgn), *games);
        EXPECT_EQ(read(other), *games);
        EXPECT_TRUE(leftovers().empty());
    }
    // Two outputs: which one was meant is a guess.
    const testkit::Result twice =
        run({"--output", (dir / "a.fen").string(), "--output", pgn.string(), other.string()});
    ASSERT_TRUE(twice.status.has_value());
    EXPECT_EQ(*twice.status, 2);
    EXPECT_EQ(twice.err.rfind("pgn2fen: --output given twice\n", 0), 0u) << twice.err;
    EXPECT_EQ(read(pgn), *games);
    EXPECT_FALSE(fs::exists(dir / "a.fen"));
}

// Games that give nothing are named by file and line in every form: a damaged score comment,
// a game cut off in its moves (whatever its Result tag says), an unfinished one.
TEST_F(Pgn2fen, SkippedGamesAreNamed) {
    const std::string sample = read(testkit::RepoData("openbench_datagen.pgn"));
    const size_t second = sample.find("[Event", 1);
    ASSERT_NE(second, std::string::npos);
    std::string damaged = sample.substr(0, second);
    damaged.replace(damaged.find("{+0.60/14"), 9, "{+0.60/1x");
    const std::string cut = sample.substr(second, sample.find("20. ", second) - second);
    const fs::path file = dir / "broken.pgn";
    std::ofstream(file, std::ios::binary) << damaged << "\n" << *games << cut;
    const int cutLine = 1 +
                        static_cast<int>(std::count(damaged.begin(), damaged.end(), '\n') +
                                         std::count(games->begin(), games->end(), '\n')) +
                        1;
    struct Case {
        const char* format;
        std::vector<std::string> messages;
    };
    const std::string at = "pgn2fen: " + file.string() + ": game at line ";
    const Case cases[] = {
        {"tune", {at + std::to_string(cutLine) + " skipped: no result at the end of its moves"}},
        {"text",
         {at + "1 skipped: move 1... e5: unexpected text after the depth in the comment {+0.60/1x",
          at + std::to_string(cutLine) + " skipped: no result at the end of its moves"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const testkit::Result r = run({"--format", c.format, file.string()});
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(*r.status, 0) << r.err;
        for (const std::string& message : c.messages)
            EXPECT_NE(r.err.find(message), std::string::npos) << message << "\n" << r.err;
        EXPECT_NE(r.err.find(" games without a result skipped"), std::string::npos) << r.err;
    }
    // The tuners' form reads no comment: of the damaged game too, it takes its lines.
    const testkit::Result tune = run({file.string()});
    EXPECT_EQ(tune.out, expectedLines(read(file)));
}

// The text and the binary form of the same games hold the same positions with the same labels,
// in the same order, and the summary counts them.
TEST_F(Pgn2fen, TextAndRecordsAgree) {
    const std::string sample = testkit::RepoData("openbench_datagen.pgn");
    const fs::path bin = dir / "out.bin";
    const testkit::Result text = run({"--format", "text", sample});
    const testkit::Result packed = run({"--format", "binary", "--output", bin.string(), sample});
    ASSERT_TRUE(text.status && packed.status);
    ASSERT_EQ(*text.status, 0) << text.err;
    ASSERT_EQ(*packed.status, 0) << packed.err;

    std::istringstream in(read(sample));
    pgn::Reader reader(in);
    pgn::SearchedPositions searched(0, false);
    std::vector<pgn::ScoredPosition> positions;
    for (pgn::Game game; reader.Next(&game);) searched.Add(game, &positions);
    ASSERT_GT(positions.size(), 50u);
    std::string lines;
    for (const pgn::ScoredPosition& p : positions)
        lines += tools::TextLine({p.pos, p.fullMove, p.score, p.result}) + '\n';
    EXPECT_EQ(text.out, lines);
    EXPECT_EQ(positionsWritten(text.err), static_cast<long long>(positions.size()));
    EXPECT_EQ(positionsWritten(packed.err), static_cast<long long>(positions.size()));

    std::string error;
    EXPECT_EQ(tools::CheckBinaryFile(bin.string(), &error), positions.size()) << error;
    const std::string records = read(bin);
    ASSERT_EQ(records.size(), positions.size() * sizeof(tools::PackedPosition));
    std::string unpacked;
    for (size_t i = 0; i < positions.size(); i++) {
        tools::PackedPosition record;
        std::memcpy(&record, records.data() + i * sizeof record, sizeof record);
        const std::optional<tools::LabelledPosition> p = tools::Unpack(record, &error);
        ASSERT_TRUE(p) << i << ": " << error;
        unpacked += tools::TextLine(*p) + '\n';
    }
    EXPECT_EQ(unpacked, lines);
}

}  // namespace
