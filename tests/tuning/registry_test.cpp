#include "tuning/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fen.h"
#include "evaluation/evaluation.h"
#include "evaluation/score.h"
#include "text_match.h"
#include "tuning/texel.h"

namespace {

using namespace tuning;
using evaluation::S;

// Restores every evaluation parameter and derived table when a test is done with them.
class ParameterGuard {
  public:
    ParameterGuard() : registry(loadScoresToSlice()) {
        for (const auto& v : registry) saved.push_back({v->get(MIDDLE), v->get(END)});
    }
    ~ParameterGuard() {
        for (std::size_t i = 0; i < registry.size(); i++)
            for (int p = 0; p < registry[i]->phaseCount(); p++) registry[i]->set(p, saved[i][p]);
        evaluation::LoadScoresToPieceSquares();
    }

  private:
    Registry registry;
    std::vector<std::array<int16_t, 2>> saved;
};

using testkit::readAll;

TEST(Registry, WorkedValuesAndShape) {
    const Registry r = loadScoresToSlice();
    ASSERT_EQ(r.size(), 596u);
    int scores = 0, singles = 0;
    for (const auto& v : r) (v->phaseCount() == 2 ? scores : singles)++;
    EXPECT_EQ(scores, 582);
    EXPECT_EQ(singles, 14);

    struct Case {
        int index;
        int phases;
        int16_t middle, end;
    };
    const Case cases[] = {
        {0, 2, 100, 120},    // PawnValue
        {5, 2, -59, -40},    // knight, rank 0, file a
        {165, 2, -16, 7},    // PawnScores row 1, file a
        {346, 2, -12, -11},  // Isolated
        {568, 1, -3, -3},    // the knight's king-attack weight
        {572, 1, 113, 113},  // KingSafetyAttackValue
        {581, 1, 33, 33},    // Tempo
        {582, 2, 57, 51},    // Hanging
        {595, 2, 51, 41},    // ThreatByRook[5]
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const EvaluationValue& v = *r[static_cast<std::size_t>(c.index)];
        EXPECT_EQ(v.phaseCount(), c.phases);
        EXPECT_EQ(v.regularized(), c.phases == 2);
        EXPECT_EQ(v.get(MIDDLE), c.middle);
        EXPECT_EQ(v.get(END), c.end);
    }
    EXPECT_EQ(registryText(r).substr(0, 33), "[Score(100, 120) Score(508, 435) ");
    EXPECT_NE(registryText(r).find(" 113 28 1 -156 "), std::string::npos);
}

TEST(Registry, WeightsAndTraceFollowTheRegistryOrder) {
    std::FILE* out = std::tmpfile();
    const std::vector<weight> w = loadWeights(out);
    const std::string printed = readAll(out);
    std::fclose(out);
    ASSERT_EQ(w.size(), 582u);
    EXPECT_EQ(printed.substr(0, 21), "[[100 120] [508 435] ");
    EXPECT_EQ(printed.substr(printed.size() - 10), " [51 41]]\n");
    EXPECT_EQ(printed, weightListText(w) + "\n");

    // The Score-only order is the registry without its 14 int16 values (568-581).
    const Registry r = loadScoresToSlice();
    for (std::size_t i = 0; i < w.size(); i++) {
        const std::size_t ri = i < 568 ? i : i + 14;
        SCOPED_TRACE(i);
        ASSERT_EQ(r[ri]->phaseCount(), 2);
        EXPECT_EQ(w[i][MIDDLE], r[ri]->get(MIDDLE));
        EXPECT_EQ(w[i][END], r[ri]->get(END));
    }
    // The live elements in the same order: element i is the parameter the registry binds to
    // entry ri, and weight i is its value.
    const std::vector<evaluation::Score*> live = tunableScores();
    ASSERT_EQ(live.size(), w.size());
    EXPECT_EQ(live[3], &evaluation::RookValue);
    for (std::size_t i = 0; i < live.size(); i++) {
        const std::size_t ri = i < 568 ? i : i + 14;
        SCOPED_TRACE(i);
        EXPECT_EQ(live[i], static_cast<const ScoreValue&>(*r[ri]).Score);
    }

    // Counter i of the trace belongs to weight i: a lone white rook on d1 counts RookValue once
    // and its placement row once, Black's king is counted negatively.
    evaluation::Trace trace{};
    const backend::Position pos = testkit::Fen("4k3/8/8/8/8/8/8/3RK3 w - - 0 1");
    evaluation::EvaluateTraced(&pos, trace);
    const std::vector<int64_t> counts = loadTrace(trace);
    ASSERT_EQ(counts.size(), 582u);
    EXPECT_EQ(counts[3], 1);                       // RookValue
    EXPECT_EQ(counts[5 + 2 * 32 + 0 * 4 + 3], 1);  // PieceScores[rook][rank 0][folded d]
    EXPECT_EQ(counts[0], 0);                       // no pawns
    // The linear sum of the counted terms reproduces the Score the evaluation built from them.
    double middle = 0, end = 0;
    for (std::size_t i = 0; i < counts.size(); i++) {
        middle += w[i][MIDDLE] * static_cast<double>(counts[i]);
        end += w[i][END] * static_cast<double>(counts[i]);
    }
    // (668, 678) placement and material, (44, 72) mobility over 11 squares, (51, -2) open file.
    EXPECT_EQ(middle, 763);
    EXPECT_EQ(end, 748);
}

TEST(Registry, SetChangesOneHalfOfTheLiveParameter) {
    ParameterGuard guard;
    Registry r = loadScoresToSlice();
    r[346]->set(END, 7);
    EXPECT_EQ(evaluation::Isolated, S(-12, 7));
    r[346]->set(MIDDLE, -20);
    EXPECT_EQ(evaluation::Isolated, S(-20, 7));
    r[581]->set(END, 40);  // an int16 value ignores the phase
    EXPECT_EQ(evaluation::Tempo, 40);
}

TEST(Registry, SaveChangeLoadRestoresParametersAndTables) {
    ParameterGuard guard;
    const backend::Position pos =
        testkit::Fen("r1bqk2r/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQK2R w KQkq - 0 1");
    const int before = evaluation::Evaluate(&pos);
    evaluation::Score psqt[2][6][64], connected[2][64];
    std::memcpy(psqt, evaluation::Psqt, sizeof psqt);
    std::memcpy(connected, evaluation::PawnsConnectedSquare, sizeof connected);

    struct Case {
        int index;
        int phase;
        int16_t value;
    };
    const Case cases[] = {
        {0, MIDDLE, 150},   // material: Psqt
        {3, END, 900},      // RookValue
        {100, MIDDLE, 77},  // PieceScores
        {200, END, -50},    // PawnScores
        {230, END, 99},     // PawnsConnected: PawnsConnectedSquare
        {300, MIDDLE, 12},  // mobility
        {500, END, -40},    // KingShelter
        {568, MIDDLE, 9},   // int16 attack weight
        {581, MIDDLE, 0},   // Tempo
        {590, END, 3},      // ThreatByRook
    };
    tuner t;
    t.weights = loadScoresToSlice();
    t.saveEvaluationValues();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        t.weights[static_cast<std::size_t>(c.index)]->set(c.phase, c.value);
        evaluation::LoadScoresToPieceSquares();
        t.loadEvaluationValues();
        EXPECT_EQ(std::memcmp(psqt, evaluation::Psqt, sizeof psqt), 0);
        EXPECT_EQ(std::memcmp(connected, evaluation::PawnsConnectedSquare, sizeof connected), 0);
        EXPECT_EQ(evaluation::Evaluate(&pos), before);
        EXPECT_EQ(registryText(t.weights), registryText(t.bestWeights));
    }
    // The saved values are copies: changing the live parameter leaves them alone.
    t.weights[0]->set(MIDDLE, 1);
    EXPECT_EQ(t.bestWeights[0]->get(MIDDLE), 100);
}

