/*
 * Splits, trims and compares text byte by byte, independent of the locale; splitting and trimming
 * share one white-space test.
 */
#include "utils/text.h"

namespace utils {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The result points into the caller's characters, so it must not outlive them.
std::string_view TrimSpace(std::string_view line) {
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    return line;
}

std::vector<std::string> SplitWords(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i])) i++;
        const size_t begin = i;
        while (i < line.size() && !IsSpace(line[i])) i++;
        // Trailing blanks leave i equal to begin, so "a " yields one word, not an empty second.
        if (i > begin) words.emplace_back(line.substr(begin, i - begin));
    }
    return words;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Equal lengths also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace utils
