#pragma once

// The sequential probability ratio test of a match, over game pairs (same opening, colours
// swapped), as OpenBench runs it: the pentanomial model with the bounds in normalised Elo and
// the exact maximum-likelihood ratio of the normalised-Elo paper (Van den Bergh, "Normalized Elo:
// practical considerations"). Normalised Elo scales the score's distance from one half by its
// spread, so the same bounds mean the same effort whatever the draw rate.

#include <array>
#include <cstdint>

namespace sprt {

// Game pairs by engine1's points in the pair: [0] 0 (lost both), [1] 1/2, [2] 1 (two draws, or
// a win and a loss), [3] 3/2, [4] 2 (won both).
using Pentanomial = std::array<int64_t, 5>;

// The index of a pair in Pentanomial from engine1's two game scores (each 0, 0.5 or 1).
int PairIndex(double first, double second);

// log(L(elo1) / L(elo0)) of the counts, elo0 and elo1 in normalised Elo. Like OpenBench, every
// count is raised to at least 1/1000 first, so that outcomes not seen yet keep the maximum-
// likelihood distributions inside the simplex. 0 for no pairs.
double LogLikelihoodRatio(const Pentanomial& counts, double elo0, double elo1);

struct Bounds {
    double lower;  // log(beta / (1 - alpha)): at or below it the test accepts H0 (elo0)
    double upper;  // log((1 - beta) / alpha): at or above it the test accepts H1 (elo1)
};
Bounds LlrBounds(double alpha, double beta);

// Logistic Elo of engine1 with its 95 % interval, from the pairs' mean score and its standard
// error (the pair is the independent unit); and the normalised Elo of the same mean.
struct EloEstimate {
    double elo, low, high;
    double normalizedElo;
};
EloEstimate EstimateElo(const Pentanomial& counts);

// The test's state after each pair: the counts, the ratio and, once a bound is crossed, the
// decision (which no later pair changes).
class Test {
  public:
    enum Decision { Undecided, AcceptH0, AcceptH1 };

    Test(double elo0, double elo1, double alpha, double beta)
        : h0Elo(elo0), h1Elo(elo1), bounds(LlrBounds(alpha, beta)) {}

    // Adds one pair and tests it; returns the decision (Undecided until a bound is crossed).
    Decision AddPair(int index);

    const Pentanomial& Counts() const { return counts; }
    double Llr() const { return llr; }
    Bounds Limits() const { return bounds; }
    Decision Result() const { return decision; }
    double Elo0() const { return h0Elo; }
    double Elo1() const { return h1Elo; }

  private:
    double h0Elo, h1Elo;
    Bounds bounds;
    Pentanomial counts{};
    double llr = 0;
    Decision decision = Undecided;
};

}  // namespace sprt
