// The self-play data generator through its binary: seeded runs repeat, what it writes is what the
// tuners read, a bad command line or an output that is no file writes nothing, and a failed write
// leaves whole games and the counts of what is in the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/thread_limit.h"
#include "tools/training_data.h"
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
    std::string oldForm;
    for (const std::string& line : all) {
        SCOPED_TRACE(line);
        // "FEN | score | result": the trainers' text format, which the tuners read too.
        const size_t bar = line.find(" | "), second = line.find(" | ", bar + 3);
        ASSERT_NE(second, std::string::npos);
        EXPECT_EQ(line.find('|', second + 3), std::string::npos);
        const std::optional<tuning::parsedLine> parsed = tuning::parseLine(line);
        ASSERT_TRUE(parsed.has_value());
        const std::string result = line.substr(second + 3);
        EXPECT_TRUE(result == "1.0" || result == "0.0" || result == "0.5");
        EXPECT_EQ(parsed->result, result == "1.0" ? 1 : result == "0.0" ? 0 : 0.5);
        ASSERT_TRUE(parsed->score.has_value());
        EXPECT_EQ(std::to_string(*parsed->score), line.substr(bar + 3, second - bar - 3));
        EXPECT_FALSE(parsed->position.IsInCheck());  // only quiet positions are kept
        oldForm += line.substr(0, bar) + ";1/2-1/2\n";
    }
    // The progress and the summary go to standard error, never into the file.
    EXPECT_NE(r.err.find("games 2 positions"), std::string::npos) << r.err;

    // Lines of the old form "FEN;result" are positions in the file as well: the same games
    // again add other positions of theirs, none of these.
    const fs::path old = dir / "old.txt";
    std::ofstream(old, std::ios::binary) << oldForm;
    ASSERT_EQ(smallRun(old).status, 0);
    const std::string text = read(old);
    ASSERT_EQ(text.substr(0, oldForm.size()), oldForm);
    auto position = [](const std::string& line) {
        std::istringstream fields(line.substr(0, line.find_first_of(";|")));
        std::string board, side, castling, ep;
        fields >> board >> side >> castling >> ep;
        return board + " " + side + " " + castling + " " + ep;
    };
    std::set<std::string> before;
    for (const std::string& line : lines(oldForm)) before.insert(position(line));
    for (const std::string& line : lines(text.substr(oldForm.size()))) {
        EXPECT_NE(line.find(" | "), std::string::npos) << line;
        EXPECT_FALSE(before.contains(position(line))) << line;
    }
}

