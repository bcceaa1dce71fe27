// The README's list of the tests that skip without the extra data, against the tests themselves:
// a test that comes to need the extra data, or no longer does, fails here until the list says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where word stands in text from at on as a whole identifier; npos when nowhere.
size_t findWord(const std::string& text, const std::string& word, size_t at = 0) {
    for (; (at = text.find(word, at)) != std::string::npos; at++) {
        const bool startsWord = at == 0 || !identifierChar(text[at - 1]);
        const bool endsWord = !identifierChar(word.back()) || at + word.size() >= text.size() ||
                              !identifierChar(text[at + word.size()]);
        if (startsWord && endsWord) return at;
    }
    return std::string::npos;
}

// The text between the parenthesis at open and its closing one.
std::string arguments(const std::string& text, size_t open) {
    const size_t close = text.find(')', open);
    return close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
}

// The string literals among a macro's arguments: the files it needs.
std::vector<std::string> quoted(const std::string& args) {
    std::vector<std::string> files;
    for (size_t at = args.find('"'); at != std::string::npos;) {
        const size_t end = args.find('"', at + 1);
        if (end == std::string::npos) break;
        files.push_back(args.substr(at + 1, end - at - 1));
        at = args.find('"', end + 1);
    }
    return files;
}

const std::string REQUIRE = "KESTRUNE_REQUIRE_EXTRA_DATA";

// Macros of the tests' headers that stand for a requirement:
// "#define REQUIRE_FIVE() KESTRUNE_REQUIRE_EXTRA_DATA(...)".
std::map<std::string, std::vector<std::string>> wrappersIn(const std::string& header) {
    std::map<std::string, std::vector<std::string>> wrappers;
    for (size_t at = 0; (at = header.find("#define ", at)) != std::string::npos; at++) {
        const size_t name = at + 8, paren = header.find("()", name);
        if (paren == std::string::npos) break;
        const std::string macro = header.substr(name, paren - name);
        if (macro.empty() || !std::all_of(macro.begin(), macro.end(), identifierChar)) continue;
        size_t body = header.find_first_not_of(" \t\\\n", paren + 2);
        if (body == std::string::npos ||
            header.compare(body, REQUIRE.size() + 1, REQUIRE + "(") != 0)
            continue;
        wrappers[macro] = quoted(arguments(header, body + REQUIRE.size()));
    }
    return wrappers;
}

// Where each test of a source begins, with its name "Suite.Name".
std::map<size_t, std::string> testsIn(const std::string& source) {
    std::map<size_t, std::string> starts;
    for (const std::string macro : {"TEST(", "TEST_F("}) {
        for (size_t at = 0; (at = findWord(source, macro, at)) != std::string::npos; at++) {
            std::string args = arguments(source, at + macro.size() - 1);
            args.erase(
                std::remove_if(args.begin(), args.end(),
                               [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                args.end());
            const size_t comma = args.find(',');
            if (comma != std::string::npos)
                starts[at] = args.substr(0, comma) + "." + args.substr(comma + 1);
        }
    }
    return starts;
}

using Needs = std::map<std::string, std::vector<std::string>>;  // test name -> files it needs

// Every test whose body asks for extra data, directly or through a macro of the tests' headers
// that does, with the files asked for.
Needs testsNeedingExtraData(const fs::path& tests) {
    std::vector<fs::path> sources;
    std::map<std::string, std::vector<std::string>> uses;  // macro -> the files it asks for
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(tests)) {
        if (e.path().extension() == ".h")
            for (const auto& [macro, files] : wrappersIn(readFile(e.path())))
                uses[macro + "()"] = files;
        // This file names the macros, not to skip.
        if (e.path().extension() == ".cpp" &&
            fs::weakly_canonical(e.path()) != fs::weakly_canonical(__FILE__))
            sources.push_back(e.path());
    }
    Needs needs;
    for (const fs::path& source : sources) {
        const std::string text = readFile(source);
        const std::map<size_t, std::string> starts = testsIn(text);
        auto add = [&](size_t at, const std::vector<std::string>& files) {
            auto in = starts.upper_bound(at);
            if (in == starts.begin()) {
                ADD_FAILURE() << source << ": extra data asked for outside a test";
                return;
            }
            std::vector<std::string>& all = needs[std::prev(in)->second];
            all.insert(all.end(), files.begin(), files.end());
        };
        for (size_t at = 0; (at = findWord(text, REQUIRE + "(", at)) != std::string::npos; at++)
            add(at, quoted(arguments(text, at + REQUIRE.size())));
        for (const auto& [use, files] : uses)
            for (size_t at = 0; (at = findWord(text, use, at)) != std::string::npos; at++)
                add(at, files);
    }
    return needs;
}

// The README's list: "- `Suite.Name`: `folder or file`" lines between its two markers.
std::map<std::string, std::string> readmeList(const std::string& readme) {
    std::map<std::string, std::string> listed;
    const size_t begin = readme.find("<!-- the tests skipped without the extra data");
    const size_t end = readme.find("<!-- end of the skip list -->");
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return listed;
    std::istringstream list(readme.substr(begin, end - begin));
    for (std::string line; std::getline(list, line);) {
        if (line.rfind("- `", 0) != 0) continue;
        const size_t nameEnd = line.find('`', 3);
        const size_t pathStart = line.find(": `", nameEnd);
        const size_t pathEnd =
            pathStart == std::string::npos ? pathStart : line.find('`', pathStart + 3);
        if (nameEnd == std::string::npos || pathEnd == std::string::npos) {
            ADD_FAILURE() << "not a \"- `Suite.Name`: `path`\" line: " << line;
            continue;
        }
        const std::string name = line.substr(3, nameEnd - 3);
        EXPECT_TRUE(
            listed.emplace(name, line.substr(pathStart + 3, pathEnd - pathStart - 3)).second)
            << "listed twice: " << name;
    }
    return listed;
}

TEST(Documentation, ReadmeSkipListIsTheTestsOwn) {
    const fs::path root = KESTRUNE_SOURCE_DIR;
    const Needs needs = testsNeedingExtraData(root / "tests");
    const std::map<std::string, std::string> listed = readmeList(readFile(root / "README.md"));
    ASSERT_FALSE(needs.empty()) << "no test asks for the extra data: is the scan broken?";
    for (const auto& [name, files] : needs) {
        SCOPED_TRACE(name);
        auto it = listed.find(name);
        if (it == listed.end()) {
            ADD_FAILURE() << "skips without the extra data but is not in the README's list";
            continue;
        }
        for (const std::string& file : files)
            EXPECT_EQ(file.rfind(it->second, 0), 0u)
                << "needs " << file << ", the README says " << it->second;
    }
    for (const auto& [name, file] : listed)
        EXPECT_TRUE(needs.count(name))
            << name << " is in the README's list but needs no extra data";
}

}  // namespace
