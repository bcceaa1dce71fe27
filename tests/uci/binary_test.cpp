// The built program driven through pipes, as a controller drives it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "child.h"

namespace {

using testkit::BannerLine;
using testkit::Binary;
using testkit::Child;
using testkit::Result;

const std::string notFound = "info string Command not found.\n";

Result runProtocol(std::string_view input) { return testkit::Run({Binary}, input); }

std::string times(int n, const std::string& line) {
    std::string s;
    for (int i = 0; i < n; i++) s += line;
    return s;
}

TEST(UciBinary, ScriptsInIdle) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;  // after the banner
    };
    const std::string fits(65535, 'x');  // with its LF, exactly 64 KiB
    const Case cases[] = {
        {"no input", "", ""},
        {"blank lines", "\n   \n\t\n\r\n \t \r\n", ""},
        {"unknown words", "foo\nUCI\nGo\nQUIT\ndebug on\nregister later\n", times(6, notFound)},
        // Blanks around "quit" make no other command (hostile_input_test.cpp), but words do.
        {"quit with more is no quit", "quit now\nquitquit\nqu it\nQuit\n", times(4, notFound)},
        {"stop in idle is silent", "stop\n  stop  \nstop now\n", ""},
        {"CR LF lines", "foo\r\nstop\r\n\r\n  \r\nbar\r\n", times(2, notFound)},
        {"last line without LF", "foo\nbar", times(2, notFound)},
        {"NUL is no blank", std::string("\0\n \0 \n", 6), times(2, notFound)},
        {"64 KiB line", "a\n" + fits + "\nfoo\n", times(3, notFound)},
        {"100 KiB line", "a\n" + std::string(100 * 1024, 'y') + "\nfoo\n", times(3, notFound)},
        // Beyond a mebibyte a line is skipped whole, and reading goes on.
        {"2 MiB line", "a\n" + std::string(2 << 20, 'z') + "\nisready\n",
         notFound + "info string Line too long\nreadyok\n"},
        {"2 MiB without LF", "a\n" + std::string(2 << 20, 'z'),
         notFound + "info string Line too long\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = runProtocol(c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BannerLine + c.output);
        EXPECT_EQ(r.err, "");
    }
}

TEST(UciBinary, AnswersEachLineAsItComes) {
    Child child({Binary});
    ASSERT_EQ(child.ReadLine(), testkit::Banner);
    for (const char* line : {"foo\n", "Go depth 5\n", "UCI \n", "stop\nbar\n"}) {
        ASSERT_TRUE(child.Send(line));
        EXPECT_EQ(child.ReadLine(), "info string Command not found.");
    }
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Output(), "");
    EXPECT_EQ(child.Errors(), "");
}

TEST(UciBinary, QuitEndsTheProgram) {
    struct Case {
        const char* name;
        std::string input;  // from "quit" on
        bool closeInput;
    };
    const Case cases[] = {
        {"quit", "quit\nfoo\n", false},
        {"CR LF", "quit\r\nfoo\r\n", false},
        {"last line without LF", "quit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child({Binary});
        ASSERT_EQ(child.ReadLine(), testkit::Banner);
        ASSERT_TRUE(child.Send("foo\n"));
        ASSERT_EQ(child.ReadLine(), "info string Command not found.");
        child.Send(c.input);  // may fail once the program is gone
        if (c.closeInput) child.CloseInput();
        EXPECT_EQ(child.Wait(), 0);  // with input still open, unless closed above
        EXPECT_EQ(child.Output(), "");
        EXPECT_EQ(child.Errors(), "");
    }
}

// "quit" written right behind other commands, in one write: what came before it is still
// answered in full (the reader meets "quit" while the consumer is still writing), a search it
// cuts short writes no "bestmove". The race lost "uciok" in about four runs of ten, so each
// script runs several times, each with a small table: the race is in the reader, and a
// hundred processes each filling the default 256 MB only made the test slow.
TEST(UciBinary, QuitAfterCommandsKeepsTheirAnswers) {
    struct Case {
        const char* name;
        std::string input;
        std::string line;  // a line the output must hold
    };
    const Case cases[] = {
        {"uci", "uci\nquit\n", "uciok"},
        {"isready", "isready\nquit\n", "readyok"},
        {"uci, isready", "uci\nisready\nquit\n", "readyok"},
        {"search cut short", "isready\nposition startpos\ngo infinite\nquit\n", "readyok"},
        {"unknown command", "foo\nquit\nbar\n", "info string Command not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 20; run++) {
            Result r = runProtocol("setoption name Hash value 16\n" + c.input);
            ASSERT_EQ(r.status, 0) << "run " << run << ": " << r.err << "\noutput:\n" << r.out;
            ASSERT_NE(r.out.find("\n" + c.line + "\n"), std::string::npos) << "run " << run;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.find("bestmove"), std::string::npos);
        }
    }
}

