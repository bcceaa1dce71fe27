// genfens, the opening positions a testing framework asks for, and the command lines given as
// the program's arguments that it comes by.
#include "uci/genfens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "backend/position.h"
#include "child.h"
#include "utils/temp_directory.h"
#include "utils/text.h"

namespace {

using testkit::BannerLine;
using testkit::Binary;
using testkit::Child;
using testkit::Result;

std::vector<std::string> generate(const uci::GenfensRequest& request, std::string* error) {
    std::vector<std::string> fens;
    *error = uci::Genfens(request, [&](const std::string& fen) { fens.push_back(fen); });
    return fens;
}

// What a kept line must be: a FEN of six fields the board reads, the side to move not in check
// and with a legal move.
void expectPlayable(const std::string& fen, bool chess960 = false) {
    SCOPED_TRACE(fen);
    const std::vector<std::string> fields = utils::SplitWords(fen);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_GE(std::stoi(fields[4]), 0);
    EXPECT_GE(std::stoi(fields[5]), 1);
    const std::optional<backend::Position> pos = backend::ParseFen(fen, chess960);
    ASSERT_TRUE(pos);
    EXPECT_FALSE(pos->IsInCheck());
    EXPECT_GT(backend::GenerateAllLegalMoves(&*pos).size, 0);
    EXPECT_EQ(pos->Fen(std::stoi(fields[5]), backend::EnPassantField::WhenCapturable), fen);
}

std::set<std::string> positionsOf(const std::vector<std::string>& fens) {
    std::set<std::string> out;
    for (const std::string& fen : fens) {
        const std::vector<std::string> f = utils::SplitWords(fen);
        out.insert(f[0] + " " + f[1] + " " + f[2] + " " + f[3]);
    }
    return out;
}

TEST(Genfens, ArgumentsAreReadOrRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        int64_t count;
        uint64_t seed;
        std::string book;
        std::string error;  // the start of the message
    };
    const Case cases[] = {
        {{"25", "seed", "1", "book", "None"}, true, 25, 1, "", ""},
        {{"8", "book", "Books/x.epd", "seed", "18446744073709551615"},
         true,
         8,
         ~uint64_t{0},
         "Books/x.epd",
         ""},
        // The framework's extra arguments follow the book; they are not looked at.
        {{"3", "seed", "0", "book", "None", "whatever", "else"}, true, 3, 0, "", ""},
        {{}, false, 0, 0, "", "the number of positions is missing"},
        {{"0", "seed", "1", "book", "None"}, false, 0, 0, "", "the number of positions must"},
        {{"1000001", "seed", "1", "book", "None"}, false, 0, 0, "", "the number of positions"},
        {{"ten", "seed", "1", "book", "None"}, false, 0, 0, "", "the number of positions"},
        {{"5"}, false, 0, 0, "", "\"seed\" is missing"},
        {{"5", "seed", "1"}, false, 0, 0, "", "\"book\" is missing"},
        {{"5", "seed", "-1", "book", "None"}, false, 0, 0, "", "the seed must"},
        {{"5", "seed", "1x", "book", "None"}, false, 0, 0, "", "the seed must"},
        {{"5", "seed", "1", "book"}, false, 0, 0, "", "\"book\" needs a value"},
        {{"5", "seed", "1", "seed", "2"}, false, 0, 0, "", "\"seed\" given twice"},
        {{"5", "sed", "1", "book", "None"}, false, 0, 0, "", "unexpected word \"sed\""},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<uci::GenfensRequest> r = uci::ParseGenfens(c.args, &error);
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        ASSERT_EQ(r.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(r->count, c.count);
            EXPECT_EQ(r->seed, c.seed);
            EXPECT_EQ(r->book, c.book);
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_NE(error.find("genfens N seed S book <None|FILE>"), std::string::npos);
        }
    }
}

