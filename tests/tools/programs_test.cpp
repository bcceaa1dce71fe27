// What the tools say: --help everywhere, and soak's line for every game as it ends; soak going on
// with a match that was cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "uci/child.h"

namespace {

struct Tool {
    const char* name;
    std::string binary;
};

const Tool tools[] = {
    {"datagen", KESTRUNE_DATAGEN},
    {"pgn2fen", KESTRUNE_PGN2FEN},
    {"soak", KESTRUNE_SOAK},
    {"perft", KESTRUNE_PERFT},
    {"fuzz", KESTRUNE_FUZZ},
    {"fit_eval", KESTRUNE_FIT_EVAL},
    {"tuning_speed", KESTRUNE_TUNING_SPEED},
    {"kestrune", KESTRUNE_BINARY},
};

// "--help" alone or after other words (which would be wrong without it, or start work): the
// usage on standard output, status 0, nothing else done.
TEST(ToolPrograms, HelpIsTheUsageOnStandardOutput) {
    for (const Tool& tool : tools) {
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{}, {"5", "no such file"}}) {
            SCOPED_TRACE(std::string(tool.name) + (extra.empty() ? "" : " with other words"));
            std::vector<std::string> command{tool.binary};
            command.insert(command.end(), extra.begin(), extra.end());
            command.push_back("--help");
            const testkit::Result r = testkit::Run(command, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind("usage: " + std::string(tool.name) + " ", 0), 0u) << r.out;
        }
    }
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.compare(at, prefix.size(), prefix) == 0) out.push_back(text.substr(at, end - at));
    return out;
}

// soak playing the engine against itself, with these further words.
std::vector<std::string> selfMatch(const std::vector<std::string>& words) {
    std::vector<std::string> command{KESTRUNE_SOAK, "--engine1", KESTRUNE_BINARY, "--engine2",
                                     KESTRUNE_BINARY};
    command.insert(command.end(), words.begin(), words.end());
    return command;
}

// Each game is said as it ends, with the running score; --quiet keeps it to the summary.
TEST(ToolPrograms, SoakSaysEveryGameUnlessQuiet) {
    const std::vector<std::string> match = selfMatch(
        {"--games", "2", "--tc", "0.5+0.01", "--hash", "8", "--seed", "3", "--sprt", "0", "5"});
    const testkit::Result r = testkit::Run(match, "");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> games = linesStarting(r.out, "game ");
    ASSERT_EQ(games.size(), 2u) << r.out;
    for (int g = 1; g <= 2; g++) {
        const std::string& line = games[static_cast<size_t>(g - 1)];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("game " + std::to_string(g) + " of 2: engine" +
                                 (g == 1 ? "1 - engine2 " : "2 - engine1 "),
                             0),
                  0u);
        for (const char* what : {" (", "), engine1 W ", " D ", " L ", ", elo ", ", llr "})
            EXPECT_NE(line.find(what), std::string::npos) << what;
        // The counts are running ones: the second line has both games.
        int w = 0, d = 0, l = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find("W "), "W %d D %d L %d", &w, &d, &l), 3);
        EXPECT_EQ(w + d + l, 1 + (line == games.back()));
    }
    EXPECT_LT(r.out.find("game "), r.out.find("\nsummary: 2 games"));

    std::vector<std::string> quiet = match;
    quiet.push_back("--quiet");
    const testkit::Result q = testkit::Run(quiet, "");
    ASSERT_EQ(q.status, 0) << q.out << q.err;
    EXPECT_TRUE(linesStarting(q.out, "game ").empty()) << q.out;
    EXPECT_NE(q.out.find("\nsummary: 2 games"), std::string::npos);
}

