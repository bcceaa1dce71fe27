/*
 * Case tables for the two text helpers: SplitWords has to cut a line at runs of white space, and
 * EqualsIgnoreCase has to fold ASCII letters and nothing else.
 */
#include "utils/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using utils::EqualsIgnoreCase;
using utils::SplitWords;

TEST(SplitWords, WhiteSpaceRuns) {
    struct Case {
        std::string line;
        std::vector<std::string> want;
    };
    // Runs at either end yield no empty words. The explicit length 5 keeps the NUL, where the bare
    // literal would stop at "a"; NUL does not separate, so the first word has 3 bytes.
    const Case cases[] = {
        {"", {}},
        {"   \t \r ", {}},
        {"uci", {"uci"}},
        {"  go  depth\t5\r", {"go", "depth", "5"}},
        {"setoption name Move Overhead value 100",
         {"setoption", "name", "Move", "Overhead", "value", "100"}},
        {"a\vb\fc\nd", {"a", "b", "c", "d"}},
        {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
        {"\xff\xfe go", {"\xff\xfe", "go"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitWords(c.line), c.want) << c.line;
}

TEST(EqualsIgnoreCase, AsciiLettersOnly) {
    struct Case {
        std::string_view a, b;
        bool want;
    };
    const Case cases[] = {
        {"", "", true},
        {"Move Overhead", "move overhead", true},
        {"E7E8Q", "e7e8q", true},
        {"SyzygyPath", "SyzygyPat", false},  // a prefix is not the text
        {"hash", "hasi", false},             // one letter differs
        {"[", "{", false},                   // '[' + 32 is '{': only letters fold
        {"\xc4", "\xe4", false},             // nor do bytes beyond ASCII
        {std::string_view("a\0", 2), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.want) << c.a << " / " << c.b;
        // Swapped as well, so that the shorter text also comes first: a comparison bounded by its
        // first argument alone would accept "SyzygyPat" against "SyzygyPath".
        EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.want) << c.b << " / " << c.a;
    }
}

}  // namespace
