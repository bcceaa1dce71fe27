// Input a careless or broken controller sends: "quit" with white space around it, "go" limits
// that cannot be searched as written, a "position" too long to read, option values with blanks
// and FEN fields that say something FEN does not; and a system that refuses threads. Through the
// built program, as a controller drives it, except the line reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/position.h"
#include "child.h"
#include "common/data.h"
#include "common/thread_limit.h"
#include "fathom/fathom.h"
#include "session.h"
#include "uci/io.h"
#include "utils/temp_directory.h"

namespace {

using testkit::BannerLine;
using testkit::Binary;
using testkit::Child;
using testkit::Result;
using testkit::StartFen;

const std::string wrongPosition = "info string Wrong position command";
const std::string noPosition = "info string No position: the last position command was refused";
const std::string tooLong = "info string Line too long";
// More than the reader keeps of a line (a mebibyte).
const std::string padding(2 << 20, ' ');

using testkit::legalMoves;

// The lines of text, without their LF.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t begin = 0;
    for (size_t lf; (lf = text.find('\n', begin)) != std::string::npos; begin = lf + 1)
        out.push_back(text.substr(begin, lf - begin));
    if (begin < text.size()) out.push_back(text.substr(begin));
    return out;
}

// A running program, its banner read.
class Session : public testkit::ProgramSession {
  public:
    // The lines up to the "bestmove" line (its move last), with input still open: a search that
    // did not end by itself fails here.
    std::vector<std::string> untilBestMove() {
        std::vector<std::string> out;
        while (std::optional<std::string> l = child.ReadLine()) {
            out.push_back(*l);
            if (l->rfind("bestmove ", 0) == 0) return out;
        }
        ADD_FAILURE() << "no bestmove line";
        return out;
    }
};

// ---------------------------------------------------------------------------------------------
// "quit" with white space around it ends the program, idle or during a search (words beside it
// make no "quit": binary_test.cpp).

const char* const quitLines[] = {"quit \n",   " quit\n",    "\tquit\t\n",    "quit\r\n",
                                 "quit \r\n", "  quit  \n", "\t \tquit\r\n", "\vquit\f\n"};

TEST(HostileQuit, WhiteSpaceAroundQuitInIdle) {
    for (const char* quit : quitLines) {
        SCOPED_TRACE(quit);
        Child child({Binary});
        ASSERT_EQ(child.ReadLine(), testkit::Banner);
        ASSERT_TRUE(child.Send("foo\n"));
        ASSERT_EQ(child.ReadLine(), "info string Command not found.");
        child.Send(std::string(quit) + "uci\n");  // may fail once the program is gone
        EXPECT_EQ(child.Wait(), 0);               // with input still open
        EXPECT_EQ(child.Output(), "");
        EXPECT_EQ(child.Errors(), "");
    }
}

TEST(HostileQuit, WhiteSpaceAroundQuitDuringASearch) {
    for (const char* quit : quitLines) {
        SCOPED_TRACE(quit);
        Session s;
        s.send("position startpos\ngo infinite\n");
        s.waitForDepth(2);
        s.child.Send(quit);
        EXPECT_EQ(s.child.Wait(), 0);  // with input still open
        EXPECT_EQ(s.child.Output().find("bestmove"), std::string::npos);
        EXPECT_EQ(s.child.Errors(), "");
    }
}

// ---------------------------------------------------------------------------------------------
// "go" limits that cannot be searched as sent take one completed depth-1 search and say so.

