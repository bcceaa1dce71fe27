// The two run modes through the built program, in a temporary working directory holding the
// games file.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../uci/child.h"
#include "common/data.h"
#include "common/thread_limit.h"
#include "text_match.h"
#include "tuning/registry.h"

namespace {

namespace fs = std::filesystem;
using testkit::Child;

const std::string binary = KESTRUNE_BINARY;

// Under the sanitizers the first iteration of a run takes far longer.
constexpr std::chrono::milliseconds Slow{600000};

class RunDirectory {
  public:
    RunDirectory() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::temp_directory_path() /
               ("kestrune-tuning-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~RunDirectory() { fs::remove_all(path); }

    void write(const std::string& text) const {
        std::ofstream(path / "games.fen", std::ios::binary) << text;
    }

    std::vector<std::string> run(const std::string& mode) const {
        return {"/bin/sh", "-c", "cd '" + path.string() + "' && exec '" + binary + "' " + mode};
    }

    fs::path path;
};

// The first n lines of the tuning positions (the sample kept with the tests).
std::string sharedLines(int n) {
    std::ifstream in(testkit::RepoData("games_sample.fen"));
    std::string text, line;
    for (int i = 0; i < n && std::getline(in, line); i++) text += line + "\n";
    return text;
}

// The same positions in the trainers' form, "FEN | score | result" (the score made up).
std::string trainerLines(int n) {
    std::ifstream in(testkit::RepoData("games_sample.fen"));
    std::string text, line;
    for (int i = 0; i < n && std::getline(in, line); i++) {
        const std::size_t semicolon = line.find(';');
        const std::string result = line.substr(semicolon + 1);
        text += line.substr(0, semicolon) + " | " + std::to_string(i * 10 - 25) + " | " +
                (result == "1-0"   ? "1.0"
                 : result == "0-1" ? "0.0"
                                   : "0.5") +
                "\n";
    }
    return text;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

// Reads lines up to and including the first that starts with prefix.
std::vector<std::string> readUntil(Child& child, const std::string& prefix) {
    std::vector<std::string> lines;
    while (auto line = child.ReadLine(Slow)) {
        lines.push_back(*line);
        if (line->rfind(prefix, 0) == 0) break;
    }
    return lines;
}

// What the tuners print per parameter follows the registry: every entry in the registry's
// line, every two-phase one (a Score) in the trace tuner's weights. Counted here from the
// library, so that a tuner printing one too few, or an entry added to the evaluation, is judged
// against the registry and not against a number copied from it.
struct RegistryCounts {
    int entries = 0, scores = 0;
};
RegistryCounts registryCounts() {
    RegistryCounts counts;
    for (const auto& value : tuning::loadScoresToSlice()) {
        counts.entries++;
        if (value->phaseCount() == 2) counts.scores++;
    }
    return counts;
}

using testkit::isRegistryLine;
using testkit::isWeightsLine;
using testkit::matches;

TEST(TuningBinary, ConcurrentTuneOutputAndInterrupt) {
    RunDirectory dir;
    dir.write(sharedLines(120));
    Child child(dir.run("tune"));
    const std::vector<std::string> lines = readUntil(child, "Iteration 1; ");
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[0], "Number of entries:");
    EXPECT_EQ(lines[1], "120");
    for (int pass = 1; pass <= 10; pass++)
        EXPECT_TRUE(
            matches(lines[1 + pass], "Optimal k after " + std::to_string(pass) + " steps: %g"))
            << lines[1 + pass];
    EXPECT_TRUE(matches(lines[12], "Optimal k: %g")) << lines[12];
    EXPECT_TRUE(matches(lines[13], "Initial values; error: %g; regularization: %g")) << lines[13];
    EXPECT_TRUE(isRegistryLine(lines[14], registryCounts().entries));
    EXPECT_EQ(lines[14].substr(0, 33), "[Score(100, 120) Score(508, 435) ");
    EXPECT_TRUE(matches(lines.back(), "Iteration 1; error: %g; regularization: %g"))
        << lines.back();

    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(Slow), 0);
    const std::string rest = child.Output();
    EXPECT_EQ(occurrences(rest, "Best values"), 1) << rest.substr(0, 2000);
    const std::size_t at = rest.find("\nBest values; error: ");
    ASSERT_NE(at, std::string::npos);
    std::istringstream tail(rest.substr(at + 1));
    std::string best, registry;
    std::getline(tail, best);
    std::getline(tail, registry);
    EXPECT_TRUE(matches(best, "Best values; error: %g; regularization: %g")) << best;
    EXPECT_TRUE(isRegistryLine(registry, registryCounts().entries));
    EXPECT_EQ(child.Errors(), "");
}

TEST(TuningBinary, ConcurrentTraceTuneOutputAndInterrupt) {
    RunDirectory dir;
    dir.write(sharedLines(300));
    Child child(dir.run("trace-tune"));
    const std::vector<std::string> lines = readUntil(child, "Iteration 0 ");
    ASSERT_GE(lines.size(), 19u);
    EXPECT_EQ(lines[0].substr(0, 21), "[[100 120] [508 435] ");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 9), " [51 41]]");
    EXPECT_EQ(occurrences(lines[0], "] ["), registryCounts().scores - 1);
    EXPECT_EQ(lines[1], "Number of entries:");
    const int entries = std::stoi(lines[2]);
    EXPECT_GT(entries, 250);  // the scaled positions are left out
    EXPECT_LE(entries, 300);
    for (int pass = 1; pass <= 15; pass++)
        EXPECT_TRUE(
            matches(lines[2 + pass], "Optimal k after " + std::to_string(pass) + " steps: %g"))
            << lines[2 + pass];
    ASSERT_EQ(lines.size(), 19u);  // nothing else about k
    EXPECT_TRUE(matches(lines[18], "Iteration 0 error: %g regularization: %g")) << lines[18];
    const auto weights = child.ReadLine(Slow);
    ASSERT_TRUE(weights);
    EXPECT_TRUE(isWeightsLine(*weights, registryCounts().scores));

    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(Slow), 0);
    const std::string rest = child.Output();
    EXPECT_EQ(occurrences(rest, "Best values"), 1);
    // The weights follow the error on the same line.
    const std::size_t at = rest.find("\nBest values; error: ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t lf = rest.find('\n', at + 1);
    const std::string best = rest.substr(at + 1, lf - at - 1);
    const std::size_t weights0 = best.find("Score(");
    ASSERT_NE(weights0, std::string::npos);
    EXPECT_TRUE(matches(best.substr(0, weights0), "Best values; error: %g"));
    EXPECT_TRUE(isWeightsLine(best.substr(weights0), registryCounts().scores));
    EXPECT_EQ(child.Errors(), "");
}

