#include "tools/soak_openings.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>

#include "utils/text.h"

namespace soak {

using namespace backend;

namespace {

constexpr int RANDOM_OPENING_PLIES = 4;  // two moves per side

std::vector<Opening> loadOpenings(const std::string& file, bool chess960, bool* ok) {
    std::vector<Opening> openings;
    std::ifstream in(file);
    *ok = bool(in);
    if (!in) return openings;
    int skipped = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> words = utils::SplitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        std::optional<backend::EpdPosition> read = backend::ReadEpdLine(line, chess960);
        if (!read || GenerateAllLegalMoves(&read->Board).size == 0) {
            skipped++;
            continue;
        }
        openings.push_back({"position fen " + read->Fen, read->Board, {}, read->Fen, {}});
    }
    std::printf("openings: %zu positions from %s", openings.size(), file.c_str());
    if (skipped) std::printf(", %d lines skipped (no FEN, or no legal move)", skipped);
    std::printf("\n");
    return openings;
}

// The start position (with chess960 one of the 960, drawn) with the first plies chosen at
// random among the legal moves; drawn again in the rare case that they already end the game.
Opening randomOpening(std::mt19937_64& rng, bool chess960) {
    for (;;) {
        Opening o{"position startpos", InitialPosition, {}, {}, {}};
        if (chess960) {
            o.fen = Chess960StartFen(std::uniform_int_distribution<int>(0, 959)(rng));
            o.command = "position fen " + o.fen;
            o.pos = *ParseFen(o.fen, true);
        }
        for (int ply = 0; ply < RANDOM_OPENING_PLIES; ply++) {
            MoveList legal = GenerateAllLegalMoves(&o.pos);
            if (legal.size == 0) break;
            Move m = legal[int(std::uniform_int_distribution<int>(0, legal.size - 1)(rng))].Move;
            o.moves.push_back(o.pos.MoveText(m, chess960));
            Position next;
            o.pos.MakeLegalMove(m, &next);
            o.pos = next;
            o.played.push_back(m);
        }
        if (GenerateAllLegalMoves(&o.pos).size > 0) return o;
    }
}

}  // namespace

bool Openings::Load(const Options& o) {
    seed = o.seed;
    chess960 = o.chess960;
    if (o.openingsFile.empty()) return true;
    bool ok = false;
    fromFile = loadOpenings(o.openingsFile, o.chess960, &ok);
    if (!ok || fromFile.empty()) {
        std::fprintf(stderr, "soak: no usable opening in %s\n", o.openingsFile.c_str());
        return false;
    }
    std::mt19937_64 rng(o.seed);
    std::shuffle(fromFile.begin(), fromFile.end(), rng);
    return true;
}

// Games 2k and 2k+1 share an opening with the colours swapped. A random opening is drawn from a
// generator of its own per pair, so that it does not depend on the order games are started in.
Opening Openings::OfPair(int pair) const {
    if (!fromFile.empty()) return fromFile[size_t(pair) % fromFile.size()];
    std::mt19937_64 rng(seed + 0x9E3779B97F4A7C15ULL * uint64_t(pair + 1));
    return randomOpening(rng, chess960);
}

}  // namespace soak
