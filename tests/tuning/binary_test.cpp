// The two run modes through the built program, in a temporary working directory holding the
// games file.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../uci/child.h"

namespace {

namespace fs = std::filesystem;
using testing_child::Child;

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

    void write(const std::string& text) const { std::ofstream(path / "games.fen", std::ios::binary) << text; }

    std::vector<std::string> run(const std::string& mode) const {
        return {"/bin/sh", "-c", "cd '" + path.string() + "' && exec '" + binary + "' " + mode};
    }

    fs::path path;
};

// The first n lines of the shared data set.
std::string sharedLines(int n) {
    std::ifstream in(std::string(KESTRUNE_SHARED_DIR) + "/data/games.fen");
    std::string text, line;
    for (int i = 0; i < n && std::getline(in, line); i++) text += line + "\n";
    return text;
}

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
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

const std::string number = R"(-?[0-9.]+(e[-+][0-9]+)?)";
// Lines of hundreds of elements are checked element by element: one regular expression over
// the whole line recurses too deep for the sanitizers' stacks.
bool isListOf(const std::string& line, const std::string& element, const std::string& open,
              const std::string& separator, const std::string& close, int count) {
    const std::regex one(element);
    std::string rebuilt = open;
    int n = 0;
    for (std::sregex_iterator it(line.begin(), line.end(), one), end; it != end; ++it, ++n)
        rebuilt += (n ? separator : "") + it->str();
    return n == count && rebuilt + close == line;
}
const std::string scoreText = R"(Score\(-?\d+, -?\d+\))";
bool isRegistryLine(const std::string& line) {
    return isListOf(line, scoreText + R"(|-?\d+)", "[", " ", "]", 596);
}
bool isWeightsLine(const std::string& line) { return isListOf(line, scoreText + ", ", "", "", "", 582); }

TEST(TuningBinary, ConcurrentTuneOutputAndInterrupt) {
    RunDirectory dir;
    dir.write(sharedLines(120));
    Child child(dir.run("tune"));
    const std::vector<std::string> lines = readUntil(child, "Iteration 1; ");
    ASSERT_GE(lines.size(), 16u);
    EXPECT_EQ(lines[0], "Number of entries:");
    EXPECT_EQ(lines[1], "120");
    for (int pass = 1; pass <= 10; pass++)
        EXPECT_TRUE(std::regex_match(lines[1 + pass], std::regex("Optimal k after " + std::to_string(pass) +
                                                                 " steps: " + number)))
            << lines[1 + pass];
    EXPECT_TRUE(std::regex_match(lines[12], std::regex("Optimal k: " + number))) << lines[12];
    EXPECT_TRUE(std::regex_match(lines[13], std::regex("Initial values; error: " + number +
                                                       "; regularization: " + number)))
        << lines[13];
    EXPECT_TRUE(isRegistryLine(lines[14]));
    EXPECT_EQ(lines[14].substr(0, 33), "[Score(100, 120) Score(508, 435) ");
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("Iteration 1; error: " + number +
                                                          "; regularization: " + number)))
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
    EXPECT_TRUE(std::regex_match(best, std::regex("Best values; error: " + number + "; regularization: " + number)))
        << best;
    EXPECT_TRUE(isRegistryLine(registry));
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
    EXPECT_EQ(occurrences(lines[0], "] ["), 581);
    EXPECT_EQ(lines[1], "Number of entries:");
    const int entries = std::stoi(lines[2]);
    EXPECT_GT(entries, 250);  // the scaled positions are left out
    EXPECT_LE(entries, 300);
    for (int pass = 1; pass <= 15; pass++)
        EXPECT_TRUE(std::regex_match(lines[2 + pass], std::regex("Optimal k after " + std::to_string(pass) +
                                                                 " steps: " + number)))
            << lines[2 + pass];
    ASSERT_EQ(lines.size(), 19u);  // nothing else about k
    EXPECT_TRUE(std::regex_match(lines[18], std::regex("Iteration 0 error: " + number + " regularization: " + number)))
        << lines[18];
    const auto weights = child.ReadLine(Slow);
    ASSERT_TRUE(weights);
    EXPECT_TRUE(isWeightsLine(*weights));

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
    EXPECT_TRUE(std::regex_match(best.substr(0, weights0), std::regex("Best values; error: " + number)));
    EXPECT_TRUE(isWeightsLine(best.substr(weights0)));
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

const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");

TEST(TuningBinary, ConcurrentBadInput) {
    const std::string good = sharedLines(6);
    struct Case {
        const char* name;
        std::string file;      // contents of games.fen; "<none>" for none, "<dir>" for a directory
        int status;            // -1: the run goes on (checked up to the count)
        std::string errors;    // regex of standard error, after the time stamp of each line
        int entries;           // for runs that go on
    };
    const std::string longLine(70000, 'x');
    const Case cases[] = {
        {"missing", "<none>", 1, "open .*/games.fen: No such file or directory\n", 0},
        {"directory", "<dir>", 1, "read .*/games.fen: Is a directory\n", 0},
        {"empty", "", 1, ".*/games.fen: no usable entry .*\n", 0},
        {"only bad lines", "\nno semicolon\nbad fen;1-0\n", 1,
         ".*/games.fen: skipped 3 lines without \";\" or with an unreadable FEN, the first is line 1\n"
         "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d .*/games.fen: no usable entry .*\n",
         0},
        {"bad lines among good", good + "garbage\n" + good + "8/8/8/8/8/8/8/8 w - - 0 1;1-0\r\n", -1,
         ".*/games.fen: skipped 2 lines .*, the first is line 7\n", 12},
        {"over-long line ends the reading", good + longLine + "\n" + good, -1,
         "read .*/games.fen: line 7 is 64 KiB or longer; reading stopped there and the lines before it are used\n", 6},
        {"long line as the first", longLine + "\n" + good, 1,
         "read .*/games.fen: line 1 is 64 KiB or longer.*\n\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d .*no usable entry.*\n",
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
            const std::string err = child.Errors();
            EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + c.errors))) << err;
        }
    }
}

}  // namespace
