// What the tools say: --help everywhere, and soak's line for every game as it ends.
#include <gtest/gtest.h>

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

// Each game is said as it ends, with the running score; --quiet keeps it to the summary.
TEST(ToolPrograms, SoakSaysEveryGameUnlessQuiet) {
    const std::vector<std::string> match{KESTRUNE_SOAK,
                                         "--engine1",
                                         KESTRUNE_BINARY,
                                         "--engine2",
                                         KESTRUNE_BINARY,
                                         "--games",
                                         "2",
                                         "--tc",
                                         "0.5+0.01",
                                         "--hash",
                                         "8",
                                         "--seed",
                                         "3",
                                         "--sprt",
                                         "0",
                                         "5"};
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

}  // namespace
