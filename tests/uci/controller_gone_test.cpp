// A controller that goes away while a search runs on several threads: it closes the engine's
// pipes (both, its reading end first, or only the engine's input) and the engine ends by itself,
// at once, with status 0 and nothing on standard error, on every system (under Wine for the
// Windows program).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child.h"

namespace {

using testkit::Binary;
using testkit::Child;


// Starts the engine searching without a limit on four threads, its first report read.
void startInfiniteSearch(Child& child) {
    ASSERT_TRUE(child.Send("uci\r\nsetoption name Threads value 4\r\nisready\r\n"));
    for (std::optional<std::string> line; (line = child.ReadLine()) && *line != "readyok";) {}
    ASSERT_TRUE(child.Send("position startpos\r\ngo infinite\r\n"));
    for (std::optional<std::string> line = child.ReadLine();; line = child.ReadLine()) {
        ASSERT_TRUE(line) << child.Output();
        if (line->starts_with("info depth")) break;
    }
}

TEST(UciControllerGone, ClosedPipesEndAParallelSearchAndTheEngine) {
    enum class how { Both, OutputFirst, InputOnly };
    for (how h : {how::Both, how::OutputFirst, how::InputOnly}) {
        SCOPED_TRACE(static_cast<int>(h));
        Child child({Binary});
        startInfiniteSearch(child);
        if (h != how::InputOnly) child.CloseOutput();
        // Written to a pipe nobody reads any more: the writes fail, the engine goes on.
        if (h == how::OutputFirst)
            for (int i = 0; i < 50; i++) child.Send("isready\r\n");
        const auto closed = std::chrono::steady_clock::now();
        child.CloseInput();
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(10));
        EXPECT_EQ(child.Errors(), "");
        // With its output still read, the search's move is the last thing it says.
        if (h == how::InputOnly) {
            const std::string& out = child.Output();
            const size_t last = out.rfind("bestmove ");
            ASSERT_NE(last, std::string::npos) << out;
            EXPECT_EQ(out.find('\n', last), out.size() - 1) << out;
        }
    }
}

}  // namespace
