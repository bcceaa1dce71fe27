#include "tools/adjudication.h"

#include <gtest/gtest.h>

namespace {

using adjudication::Judge;
using adjudication::Rules;
using adjudication::Verdict;
using Scores = std::vector<std::optional<int>>;

// n plies of the same score, after `before` plies without one.
Scores run(int before, int n, std::optional<int> score) {
    Scores s(static_cast<size_t>(before));
    s.insert(s.end(), static_cast<size_t>(n), score);
    return s;
}

TEST(Adjudication, BothSidesMustAgreeLongEnough) {
    const Rules rules;  // resign: 1000 cp for 3 moves each; draw: 10 cp for 8 moves each, move 40
    struct Case {
        const char* name;
        Scores scores;
        Verdict verdict;
    };
    Scores oneDissents = run(0, 6, 1200);
    oneDissents[3] = 999;
    Scores unscored = run(0, 6, -5000);
    unscored[4] = std::nullopt;
    Scores lateEqual = run(70, 16, 10);
    lateEqual[75] = -10;
    Scores notQuiet = run(70, 16, 0);
    notQuiet[80] = 11;
    const Case cases[] = {
        {"no moves", {}, Verdict::None},
        {"white winning, six plies", run(10, 6, 1000), Verdict::WhiteWins},
        {"black winning, six plies", run(10, 6, -1000), Verdict::BlackWins},
        {"a mate counts as winning", run(0, 6, adjudication::Mate), Verdict::WhiteWins},
        {"five plies are not enough", run(10, 5, 5000), Verdict::None},
        {"one score short of the bound", oneDissents, Verdict::None},
        {"a move without a score", unscored, Verdict::None},
        {"equal from move 40 for 8 moves each", lateEqual, Verdict::Draw},
        // Ply 77 is Black's move 39: the last of 16 equal plies must be of move 40 or later.
        {"equal but before move 40", run(62, 16, 0), Verdict::None},
        {"equal but one ply beyond 10 cp", notQuiet, Verdict::None},
        {"equal for 15 plies only", run(70, 15, 0), Verdict::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Judge(c.scores, rules), c.verdict);
    }
}

}  // namespace