// A match cut short goes on from its PGN file: the games in it are counted and not played again,
// the others are played and appended; a file from another seed's openings is refused.
TEST(ToolPrograms, SoakResumesFromItsPgnFile) {
    namespace fs = std::filesystem;
    const fs::path pgn =
        fs::temp_directory_path() / ("kestrune-soak-resume-" + std::to_string(::getpid()) + ".pgn");
    auto match = [&](const char* games, const char* seed, bool resume,
                     const char* tc = "0.5+0.01") {
        std::vector<std::string> command = selfMatch(
            {"--games", games, "--tc", tc, "--hash", "8", "--seed", seed, "--pgn", pgn.string()});
        if (resume) command.push_back("--resume");
        return testkit::Run(command, "");
    };
    auto rounds = [&] {
        std::ifstream in(pgn);
        std::stringstream text;
        text << in.rdbuf();
        return linesStarting(text.str(), "[Round ");
    };

    const testkit::Result first = match("2", "5", false);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::vector<std::string> before = rounds();
    ASSERT_EQ(before.size(), 2u);

    const testkit::Result rest = match("4", "5", true);
    ASSERT_EQ(rest.status, 0) << rest.out << rest.err;
    EXPECT_NE(rest.out.find("resumed: 2 games from "), std::string::npos) << rest.out;
    const std::vector<std::string> played = linesStarting(rest.out, "game ");
    ASSERT_EQ(played.size(), 2u) << rest.out;
    for (const std::string& line : played)
        EXPECT_TRUE(line.rfind("game 3 of 4", 0) == 0 || line.rfind("game 4 of 4", 0) == 0) << line;
    EXPECT_NE(rest.out.find("\nsummary: 4 games"), std::string::npos) << rest.out;
    std::vector<std::string> after = rounds();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 2), before);

    // Nothing is left to play: the summary alone.
    const testkit::Result done = match("4", "5", true);
    ASSERT_EQ(done.status, 0) << done.out << done.err;
    EXPECT_TRUE(linesStarting(done.out, "game ").empty()) << done.out;
    EXPECT_NE(done.out.find("\nsummary: 4 games"), std::string::npos);

    // Other openings, too few games for the file, another clock, no seed: refused, the file
    // left as it was.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"4", "6", "0.5+0.01"},
                                                {"2", "5", "0.5+0.01"},
                                                {"4", "5", "1+0.01"}}) {
        const testkit::Result r = match(bad[0].c_str(), bad[1].c_str(), true, bad[2].c_str());
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find("soak: --resume: "), std::string::npos) << r.err;
    }
    const testkit::Result noSeed = testkit::Run(selfMatch({"--pgn", pgn.string(), "--resume"}), "");
    EXPECT_EQ(noSeed.status, 2);
    EXPECT_EQ(rounds(), after);
    fs::remove(pgn);
}

// A run killed while writing a game leaves it without its result: --resume cuts the file back to
// the last complete game, says so, and plays the cut game again; the games before it are kept
// byte for byte.
TEST(ToolPrograms, SoakResumeCutsAGameLeftWithoutResult) {
    namespace fs = std::filesystem;
    const fs::path pgn =
        fs::temp_directory_path() / ("kestrune-soak-cut-" + std::to_string(::getpid()) + ".pgn");
    auto match = [&](bool resume) {
        std::vector<std::string> command = selfMatch({"--games", "2", "--tc", "0.5+0.01", "--hash",
                                                      "8", "--seed", "7", "--pgn", pgn.string()});
        if (resume) command.push_back("--resume");
        return testkit::Run(command, "");
    };
    auto read = [&] {
        std::ifstream in(pgn, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const testkit::Result first = match(false);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const std::string whole = read();
    const size_t second = whole.find("\n[Event ", 1);
    ASSERT_NE(second, std::string::npos) << whole;
    const std::string firstGame = whole.substr(0, second + 1);
    // The second game cut after a move: everything from its last move's end on is gone.
    const std::string tail = whole.substr(second + 1);
    size_t movesEnd = tail.find_last_of("{");
    ASSERT_NE(movesEnd, std::string::npos) << tail;
    const std::string cutGame = tail.substr(0, movesEnd);
    for (const std::string& cut : {cutGame, cutGame.substr(0, cutGame.find("\n\n") + 1)}) {
        SCOPED_TRACE(cut.substr(cut.size() > 40 ? cut.size() - 40 : 0));
        std::ofstream(pgn, std::ios::binary | std::ios::trunc) << firstGame << cut;
        const testkit::Result resumed = match(true);
        ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
        EXPECT_NE(resumed.out.find("was cut short (no result) and is removed"), std::string::npos)
            << resumed.out;
        EXPECT_NE(resumed.out.find("resumed: 1 games from "), std::string::npos) << resumed.out;
        const std::vector<std::string> played = linesStarting(resumed.out, "game ");
        ASSERT_EQ(played.size(), 1u) << resumed.out;
        EXPECT_EQ(played[0].rfind("game 2 of 2", 0), 0u) << played[0];
        EXPECT_NE(resumed.out.find("\nsummary: 2 games"), std::string::npos) << resumed.out;
        const std::string after = read();
        EXPECT_EQ(after.substr(0, firstGame.size()), firstGame);
        EXPECT_EQ(linesStarting(after, "[Round ").size(), 2u) << after;
    }
    // A game without a result before the last is no cut: refused, the file left alone.
    std::ofstream(pgn, std::ios::binary | std::ios::trunc) << cutGame << "\n" << firstGame;
    const std::string refusedFile = read();
    const testkit::Result refused = match(true);
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.err.find("soak: --resume: "), std::string::npos) << refused.err;
    EXPECT_EQ(read(), refusedFile);
    fs::remove(pgn);
}

// A game thread the system refuses (here: too little address space for sixteen stacks) ends the
// match with a message and status 1, after the threads already started, never with an abort.
// --lag charges each move more than it took: a delay above the whole clock forfeits every
// game at its first searched move, whatever the machine's speed; a delay below zero is refused.
TEST(ToolPrograms, SoakChargesTheLagToTheMover) {
    const testkit::Result r = testkit::Run(
        selfMatch({"--games", "2", "--tc", "0.5+0", "--lag", "600", "--hash", "8", "--seed", "3"}),
        "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // the forfeits are faults
    EXPECT_NE(r.out.find(", lag 600 ms"), std::string::npos) << r.out;
    const std::vector<std::string> games = linesStarting(r.out, "game ");
    ASSERT_EQ(games.size(), 2u) << r.out;
    for (const std::string& line : games)
        EXPECT_NE(line.find(" (time forfeit)"), std::string::npos) << line;
    EXPECT_NE(r.out.find("moves: engine1 1, engine2 1;"), std::string::npos) << r.out;

    const testkit::Result refused = testkit::Run(selfMatch({"--lag", "-1"}), "");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("soak: bad value for --lag: -1"), std::string::npos) << refused.err;
}

TEST(ToolPrograms, SoakSaysWhenAGameThreadIsRefused) {
#ifdef KESTRUNE_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no /usr/bin/prlimit";
    std::vector<std::string> command{"/usr/bin/prlimit", "--as=40000000"};
    for (const std::string& word :
         selfMatch({"--games", "32", "--tc", "0.2+0.01", "--hash", "8", "--concurrency", "16"}))
        command.push_back(word);
    const testkit::Result r = testkit::Run(command, "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("soak: the system refused game thread "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\nsummary: "), std::string::npos) << r.out;
}