TEST(Registry, CopiesKnownKindsAndRefusesOthers) {
    int16_t single = -7;
    evaluation::Score score = S(3, -4);
    const CopyResult a = copyEvaluationValue(SingleValue(&single));
    const CopyResult b = copyEvaluationValue(ScoreValue(&score));
    ASSERT_TRUE(a.value && b.value);
    single = 1;
    score = 0;
    EXPECT_EQ(a.value->String(), "-7");
    EXPECT_EQ(b.value->String(), "Score(3, -4)");

    struct Odd final : EvaluationValue {
        int16_t get(int) const override { return 0; }
        int phaseCount() const override { return 1; }
        bool regularized() const override { return false; }
        void set(int, int16_t) override {}
        std::string String() const override { return "odd"; }
    };
    const CopyResult c = copyEvaluationValue(Odd{});
    EXPECT_EQ(c.value, nullptr);
    EXPECT_EQ(c.error, "Unknown type odd");
}

TEST(Registry, PrintWeightsRoundsHalvesAwayFromZero) {
    EXPECT_EQ(weightsLine({weight{{-11.5, 2.5}}}), "Score(-12, 3), \n");
    EXPECT_EQ(weightsLine({weight{{0.49, -0.5}}, weight{{100, 120}}}),
              "Score(0, -1), Score(100, 120), \n");
    EXPECT_EQ(weightListText({weight{{100, 120}}, weight{{-0.25, 1e-3}}}),
              "[[100 120] [-0.25 0.001]]");
}

}  // namespace
