// The child-process facility against this test program run as the child (main.cpp), so the same
// tests run on every system.
#include "utils/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_helper.h"
#include "utils/temp_directory.h"

namespace {

using utils::ChildProcess;
using Clock = ChildProcess::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: sanitizer builds, and Wine, start processes slowly on a loaded machine.
Clock::time_point soon() { return Clock::now() + seconds(30); }

// The mode and its extra words follow the fixed start, so childArgs("exit", {"3"}) gives self,
// "--child", "exit", "3". The path is read from testkit::self at each call, so it must be set
// before the first test runs.
std::vector<std::string> childArgs(const std::string& mode,
                                   const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {testkit::self, "--child", mode};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Starts a child, and on failure says why.
testing::AssertionResult started(ChildProcess& child, const std::vector<std::string>& args) {
    std::string error;
    // Returned as an assertion result, the reason for a failed start appears in the message of the
    // ASSERT_TRUE around the call.
    if (child.Start(args, &error)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "cannot start: " << error;
}

// Text with the CR that a Windows C runtime writes before every LF taken out.
std::string withoutCr(std::string text) {
    // Every CR goes, not just one before an LF, so this suits only tests whose own text holds
    // none.
    std::erase(text, '\r');
    return text;
}

TEST(ChildProcess, ArgumentsArriveAsTheyWereGiven) {
    // The ones a command line must quote: blanks, quotes, backslashes before quotes and at the end.
    const std::vector<std::string> args = {"plain",       "two words", "",          "a\"b",
                                           "back\\slash", "end\\",     "\\\"q\\\"", " lead",
                                           "tab\there",   "--child"};
    utils::ChildResult r = utils::RunChild(childArgs("args", args), "", seconds(30));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    // The brackets keep blanks and empty arguments visible: "" comes back as "[]" and " lead" as
    // "[ lead]". The closing "--child" must come back as plain text too, not be taken for a second
    // mode switch.
    for (const std::string& a : args) want += "[" + a + "]\n";
    EXPECT_EQ(withoutCr(r.out), want);
    EXPECT_EQ(r.err, "");
}

TEST(ChildProcess, ExitStatusAndHowItEnded) {
    // Each code gets a fresh object, so a status left from the round before cannot pass for this
    // one.
    for (int code : {0, 1, 3, 42}) {
        ChildProcess child;
        ASSERT_TRUE(started(child, childArgs("exit", {std::to_string(code)})));
        EXPECT_TRUE(child.Running());
        EXPECT_EQ(child.Wait(soon()), code);
        EXPECT_FALSE(child.Running());
        EXPECT_EQ(child.HowItEnded(), "exit status " + std::to_string(code));
        EXPECT_EQ(child.Wait(soon()), code);  // asking again gives the same answer
    }
}

TEST(ChildProcess, StartFailureIsReported) {
    ChildProcess child;
    std::string error;
    EXPECT_FALSE(child.Start({"/no/such/program"}, &error));
    // The message must name the program, since it is all that started() has to show.
    EXPECT_NE(error.find("/no/such/program"), std::string::npos) << error;
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.Write("x\n", soon()));
    std::string line;
    // Closed rather than Timeout: without a child no output can ever come, and a caller looping on
    // ReadLine has to learn that.
    EXPECT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Closed);
}

TEST(ChildProcess, LinesBothWaysAndStandardErrorApart) {
    ChildProcess child;
    ASSERT_TRUE(started(child, childArgs("echo")));
    std::string line;
    for (const char* text : {"first", "second line", ""}) {
        ASSERT_TRUE(child.Write(std::string(text) + "\n", soon()));
        ASSERT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Line);
        // The empty text checks that a bare line end is read as a Line with nothing in it,
        // distinct from Closed.
        EXPECT_EQ(withoutCr(line), text);
    }
    // Two lines in one write come back as two reads.
    ASSERT_TRUE(child.Write("a\nb\n", soon()));
    ASSERT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Line);
    EXPECT_EQ(withoutCr(line), "a");
    ASSERT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Line);
    EXPECT_EQ(withoutCr(line), "b");
    // Nothing more comes until more is sent.
    EXPECT_EQ(child.ReadLine(&line, Clock::now() + milliseconds(100)),
              ChildProcess::ReadStatus::Timeout);
    // The echo child runs until its input ends, so the Closed and the status 0 below both depend
    // on this call.
    child.CloseInput(soon());
    EXPECT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Closed);
    EXPECT_EQ(child.Wait(soon()), 0);
    // One "err " line for each of the five lines sent, the empty one included, and none of them
    // among the lines read above. Taking them also empties the store, hence the empty second
    // answer.
    EXPECT_EQ(withoutCr(child.TakeErrors()), "err first\nerr second line\nerr \nerr a\nerr b\n");
    EXPECT_EQ(child.TakeErrors(), "");
}

TEST(ChildProcess, LastLineWithoutLineEndStillCounts) {
    ChildProcess child;
    ASSERT_TRUE(started(child, childArgs("args", {"x"})));
    // The child is gone before the first read: its output must outlive it, and Closed may come
    // only after the kept line has been handed out.
    ASSERT_EQ(child.Wait(soon()), 0);
    std::string line;
    ASSERT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Line);
    EXPECT_EQ(withoutCr(line), "[x]");
    EXPECT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Closed);
}

