#include "tuning/texel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "common/fen.h"
#include "evaluation/evaluation.h"
#include "evaluation/score.h"
#include "text_match.h"
#include "tuning/games_file.h"
#include "tuning/k_search.h"
#include "tuning/parallel.h"

namespace {

using namespace tuning;

using backend::StartFen;

using testkit::readAll;

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

TEST(TuningInput, ResultText) {
    struct Case {
        const char* text;
        double result;
    };
    const Case cases[] = {
        {"1-0", 1},    {"0-1", 0},    {"1/2-1/2", 0.5}, {"", 0.5},
        {"[1-0]", 1},  {"[0-1]", 0},  {"0-1 1-0", 1},   {"[1-0][0-1]", 1},
        {" 1-0\r", 1}, {"draw", 0.5}, {"1- 0", 0.5},    {"10-1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseResult(c.text), c.result);
    }
}

TEST(TuningInput, LinesWithoutSemicolonOrWithBadFenAreRefused) {
    EXPECT_FALSE(parseLine(""));
    EXPECT_FALSE(parseLine(std::string(StartFen) + " 1-0"));
    EXPECT_FALSE(parseLine("8/8/8/8/8/8/8/8 w - - 0 1;1-0"));  // no kings
    EXPECT_FALSE(parseLine("not a fen;0-1"));
    const auto ok = parseLine(std::string(StartFen) + ";0-1;1-0");  // the first ";" splits
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->result, 1);
    EXPECT_EQ(ok->position, testkit::Fen(StartFen));
}

// Both forms of a line, as pgn2fen, older datagen runs and the trainers' text format give them; a
// file may mix them.
TEST(TuningInput, BothLineFormsAreRead) {
    const std::string fen = "4k3/8/8/8/8/8/3P4/4K3 b - - 3 40";
    struct Case {
        std::string line;
        bool ok;
        double result;
        std::optional<int> score;
    };
    const Case cases[] = {
        {fen + ";1-0", true, 1, std::nullopt},
        {fen + ";1/2-1/2", true, 0.5, std::nullopt},
        {fen + " | 35 | 1.0", true, 1, 35},
        {fen + " | -412 | 0.0", true, 0, -412},
        {fen + " | 0 | 0.5", true, 0.5, 0},
        {fen + "|7|0.5", true, 0.5, 7},
        {fen + " |\t-31990 | 0 ", true, 0, -31990},  // a mate score; blanks and tabs around
        {fen + " | 12 | 1", true, 1, 12},
        {fen + " | 12 | 0.50", true, 0.5, 12},
        // A ";" makes it the old form, whatever follows.
        {fen + ";0-1 | 12 | 1.0", true, 0, std::nullopt},
        {fen + " | 12", false, 0, std::nullopt},            // no result
        {fen + " | 12 | 1.0 | 3", false, 0, std::nullopt},  // a field too many
        {fen + " | | 1.0", false, 0, std::nullopt},         // no score
        {fen + " | 12.5 | 1.0", false, 0, std::nullopt},    // no whole number
        {fen + " | +12 | 1.0", false, 0, std::nullopt},
        {fen + " | 40000 | 1.0", false, 0, std::nullopt},  // beyond 16 bits
        {fen + " | 12 | 1-0", false, 0, std::nullopt},     // results are numbers here
        {fen + " | 12 | 0.25", false, 0, std::nullopt},
        {fen + " | 12 | 2", false, 0, std::nullopt},
        {fen + " | 12 | -0.5", false, 0, std::nullopt},
        {fen + " | 12 | 1.0x", false, 0, std::nullopt},
        {"8/8/8/8/8/8/8/8 w - - 0 1 | 0 | 0.5", false, 0, std::nullopt},  // no kings
        {"| 0 | 0.5", false, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<parsedLine> parsed = parseLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parsed->position, testkit::Fen(fen));
        EXPECT_EQ(parsed->result, c.result);
        EXPECT_EQ(parsed->score, c.score);
    }
}

TEST(TexelTuner, ConcurrentErrorAtKZeroAndFromWhitesSide) {
    tuner t;
    const backend::Position start = testkit::Fen(StartFen);
    t.entries = {{start, 1}, {start, 0}, {start, 0.5}};
    t.k = 0;
    EXPECT_DOUBLE_EQ(t.computeError(3), (0.25 + 0.25 + 0) / 3);
    EXPECT_DOUBLE_EQ(t.computeError(1), 0.25);

    // Black to move: the evaluation is negated to White's point of view.
    const backend::Position black = testkit::Fen("4k3/8/8/8/8/8/3P4/4K3 b - - 0 1");
    const int eval = evaluation::Evaluate(&black);
    ASSERT_NE(eval, 0);
    t.entries = {{black, 1}};
    t.k = 1;
    const double expected = std::pow(1 - 1 / (1 + std::pow(10.0, eval / 400.0)), 2);
    EXPECT_DOUBLE_EQ(t.computeError(1), expected);
    for (int tasks : {1, 2, 7}) {  // the split over tasks does not change the result
        t.tasks = tasks;
        EXPECT_DOUBLE_EQ(t.computeError(1), expected);
    }
}

// One weight, Tempo, on copies of the start position (which evaluates to Tempo): three wins
// and one loss put the best evaluation at 400 log10(3) = 190.85 at k = 1.
struct TempoFixture : ::testing::Test {
    void SetUp() override {
        out = std::tmpfile();
        t.out = out;
        t.k = 1;
        const backend::Position start = testkit::Fen(StartFen);
        t.entries = {{start, 1}, {start, 1}, {start, 1}, {start, 0}};
        saved = evaluation::Tempo;
    }
    void TearDown() override {
        evaluation::Tempo = saved;
        evaluation::KingSafetyAdjustment = savedAdjustment;
        std::fclose(out);
    }
    std::FILE* out = nullptr;
    tuner t;
    int16_t saved = 0;
    int16_t savedAdjustment = evaluation::KingSafetyAdjustment;
};

TEST_F(TempoFixture, ConcurrentCoordinateDescentStepRules) {
    t.weights.push_back(std::make_unique<SingleValue>(&evaluation::Tempo));
    EXPECT_TRUE(t.coordinateDescent());
    const std::string text = readAll(out);
    // Pass 1 and 2 take every step up (+64 each); pass 3 takes +32 and not +64; pass 4 finds
    // +1 worse and then goes down by 1 and 2 (not 4); pass 5 accepts nothing and ends the call.
    std::istringstream lines(text);
    std::vector<std::string> values;
    int pass = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Iteration ", 0) != 0) continue;
        pass++;
        EXPECT_TRUE(testkit::matches(
            line, "Iteration " + std::to_string(pass) + "; error: %g; regularization: 0"))
            << line;
        std::string list;
        std::getline(lines, list);
        values.push_back(list);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"[97]", "[161]", "[193]", "[191]", "[191]"}));
    EXPECT_EQ(evaluation::Tempo, 191);
    EXPECT_EQ(text.rfind("Initial values; error: ", 0), 0u);
    EXPECT_EQ(t.bestWeights[0]->get(0), 191);
}

