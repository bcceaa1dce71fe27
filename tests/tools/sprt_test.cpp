#include "tools/sprt.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Expected ratios from a generic constrained optimiser (SciPy's SLSQP maximising the
// likelihood under the t-value constraint directly), not from the fixed-point iteration used
// here; the cases with empty outcomes exercise the 1/1000 floor.
TEST(Sprt, LogLikelihoodRatioOfKnownCounts) {
    struct Case {
        sprt::Pentanomial counts;
        double elo0, elo1, llr;
    };
    const Case cases[] = {
        {{12, 80, 205, 90, 13}, 0, 10, 0.2631734597},
        {{5, 40, 160, 110, 35}, 0, 10, 5.2357573503},
        {{30, 110, 170, 70, 10}, 0, 5, -1.8276697423},
        {{0, 3, 10, 4, 0}, 0, 10, 0.0493545105},
        {{20, 100, 250, 100, 20}, -5, 0, 0.1014834886},
        {{1000, 8000, 20000, 8400, 1100}, 0, 2, 4.8103848737},
        {{0, 0, 1, 0, 0}, 0, 10, -0.0009446220},
        {{3, 0, 0, 0, 9}, -3, 3, 0.1465478496},
        {{0, 0, 0, 0, 0}, 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.counts) + " [" + std::to_string(c.elo0) + ", " +
                     std::to_string(c.elo1) + "]");
        EXPECT_NEAR(sprt::LogLikelihoodRatio(c.counts, c.elo0, c.elo1), c.llr,
                    1e-7 * std::max(1.0, std::abs(c.llr)));
    }
}

TEST(Sprt, BoundsAndPairIndex) {
    const sprt::Bounds b = sprt::LlrBounds(0.05, 0.05);
    EXPECT_NEAR(b.lower, -2.9444389792, 1e-9);
    EXPECT_NEAR(b.upper, 2.9444389792, 1e-9);
    const sprt::Bounds skew = sprt::LlrBounds(0.05, 0.1);
    EXPECT_NEAR(skew.lower, -2.2512917986, 1e-9);
    EXPECT_NEAR(skew.upper, 2.8903717579, 1e-9);

    struct Pair {
        double first, second;
        int index;
    };
    for (const Pair& p :
         {Pair{0, 0, 0}, Pair{0, 0.5, 1}, Pair{0.5, 0, 1}, Pair{1, 0, 2}, Pair{0, 1, 2},
          Pair{0.5, 0.5, 2}, Pair{1, 0.5, 3}, Pair{0.5, 1, 3}, Pair{1, 1, 4}})
        EXPECT_EQ(sprt::PairIndex(p.first, p.second), p.index) << p.first << " " << p.second;
}

// Elo from the pairs' mean score, its interval from their spread (expected values computed
// with the formulas written out in Python).
TEST(Sprt, EloEstimateWithInterval) {
    struct Case {
        sprt::Pentanomial counts;
        double elo, low, high, nelo;
    };
    const Case cases[] = {
        {{12, 80, 205, 90, 13}, 5.2119247006, -8.7676680381, 19.2084216725, 8.9767347300},
        {{30, 110, 170, 70, 10}, -35.7601644917, -51.7175852477, -19.9517840179, -55.3247690923},
    };
    for (const Case& c : cases) {
        const sprt::EloEstimate e = sprt::EstimateElo(c.counts);
        EXPECT_NEAR(e.elo, c.elo, 1e-6);
        EXPECT_NEAR(e.low, c.low, 1e-6);
        EXPECT_NEAR(e.high, c.high, 1e-6);
        EXPECT_NEAR(e.normalizedElo, c.nelo, 1e-6);
    }
}

// The test decides at the first pair that takes the ratio to a bound, and keeps that decision.
TEST(Sprt, DecidesAtTheFirstCrossing) {
    for (const bool better : {true, false}) {
        SCOPED_TRACE(better ? "engine1 wins every pair" : "engine1 loses every pair");
        sprt::Test test(0, 10, 0.05, 0.05);
        int pairs = 0;
        double before = 0;
        while (test.Result() == sprt::Test::Undecided && pairs < 10000) {
            before = test.Llr();
            test.AddPair(better ? 4 : 0);
            pairs++;
        }
        ASSERT_LT(pairs, 10000);
        EXPECT_EQ(test.Result(), better ? sprt::Test::AcceptH1 : sprt::Test::AcceptH0);
        if (better) {
            EXPECT_LT(before, test.Limits().upper);
            EXPECT_GE(test.Llr(), test.Limits().upper);
        } else {
            EXPECT_GT(before, test.Limits().lower);
            EXPECT_LE(test.Llr(), test.Limits().lower);
        }
        EXPECT_EQ(test.Counts()[better ? 4 : 0], pairs);
        // Pairs after the decision (games that were still running) do not reverse it.
        for (int i = 0; i < 50; i++) test.AddPair(better ? 0 : 4);
        EXPECT_EQ(test.Result(), better ? sprt::Test::AcceptH1 : sprt::Test::AcceptH0);
    }
}

}  // namespace