// --chess960: games from Chess960 starts, whose lines the tuners read as well.
TEST_F(Datagen, Chess960GamesFromItsStarts) {
    const fs::path out = dir / "out.txt";
    const testkit::Result r = run({out.string(), "--threads", "1", "--games", "6", "--nodes", "400",
                                   "--positions", "3", "--seed", "12345", "--chess960"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> backRanks;
    for (const std::string& line : lines(read(out))) {
        SCOPED_TRACE(line);
        const std::optional<tuning::parsedLine> parsed = tuning::parseLine(line);
        ASSERT_TRUE(parsed.has_value());
        const uint64_t rank1 = 0xff;
        backRanks.insert(std::to_string(parsed->position.Pieces[backend::Bishop] & rank1) + " " +
                         std::to_string(parsed->position.Pieces[backend::Knight] & rank1));
    }
    EXPECT_GT(backRanks.size(), 1u) << "not all from one start";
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
        {{out.string(), "--format", "csv"}, "--format"},
        {{out.string(), "--quiet", "loud"}, "--quiet"},
        {{out.string(), "--positions", "most"}, "--positions"},
        {{out.string(), "--book", (dir / "none.epd").string()}, "cannot read"},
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

// What stands at the output path must be a file: from anything else the "existing lines" are
// never read to an end (a pipe behind /dev/stdout waits for input, /dev/zero has no end). Each is
// refused before it is read or written; a FIFO opened at all would hang the test.
TEST_F(Datagen, OutputsThatAreNoFilesAreRefusedAtOnce) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir / "sub");
    fs::create_symlink(fifo, dir / "link-to-fifo");
    struct Case {
        std::string path;
        const char* what;
    };
    const Case cases[] = {
        {"/dev/stdout", "a FIFO"},  // the test reads the child's output through a pipe
        {fifo.string(), "a FIFO"},
        {(dir / "link-to-fifo").string(), "a FIFO"},
        {"/dev/zero", "a character device"},
        {"/dev/full", "a character device"},
        {(dir / "sub").string(), "a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const testkit::Result r = run({c.path, "--games", "1", "--threads", "1", "--nodes", "100"});
        ASSERT_TRUE(r.status.has_value()) << "still running: " << r.err;
        EXPECT_EQ(*r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "datagen: cannot write " + c.path + ": " + c.what +
                             (std::string(c.what) == "a FIFO" ? " (a pipe)" : "") +
                             ", not a regular file\n");
    }
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

// A full disk, made by a file-size limit (no mounts, no root): the write that crosses it is cut
// short and the next one fails. The file keeps what it held and whole games after it, and the
// counts are those of the lines in it.
TEST_F(Datagen, AWriteErrorLeavesWholeGamesAndCountsThem) {
    const fs::path out = dir / "out.txt";
    struct Case {
        const char* name;
        std::string existing;  // the file before the run
        std::string kept;      // what is left of it: its whole lines
        int blocks;            // the shell's file-size limit, in its units (512 or 1024 bytes)
    };
    const std::string line = "8/8/8/4k3/8/8/8/KQ6 w - - 0 1;1-0\n";
    std::string full;  // beyond the limit already
    while (full.size() < 5000) full += line;
    const Case cases[] = {
        {"new file", "", "", 4},
        {"lines before", line + line, line + line, 4},
        // What an interrupted write leaves: cut off before the run appends.
        {"a cut line before", line + "8/8/8/4k3/8/8", line, 4},
        {"no room at all", full, full, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out);
        if (!c.existing.empty()) std::ofstream(out, std::ios::binary) << c.existing;
        // The signal of an exceeded limit ignored, so that the write fails with EFBIG instead.
        const testkit::Result r = testkit::Run(
            {"/bin/sh", "-c",
             "trap '' XFSZ; ulimit -f " + std::to_string(c.blocks) + "; exec \"$0\" \"$@\"", binary,
             out.string(), "--threads", "1", "--games", "200", "--nodes", "300", "--positions", "5",
             "--seed", "7"},
            "");
        ASSERT_TRUE(r.status.has_value()) << r.err;
        EXPECT_EQ(*r.status, 1) << r.err;
        EXPECT_NE(r.err.find("datagen: write error: " + std::string(std::strerror(EFBIG)) + "\n"),
                  std::string::npos)
            << r.err;

        const std::string text = read(out);
        const std::string& before = c.kept;
        ASSERT_GE(text.size(), before.size());
        EXPECT_EQ(text.substr(0, before.size()), before);
        const std::string added = text.substr(before.size());
        EXPECT_TRUE(added.empty() || added.back() == '\n') << added;
        const std::vector<std::string> addedLines = lines(added);
        for (const std::string& l : addedLines) EXPECT_TRUE(tuning::parseLine(l).has_value()) << l;

        // The last progress line is the summary: its positions are the lines added.
        const size_t at = r.err.rfind("\ngames ");
        ASSERT_NE(at, std::string::npos) << r.err;
        long long games = -1, positions = -1;
        ASSERT_EQ(
            std::sscanf(r.err.c_str() + at, "\ngames %lld positions %lld", &games, &positions), 2);
        EXPECT_EQ(positions, static_cast<long long>(addedLines.size())) << r.err;
        EXPECT_LT(games, 200);
        if (std::string(c.name) == "no room at all") {
            EXPECT_EQ(positions, 0);
        } else {
            EXPECT_GT(positions, 0);
        }
    }
}

// The records of a run are its text lines packed: the same games with --format bin give the
// same positions, scores and results; appending adds whole records of new positions only.
TEST_F(Datagen, RecordsAreTheTextLinesPacked) {
    const fs::path text = dir / "a.txt", records = dir / "a.bin", named = dir / "named";
    ASSERT_EQ(smallRun(text).status, 0);
    const testkit::Result r = smallRun(records);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run({named.string(), "--threads", "1", "--games", "2", "--nodes", "400",
                   "--positions", "3", "--seed", "12345", "--format", "bin"})
                  .status,
              0);
    const std::vector<std::string> all = lines(read(text));
    const std::string bytes = read(records);
    EXPECT_EQ(read(named), bytes);
    ASSERT_EQ(bytes.size(), all.size() * sizeof(tools::PackedPosition));
    for (size_t i = 0; i < all.size(); i++) {
        SCOPED_TRACE(all[i]);
        const auto p = tools::ParseTextLine(all[i]);
        ASSERT_TRUE(p);
        const tools::PackedPosition expected =
            tools::Pack(p->pos, p->score, p->result, p->fullMove);
        EXPECT_EQ(bytes.substr(i * 32, 32),
                  std::string(reinterpret_cast<const char*>(&expected), 32));
    }
    ASSERT_EQ(smallRun(records).status, 0);
    const std::string appended = read(records);
    EXPECT_EQ(appended.substr(0, bytes.size()), bytes);
    std::string error;
    const std::optional<uint64_t> count = tools::CheckBinaryFile(records.string(), &error);
    ASSERT_TRUE(count) << error;
    std::set<std::string> boards;
    for (uint64_t i = 0; i < *count; i++)
        EXPECT_TRUE(
            boards.insert(appended.substr(i * 32, 24) + appended.substr(i * 32 + 27, 2)).second)
            << "record " << i << " twice";
}

// "--positions all" keeps every quiet position of a game: none in check, none whose move was
// a capture or promotion, and the book's position (where no capture is possible) among them.
TEST_F(Datagen, AllQuietPositionsFromTheBook) {
    const fs::path book = dir / "book.epd", out = dir / "out.txt";
    std::ofstream(book)
        << "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1 id \"e4\";\n";
    const testkit::Result r =
        run({out.string(), "--threads", "1", "--games", "1", "--nodes", "400", "--positions", "all",
             "--book", book.string(), "--random-plies", "0", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> all = lines(read(out));
    EXPECT_GT(all.size(), 10u);
    bool fromBook = false;
    for (const std::string& line : all) {
        const auto p = tools::ParseTextLine(line);
        ASSERT_TRUE(p) << line;
        EXPECT_FALSE(p->pos.IsInCheck()) << line;
        fromBook |=
            line.starts_with("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1 |");
    }
    EXPECT_TRUE(fromBook);
    // The quiescence rule is still there: a subset of no fewer positions in check.
    const fs::path older = dir / "older.txt";
    ASSERT_EQ(run({older.string(), "--threads", "1", "--games", "1", "--nodes", "400",
                   "--positions", "all", "--book", book.string(), "--random-plies", "0", "--seed",
                   "3", "--quiet", "qsearch"})
                  .status,
              0);
    for (const std::string& line : lines(read(older)))
        EXPECT_FALSE(tuning::parseLine(line)->position.IsInCheck());

    for (const std::string& bad : {std::string("rnbqkbnr/pppppppp w\n"), std::string("")}) {
        std::ofstream(book) << bad;
        const testkit::Result refused = run({out.string(), "--book", book.string()});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(book.string()), std::string::npos) << refused.err;
    }
}

// Only datagen's own output is appended to; anything else is left as it is, and a cut last line
// or record (an interrupted write) is cut off.
TEST_F(Datagen, AppendsOnlyToItsOwnOutput) {
    const std::string line = "8/8/8/4k3/8/8/8/KQ6 w - - 0 1 | 900 | 1.0\n";
    const auto record = tools::Pack(*backend::ParseFen("8/8/8/4k3/8/8/8/KQ6 w - - 0 1"), 900, 2);
    const std::string rec(reinterpret_cast<const char*>(&record), 32);
    std::string badRecord = rec;
    badRecord[26] = 5;
    struct Case {
        const char* name;
        std::string existing;
        const char* message;
    };
    const Case refused[] = {
        {"out.txt", line + "a line of something else\n" + line, "line 2"},
        {"out.txt", rec + rec, "line 1"},
        {"out.bin", line + line, "record 0"},
        {"out.bin", rec + badRecord + rec, "record 1"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        const fs::path out = dir / c.name;
        std::ofstream(out, std::ios::binary) << c.existing;
        const testkit::Result r = run({out.string(), "--games", "1", "--threads", "1"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("not appended to"), std::string::npos) << r.err;
        EXPECT_EQ(read(out), c.existing);
        fs::remove(out);
    }
    const Case cut[] = {
        {"cut.txt", line + "8/8/8/4k3/8/8", "cut line"},
        {"cut.bin", rec + rec.substr(0, 10), "cut record"},
    };
    for (const Case& c : cut) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / c.name;
        std::ofstream(out, std::ios::binary) << c.existing;
        const testkit::Result r = smallRun(out);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 positions already in the file"), std::string::npos) << r.err;
        const std::string text = read(out);
        const std::string whole = c.existing.substr(
            0, c.existing.size() - (fs::path(c.name).extension() == ".bin" ? 10 : 13));
        EXPECT_EQ(text.substr(0, whole.size()), whole);
        EXPECT_GT(text.size(), whole.size());
        if (fs::path(c.name).extension() == ".bin") {
            std::string error;
            EXPECT_TRUE(tools::CheckBinaryFile(out.string(), &error)) << error;
        } else {
            for (const std::string& l : lines(text)) EXPECT_TRUE(tools::ParseTextLine(l)) << l;
        }
    }
}

// Threads the system refuses: the games are played on those it gave, or, with none for a game,
// the run ends with status 1; never an abort.
TEST_F(Datagen, RefusedThreadsAreDoneWithout) {
    const testkit::ThreadLimit limit(binary);
    if (!limit.Unavailable().empty()) GTEST_SKIP() << limit.Unavailable();
    const fs::path out = limit.Folder() / "out.txt";
    // The main thread and the interrupt waiter, then one game thread of the four asked for.
    const testkit::Result fewer =
        testkit::Run(limit.Args(3, {out.string(), "--threads", "4", "--games", "2", "--nodes",
                                    "300", "--positions", "3", "--seed", "1"}),
                     "");
    ASSERT_EQ(fewer.status, 0) << fewer.err;
    EXPECT_NE(fewer.err.find("datagen: 1 threads instead of 4"), std::string::npos) << fewer.err;
    EXPECT_NE(fewer.err.find("games 2 positions"), std::string::npos) << fewer.err;
    EXPECT_FALSE(read(out).empty());

    const testkit::Result none = testkit::Run(
        limit.Args(2, {out.string(), "--threads", "4", "--games", "2", "--nodes", "300"}), "");
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_NE(none.err.find("datagen: no thread to play on"), std::string::npos) << none.err;
}

}  // namespace
