// The built program with what it loads at "isready" gone wrong: a damaged tablebase file, and a
// Hash far beyond the memory it may have. Either way it answers "readyok", says what it did and
// keeps playing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "common/data.h"
#include "fathom/fathom.h"
#include "utils/temp_directory.h"

namespace {

using testkit::Binary;

namespace fs = std::filesystem;


bool contains(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

// Sends input, then reads the output up to the first line starting with last; all of it.
std::string exchange(testkit::Child& child, const std::string& input, const std::string& last) {
    std::string out;
    if (!child.Send(input)) return out;
    while (std::optional<std::string> line = child.ReadLine()) {
        out += *line + "\n";
        if (line->starts_with(last)) break;
    }
    return out;
}

int countOf(const std::string& text, const std::string& start) {
    int n = 0;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) n++;
    return n;
}

// KQvK.rtbw with random bytes after its first 64, the rest of the set linked (or copied): the prober would
// recurse without end in the table's symbol tree at the first probe of a position reaching it.
TEST(UciResources, DamagedTableIsNamedAndTheEnginePlaysOn) {
    if (!fathom::Available()) GTEST_SKIP() << "this build has no tablebase prober";
    utils::TemporaryDirectory dir;
    const fs::path sound = testkit::RepoData("syzygy");
    for (const fs::directory_entry& e : fs::directory_iterator(sound))
        if (e.path().filename() != "KQvK.rtbw" && e.path().extension().string().starts_with(".rtb")) {
            // Copies where the library makes no links (MinGW's).
            std::error_code error;
            fs::create_symlink(fs::absolute(e.path()), dir.Path() / e.path().filename(), error);
            if (error) fs::copy_file(e.path(), dir.Path() / e.path().filename());
        }
    std::ifstream in(sound / "KQvK.rtbw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::mt19937 rng(1);
    for (size_t i = 64; i < bytes.size(); i++) bytes[i] = static_cast<char>(rng());
    const fs::path damaged = dir.Path() / "KQvK.rtbw";
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    // Applied by "isready", or by the next "go" when no "isready" comes between.
    for (bool atGo : {false, true}) {
        SCOPED_TRACE(atGo ? "at go" : "at isready");
        testkit::Child child({Binary});
        const std::string set = "setoption name SyzygyPath value " + dir.Path().string() + "\n";
        const std::string ready =
            atGo ? exchange(child, set + "position startpos\ngo depth 2\n", "bestmove ")
                 : exchange(child, set + "isready\n", "readyok");
        EXPECT_TRUE(
            contains(ready, "info string Syzygy: " + damaged.string() + " is damaged, not used"))
            << ready;
        EXPECT_TRUE(contains(ready, "info string Syzygy: 34 tables found, largest 4 pieces"))
            << ready;
        EXPECT_EQ(countOf(ready, atGo ? "bestmove " : "readyok\n"), 1) << ready;
        for (const char* fen : {
                 "8/8/8/4k3/8/8/8/4KQ2 w - - 0 1",  // KQ v K itself, at the root and in the search
                 "8/8/8/4k3/8/8/2r5/4KQ2 w - - 0 1",  // KQ v KR: the search reaches KQ v K
                 "8/8/8/4k3/8/8/8/4KR2 w - - 0 1",    // KR v K: untouched by the damage
             }) {
            const std::string out = exchange(
                child, std::string("position fen ") + fen + "\ngo depth 10\n", "bestmove ");
            EXPECT_EQ(countOf(out, "bestmove "), 1) << fen << "\n" << out;
        }
        child.CloseInput();
        EXPECT_EQ(child.Wait(), 0) << child.Errors();
    }
}

// A Hash beyond what the process may map (its address space limited by prlimit, so that the
// machine's memory is left alone): every allocation that fails is halved until one fits. Not in
// Windows builds (no prlimit) nor under sanitizers (which reserve far more address space).
#if !defined(_WIN32) && !defined(KESTRUNE_SANITIZED)
TEST(UciResources, HashBeyondTheMemoryAnswersReadyok) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no /usr/bin/prlimit";
    testkit::Child child({"/usr/bin/prlimit", "--as=" + std::to_string(768 << 20), Binary});
    std::string out = exchange(child, "setoption name Hash value 262144\nisready\n", "readyok");
    out += exchange(child, "position startpos\ngo depth 4\n", "bestmove ");
    out += exchange(child, "setoption name Hash value 200000\nsetoption name PawnHash value 8\nisready\n",
                    "readyok");
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0) << child.Errors();
    for (const char* asked : {"262144", "200000"}) {
        const std::string line = std::string("info string Hash ") + asked +
                                 " MB does not fit in this machine's memory, using ";
        const size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << out;
        const int64_t using_ = std::stoll(out.substr(at + line.size()));
        EXPECT_GE(using_, 1);
        EXPECT_LT(using_, 768);
    }
    EXPECT_EQ(countOf(out, "readyok\n"), 2) << out;
    EXPECT_EQ(countOf(out, "bestmove "), 1) << out;
}
#endif

}  // namespace
