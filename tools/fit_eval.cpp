// Fits the hand-set rows of PieceScores, KingShelter and KingStorm (the rows evaluation/score.cpp
// does not mark "fitted") with the trace tuner's descent, every other parameter held fixed, and
// prints the three tables in score.cpp's own layout, ready to paste.
//
//   build/fit_eval [--score-weight W] [FILE [N]]
//       FILE: the tuners' lines, by default ./games.fen as the tuners read; N: at most N descent
//       steps (default: until the error stops falling, the trace tuner's own rule); W: the share
//       of the search score in the target of a line that has one (default 0, the result alone)
//
// Progress goes to standard error, one short line a step (its error and the largest change of a
// free value); the tables go to standard output at the end (after Ctrl-C too, those of the best
// step so far).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backend/position.h"
#include "evaluation/evaluation.h"
#include "tools/games_tool.h"
#include "tuning/trace_tuner.h"

namespace {

const char* const USAGE =
    "usage: fit_eval [--score-weight W] [FILE [N]]\n"
    "  FILE  the tuners' positions, \"FEN;result\" or \"FEN | score | result\" lines\n"
    "        (default ./games.fen)\n"
    "  N     at most N descent steps (default: until the error stops falling)\n"
    "  --score-weight W  fit a line with a score to (1 - W) * result + W * its score as a\n"
    "        winning chance (the sigmoid of the results' fit); 0 to 1, default 0\n"
    "Fits the rows of PieceScores, KingShelter and KingStorm that evaluation/score.cpp does not\n"
    "mark \"fitted\"; one line a step on standard error, the tables on standard output.\n";

using evaluation::Score;

// The rows the engine's fitted values fill (the "fitted" marks of score.cpp): they stay.
bool fixedPieceRow(int kind, int rank) {
    switch (kind) {
        case backend::Knight: return rank == 0 || rank == 7;
        case backend::Bishop: return rank == 1;
        case backend::Rook: return rank == 0 || rank == 6;
        case backend::Queen: return rank == 0;
        case backend::King: return rank == 0 || rank == 1;
        default: return true;
    }
}
bool fixedShelterRow(int ownFile, int file) { return ownFile ? file == 6 : file == 5 || file == 7; }
bool fixedStormRow(int blocked, int file) { return blocked ? file == 2 : file == 1; }

std::map<const Score*, int> weightIndexes() {
    std::map<const Score*, int> indexes;
    int i = 0;
    for (const Score* s : tuning::tunableScores()) indexes[s] = i++;
    return indexes;
}

std::string cell(const tuning::weight& w) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "S(%d, %d)", static_cast<int>(std::round(w[0])),
                  static_cast<int>(std::round(w[1])));
    return buffer;
}

template <std::size_t N>
std::string row(const Score (&values)[N], const std::map<const Score*, int>& idx,
                const std::vector<tuning::weight>& w, bool fixed) {
    std::string text = "{";
    for (std::size_t i = 0; i < N; i++) {
        if (i) text += ", ";
        text += cell(w[static_cast<std::size_t>(idx.at(&values[i]))]);
    }
    return text + "}," + (fixed ? "  // fitted" : "");
}

// The command line: --score-weight W anywhere, then FILE and N. False when it is not usable
// (the usage is then printed); *file is the games file the tuners' start-up chose.
bool parseArguments(int argc, char** argv, std::string* file, double* scoreWeight,
                    int* maxIterations) {
    std::vector<char*> args;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "--score-weight") != 0) {
            args.push_back(argv[i]);
            continue;
        }
        char* end = nullptr;
        const char* text = i + 1 < argc ? argv[++i] : "";
        *scoreWeight = std::strtod(text, &end);
        if (*text == '\0' || *end != '\0' || !(*scoreWeight >= 0 && *scoreWeight <= 1)) {
            std::fprintf(stderr, "fit_eval: --score-weight needs a number from 0 to 1\n");
            return false;
        }
    }
    args.push_back(nullptr);
    const int count = static_cast<int>(args.size()) - 1;
    *file = tools::StartGamesTool(count, args.data(), 1, USAGE);
    if (count > 2) {
        char* end = nullptr;
        const long n = std::strtol(args[2], &end, 10);
        if (*args[2] == '\0' || *end != '\0' || n < 1 || n > 1000000000 || count > 3) return false;
        *maxIterations = static_cast<int>(n);
    }
    return true;
}

