#include "tools/sprt.h"

#include <algorithm>
#include <cmath>

namespace sprt {

namespace {

constexpr int Outcomes = 5;
constexpr double Floor = 1e-3;
// Normalised Elo per unit of the t-value (mean minus one half over the standard deviation);
// a pair's t-value is sqrt(2) times that of one game of the same normalised Elo.
const double NeloPerT = 800 / std::log(10.0);

// The pair's score of outcome i, on the scale of one game.
double scoreOf(int i) { return i / 4.0; }

struct Moments {
    double mean, variance;
};

Moments moments(const std::array<double, Outcomes>& p) {
    double mean = 0;
    for (int i = 0; i < Outcomes; i++) mean += p[i] * scoreOf(i);
    double variance = 0;
    for (int i = 0; i < Outcomes; i++) variance += p[i] * (scoreOf(i) - mean) * (scoreOf(i) - mean);
    return {mean, variance};
}

// The x in (-1/max b, -1/min b) with sum p_i b_i / (1 + x b_i) = 0; the sum falls strictly
// over that interval, from plus to minus infinity when min b < 0 < max b.
double secularRoot(const std::array<double, Outcomes>& p, const std::array<double, Outcomes>& b) {
    const double low = *std::min_element(b.begin(), b.end());
    const double high = *std::max_element(b.begin(), b.end());
    if (!(low < 0 && high > 0)) return 0;  // no reweighting reaches the constraint: keep p
    double lo = -1 / high, hi = -1 / low;
    for (int step = 0; step < 200; step++) {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi) break;
        double sum = 0;
        for (int i = 0; i < Outcomes; i++) sum += p[i] * b[i] / (1 + mid * b[i]);
        (sum > 0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The distribution q over the five outcomes nearest to p (largest sum p_i log q_i) among those
// whose t-value (mean - 1/2) / standard deviation is t: a fixed point of the paper's
// linearisation, where the constraint's gradient at q gives b and the secular equation the
// Lagrange multiplier.
std::array<double, Outcomes> likeliestWithT(const std::array<double, Outcomes>& p, double t) {
    std::array<double, Outcomes> q;
    q.fill(1.0 / Outcomes);
    for (int iteration = 0; iteration < 100; iteration++) {
        const Moments m = moments(q);
        const double sigma = std::sqrt(m.variance);
        std::array<double, Outcomes> b;
        for (int i = 0; i < Outcomes; i++) {
            const double z = (m.mean - scoreOf(i)) / sigma;
            b[i] = scoreOf(i) - 0.5 - t * sigma * (1 + z * z) / 2;
        }
        const double x = secularRoot(p, b);
        double change = 0;
        for (int i = 0; i < Outcomes; i++) {
            const double next = p[i] / (1 + x * b[i]);
            change = std::max(change, std::abs(next - q[i]));
            q[i] = next;
        }
        if (change < 1e-13) break;
    }
    return q;
}

}  // namespace

int PairIndex(double first, double second) {
    return static_cast<int>(std::lround(2 * (first + second)));
}

double LogLikelihoodRatio(const Pentanomial& counts, double elo0, double elo1) {
    int64_t pairs = 0;
    for (int64_t n : counts) pairs += n;
    if (pairs == 0) return 0;
    std::array<double, Outcomes> n, p;
    double total = 0;
    for (int i = 0; i < Outcomes; i++)
        total += n[i] = std::max(Floor, static_cast<double>(counts[i]));
    for (int i = 0; i < Outcomes; i++) p[i] = n[i] / total;
    const double t0 = elo0 / NeloPerT * std::sqrt(2.0), t1 = elo1 / NeloPerT * std::sqrt(2.0);
    const std::array<double, Outcomes> q0 = likeliestWithT(p, t0), q1 = likeliestWithT(p, t1);
    double llr = 0;
    for (int i = 0; i < Outcomes; i++) llr += n[i] * (std::log(q1[i]) - std::log(q0[i]));
    return llr;
}

Bounds LlrBounds(double alpha, double beta) {
    return {std::log(beta / (1 - alpha)), std::log((1 - beta) / alpha)};
}

EloEstimate EstimateElo(const Pentanomial& counts) {
    int64_t pairs = 0;
    for (int64_t n : counts) pairs += n;
    if (pairs == 0) return {0, 0, 0, 0};
    std::array<double, Outcomes> p;
    for (int i = 0; i < Outcomes; i++) p[i] = static_cast<double>(counts[i]) / pairs;
    const Moments m = moments(p);
    const double margin = 1.959964 * std::sqrt(m.variance / pairs);
    auto elo = [](double s) -> double {
        if (s <= 0) return -INFINITY;
        if (s >= 1) return INFINITY;
        return -400.0 * std::log10(1.0 / s - 1.0);
    };
    const double nelo = m.variance > 0 ? (m.mean - 0.5) / std::sqrt(2 * m.variance) * NeloPerT
                                       : (m.mean > 0.5   ? INFINITY
                                          : m.mean < 0.5 ? -INFINITY
                                                         : 0);
    return {elo(m.mean), elo(m.mean - margin), elo(m.mean + margin), nelo};
}

Test::Decision Test::AddPair(int index) {
    counts[static_cast<std::size_t>(index)]++;
    llr = LogLikelihoodRatio(counts, h0Elo, h1Elo);
    if (decision == Undecided) {
        if (llr >= bounds.upper)
            decision = AcceptH1;
        else if (llr <= bounds.lower)
            decision = AcceptH0;
    }
    return decision;
}

}  // namespace sprt
