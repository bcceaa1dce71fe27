// The engine record as the front end sees it: option lines, option parsing, protocol scores.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/processors.h"

namespace engine {
namespace {

TEST(EngineOptions, LinesInOrderWithDefaults) {
    Engine e = NewEngine();
    const std::string threadsMax = std::to_string(utils::ProcessorCount());
    std::vector<std::string> lines;
    for (EngineOption* option : e.GetOptions()) lines.push_back(option->ToUci());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "option name Hash type spin default 256 min 4 max 262144",
                         "option name Threads type spin default 1 min 1 max " + threadsMax,
                         "option name PawnHash type spin default 2 min 0 max 8",
                         "option name Move Overhead type spin default 50 min 0 max 10000",
                         "option name SyzygyPath type string default <empty>",
                         "option name SyzygyProbeDepth type spin default 0 min 0 max 100",
                         "option name MultiPV type spin default 1 min 1 max 256",
                         "option name Ponder type check default false",
                         "option name Clear Hash type button",
                         "option name UCI_Chess960 type check default false",
                         "option name UCI_LimitStrength type check default false",
                         "option name UCI_Elo type spin default 3000 min 1320 max 3000",
                         "option name Skill Level type spin default 20 min 0 max 20",
                         "option name EvalFile type string default <built-in>",
                         "option name Use NNUE type check default false",
                         "option name PgnComment type check default false",
                     }));
}

TEST(EngineOptions, GetOptionsPointsAtTheFields) {
    Engine e = NewEngine();
    auto options = e.GetOptions();
    EXPECT_EQ(options[0], &e.Options.Hash);
    EXPECT_EQ(options[1], &e.Options.Threads);
    EXPECT_EQ(options[2], &e.Options.PawnHash);
    EXPECT_EQ(options[3], &e.Options.MoveOverhead);
    EXPECT_EQ(options[4], &e.Options.SyzygyPath);
    EXPECT_EQ(options[5], &e.Options.SyzygyProbeDepth);
    EXPECT_EQ(options[6], &e.Options.MultiPV);
    EXPECT_EQ(options[7], &e.Options.Ponder);
    EXPECT_EQ(options[8], &e.Options.ClearHash);
    EXPECT_EQ(options[9], &e.Options.UCI_Chess960);
    EXPECT_EQ(options[10], &e.Options.LimitStrength);
    EXPECT_EQ(options[11], &e.Options.Elo);
    EXPECT_EQ(options[12], &e.Options.Skill);
    EXPECT_EQ(options[13], &e.Options.EvalFile);
    EXPECT_EQ(options[14], &e.Options.UseNNUE);
    EXPECT_EQ(options[15], &e.Options.PgnComment);
    EXPECT_EQ(options[3]->GetName(), "Move Overhead");
}

TEST(EngineOptions, IntSetValue) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
        int64_t val;        // Hash afterwards
    };
    const Case cases[] = {
        {"64", nullptr, 64},
        {"+64", nullptr, 64},
        {"4", nullptr, 4},
        {"262144", nullptr, 262144},
        {"3", "argument out of range", 256},
        {"262145", "argument out of range", 256},
        {"-5", "argument out of range", 256},
        {"-9223372036854775808", "argument out of range", 256},
        {"12abc", "Invalid setoption arguments", 256},
        {"abc", "Invalid setoption arguments", 256},
        {"", "Invalid setoption arguments", 256},
        {"+", "Invalid setoption arguments", 256},
        {"-", "Invalid setoption arguments", 256},
        {"+-5", "Invalid setoption arguments", 256},
        {"--5", "Invalid setoption arguments", 256},
        {" 64", "Invalid setoption arguments", 256},
        {"64 ", "Invalid setoption arguments", 256},
        {"6.4", "Invalid setoption arguments", 256},
        {"0x40", "Invalid setoption arguments", 256},
        {"9223372036854775808", "Invalid setoption arguments", 256},
        {"99999999999999999999", "Invalid setoption arguments", 256},
    };
    for (const Case& c : cases) {
        Engine e = NewEngine();
        OptionError err = e.Options.Hash.SetValue(c.text);
        if (c.error)
            EXPECT_EQ(err, std::optional<std::string>(c.error)) << "'" << c.text << "'";
        else
            EXPECT_EQ(err, std::nullopt) << "'" << c.text << "'";
        EXPECT_EQ(e.Options.Hash.Val, c.val) << "'" << c.text << "'";
    }
}