TEST(HostileGo, LimitsThatAreNoLimitsSearchDepthOne) {
    struct Case {
        std::string go;
        std::vector<std::string> notices;
        std::set<std::string> allowed;  // the moves it may answer; empty: any legal move
    };
    auto notNumber = [](const std::string& words) {
        return "info string Not a number in go: " + words + "; searching depth 1";
    };
    const Case cases[] = {
        // No time, no mate to find: the smallest search, like "go depth 0".
        {"go movetime 0", {"info string movetime 0 is not a time limit: searching depth 1"}, {}},
        {"go movetime -1", {"info string movetime -1 is not a time limit: searching depth 1"}, {}},
        {"go movetime -0", {"info string movetime -0 is not a time limit: searching depth 1"}, {}},
        {"go movetime 0 depth 9",
         {"info string movetime 0 is not a time limit: searching depth 1"},
         {}},
        {"go movetime 50 movetime -5",  // the last counts
         {"info string movetime -5 is not a time limit: searching depth 1"},
         {}},
        {"go mate 0", {"info string mate 0 is not a mate limit: searching depth 1"}, {}},
        {"go mate -3", {"info string mate -3 is not a mate limit: searching depth 1"}, {}},
        {"go mate 0 movetime 0",
         {"info string movetime 0 is not a time limit: searching depth 1",
          "info string mate 0 is not a mate limit: searching depth 1"},
         {}},
        // Values that are no numbers refuse the limits; the controller still gets a move.
        {"go wtime abc btime def", {notNumber("wtime abc, btime def")}, {}},
        {"go depth x", {notNumber("depth x")}, {}},
        {"go nodes 1e6", {notNumber("nodes 1e6")}, {}},
        {"go movetime abc", {notNumber("movetime abc")}, {}},
        {"go wtime btime 5000", {notNumber("wtime btime")}, {}},  // the value word is consumed
        {"go wtime 1000 btime 1000 winc 1.5 binc 0", {notNumber("winc 1.5")}, {}},
        {"go depth 5 depth +", {notNumber("depth +")}, {}},
        // ... also those that would not end by themselves.
        {"go infinite movetime x", {notNumber("movetime x")}, {}},
        {"go ponder wtime 5000 btime x", {notNumber("btime x")}, {}},
        // ... but the moves to search were read whole.
        {"go searchmoves a2a3 depth x", {notNumber("depth x")}, {"a2a3"}},
        // The reference: what all of these answer like.
        {"go depth 1", {}, {}},
    };
    const std::set<std::string> legal = legalMoves(StartFen, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.go);
        Session s;
        s.send("position startpos\n" + c.go + "\n");
        std::vector<std::string> out = s.untilBestMove();
        ASSERT_GE(out.size(), c.notices.size() + 2);
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + c.notices.size()), c.notices);
        // One completed depth-1 search: reports of depth 1 only, then its move.
        for (size_t i = c.notices.size(); i + 1 < out.size(); i++)
            EXPECT_EQ(out[i].rfind("info depth 1 ", 0), 0u) << out[i];
        const std::string best = out.back().substr(9);
        EXPECT_EQ(legal.count(best), 1u) << best;
        if (!c.allowed.empty()) {
            EXPECT_EQ(c.allowed.count(best), 1u) << best;
        }
        s.finish();
    }
}

// With a clock the clock decides: a move time or mate of 0 or less is dropped with a word, and
// the search ends by the clock.
TEST(HostileGo, NoLimitBesideAClockIsIgnored) {
    Session s;
    s.send("position startpos\ngo wtime 300 btime 300 movetime 0 mate -1\n");
    std::vector<std::string> out = s.untilBestMove();
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "info string movetime 0 is not a time limit: ignored, the clock decides");
    EXPECT_EQ(out[1], "info string mate -1 is not a mate limit: ignored, the clock decides");
    EXPECT_EQ(legalMoves(StartFen, {}).count(out.back().substr(9)), 1u) << out.back();
    s.finish();
}

