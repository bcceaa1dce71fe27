#include "engine/strength.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "utils/types.h"

namespace engine {

namespace {

// The levels measured against the ladder (Stockfish 15.1 at UCI_LimitStrength with the same
// UCI_Elo, 10 s + 0.1 s a game; docs/PROTOCOL.md has the results), with the evaluation network
// scoring the leaves: between two rows the budget's logarithm and the spread are interpolated.
// The ladder's steps are uneven (its levels choose their move at depth 2 at 1500, 5 at 1800, 8
// at 2100, 12 at 2400), and so are the budgets between the rows. Near these budgets a doubling
// of the nodes is worth 130 to 260 Elo against the ladder (measured at each level at two
// budgets), so a tenth of a step in log2Nodes moves a level by 13 to 26. The network made the
// 2100 row stronger by about 110 at the same budget; the others it left within their margin. At
// 10 s + 0.1 s the budgets from about 2400 on exceed what the clock lets a search spend: there
// the clock decides, as at full strength. The 1320 and 2700 rows were last measured with the
// hand-written evaluation.
struct levelRow {
    int64_t elo;
    double log2Nodes;
    double spread;
};
constexpr std::array<levelRow, 6> levelRows{{
    {MinElo, 10.5, 60},
    {1500, 12.0, 20},
    {1800, 13.0, 0},
    {2100, 16.3, 0},
    {2400, 19.5, 0},
    {2700, 21.5, 0},
}};

}  // namespace

StrengthLevel NewStrengthLevel(bool limitStrength, int64_t elo, int64_t skill) {
    if (!limitStrength) {
        if (skill >= MaxSkill) return {};
        elo = SkillElo(std::max<int64_t>(skill, 0));
    }
    elo = std::clamp(elo, MinElo, MaxElo);
    if (elo >= MaxElo) return {};

    // The row at or below elo and the one above it (the last rows' slope beyond them).
    size_t i = 0;
    while (i + 2 < levelRows.size() && levelRows[i + 1].elo <= elo) i++;
    const levelRow& lo = levelRows[i];
    const levelRow& hi = levelRows[i + 1];
    const double t = static_cast<double>(elo - lo.elo) / static_cast<double>(hi.elo - lo.elo);
    const double log2Nodes = lo.log2Nodes + t * (hi.log2Nodes - lo.log2Nodes);
    const double spread = std::max(0.0, lo.spread + t * (hi.spread - lo.spread));

    StrengthLevel level;
    level.Limited = true;
    level.Elo = elo;
    level.Nodes = std::max<int64_t>(1, std::llround(std::exp2(log2Nodes)));
    level.Spread = static_cast<int>(std::lround(spread));
    // Four lines give the handicap a choice without thinning the budget too much.
    level.Lines = level.Spread > 0 ? 4 : 1;
    return level;
}

size_t ChooseLine(const StrengthLevel& level, std::span<const rootLine> lines, uint64_t random) {
    if (lines.size() <= 1 || level.Spread <= 0) return 0;
    if (lines[0].value >= utils::ValueWin) return 0;
    // Line k's bonus: a splitmix64 step of random and k, in [0, Spread].
    auto bonus = [&](size_t k) {
        uint64_t z = random + (k + 1) * 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        return static_cast<int>(z % static_cast<uint64_t>(level.Spread + 1));
    };
    size_t chosen = 0;
    int best = lines[0].value + bonus(0);
    for (size_t k = 1; k < lines.size(); k++) {
        const int value = lines[k].value + bonus(k);
        if (value > best) {
            best = value;
            chosen = k;
        }
    }
    return chosen;
}

}  // namespace engine
