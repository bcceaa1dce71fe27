// pgn2fen: labelled quiet positions for the tuners from PGN game records.
//
//   pgn2fen [--skip N] [--output FILE] PGN...
//
// Writes one "FEN;result" line (result 1-0, 0-1 or 1/2-1/2, White's point of view) for every
// quiet position of every finished game: the side to move not in check, the move that reached
// the position not a capture, the move played from it neither a capture nor a promotion, and at
// least N plies into the game (default 8). Each position is written once, with the result of the
// first game that reached it. The lines go to standard output unless --output names a file; the
// counts and every skipped malformed game go to standard error. "-" reads standard input.
// Exit status 0, 1 when a file could not be read or written, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/pgn.h"

namespace {

const char* const USAGE = "usage: pgn2fen [--skip N] [--output FILE] PGN...\n";

bool parsePlies(const char* text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 100000) return false;
    *out = int(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int skip = 8;
    std::string output;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--skip" || arg == "--output") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pgn2fen: %s needs a value\n%s", arg.c_str(), USAGE);
                return 2;
            }
            const char* value = argv[++i];
            if (arg == "--output")
                output = value;
            else if (!parsePlies(value, &skip)) {
                std::fprintf(stderr, "pgn2fen: bad value for --skip: %s\n%s", value, USAGE);
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "pgn2fen: unknown argument %s\n%s", arg.c_str(), USAGE);
            return 2;
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    backend::Init();

    std::ofstream file;
    if (!output.empty()) {
        file.open(output);
        if (!file) {
            std::fprintf(stderr, "pgn2fen: cannot write %s\n", output.c_str());
            return 1;
        }
    }
    std::ostream& out = output.empty() ? std::cout : file;

    int status = 0;
    pgn::QuietPositions quiet(skip);
    std::vector<std::string> lines;
    for (const std::string& name : inputs) {
        std::ifstream in;
        if (name != "-") {
            in.open(name);
            if (!in) {
                std::fprintf(stderr, "pgn2fen: cannot read %s\n", name.c_str());
                status = 1;
                continue;
            }
        }
        pgn::Reader reader(name == "-" ? std::cin : in);
        for (pgn::Game game; reader.Next(&game);) {
            lines.clear();
            if (std::optional<std::string> why = quiet.Add(game, &lines))
                std::fprintf(stderr, "pgn2fen: %s: game at line %d skipped: %s\n", name.c_str(),
                             game.line, why->c_str());
            for (const std::string& line : lines) out << line << '\n';
        }
    }
    out.flush();
    if (!out) {
        std::fprintf(stderr, "pgn2fen: writing the positions failed\n");
        status = 1;
    }
    const pgn::QuietPositions::Counts& n = quiet.Totals();
    std::fprintf(stderr,
                 "pgn2fen: %lld games read, %lld positions written, %lld malformed games skipped, "
                 "%lld games without a result skipped\n",
                 n.games, n.positions, n.malformed, n.unfinished);
    return status;
}