// Every number of "go" at the integer extremes and past them, alone and beside a clock: each
// search ends (by itself or at "stop") with a legal move, and nothing overflows on the way (the
// sanitizer build ends the program at the first signed overflow).
TEST(HostileGo, NumbersAtTheIntegerExtremes) {
    const char* const values[] = {"9223372036854775807",  "-9223372036854775808",
                                  "99999999999999999999", "-99999999999999999999",
                                  "9223372036854775806",  "-1"};
    std::vector<std::string> gos;
    for (const char* value : values) {
        for (const char* word : {"wtime", "btime", "winc", "binc", "movetime", "movestogo", "depth",
                                 "nodes", "mate"}) {
            gos.push_back(std::string("go ") + word + " " + value);
            gos.push_back(std::string("go wtime 2000 btime 2000 ") + word + " " + value);
        }
        gos.push_back(std::string("go wtime ") + value + " btime " + value + " winc " + value +
                      " binc " + value + " movestogo " + value);
        gos.push_back(std::string("go depth ") + value + " nodes " + value + " mate " + value +
                      " movetime " + value);
    }
    const std::set<std::string> legal = legalMoves(StartFen, {});
    Session s;
    s.send("position startpos\n");
    for (const std::string& go : gos) {
        SCOPED_TRACE(go);
        s.send(go + "\n");
        // A search that has not ended by its first report is stopped (a "stop" after its answer
        // does nothing).
        std::optional<std::string> l;
        while ((l = s.child.ReadLine()) && l->rfind("info depth ", 0) != 0 &&
               l->rfind("bestmove ", 0) != 0) {}
        ASSERT_TRUE(l) << "ended: " << s.child.Errors();
        std::string best = *l;
        if (best.rfind("bestmove ", 0) != 0) {
            s.send("stop\n");
            std::vector<std::string> out = s.untilBestMove();
            ASSERT_FALSE(out.empty()) << s.child.Errors();
            best = out.back();
        }
        EXPECT_EQ(legal.count(best.substr(9)), 1u) << best;
    }
    s.finish();
}

// A mate limit larger than any mate searches on until it finds one; it once came out negative
// when doubled and ended the search at depth 3.
TEST(HostileGo, HugeMateLimitFindsTheMate) {
    for (const char* mate : {"9223372036854775807", "99999999999999999999", "1000000"}) {
        SCOPED_TRACE(mate);
        // Input stays open: a mate search ends by itself once it has its mate.
        Session s;
        s.send(std::string("position fen 8/8/8/4k3/8/8/8/R3K2R w - - 0 1\ngo mate ") + mate + "\n");
        const std::vector<std::string> out = s.untilBestMove();
        ASSERT_GE(out.size(), 2u);
        EXPECT_NE(out[out.size() - 2].find(" score mate "), std::string::npos)
            << out[out.size() - 2];
        s.child.CloseInput();
        EXPECT_EQ(s.child.Wait(), 0);
        EXPECT_EQ(s.child.Errors(), "");
    }
}