TEST(EngineOptions, NewValueShowsAsDefault) {
    Engine e = NewEngine();
    ASSERT_EQ(e.Options.Hash.SetValue("64"), std::nullopt);
    EXPECT_EQ(e.Options.Hash.ToUci(), "option name Hash type spin default 64 min 4 max 262144");
    ASSERT_EQ(e.Options.Threads.SetValue("0"), std::optional<std::string>("argument out of range"));
    ASSERT_EQ(e.Options.Threads.SetValue(std::to_string(e.Options.Threads.Max)), std::nullopt);
    EXPECT_EQ(e.Options.Threads.Val, e.Options.Threads.Max);
    ASSERT_EQ(e.Options.Threads.SetValue(std::to_string(e.Options.Threads.Max + 1)),
              std::optional<std::string>("argument out of range"));
}

TEST(EngineOptions, CheckSetValue) {
    struct Case {
        const char* text;
        bool accepted;
        bool val;  // Ponder afterwards, from false
    };
    const Case cases[] = {
        {"true", true, true},  {"TRUE", true, true},    {"false", true, false},
        {"1", false, false},   {"", false, false},      {"true ", false, false},
        {"yes", false, false}, {"truex", false, false},
    };
    for (const Case& c : cases) {
        Engine e = NewEngine();
        OptionError err = e.Options.Ponder.SetValue(c.text);
        EXPECT_EQ(err.has_value(), !c.accepted) << "'" << c.text << "'";
        if (err) {
            EXPECT_EQ(*err, "Invalid setoption arguments");
        }
        EXPECT_EQ(e.Options.Ponder.Val, c.val) << "'" << c.text << "'";
        EXPECT_EQ(e.Options.Ponder.ToUci(), std::string("option name Ponder type check default ") +
                                                (c.val ? "true" : "false"));
    }
}

TEST(EngineOptions, StringOptionMarksChange) {
    Engine e = NewEngine();
    EXPECT_FALSE(e.Options.SyzygyPath.Dirty);
    EXPECT_EQ(e.Options.SyzygyPath.SetValue("C:\\tables"), std::nullopt);
    EXPECT_TRUE(e.Options.SyzygyPath.Dirty);
    EXPECT_EQ(e.Options.SyzygyPath.ToUci(),
              "option name SyzygyPath type string default C:\\tables");
    e.Options.SyzygyPath.Clean();
    EXPECT_FALSE(e.Options.SyzygyPath.Dirty);
    EXPECT_EQ(e.Options.SyzygyPath.Val, "C:\\tables");
    // Setting it back to empty is a change too, and shows as <empty> again.
    EXPECT_EQ(e.Options.SyzygyPath.SetValue(""), std::nullopt);
    EXPECT_TRUE(e.Options.SyzygyPath.Dirty);
    EXPECT_EQ(e.Options.SyzygyPath.ToUci(), "option name SyzygyPath type string default <empty>");
}

TEST(EngineRecord, DefaultUpdateDoesNothing) {
    Engine e = NewEngine();
    ASSERT_TRUE(e.Update);
    e.Update(SearchInfo{});
}

TEST(UciScores, FromSearchValues) {
    struct Case {
        int score;
        UciScore want;
    };
    const Case cases[] = {
        {0, {0, 0}},
        {25, {0, 25}},
        {-140, {0, -140}},
        {31849, {0, 31849}},  // best tablebase win: still centipawns
        {-31849, {0, -31849}},
        {31850, {75, 0, true}},  // ValueWin is the first mate score
        {-31850, {-75, 0, true}},
        {31999, {1, 0, true}},  // mate in 1 ply
        {31997, {2, 0, true}},  // mate in 3 plies
        {31998, {1, 0, true}},
        {-31998, {-1, 0, true}},  // mated in 2 plies
        {-31996, {-2, 0, true}},
        {-32000, {0, 0, true}},  // checkmated at the root: "mate 0", not "cp 0"
    };
    for (const Case& c : cases) EXPECT_EQ(newUciScore(c.score), c.want) << c.score;
}

TEST(UciScores, DepthToMate) {
    EXPECT_EQ(depthToMate(31999), 1);
    EXPECT_EQ(depthToMate(31990), 10);
    EXPECT_EQ(depthToMate(Mate), 0);
}

}  // namespace
}  // namespace engine