// Both sides write a megabyte before reading: the parent must collect while it writes, or both
// block on full pipes.
TEST(ChildProcess, LargeTransfersBothWaysDoNotDeadlock) {
    ChildProcess child;
    ASSERT_TRUE(started(child, childArgs("flood")));
    std::string input;
    // 20000 lines of 49 letters and an LF make 1000000 bytes, the count the child must report
    // after "read ".
    for (int i = 0; i < 20000; i++) input += std::string(49, 'i') + "\n";
    ASSERT_TRUE(child.Write(input, soon()));
    child.CloseInput(soon());
    EXPECT_EQ(child.Wait(soon()), 0);
    // No ReadLine has taken anything here, so Output has to hold all that the child wrote from its
    // start.
    const std::string out = withoutCr(child.Output());
    EXPECT_EQ(out, std::string(1 << 20, 'o') + "\nread " + std::to_string(input.size()) + "\n");
    EXPECT_EQ(child.Errors(), std::string(1 << 20, 'e'));
}

TEST(ChildProcess, WritingToAChildThatHasEndedFails) {
    ChildProcess child;
    ASSERT_TRUE(started(child, childArgs("closed-input")));
    std::string line;
    ASSERT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Line);
    // Waiting first makes the outcome certain: while the child lives, a short write could still
    // land in the pipe's buffer and succeed.
    EXPECT_EQ(child.Wait(soon()), 0);
    EXPECT_FALSE(child.Write("more\n", soon()));  // and this process is still here
}

TEST(ChildProcess, TimeoutsThenKill) {
    ChildProcess child;
    ASSERT_TRUE(started(child, childArgs("sleep")));
    const auto start = Clock::now();
    std::string line;
    EXPECT_EQ(child.ReadLine(&line, Clock::now() + milliseconds(200)),
              ChildProcess::ReadStatus::Timeout);
    // An elapsed deadline gives no status and leaves the child alone, which is why it still counts
    // as running below.
    EXPECT_EQ(child.Wait(Clock::now() + milliseconds(200)), std::nullopt);
    EXPECT_TRUE(child.Running());
    child.Kill();
    // Checked with no Wait in between: Kill itself must see the child's end through.
    EXPECT_FALSE(child.Running());
    EXPECT_LT(Clock::now() - start, seconds(20));
    EXPECT_EQ(child.ReadLine(&line, soon()), ChildProcess::ReadStatus::Closed);
}

TEST(ChildProcess, DestructionEndsARunningChild) {
    const auto start = Clock::now();
    {
        ChildProcess child;
        ASSERT_TRUE(started(child, childArgs("sleep")));
    }
    // The bound tells a child that was ended from one that was waited out only as long as the
    // "sleep" mode lasts more than 20 seconds.
    EXPECT_LT(Clock::now() - start, seconds(20));
}

TEST(ChildProcess, RunsInTheGivenDirectory) {
    const utils::TemporaryDirectory dir;
    ASSERT_FALSE(dir.Path().empty());
    utils::ChildResult r = utils::RunChild(childArgs("cwd"), "", seconds(30), dir.Path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = withoutCr(r.out);
    ASSERT_FALSE(out.empty());
    // Drops the LF after the printed path, which would otherwise count as part of the name.
    out.pop_back();
    // Compares the directories themselves, not their spelling, so a temporary directory reached
    // through a symbolic link still matches.
    EXPECT_TRUE(std::filesystem::equivalent(out, dir.Path())) << out << " vs " << dir.Path();
}

TEST(ChildProcess, OneObjectRunsOneChildAfterAnother) {
    ChildProcess child;
    for (const char* word : {"five", "six"}) {
        ASSERT_TRUE(started(child, childArgs("args", {word})));
        EXPECT_EQ(child.Wait(soon()), 0);
        // Output left from the first child would show in the second round as "[five]" ahead of
        // "[six]".
        EXPECT_EQ(withoutCr(child.Output()), std::string("[") + word + "]\n");
    }
    // Start ends a child still running.
    ASSERT_TRUE(started(child, childArgs("sleep")));
    ASSERT_TRUE(started(child, childArgs("exit", {"7"})));
    // The 7 can only come from the second child, so nothing of the ended sleeper's status may
    // remain.
    EXPECT_EQ(child.Wait(soon()), 7);
}

// Children started at the same time from several threads each see the end of their own input
// only: no child holds a copy of another's pipe.
TEST(ChildProcessConcurrent, EachChildSeesItsOwnEndOfInput) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the slots are read after the joins, so no lock is
    // needed. The vector must keep its size while the threads run.
    std::vector<std::string> failures(6);  // per thread, what went wrong first
    for (size_t i = 0; i < failures.size(); i++)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 4; round++) {
                const std::string where = "round " + std::to_string(round) + ": ";
                ChildProcess child;
                if (const testing::AssertionResult start = started(child, childArgs("echo"));
                    !start) {
                    failures[i] = where + start.message();
                    return;
                }
                if (!child.Write("line\n", soon())) {
                    failures[i] = where + "write refused";
                    return;
                }
                child.CloseInput(soon());
                // Had another child inherited the writing end of this pipe, closing ours would not
                // end the input: echo would go on waiting and this would run into its deadline,
                // reported as "no end".
                const std::optional<int> status = child.Wait(Clock::now() + seconds(20));
                // An empty optional also differs from 0, so a timeout takes this branch as well as
                // a bad status.
                if (status != 0) {
                    failures[i] = where + (status ? "status " + std::to_string(*status)
                                                  : std::string("no end"));
                    return;
                }
                if (withoutCr(child.Output()) != "line\n") {
                    failures[i] = where + "output \"" + child.Output() + "\", errors \"" +
                                  child.Errors() + "\"";
                    return;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < failures.size(); i++) EXPECT_EQ(failures[i], "") << "thread " << i;
}

}  // namespace
