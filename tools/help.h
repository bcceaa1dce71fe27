#pragma once
// "--help": every tool answers it with its usage on standard output and status 0, whatever else
// the command line holds, before anything else is looked at.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tools {

inline void AnswerHelp(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; i++)
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(usage, stdout);
            std::fflush(stdout);
            std::exit(0);
        }
}

}  // namespace tools
