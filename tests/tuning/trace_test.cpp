#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/data.h"
#include "evaluation/score.h"
#include "tuning/registry.h"
#include "tuning/trace_tuner.h"

namespace {

using namespace tuning;

struct TraceFixture : ::testing::Test {
    void SetUp() override {
        sink = std::tmpfile();
        t.out = sink;
        t.weights = loadWeights(sink);
    }
    void TearDown() override { std::fclose(sink); }
    std::FILE* sink = nullptr;
    traceTuner t;
};

TEST_F(TraceFixture, PhaseAndFactors) {
    struct Case {
        const char* fen;
        int phase;
        double middle, end;
    };
    const Case cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 0, 1, 0},
        {"4k3/pppp4/8/8/8/8/4PPPP/4K3 w - - 0 1", 256, 0, 1},
        {"4k3/pp6/8/8/8/8/5PP1/R3K1N1 b - - 0 1", 224, 3.0 / 24, 21.0 / 24},  // p = 21
        // Extra queens: 24 - 4 * 3 - 2 * 4 - 4 - 4 < 0 counts as 0.
        {"rnbqkbnr/pppp1ppp/8/8/8/8/2PPPPPP/RNBQKQNQ w Qkq - 0 1", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        auto [e, ok] = t.parseTraceEntry(std::string(c.fen) + ";1-0");
        ASSERT_TRUE(ok);
        EXPECT_EQ(e.phase, c.phase);
        EXPECT_DOUBLE_EQ(e.factors[0], c.middle);
        EXPECT_DOUBLE_EQ(e.factors[1], c.end);
        EXPECT_EQ(e.result, 1);
    }
}

TEST(TraceCoefficient, PackedCountAndIndexReadBack) {
    // Sign extension of the count and the index's low bits are where packing goes wrong.
    const struct {
        int value, index;
    } cases[] = {{1, 0}, {-1, 0}, {-1, 581}, {7, 581}, {-7, 300}, {31, 1023}, {-32, 1023},
                 {-32, 0}, {2, 512}};
    for (const auto& c : cases) {
        const coefficient packed = coefficient::Of(c.value, c.index);
        EXPECT_EQ(packed.value(), c.value) << c.value << " at " << c.index;
        EXPECT_EQ(packed.idx(), c.index) << c.value << " at " << c.index;
    }
}

TEST_F(TraceFixture, EntriesAreFromWhitesSideAndDropScaledPositions) {
    // Knight against a lone king is scaled to a draw, lone opposite-coloured bishops halved.
    EXPECT_FALSE(t.parseTraceEntry("4k3/8/8/8/8/8/8/3NK3 w - - 0 1;1-0").second);
    EXPECT_FALSE(t.parseTraceEntry("4k3/5b2/8/3p4/3P4/8/8/2B1K3 w - - 0 1;1-0").second);
    EXPECT_FALSE(t.parseTraceEntry("no fen here;1-0").second);
    EXPECT_FALSE(t.parseTraceEntry("4k3/8/8/8/8/8/8/3RK3 w - - 0 1").second);

    auto [white, okW] = t.parseTraceEntry("4k3/8/8/8/8/8/8/3RK3 w - - 0 1;0-1");
    auto [black, okB] = t.parseTraceEntry("4k3/8/8/8/8/8/8/3RK3 b - - 0 1;1/2-1/2");
    ASSERT_TRUE(okW && okB);
    EXPECT_EQ(white.eval, 782);       // Tempo for White
    EXPECT_EQ(black.eval, 749 - 33);  // Tempo for Black, seen from White
    EXPECT_EQ(white.result, 0);
    EXPECT_EQ(black.result, 0.5);
    // Only the non-zero counts, in index order; the model plus evalDiff is the evaluation.
    int last = -1;
    for (const coefficient& c : t.coefficients(white)) {
        EXPECT_NE(c.value(), 0);
        EXPECT_GT(c.idx(), last);
        last = c.idx();
    }
    EXPECT_DOUBLE_EQ(white.evalDiff + t.linearEvaluation(white), 782);
    // (21 * 763 + 235 * 748) / 256: the Score part is the model, the rest (tempo, rounding) the
    // difference.
    EXPECT_DOUBLE_EQ(t.linearEvaluation(white), (21.0 * 763 + 235.0 * 748) / 256);
}

TEST_F(TraceFixture, ScoresBlendIntoTheTargetsOfTheirLinesOnly) {
    // The score is White's view whoever is to move; a line without one keeps its result.
    const char* lines[] = {
        "4k3/8/8/8/8/8/8/3RK3 w - - 0 1 | 400 | 1.0",
        "4k3/8/8/8/8/8/8/3RK3 b - - 0 1 | -400 | 0.5",
        "4k3/8/8/8/8/8/8/3RK3 b - - 0 1;0-1",
        "4k3/8/8/8/8/8/8/3RK3 w - - 0 1 | 0 | 0.0",
    };
    for (const char* line : lines) {
        auto [e, ok] = t.parseTraceEntry(line);
        ASSERT_TRUE(ok) << line;
        t.entries.push_back(e);
    }
    EXPECT_EQ(t.entries[1].searchScore, -400);
    EXPECT_TRUE(std::isnan(t.entries[2].searchScore));
    t.k = 1;  // a score of 400 is a winning chance of 10 / 11
    t.blendScores(0.25);
    EXPECT_DOUBLE_EQ(t.entries[0].result, 0.75 + 0.25 * 10 / 11);
    EXPECT_DOUBLE_EQ(t.entries[1].result, 0.75 * 0.5 + 0.25 * 1 / 11);
    EXPECT_EQ(t.entries[2].result, 0);
    EXPECT_DOUBLE_EQ(t.entries[3].result, 0.25 * 0.5);
}

TEST_F(TraceFixture, ConcurrentLinearErrorAtTheStartingWeightsIsTheEvaluationError) {
    std::ifstream in(testkit::RepoData("games_sample.fen"));
    ASSERT_TRUE(in);
    std::string line;
    for (int i = 0; i < 3000 && std::getline(in, line); i++) {
        auto [e, ok] = t.parseTraceEntry(line);
        if (ok) t.entries.push_back(e);
    }
    ASSERT_GT(t.entries.size(), 2500u);
    for (double k : {0.0, 0.8, 1.7}) {
        t.k = k;
        EXPECT_NEAR(t.computeLinearError(), t.computeEvalError(), 1e-12);
    }
    // A real descent step lowers the error.
    t.k = 0.8;
    const double before = t.computeLinearError();
    t.batchSize = 1024;
    t.iterate();
    EXPECT_LT(t.computeLinearError(), before);
}

TEST_F(TraceFixture, ConcurrentGradientOfEntriesWithoutCoefficientsIsTheRegularisation) {
    traceEntry empty{};
    empty.result = 1;
    empty.factors[0] = 1;
    t.entries.assign(100, empty);
    t.weights[0] = weight{{0, -3}};
    t.weights[1] = weight{{2.5, 0}};
    const std::vector<weight> g = t.calculateGradient(t.entries);
    ASSERT_EQ(g.size(), 582u);
    EXPECT_EQ(g[0][0], 0);
    EXPECT_EQ(g[0][1], -2e-8);
    EXPECT_EQ(g[1][0], 2e-8);
    EXPECT_EQ(g[1][1], 0);
    // One batch of all entries moves every non-zero weight toward 0 by 10/32768 * 2e-8.
    t.iterate();
    EXPECT_DOUBLE_EQ(t.weights[0][1], -3 + 10.0 / 32768 * 2e-8);
    EXPECT_EQ(t.weights[0][0], 0);
}

}  // namespace
