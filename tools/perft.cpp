// perft DEPTH [FEN]            leaf count and nodes per second
// perft --divide DEPTH [FEN]   the count below each root move, then the total
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/position.h"
#include "tools/help.h"

using namespace backend;

namespace {

const char* const USAGE =
    "usage: perft [--divide] DEPTH [FEN]\n"
    "  DEPTH     plies to count, 1 to 20\n"
    "  FEN       the position (its words may be separate arguments); default the start position\n"
    "  --divide  the count below each root move, then the total\n"
    "Prints \"nodes N\" and \"nps N\".\n";

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    Init();
    int arg = 1;
    bool divide = false;
    if (arg < argc && std::string(argv[arg]) == "--divide") {
        divide = true;
        arg++;
    }
    if (arg >= argc) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    char* end = nullptr;
    long depth = std::strtol(argv[arg], &end, 10);
    if (*end != '\0' || depth < 1 || depth > 20) {
        std::fprintf(stderr, "perft: bad depth '%s'\n", argv[arg]);
        return 2;
    }
    arg++;
    // A FEN argument that is empty is a mistake (an unset variable, say), not a request for the
    // start position: counting that one would answer a question nobody asked.
    const bool fenGiven = arg < argc;
    std::string fen;
    for (; arg < argc; arg++) {
        if (!fen.empty()) fen += ' ';
        fen += argv[arg];
    }
    Position pos = InitialPosition;
    if (fenGiven) {
        auto parsed = ParseFen(fen);
        if (!parsed) {
            std::fprintf(stderr, "perft: refused FEN '%s'\n", fen.c_str());
            return 2;
        }
        pos = *parsed;
    }

    auto start = std::chrono::steady_clock::now();
    uint64_t total = 0;
    if (divide) {
        for (const EvaledMove& m : GenerateAllLegalMoves(&pos)) {
            Position child;
            pos.MakeLegalMove(m.Move, &child);
            uint64_t count = Perft(child, int(depth) - 1);
            std::printf("%s: %llu\n", m.String().c_str(), static_cast<unsigned long long>(count));
            total += count;
        }
    } else {
        total = Perft(pos, int(depth));
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("nodes %llu\n", static_cast<unsigned long long>(total));
    std::printf("nps %llu\n", static_cast<unsigned long long>(seconds > 0 ? total / seconds : 0));
    return 0;
}