TEST(Genfens, TheSameRequestGivesTheSameDistinctPlayableBalancedLines) {
    std::string error;
    const std::vector<std::string> a = generate({60, 3, ""}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(a.size(), 60u);
    EXPECT_EQ(positionsOf(a).size(), a.size());  // no position twice
    for (const std::string& fen : a) expectPlayable(fen);
    // Both sides get to move, from move 5 (8 or 9 random plies from the start).
    std::set<std::string> sides;
    for (const std::string& fen : a) {
        sides.insert(utils::SplitWords(fen)[1]);
        EXPECT_EQ(utils::SplitWords(fen)[5], "5") << fen;
    }
    EXPECT_EQ(sides.size(), 2u);

    EXPECT_EQ(generate({60, 3, ""}, &error), a);
    const std::vector<std::string> fewer = generate({10, 3, ""}, &error);
    EXPECT_EQ(fewer, std::vector<std::string>(a.begin(), a.begin() + 10));
    const std::vector<std::string> other = generate({60, 4, ""}, &error);
    EXPECT_NE(other, a);
    EXPECT_LT(
        positionsOf(a).size() + positionsOf(other).size() -
            [&] {
                std::set<std::string> all = positionsOf(a);
                for (const std::string& p : positionsOf(other)) all.insert(p);
                return all.size();
            }(),
        5u);  // other seeds, other positions
}

// With UCI_Chess960 and no book, each line starts from a Chess960 start drawn at random; the
// standard requests are not changed by it.
TEST(Genfens, Chess960StartsWithoutABook) {
    std::string error;
    const std::vector<std::string> fens = generate({30, 3, "", true}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(fens.size(), 30u);
    std::set<std::string> whiteBackRanks;
    for (const std::string& fen : fens) {
        expectPlayable(fen, true);
        const std::string board = utils::SplitWords(fen)[0];
        whiteBackRanks.insert(board.substr(board.rfind('/') + 1));
    }
    EXPECT_GT(whiteBackRanks.size(), 20u);
    EXPECT_EQ(generate({30, 3, "", true}, &error), fens);
    EXPECT_NE(generate({30, 3, ""}, &error), fens);
}

class GenfensBook : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = (dir.Path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    utils::TemporaryDirectory dir;
};

TEST_F(GenfensBook, LinesGrowFromTheBookLines) {
    // Two balanced book positions (one EPD line with operations and no counters, one FEN with
    // them), a line the board refuses and blank lines among them.
    const std::string book =
        write("book.epd",
              "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - bm Nf3; id \"e4 e5\";\r\n"
              "\n"
              "not a position\n"
              "rnbqkb1r/pppppppp/5n2/8/3P4/8/PPP1PPPP/RNBQKBNR w KQkq - 1 2\n"
              "   \n");
    std::string error;
    const std::vector<std::string> fens = generate({20, 9, book}, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(fens.size(), 20u);
    EXPECT_EQ(positionsOf(fens).size(), 20u);
    for (const std::string& fen : fens) {
        expectPlayable(fen);
        // Two or three plies on from move 1 or move 2 of the book: move 2 to 4.
        const int move = std::stoi(utils::SplitWords(fen)[5]);
        EXPECT_GE(move, 2) << fen;
        EXPECT_LE(move, 4) << fen;
    }
    EXPECT_EQ(generate({20, 9, book}, &error), fens);
}

TEST_F(GenfensBook, UnusableBooksAndTooFewPositionsAreSaid) {
    struct Case {
        std::string book;
        std::string error;
    };
    const Case cases[] = {
        {(dir.Path() / "missing.epd").string(), "cannot open book "},
        {dir.Path().string(), "cannot read book "},  // a directory
        {write("empty.epd", ""), "holds no position with a legal move"},
        {write("none.epd", "8/8/8/8/8/8/8/8 w - -\nk7/1Q6/1K6/8/8/8/8/8 b - - 0 1\n"),
         "holds no position with a legal move"},  // no kings; checkmate
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(generate({5, 1, c.book}, &error).empty()) << c.book;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.book << ": " << error;
    }
    // A bare king and rook against a king cannot give 50 distinct balanced positions in a few
    // plies: the ones found come out, then the shortfall is said.
    std::string error;
    const std::vector<std::string> few =
        generate({50, 1, write("krk.epd", "4k3/8/8/8/8/8/8/4K2R w K - 0 1\n")}, &error);
    EXPECT_LT(few.size(), 50u);
    EXPECT_EQ(error, "only " + std::to_string(few.size()) + " of 50 distinct positions found in " +
                         std::to_string(uci::GenfensMinTries) + " tries");
}

// How a framework runs it: the whole command as one argument, then "quit"; each argument is a
// line of the protocol, run in order before standard input is read.
TEST(CommandLineArguments, RunAsProtocolLinesBeforeStandardInput) {
    const Result r = testkit::Run({Binary, "genfens 8 seed 3 book None", "quit"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> fens;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        if (r.out.compare(at, 20, "info string genfens ") == 0)
            fens.push_back(r.out.substr(at + 20, end - at - 20));
    std::string error;
    EXPECT_EQ(fens, generate({8, 3, ""}, &error));
    EXPECT_EQ(
        r.out, BannerLine + [&] {
            std::string lines;
            for (const std::string& fen : fens) lines += "info string genfens " + fen + "\n";
            return lines;
        }());

    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string start, contains, end;  // what the output starts with, holds and ends with
    };
    const Case cases[] = {
        // "quit" among the arguments ends the program before the input is read.
        {{"isready", "quit"}, "isready\n", BannerLine + "readyok\n", "", "\nreadyok\n"},
        // Without it, standard input follows the arguments, and the lines keep their order.
        {{"isready", "position fen 7k/8/8/8/8/8/8/K5R1 w - - 0 1"},
         "go perft 1\nisready\n",
         BannerLine + "readyok\n",
         "\nNodes searched: 16\n",
         "\nreadyok\n"},
        {{"go depth 1 searchmoves e2e4"},
         "",
         BannerLine + "info depth 1 ",
         "",
         "\nbestmove e2e4\n"},
        {{"genfens x seed 1 book None", "quit"},
         "",
         BannerLine + "info string genfens: the number of positions must be a whole number from 1 "
                      "to 1000000, not \"x\" (genfens N seed S book <None|FILE> [extra])\n",
         "",
         "[extra])\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> command{Binary};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const Result run = testkit::Run(command, c.input);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(c.start, 0), 0u) << run.out;
        EXPECT_NE(run.out.find(c.contains), std::string::npos) << run.out;
        ASSERT_GE(run.out.size(), c.end.size());
        EXPECT_EQ(run.out.substr(run.out.size() - c.end.size()), c.end) << run.out;
    }
}

TEST(CommandLineArguments, HelpIsTheUsageOnStandardOutput) {
    const Result r = testkit::Run({Binary, "--help"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string out = r.out;
    std::erase(out, '\r');
    EXPECT_EQ(out.rfind("usage: kestrune [bench | tune | trace-tune [N] | COMMAND...]\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("genfens 8 seed 3 book None"), std::string::npos);
}

}  // namespace