TEST(UciBinary, OtherRunModesPrintTheUsageAndEndAtOnce) {
    // Input stays open and unread: the program must not wait for it. Modes are matched exactly;
    // an argument that opens with no command word is no command line, and then none runs.
    for (std::vector<std::string> args : {std::vector<std::string>{"nosuchmode"},
                                          {""},
                                          {"  "},
                                          {"Bench"},
                                          {"uci", "bench"},
                                          {"isready", "genfens 8 seed 3 book None", "quit now"},
                                          {"uci\nisready"},
                                          {"UCI"}}) {
        SCOPED_TRACE(args[0]);
        args.insert(args.begin(), Binary);
        Child child(args);
        EXPECT_EQ(child.Wait(), 2);
        EXPECT_EQ(child.Output(), "");
        // Standard error is in text mode: lines end with CR LF on Windows.
        std::string usage = child.Errors();
        std::erase(usage, '\r');
        EXPECT_EQ(usage.rfind("usage: kestrune [bench | tune | trace-tune [N] | COMMAND...]\n", 0),
                  0u)
            << usage;
        for (const char* what : {"UCI protocol", "\n  bench ", "\n  tune ", "\n  trace-tune "})
            EXPECT_NE(usage.find(what), std::string::npos) << what;
    }
}

TEST(UciBinary, ClosedOutputIsNoCrash) {
    Child child({Binary});
    child.CloseOutput();
    for (int i = 0; i < 20; i++) child.Send("foo\n");
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);  // not ended by SIGPIPE
    EXPECT_EQ(child.Errors(), "");
}

bool blank(const std::string& line) {
    for (char c : line)
        if (std::string_view(" \t\n\v\f\r").find(c) == std::string_view::npos) return false;
    return true;
}

// Lines of random bytes (NUL, CR, bytes that are no UTF-8, control characters, long runs), none
// of them a command the idle state knows.
std::vector<std::string> garbageLines(std::mt19937& rng, int count) {
    std::vector<std::string> lines;
    std::uniform_int_distribution<int> byte(0, 255), len(0, 300), kind(0, 9);
    while (static_cast<int>(lines.size()) < count) {
        std::string line;
        int n = kind(rng) == 0 ? 60000 + len(rng) * 18 : len(rng);  // some near the limit
        for (int i = 0; i < n; i++) {
            char c = static_cast<char>(byte(rng));
            if (c != '\n') line += c;
        }
        if (kind(rng) == 0) line += "\xc3\x28\xed\xa0\x80\xf8\x88\x80\x80\x80";  // invalid UTF-8
        if (kind(rng) == 0) line += '\r';
        if (line.size() >= 65535) line.resize(65534);
        size_t s = line.find_first_not_of(" \t\n\v\f\r");
        if (s != std::string::npos && line.compare(s, 4, "stop") == 0) continue;  // silent in idle
        lines.push_back(line);
    }
    return lines;
}

TEST(UciBinary, SurvivesGarbage) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<std::string> lines = garbageLines(rng, 60);
        std::string input;
        int answered = 0;
        for (const std::string& line : lines) {
            input += line + "\n";
            std::string content = line;
            if (!content.empty() && content.back() == '\r') content.pop_back();
            answered += !blank(content);
        }
        input += "still there\n";
        Result r = runProtocol(input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, BannerLine + times(answered + 1, notFound));
        EXPECT_EQ(r.err, "");
    }
}

// Garbage, then a line of random bytes too long to keep: skipped whole, and the lines after it
// are answered.
TEST(UciBinary, GarbageThenOverLongLine) {
    std::mt19937 rng(7);
    std::vector<std::string> lines = garbageLines(rng, 20);
    std::string input;
    int answered = 0;
    for (const std::string& line : lines) {
        input += line + "\n";
        answered += !blank(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
    }
    std::string tooLong((1 << 20) + 1, ' ');
    for (char& c : tooLong) c = static_cast<char>(rng() % 256 | 1);  // odd bytes: never a LF
    input += tooLong + "\nfoo\n";
    Result r = runProtocol(input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              BannerLine + times(answered, notFound) + "info string Line too long\n" + notFound);
    EXPECT_EQ(r.err, "");
}

}  // namespace
