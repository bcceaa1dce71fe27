#pragma once
// The start-up of the tools that read a tuners' games file (fit_eval, tuning_speed): the board
// and evaluation tables, and the file itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/position.h"
#include "evaluation/evaluation.h"
#include "tools/help.h"
#include "tuning/games_file.h"

namespace tools {

// The games file named by argument `at` of the command line, else the tuners' own ./games.fen.
// "--help" prints the usage on standard output and ends the program with status 0; any other
// argument that looks like an option prints usage on standard error and ends the program
// with status 2; so does a file that cannot be opened, after a line that says why, before any
// table is built or any work done.
inline std::string StartGamesTool(int argc, char** argv, int at, const char* usage) {
    AnswerHelp(argc, argv, usage);
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '-') {
            std::fputs(usage, stderr);
            std::exit(2);
        }
    const std::string file = tuning::absolutePath(argc > at ? argv[at] : tuning::GamesFile);
    if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], file.c_str(),
                     std::strerror(errno));
        std::fputs(usage, stderr);
        std::exit(2);
    }
    backend::Init();
    evaluation::Init();
    return file;
}

}  // namespace tools
