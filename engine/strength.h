#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "backend/move.h"

namespace engine {

// The playing strengths a person can choose (UCI_LimitStrength with UCI_Elo, or Skill Level),
// on one Elo scale: the one of Stockfish's UCI_Elo, which is tied to a public rating list. The
// weakest is a beginner's; the top of the scale is the engine at full strength.
constexpr int64_t MinElo = 1320;
constexpr int64_t MaxElo = 3000;
constexpr int64_t MaxSkill = 20;

// Skill Level s below 20 plays at SkillElo(s): the scale in 20 equal steps from MinElo, so that
// each level is about 84 Elo above the one before; 20 is full strength.
constexpr int64_t SkillElo(int64_t skill) { return MinElo + skill * (MaxElo - MinElo) / MaxSkill; }

// How a weaker player searches and chooses. A limited search is the engine's own search with
// a node budget per move: it misses what lies beyond its horizon, as a weaker player misses a
// deeper tactic, but it sees what is close (a piece left hanging, a mate in one). Below the
// levels a budget alone can reach (the first iteration is always searched in full), the move
// is chosen among the best few lines with a random handicap per line: the engine then plays a
// move of lesser value now and then, but never one further below the best than that handicap,
// and never instead of a mate it has found.
struct StrengthLevel {
    bool Limited = false;  // false: full strength, none of the rest applies
    int64_t Elo = MaxElo;
    int64_t Nodes = 0;  // the search's budget per move
    int Lines = 1;      // lines searched to choose among (at least MultiPV's)
    int Spread = 0;     // centipawns: the largest random bonus one line can get
};

// The strength the options ask for: UCI_Elo when limitStrength is set, else the Skill Level
// when below 20, else full strength. Values outside their ranges are clamped.
StrengthLevel NewStrengthLevel(bool limitStrength, int64_t elo, int64_t skill);

// One line of the last iteration: its value for the side to move and its moves.
struct rootLine {
    int value = 0;
    std::vector<backend::Move> moves;
};

// The line a limited player plays among lines (best first, none empty): the first one whose
// value plus a bonus drawn from [0, Spread] is the highest. A winning mate in lines[0] is
// always played. random is a fresh random number per choice.
size_t ChooseLine(const StrengthLevel& level, std::span<const rootLine> lines, uint64_t random);

}  // namespace engine