TEST(TuningBinary, ConcurrentTerminationRequestEndsLikeAnInterrupt) {
    RunDirectory dir;
    dir.write(sharedLines(300));
    Child child(dir.run("trace-tune"));
    readUntil(child, "Iteration 0 ");
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(Slow), 0);
    EXPECT_EQ(occurrences(child.Output(), "Best values"), 1);
}

// The optional bound ends the descent after that many iterations even while the error still
// falls (on this sample it goes on falling far longer), like the error's own stop: nothing more
// is printed after the last iteration's weights.
TEST(TuningBinary, ConcurrentTraceTuneStopsAtTheIterationBound) {
    RunDirectory dir;
    dir.write(sharedLines(300));
    Child child(dir.run("trace-tune 3"));
    ASSERT_EQ(child.Wait(Slow), 0);
    EXPECT_EQ(child.Errors(), "");
    std::istringstream out(child.Output());
    std::vector<std::string> iterations;
    std::string line, last;
    for (; std::getline(out, line); last = line)
        if (line.rfind("Iteration ", 0) == 0) iterations.push_back(line);
    ASSERT_EQ(iterations.size(), 3u) << child.Output().substr(0, 2000);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(matches(iterations[static_cast<std::size_t>(i)],
                            "Iteration " + std::to_string(i) + " error: %g regularization: %g"))
            << iterations[static_cast<std::size_t>(i)];
    EXPECT_TRUE(isWeightsLine(last, registryCounts().scores));
    EXPECT_EQ(occurrences(child.Output(), "Best values"), 0);
}