// "go perft" with a depth beyond what it counts, or none, is refused with the range.
TEST(HostileGo, PerftDepthOutOfRange) {
    for (const char* depth : {"0", "-1", "65", "9223372036854775807", "-9223372036854775808",
                              "99999999999999999999", "x", ""}) {
        SCOPED_TRACE(depth);
        Result r = testkit::Run({Binary}, std::string("go perft ") + depth + "\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BannerLine + "info string perft needs a depth from 1 to 64\n");
    }
}

// ---------------------------------------------------------------------------------------------
// A "position" line too long to read is a refused "position".

// What the reader hands over for a line longer than it keeps: its first word, when that ends
// within the part kept.
TEST(HostileLongLine, ReaderKeepsTheFirstWord) {
    const size_t max = uci::LineReader::MAX_LINE;
    struct Case {
        const char* name;
        std::string line;
        std::string word;
    };
    const Case cases[] = {
        {"position", "position startpos moves e2e4" + padding, "position"},
        {"white space before", " \t\r position" + padding, "position"},
        {"one long word", std::string(max + 10, 'x'), ""},
        {"word running past the part kept", std::string(max - 4, ' ') + "position x", ""},
        {"word ending with the part kept", std::string(max - 9, ' ') + "position x", "position"},
        {"other command", "setoption name SyzygyPath value " + std::string(max, 'a'), "setoption"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = c.line + "\nnext\n";
        size_t at = 0;
        uci::LineReader reader([&](char* data, size_t size) {
            const size_t n = std::min({size, input.size() - at, size_t{4096}});
            std::memcpy(data, input.data() + at, n);
            at += n;
            return n;
        });
        std::string line;
        EXPECT_EQ(reader.Next(line), uci::LineReader::Status::TooLong);
        EXPECT_EQ(line, c.word);
        EXPECT_EQ(reader.Next(line), uci::LineReader::Status::Line);
        EXPECT_EQ(line, "next");
    }
}

TEST(HostileLongLine, TooLongPositionIsRefused) {
    struct Case {
        const char* name;
        std::string input;  // after "position startpos"
        std::vector<std::string> want;
    };
    const std::string go = "go depth 1\n";
    const Case cases[] = {
        {"position",
         "position startpos moves e2e4" + padding + "\n" + go,
         {tooLong, wrongPosition, noPosition, "bestmove 0000"}},
        {"white space before",
         "\t position fen 8/8/8/8/8/8/8/K6k w - -" + padding + "\n" + go,
         {tooLong, wrongPosition, noPosition, "bestmove 0000"}},
        {"CR LF",
         "position startpos" + padding + "\r\n" + go,
         {tooLong, wrongPosition, noPosition, "bestmove 0000"}},
        {"at the end of input", "position startpos moves e2e4" + padding, {tooLong, wrongPosition}},
        // Not a "position": the game stays.
        {"other command",
         "setoption name Hash value 64" + padding + "\n" + go,
         {tooLong, "info depth 1", "bestmove"}},
        {"longer first word",
         "positionx" + padding + "\n" + go,
         {tooLong, "info depth 1", "bestmove"}},
        // The next accepted "position" sets a game again.
        {"then a good one",
         "position startpos moves e2e4" + padding + "\nposition startpos moves d2d4\n" + go,
         {tooLong, wrongPosition, "info depth 1", "bestmove"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = testkit::Run({Binary}, "position startpos\n" + c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> out = lines(r.out);
        ASSERT_EQ(out.size(), c.want.size() + 1) << r.out;
        for (size_t i = 0; i < c.want.size(); i++)
            EXPECT_EQ(out[i + 1].rfind(c.want[i], 0), 0u) << out[i + 1];
        // A move answered is one of the game the last accepted "position" set.
        const std::string& last = out.back();
        if (last.rfind("bestmove ", 0) == 0 && last != "bestmove 0000") {
            const bool d4 = c.input.find("moves d2d4") != std::string::npos;
            EXPECT_EQ(legalMoves(StartFen,
                                 d4 ? std::vector<std::string>{"d2d4"} : std::vector<std::string>{})
                          .count(last.substr(9)),
                      1u)
                << last;
        }
    }
}

// While thinking, a too-long "position" waits its turn like any line: the running search keeps
// its game, and the refusal comes after its "bestmove".
TEST(HostileLongLine, TooLongPositionWhileThinkingWaitsItsTurn) {
    Session s;
    s.send("position startpos\ngo infinite\n");
    s.waitForDepth(1);
    s.send("position startpos moves e2e4" + padding + "\ngo depth 1\n");
    // The notice comes at once; everything else waits for the search.
    for (;;) {
        std::optional<std::string> l = s.child.ReadLine();
        ASSERT_TRUE(l);
        if (l->rfind("info depth ", 0) == 0) continue;
        EXPECT_EQ(*l, tooLong);
        break;
    }
    s.send("stop\n");
    std::vector<std::string> first = s.untilBestMove();
    EXPECT_EQ(legalMoves(StartFen, {}).count(first.back().substr(9)), 1u) << first.back();
    EXPECT_EQ(s.untilBestMove(),
              (std::vector<std::string>{wrongPosition, noPosition, "bestmove 0000"}));
    s.finish();
}

// ---------------------------------------------------------------------------------------------
// A setoption value is the rest of the line: blanks inside kept, those around it dropped; for a
// number or a truth value it is one word.

std::string optionLine(const std::string& output, const std::string& name) {
    const std::string prefix = "option name " + name + " type ";
    for (const std::string& l : lines(output))
        if (l.rfind(prefix, 0) == 0) return l;
    return "<no option line for " + name + ">";
}

TEST(HostileSetoption, ValueIsTheRestOfTheLine) {
    struct Case {
        std::string line;
        std::string option;
        std::string want;  // its option line afterwards
        std::vector<std::string> notices;
    };
    const std::string path = "option name SyzygyPath type string default ";
    const std::string hash = "option name Hash type spin default ";
    const std::string hashRange = " min 4 max 262144";
    const std::string invalid = "info string Invalid setoption arguments";
    const Case cases[] = {
        {"setoption name SyzygyPath value /tmp/tb dir", "SyzygyPath", path + "/tmp/tb dir", {}},
        {"setoption name SyzygyPath value  \t /tmp/tb  dir \t ",
         "SyzygyPath",
         path + "/tmp/tb  dir",
         {}},
        {"setoption name SyzygyPath value C:\\Program Files\\Tables",
         "SyzygyPath",
         path + "C:\\Program Files\\Tables",
         {}},
        {"setoption name SyzygyPath value C:\\Program Files\\Tables;D:\\My Tables\r",
         "SyzygyPath",
         path + "C:\\Program Files\\Tables;D:\\My Tables",
         {}},
        {"setoption name SyzygyPath value /a b:/c value d",
         "SyzygyPath",
         path + "/a b:/c value d",
         {}},
        {"setoption  name \t Syzygy\tPath value x",
         "SyzygyPath",
         path + "<empty>",
         {"info string unhandled option"}},
        {"setoption name Hash value 16", "Hash", hash + "16" + hashRange, {}},
        {"setoption name Hash value \t16  ", "Hash", hash + "16" + hashRange, {}},
        {"setoption name Hash value 16 32", "Hash", hash + "256" + hashRange, {invalid}},
        {"setoption name Hash value 16\t32", "Hash", hash + "256" + hashRange, {invalid}},
        {"setoption name Move Overhead value 100 ms",
         "Move Overhead",
         "option name Move Overhead type spin default 50 min 0 max 10000",
         {invalid}},
        {"setoption name Ponder value true",
         "Ponder",
         "option name Ponder type check default true",
         {}},
        {"setoption name Ponder value true false",
         "Ponder",
         "option name Ponder type check default false",
         {invalid}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Result r = testkit::Run({Binary}, c.line + "\nuci\n");
        EXPECT_EQ(r.status, 0);
        const std::vector<std::string> out = lines(r.out);
        ASSERT_GE(out.size(), c.notices.size() + 1);
        EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.begin() + 1 + c.notices.size()),
                  c.notices);
        EXPECT_EQ(optionLine(r.out, c.option), c.want);
    }
}

// The tables in a folder whose name has blanks in it are found and used (a build without a
// prober says it cannot load them).
TEST(HostileSetoption, TablesInAFolderWithBlanks) {
    const utils::TemporaryDirectory temp;
    ASSERT_FALSE(temp.Path().empty());
    const std::filesystem::path folder = temp.Path() / "my  tables";
    std::filesystem::create_directory(folder);
    for (const char* table : {"KPvK.rtbw", "KPvK.rtbz"})
        std::filesystem::copy_file(std::filesystem::path(testkit::RepoData("syzygy")) / table,
                                   folder / table);
    Result r = testkit::Run({Binary},
                            "setoption name SyzygyPath value " + folder.string() + "\nisready\n");
    EXPECT_EQ(r.out, BannerLine +
                         (fathom::Available()
                              ? "info string Syzygy: 1 tables found, largest 3 pieces\n"
                              : "info string Syzygy tablebases are not available in this build\n") +
                         "readyok\n");
}

// ---------------------------------------------------------------------------------------------
// FEN fields that say something else than FEN allows refuse the "position" (the board's own
// cases: board_test.cpp).

TEST(HostileFen, PositionCommandReadsFieldsStrictly) {
    struct Case {
        std::string position;
        bool accepted;
    };
    const Case cases[] = {
        {"position fen 4k3/8/8/8/8/8/8/4K3 x - - 0 1", false},
        {"position fen 4k3/8/8/8/8/8/8/4K3 W - - 0 1", false},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - abc def", false},
        {"position fen 4k3/8/8/8/8/8/8/4K3 w - - 0 -1", false},
        {"position fen r3k2r/8/8/8/8/8/8/R3K2R w xyz - 0 1", false},
        {"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkqKQ - 0 1", false},
        {"position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1 e8c8", true},
        {"position fen r3k2r/8/8/8/8/8/8/R3K2R w qkQK - 0 1 moves e1c1 e8g8", true},
        {"position fen 4k3/8/8/8/8/8/8/4K3 b - -", true},
        {"position fen 4k3/8/8/8/8/8/8/4K3 b - - 5", true},
        // After "startpos" only "moves" may come.
        {"position startpos fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1", false},
        {"position startpos foo moves e2e4", false},
        {"position startpos startpos", false},
        {"position startpos moves e2e4", true},
        {"position startpos", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Result r = testkit::Run({Binary}, "position startpos\n" + c.position + "\ngo depth 1\n");
        const std::vector<std::string> out = lines(r.out);
        ASSERT_GE(out.size(), 3u) << r.out;
        if (c.accepted) {
            EXPECT_EQ(out[1].rfind("info depth 1 ", 0), 0u) << out[1];
            EXPECT_EQ(out.back().rfind("bestmove ", 0), 0u);
            EXPECT_NE(out.back(), "bestmove 0000");
        } else {
            EXPECT_EQ(out, (std::vector<std::string>{testkit::Banner, wrongPosition, noPosition,
                                                     "bestmove 0000"}));
        }
    }
}

#ifndef _WIN32
// ---------------------------------------------------------------------------------------------
// Threads the system refuses (common/thread_limit.h): the program searches with those it has.

// The program run held to a number of threads, made once (the helper checks that the limit
// bites on this system).
class LimitedProgram {
  public:
    static const LimitedProgram& Get() {
        static const LimitedProgram limited;
        return limited;
    }
    std::vector<std::string> Args(int threads) const { return limit.Args(threads); }
    const std::string& Unavailable() const { return limit.Unavailable(); }

  private:
    LimitedProgram() : limit(Binary) {}
    testkit::ThreadLimit limit;
};

#define REQUIRE_THREAD_LIMITS()                                                     \
    if (const std::string& why = LimitedProgram::Get().Unavailable(); !why.empty()) \
    GTEST_SKIP() << why

// A running program held to a number of threads, its banner read.
class LimitedSession {
  public:
    explicit LimitedSession(int threads) : child(LimitedProgram::Get().Args(threads)) {
        EXPECT_EQ(child.ReadLine(), "Kestrune 1.3.0") << child.Errors();
    }
    void send(const std::string& text) { EXPECT_TRUE(child.Send(text)) << text; }
    // The lines up to the first that starts with prefix (that one last).
    std::vector<std::string> until(const std::string& prefix) {
        std::vector<std::string> out;
        while (std::optional<std::string> l = child.ReadLine()) {
            out.push_back(*l);
            if (l->rfind(prefix, 0) == 0) return out;
        }
        ADD_FAILURE() << "no line starting with " << prefix << "; errors: " << child.Errors();
        return out;
    }
    // "quit": status 0, nothing on standard error.
    void quit() {
        send("quit\n");
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(child.Errors(), "");
    }
    Child child;
};

// The number of searchers a notice "info string Threads: K of N started" among lines says were
// started, or -1 without one; N must be asked.
int startedOf(const std::vector<std::string>& out, int asked) {
    const std::string prefix = "info string Threads: ";
    const std::string suffix = " of " + std::to_string(asked) + " started";
    int started = -1;
    for (const std::string& l : out)
        if (l.rfind(prefix, 0) == 0) {
            EXPECT_EQ(started, -1) << "said twice";
            EXPECT_GE(l.size(), prefix.size() + suffix.size()) << l;
            EXPECT_EQ(l.substr(l.size() - suffix.size()), suffix) << l;
            started = std::stoi(l.substr(prefix.size()));
        }
    return started;
}

// Without even the thread that reads the commands' other half nobody could answer: the
// program says so and ends as a failed start.
TEST(HostileThreads, NoCommandThreadEndsWithStatusOne) {
    REQUIRE_THREAD_LIMITS();
    Result r = testkit::Run(LimitedProgram::Get().Args(1), "uci\nisready\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BannerLine +
                         "info string Cannot start the command thread: Resource temporarily "
                         "unavailable\n");
    EXPECT_EQ(r.err, "");
}

// With no thread for the search, nor for the timer of its deadlines, the thread that took the
// "go" searches: searches end by their limits (the times included), and "isready", "stop" and
// "ponderhit" still act while one runs. Asking for more searchers changes nothing but the word.
TEST(HostileThreads, SearchOnTheCommandThread) {
    REQUIRE_THREAD_LIMITS();
    const std::set<std::string> legal = legalMoves(StartFen, {});
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("Threads ") + threads);
        LimitedSession s(2);
        s.send(std::string("setoption name Threads value ") + threads + "\nisready\n");
        const std::vector<std::string> ready = s.until("readyok");
        EXPECT_EQ(startedOf(ready, 4), threads == std::string("4") ? 1 : -1);
        s.send("position startpos\n");
        for (const char* go : {"go depth 5", "go movetime 200", "go wtime 300 btime 300",
                               "go nodes 20000", "go mate 99999999999999999999 movetime 300"}) {
            SCOPED_TRACE(go);
            s.send(std::string(go) + "\n");
            const std::vector<std::string> out = s.until("bestmove ");
            EXPECT_EQ(legal.count(out.back().substr(9)), 1u) << out.back();
        }
        s.send("go infinite\n");
        s.until("info depth 2 ");
        s.send("isready\n");
        s.until("readyok");
        s.send("stop\n");
        EXPECT_EQ(legal.count(s.until("bestmove ").back().substr(9)), 1u);
        s.send("go ponder wtime 400 btime 400\n");
        s.until("info depth 2 ");
        s.send("ponderhit\n");
        EXPECT_EQ(legal.count(s.until("bestmove ").back().substr(9)), 1u);
        s.quit();
    }
}

// With the threads every search needs, and a few left for the searchers: as many searchers as
// could be started search, and the shortfall is said once, when the threads are set up.
TEST(HostileThreads, SearchWithTheSearchersStarted) {
    REQUIRE_THREAD_LIMITS();
    const std::set<std::string> legal = legalMoves(StartFen, {});
    // The reader, the command thread, the search's thread and the timer, and two more.
    LimitedSession s(6);
    s.send("setoption name Threads value 4\nisready\n");
    const int started = startedOf(s.until("readyok"), 4);
    EXPECT_GE(started, 1);
    EXPECT_LT(started, 4);
    // A new game, another ping, searches: nothing more is said, and they answer.
    s.send("ucinewgame\nisready\nposition startpos\ngo depth 8\n");
    std::vector<std::string> out = s.until("bestmove ");
    EXPECT_EQ(startedOf(out, 4), -1);
    EXPECT_EQ(legal.count(out.back().substr(9)), 1u) << out.back();
    s.send("go wtime 500 btime 500\n");
    out = s.until("bestmove ");
    EXPECT_EQ(legal.count(out.back().substr(9)), 1u) << out.back();
    // More searchers asked for, during a search and after it: said at the next set-up.
    s.send("go infinite\n");
    s.until("info depth 2 ");
    s.send("setoption name Threads value 8\nstop\n");
    s.until("bestmove ");
    s.send("isready\n");
    EXPECT_EQ(startedOf(s.until("readyok"), 8), started);
    s.send("go depth 6\n");
    out = s.until("bestmove ");
    EXPECT_EQ(legal.count(out.back().substr(9)), 1u) << out.back();
    s.quit();
}
#endif  // _WIN32

#if !defined(_WIN32) && !defined(KESTRUNE_SANITIZED)
// Too little address space for a stack per searcher (prlimit --as, which holds root too; the
// sanitizers' shadow memory alone is more): the table shrinks, fewer searchers start, and the
// search answers.
TEST(HostileThreads, AddressSpaceForFewerSearchers) {
    const char* prlimit = "/usr/bin/prlimit";
    if (!std::filesystem::exists(prlimit))
        GTEST_SKIP() << prlimit << " (util-linux) is not installed";
    const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    Result r = testkit::Run(
        {prlimit, "--as=100000000", Binary},
        "setoption name Threads value " + threads + "\nisready\nposition startpos\ngo depth 6\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = lines(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_NE(std::find(out.begin(), out.end(), "readyok"), out.end()) << r.out;
    EXPECT_EQ(
        legalMoves(StartFen, {}).count(out.back().substr(std::min<size_t>(9, out.back().size()))),
        1u)
        << r.out;
    const int started = startedOf(out, std::stoi(threads));
    if (started != -1) {
        EXPECT_GE(started, 1);
        EXPECT_LT(started, std::stoi(threads));
    }
}
#endif

}  // namespace
