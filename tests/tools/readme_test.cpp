// The README's list of the tests that skip without the extra data, against the tests themselves:
// a test that comes to need the extra data, or no longer does, fails here until the list says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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

// The string literals among a macro's arguments: the files it needs.
std::vector<std::string> quoted(const std::string& arguments) {
    std::vector<std::string> files;
    static const std::regex literal("\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), literal);
         it != std::sregex_iterator(); ++it)
        files.push_back((*it)[1]);
    return files;
}

using Needs = std::map<std::string, std::vector<std::string>>;  // test name -> files it needs

// Every test whose body asks for extra data, directly or through a macro of the tests' headers
// that does, with the files asked for.
Needs testsNeedingExtraData(const fs::path& tests) {
    std::vector<fs::path> sources, headers;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(tests)) {
        // This file names the macros in its patterns, not to skip.
        if (e.path().extension() == ".cpp" &&
            fs::weakly_canonical(e.path()) != fs::weakly_canonical(__FILE__))
            sources.push_back(e.path());
        if (e.path().extension() == ".h") headers.push_back(e.path());
    }
    // Macros such as "#define REQUIRE_FIVE() KESTRUNE_REQUIRE_EXTRA_DATA(...)".
    std::map<std::string, std::vector<std::string>> wrappers;
    static const std::regex wrapper(
        R"(#define\s+(\w+)\(\)\s*\\?\s*KESTRUNE_REQUIRE_EXTRA_DATA\(([^)]*)\))");
    for (const fs::path& h : headers) {
        const std::string text = readFile(h);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), wrapper);
             it != std::sregex_iterator(); ++it)
            wrappers[(*it)[1]] = quoted((*it)[2]);
    }
    std::string uses = R"(KESTRUNE_REQUIRE_EXTRA_DATA\(([^)]*)\))";
    for (const auto& [name, files] : wrappers) uses += "|\\b(" + name + ")\\(\\)";
    const std::regex use(uses);
    static const std::regex test(R"(\b(?:TEST|TEST_F)\(\s*(\w+)\s*,\s*(\w+)\s*\))");
    Needs needs;
    for (const fs::path& source : sources) {
        const std::string text = readFile(source);
        std::map<std::ptrdiff_t, std::string> starts;  // where each test begins
        for (auto it = std::sregex_iterator(text.begin(), text.end(), test);
             it != std::sregex_iterator(); ++it)
            starts[it->position()] = (*it)[1].str() + "." + (*it)[2].str();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), use);
             it != std::sregex_iterator(); ++it) {
            auto in = starts.upper_bound(it->position());
            if (in == starts.begin()) {
                ADD_FAILURE() << source << ": extra data asked for outside a test";
                continue;
            }
            --in;
            std::vector<std::string> files;
            if ((*it)[1].matched) files = quoted((*it)[1]);
            for (size_t group = 2; group < it->size(); group++)
                if ((*it)[group].matched) files = wrappers[(*it)[group]];
            std::vector<std::string>& all = needs[in->second];
            all.insert(all.end(), files.begin(), files.end());
        }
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
    const std::string list = readme.substr(begin, end - begin);
    static const std::regex entry(R"(\n- `(\w+\.\w+)`: `([^`]+)`)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), entry);
         it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(listed.emplace((*it)[1], (*it)[2]).second) << "listed twice: " << (*it)[1];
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
        EXPECT_TRUE(needs.count(name)) << name << " is in the README's list but needs no extra data";
}

}  // namespace