#ifndef _WIN32
// Where the system refuses threads (common/thread_limit.h) a run goes on with the tasks it has,
// down to the main thread alone, and says how many, once per count; without a thread to wait
// for an interrupt it says that an interrupt would end it at once. The result is the same run.
TEST(TuningBinary, RefusedThreadsLeaveFewerTasks) {
    static const testkit::ThreadLimit limit(binary);
    if (!limit.Unavailable().empty()) GTEST_SKIP() << limit.Unavailable();
    RunDirectory dir;
    dir.write(sharedLines(300));
    const std::string noInterrupts =
        "cannot watch for interrupts (Resource temporarily unavailable): an interrupt ends the "
        "run at once\n";
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // What a pool of started tasks says (nothing when it has them all).
    auto said = [all](int started) {
        started = std::min(started, all);
        if (started == all) return std::string();
        return std::to_string(started) + " of " + std::to_string(all) +
               " error tasks started (Resource temporarily unavailable): " +
               (started == 0 ? "the main thread makes the passes\n" : "the passes take longer\n");
    };
    struct Case {
        int threads;
        std::string err;
    };
    // The first pool comes once the file is read (its reader gone), the second under the
    // interrupt waiter; the same count is not said twice.
    const Case cases[] = {
        {1, said(0) + noInterrupts},
        {2, said(1) + (std::min(1, all) == 0 ? "" : said(0))},
        {3, said(2) + (std::min(2, all) == std::min(1, all) ? "" : said(1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        Child child(limit.Args(c.threads, {"trace-tune", "2"}), dir.path.string());
        ASSERT_EQ(child.Wait(Slow), 0) << child.Errors();
        EXPECT_EQ(child.Errors(), c.err);
        EXPECT_EQ(occurrences(child.Output(), "Iteration "), 2) << child.Output().substr(0, 2000);
    }
}

// The Texel tuner's loader with fewer threads than it would start (down to none: the main
// thread reads, then parses): every position is loaded. Its run is not waited for.
TEST(TuningBinary, RefusedThreadsStillLoadEveryPosition) {
    static const testkit::ThreadLimit limit(binary);
    if (!limit.Unavailable().empty()) GTEST_SKIP() << limit.Unavailable();
    RunDirectory dir;
    dir.write(sharedLines(300));
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        Child child(limit.Args(threads, {"tune"}), dir.path.string());
        std::optional<std::string> line;
        while ((line = child.ReadLine(Slow)) && *line != "Number of entries:") {}
        EXPECT_TRUE(line) << child.Errors();
        EXPECT_EQ(child.ReadLine(Slow), "300");
        child.Signal(SIGKILL);
        child.Wait();
    }
}
#endif  // _WIN32

// A bound that is not a whole number of at least one iteration is refused before anything is
// read or printed.
TEST(TuningBinary, TraceTuneRefusesABadBound) {
    RunDirectory dir;
    dir.write(sharedLines(6));
    for (const char* bound : {"0", "-3", "abc", "3x", "", " 3", "1.5", "+3", "2147483648"}) {
        SCOPED_TRACE(std::string("bound \"") + bound + "\"");
        Child child(dir.run(std::string("trace-tune '") + bound + "'"));
        EXPECT_EQ(child.Wait(Slow), 2);
        EXPECT_EQ(child.Output(), "");
        const std::string errors = child.Errors();
        EXPECT_EQ(errors.rfind("trace-tune: ", 0), 0u) << errors;
        EXPECT_NE(errors.find(std::string("\"") + bound + "\""), std::string::npos) << errors;
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << errors;
    }
}

// A line of standard error: the local date and time, then text matching pattern, where "*"
// stands for any run of characters.
// text equals pattern, every "*" in it standing for any run of characters.
bool globMatch(const std::string& text, const std::string& pattern) {
    // Greedy wildcard match with backtracking over the last star.
    std::size_t t = 0, p = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            p++;
            t++;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') p++;
    return p == pattern.size();
}

bool isLogLine(const std::string& line, const std::string& pattern) {
    if (line.size() < 20) return false;
    for (int i = 0; i < 20; i++) {
        const char c = line[static_cast<std::size_t>(i)], want = "dddd/dd/dd dd:dd:dd "[i];
        if (want == 'd' ? (c < '0' || c > '9') : c != want) return false;
    }
    return globMatch(line.substr(20), pattern);
}

TEST(TuningBinary, ConcurrentBadInput) {
    const std::string good = sharedLines(6);
    struct Case {
        const char* name;
        std::string file;  // contents of games.fen; "<none>" for none, "<dir>" for a directory
        int status;        // -1: the run goes on (checked up to the count)
        std::vector<std::string> errors;  // the lines of standard error, after the time stamp
        int entries;                      // for runs that go on
    };
    const std::string longLine(70000, 'x');
    const std::string noEntry =
        "*/games.fen: no usable entry (\"FEN;result\" or \"FEN | score | result\" lines)";
    const Case cases[] = {
        // Said as every tool says what is wrong: "tool: message" (MODE stands for the tool).
        {"missing", "<none>", 1, {"MODE: cannot open /*/games.fen: No such file or directory"}, 0},
        {"directory", "<dir>", 1, {"MODE: cannot read /*/games.fen: Is a directory"}, 0},
        {"empty", "", 1, {noEntry}, 0},
        {"only bad lines",
         "\nno semicolon\nbad fen;1-0\n",
         1,
         {"*/games.fen: skipped 3 lines of neither form (\"FEN;result\", \"FEN | score | "
          "result\") or with an unreadable FEN, the first is line 1",
          noEntry},
         0},
        {"bad lines among good",
         good + "garbage\n" + good + "8/8/8/8/8/8/8/8 w - - 0 1;1-0\r\n",
         -1,
         {"*/games.fen: skipped 2 lines of neither form (\"FEN;result\", \"FEN | score | "
          "result\") or with an unreadable FEN, the first is line 7"},
         12},
        {"both forms in one file",
         good + trainerLines(6) + "garbage | 1 | 1.0\n",
         -1,
         {"*/games.fen: skipped 1 line of neither form (\"FEN;result\", \"FEN | score | "
          "result\") or with an unreadable FEN, the first is line 13"},
         12},
        {"over-long line ends the reading",
         good + longLine + "\n" + good,
         -1,
         {"read */games.fen: line 7 is 64 KiB or longer; reading stopped there and the lines "
          "before it are used"},
         6},
        {"over-long first line",
         longLine + "\n" + good,
         1,
         {"read */games.fen: line 1 is 64 KiB or longer; *", noEntry},
         0},
    };
    for (const char* mode : {"tune", "trace-tune"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + ": " + c.name);
            RunDirectory dir;
            if (c.file == "<dir>")
                fs::create_directory(dir.path / "games.fen");
            else if (c.file != "<none>")
                dir.write(c.file);
            Child child(dir.run(mode));
            if (c.status >= 0) {
                EXPECT_EQ(child.Wait(Slow), c.status);
                const std::string out = child.Output();
                EXPECT_EQ(out.find("Number of entries"), std::string::npos);
                // The trace tuner prints its starting weights before it reads the file.
                if (std::string(mode) == "tune") {
                    EXPECT_EQ(out, "");
                }
            } else {
                readUntil(child, "Number of entries:");
                const auto count = child.ReadLine(Slow);
                ASSERT_TRUE(count);
                if (std::string(mode) == "tune") {
                    EXPECT_EQ(*count, std::to_string(c.entries));
                }
                child.Signal(SIGKILL);
                child.Wait(Slow);
            }
            std::istringstream err(child.Errors());
            std::vector<std::string> lines;
            for (std::string line; std::getline(err, line);) lines.push_back(line);
            ASSERT_EQ(lines.size(), c.errors.size()) << child.Errors();
            for (std::size_t i = 0; i < lines.size(); i++) {
                if (c.errors[i].rfind("MODE: ", 0) == 0)
                    EXPECT_TRUE(globMatch(lines[i], mode + c.errors[i].substr(4))) << lines[i];
                else
                    EXPECT_TRUE(isLogLine(lines[i], c.errors[i])) << lines[i];
            }
        }
    }
}

}  // namespace
