#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace utils {

// The words of line, split at runs of white space: blank, tab, line feed, vertical tab, form
// feed and carriage return, the C locale's set. Every other byte, NUL included, belongs to a
// word, so that nothing a controller sends is lost between words.
std::vector<std::string> SplitWords(std::string_view line);

// Whether c is white space as SplitWords reads it.
bool IsSpace(char c);

// line without the white space at its two ends.
std::string_view TrimSpace(std::string_view line);

// Whether a and b are the same text but for the case of ASCII letters (option names, move
// words in any case).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace utils
