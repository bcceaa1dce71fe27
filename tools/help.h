#pragma once
// The command line of the tools. "--help": every tool answers it with its usage on standard
// output and status 0, whatever else the command line holds, before anything else is looked at.
// A command line the tool cannot take ends it with status 2, saying why, before any work.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tools {

inline void AnswerHelp(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; i++)
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(usage, stdout);
            std::fflush(stdout);
            std::exit(0);
        }
}

// The settings parse reads from the command line, once "--help" is answered; when parse refuses
// it, "name: why" and the usage go to standard error and the program ends with status 2.
template <typename Settings>
Settings ReadCommandLine(int argc, char** argv, const char* name, const char* usage,
                         std::optional<Settings> (*parse)(int, char**, std::string*)) {
    AnswerHelp(argc, argv, usage);
    std::string error;
    std::optional<Settings> settings = parse(argc, argv, &error);
    if (!settings) {
        std::fprintf(stderr, "%s: %s\n%s", name, error.c_str(), usage);
        std::exit(2);
    }
    return std::move(*settings);
}

// text as a number of T, all of it (no sign for an unsigned T, no blanks, nothing after it);
// false when it is none or out of T's range.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace tools