// Frees the hand-set rows (those not marked fitted) of the three tables; the number of values
// freed.
int freeHandSetRows(tuning::traceTuner& t, const std::map<const Score*, int>& idx) {
    int free = 0;
    auto release = [&](const Score& s) {
        t.frozen[static_cast<std::size_t>(idx.at(&s))] = false;
        free++;
    };
    using namespace evaluation;
    for (int kind = backend::Knight; kind <= backend::King; kind++)
        for (int rank = 0; rank < 8; rank++)
            if (!fixedPieceRow(kind, rank))
                for (const Score& s : PieceScores[kind][rank]) release(s);
    for (int own = 0; own < 2; own++)
        for (int f = 0; f < 8; f++)
            if (!fixedShelterRow(own, f))
                for (const Score& s : KingShelter[own][f]) release(s);
    for (int blocked = 0; blocked < 2; blocked++)
        for (int f = 0; f < 4; f++)
            if (!fixedStormRow(blocked, f))
                for (const Score& s : KingStorm[blocked][f]) release(s);
    return free;
}

// The three tables with the fitted values, in score.cpp's layout.
void printTables(const std::map<const Score*, int>& idx, const std::vector<tuning::weight>& w) {
    using namespace evaluation;
    static const char* kinds[] = {"", "knight", "bishop", "rook", "queen", "king"};
    std::printf("Score PieceScores[6][8][4] = {\n    {},  // pawns use PawnScores\n");
    for (int kind = backend::Knight; kind <= backend::King; kind++) {
        std::printf("    {\n        // %s\n", kinds[kind]);
        for (int rank = 0; rank < 8; rank++)
            std::printf("        %s\n",
                        row(PieceScores[kind][rank], idx, w, fixedPieceRow(kind, rank)).c_str());
        std::printf("    },\n");
    }
    std::printf("};\n\n");
    std::printf("Score KingShelter[2][8][8] = {\n");
    for (int own = 0; own < 2; own++) {
        std::printf(
            "    {\n        // %s\n",
            own ? "the king's own file, files a..h (distance 0 cannot occur: the king stands there)"
                : "a file beside the king, files a..h");
        for (int f = 0; f < 8; f++)
            std::printf("        %s\n",
                        row(KingShelter[own][f], idx, w, fixedShelterRow(own, f)).c_str());
        std::printf("    },\n");
    }
    std::printf("};\n\n");
    std::printf("Score KingStorm[2][4][8] = {\n");
    for (int blocked = 0; blocked < 2; blocked++) {
        std::printf(
            "    {\n        // %s\n",
            blocked ? "enemy pawn standing right in front of an own pawn (distance 0 cannot occur)"
                    : "enemy pawn free to advance, folded files 0..3");
        for (int f = 0; f < 4; f++)
            std::printf("        %s\n",
                        row(KingStorm[blocked][f], idx, w, fixedStormRow(blocked, f)).c_str());
        std::printf("    },\n");
    }
    std::printf("};\n");
}

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    std::string file;
    double scoreWeight = 0;
    int maxIterations = 0;
    if (!parseArguments(argc, argv, &file, &scoreWeight, &maxIterations)) {
        std::fputs(USAGE, stderr);
        return 2;
    }

    const std::map<const Score*, int> idx = weightIndexes();
    tuning::traceTuner t;
    t.out = stderr;
    t.stepLines = true;
    t.weights = tuning::loadWeights(nullptr);
    t.bestWeights = t.weights;
    t.maxIterations = maxIterations;
    t.frozen.assign(t.weights.size(), true);
    const int free = freeHandSetRows(t, idx);
    std::fprintf(stderr, "fit_eval: %d of %zu Score elements free\n", free, t.weights.size());

    t.loadEntries(file);
    t.calculateOptimalK();
    if (scoreWeight > 0) {
        t.blendScores(scoreWeight);
        std::fprintf(stderr, "fit_eval: targets %.2f result, %.2f search score\n", 1 - scoreWeight,
                     scoreWeight);
    }
    const double start = t.computeLinearError();
    std::fprintf(stderr, "start error %.9f\n", start);
    t.descend();
    std::fprintf(stderr, "fit_eval: start error %.9f, final error %.9f\n", start, t.bestError);
    printTables(idx, t.bestWeights);
    return 0;
}
