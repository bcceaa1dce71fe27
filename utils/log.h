#pragma once

#include <string_view>

namespace utils {

// Writes "<local date and time> <text>" as one line on standard error (the form the benchmark
// and the tuners report file errors in). Standard output is flushed first, so that a line the
// program printed before the problem also stands before it when both streams go to one place.
void LogError(std::string_view text);

// LogError(text), then the end of the program with status 1.
[[noreturn]] void Fatal(std::string_view text);

}  // namespace utils