// A sequential test that decided, with games still running then, resumed from its file: the
// games are taken in the order they ended, those after the decision are not counted, and the
// decision is the first run's.
TEST(ToolPrograms, SoakResumedAfterItsDecisionSaysTheSame) {
    namespace fs = std::filesystem;
    const fs::path pgn = fs::temp_directory_path() /
                         ("kestrune-soak-decided-" + std::to_string(::getpid()) + ".pgn");
    // Bounds this wide decide within a few games.
    std::vector<std::string> command = selfMatch(
        {"--games", "40", "--tc", "0.5+0.01", "--hash", "8", "--seed", "7", "--concurrency", "3",
         "--sprt", "-200", "200", "0.45", "0.45", "--quiet", "--pgn", pgn.string()});
    const testkit::Result first = testkit::Run(command, "");
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    command.push_back("--resume");
    const testkit::Result again = testkit::Run(command, "");
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    for (const char* line : {"summary: ", "sprt [", "engine1 vs engine2 by pairs"}) {
        const std::vector<std::string> said = linesStarting(first.out, line);
        ASSERT_EQ(said.size(), 1u) << first.out;
        EXPECT_EQ(linesStarting(again.out, line), said) << again.out;
    }
    EXPECT_NE(again.out.find("; 0 to play"), std::string::npos) << again.out;
    fs::remove(pgn);
}

// perft counts only what it was given: a depth out of its range or a FEN it cannot read (an
// empty one too, which is no request for the start position) is refused with status 2.
TEST(ToolPrograms, PerftRefusesWhatItCannotCount) {
    struct Case {
        std::vector<std::string> words;
        std::string err;  // empty: counted
    };
    const Case cases[] = {
        {{"2"}, ""},
        {{"1", "4k3/8/8/8/8/8/8/4K3", "w", "-", "-"}, ""},
        {{"3", ""}, "perft: refused FEN ''\n"},
        {{"3", " "}, "perft: refused FEN ' '\n"},
        {{"3", "", ""}, "perft: refused FEN ''\n"},
        {{"0"}, "perft: bad depth '0'\n"},
        {{"21"}, "perft: bad depth '21'\n"},
        {{"99999999999999999999"}, "perft: bad depth '99999999999999999999'\n"},
        {{"-9223372036854775808"}, "perft: bad depth '-9223372036854775808'\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{KESTRUNE_PERFT};
        command.insert(command.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(command.size() > 2 ? "'" + command[2] + "'" : command[1]);
        const testkit::Result r = testkit::Run(command, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 2);
        if (c.err.empty()) {
            EXPECT_EQ(r.out.rfind("nodes ", 0), 0u) << r.out;
        }
    }
}

}  // namespace
