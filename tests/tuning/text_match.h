#pragma once

// Reading and checking the tuners' output. Lines of hundreds of elements are walked element by
// element (no regular expressions: libstdc++'s recurse per character).

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace testkit {

// Everything written to f so far (a temporary file standing in for standard output).
inline std::string readAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}

// A whole decimal number as printf or to_chars writes one ("0.1", "-3", "1e-09", "inf").
inline bool isNumber(std::string_view s) {
    if (s.empty() || s.front() == ' ') return false;
    const std::string text(s);
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// line equals pattern with every "%g" standing for a number and every "%d" for an integer.
inline bool matches(std::string_view line, std::string_view pattern) {
    std::size_t at = 0, p = 0;
    while (p < pattern.size()) {
        if (pattern.substr(p, 2) == "%g" || pattern.substr(p, 2) == "%d") {
            const bool integer = pattern[p + 1] == 'd';
            p += 2;
            const std::size_t nextPlaceholder = pattern.find('%', p);
            const std::string_view literal = pattern.substr(p, nextPlaceholder - p);
            const std::size_t stop = literal.empty() ? line.size() : line.find(literal, at);
            if (stop == std::string_view::npos) return false;
            const std::string_view number = line.substr(at, stop - at);
            if (!isNumber(number)) return false;
            if (integer && number.find_first_not_of("-0123456789") != std::string_view::npos)
                return false;
            at = stop;
        } else {
            const std::size_t nextPlaceholder = pattern.find('%', p);
            const std::string_view literal = pattern.substr(p, nextPlaceholder - p);
            if (line.substr(at, literal.size()) != literal) return false;
            at += literal.size();
            p += literal.size();
        }
    }
    return at == line.size();
}

// Reads an integer at s[at], moving at past it.
inline bool integerAt(std::string_view s, std::size_t& at) {
    const std::size_t start = at;
    if (at < s.size() && s[at] == '-') at++;
    const std::size_t digits = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') at++;
    return at > digits && at - start <= 7;
}

// "Score(m, e)" at s[at].
inline bool scoreAt(std::string_view s, std::size_t& at) {
    if (s.substr(at, 6) != "Score(") return false;
    at += 6;
    if (!integerAt(s, at) || s.substr(at, 2) != ", ") return false;
    at += 2;
    if (!integerAt(s, at) || s.substr(at, 1) != ")") return false;
    at++;
    return true;
}

// "[e e ... e]" with count elements, each "Score(m, e)" or an integer: the Texel tuner's list.
inline bool isRegistryLine(std::string_view s, int count) {
    if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
    std::size_t at = 1;
    for (int i = 0; i < count; i++) {
        if (i && s.substr(at++, 1) != " ") return false;
        if (s.substr(at, 1) == "S" ? !scoreAt(s, at) : !integerAt(s, at)) return false;
    }
    return at == s.size() - 1;
}

// count times "Score(m, e), ": the trace tuner's weights line.
inline bool isWeightsLine(std::string_view s, int count) {
    std::size_t at = 0;
    for (int i = 0; i < count; i++) {
        if (!scoreAt(s, at) || s.substr(at, 2) != ", ") return false;
        at += 2;
    }
    return at == s.size();
}

}  // namespace testkit