TEST_F(TempoFixture, ConcurrentCoordinateDescentReportsNoImprovement) {
    evaluation::Tempo = 191;  // already best
    t.weights.push_back(std::make_unique<SingleValue>(&evaluation::Tempo));
    EXPECT_FALSE(t.coordinateDescent());
    EXPECT_EQ(count(readAll(out), "Iteration "), 1);
    EXPECT_EQ(evaluation::Tempo, 191);
}

TEST_F(TempoFixture, ConcurrentGradientDescentStopsWhenEveryDerivativeIsZero) {
    // The start position computes no king danger, so this value changes nothing.
    t.weights.push_back(std::make_unique<SingleValue>(&evaluation::KingSafetyAdjustment));
    const int16_t before = evaluation::KingSafetyAdjustment;
    EXPECT_FALSE(t.gradientDescent());
    const std::string text = readAll(out);
    EXPECT_EQ(evaluation::KingSafetyAdjustment, before);
    EXPECT_EQ(count(text, "Iteration "), 1);
    EXPECT_NE(text.find("\n0 inf\nIteration 1; error: "), std::string::npos);
    EXPECT_NE(text.find("\nerror: "), std::string::npos);
}

TEST(TexelTuner, ConcurrentBestValuesArePrintedOnce) {
    tuner t;
    std::FILE* out = std::tmpfile();
    t.out = out;
    t.bestError = 0.25;
    t.bestErrorRegularization = 1e-9;
    int16_t v = 5;
    t.weights.push_back(std::make_unique<SingleValue>(&v));
    t.saveEvaluationValues();
    std::thread other([&] { t.printBestValues(); });
    t.printBestValues();
    other.join();
    EXPECT_EQ(readAll(out),
              "\nBest values; error: 0.25; regularization: 1.0000000000000001e-09\n[5]\n");
    std::fclose(out);
}

TEST(TexelTuner, KSearchPrintsEveryPassAndEndsOneStepBelowTheBest) {
    // A bowl with its bottom at k = 1.2345: ten passes close in on it.
    double k = 0;
    std::vector<std::string> lines;
    searchK(
        10, k, [&] { return (k - 1.2345) * (k - 1.2345); },
        [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Optimal k after 1 steps: 0\n");
    // A pass that finds nothing below the best so far leaves k at the bottom of its range, so
    // the result may sit a few fine steps low.
    EXPECT_NEAR(k, 1.2345, 2e-5);
    EXPECT_EQ(lines[9], "Optimal k after 10 steps: " + g17(k) + "\n");
    // Equal errors: the larger k wins.
    searchK(
        1, k, [] { return 1.0; }, [](const std::string&) {});
    EXPECT_EQ(k, 9);
}

}  // namespace
