// The engine record as the front end sees it: option lines, option parsing, protocol scores.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "utils/processors.h"

namespace engine {
namespace {

// The whole vector is compared at once, so a changed order, a missing or extra option, or a
// different limit or default all fail here. A new option needs its line added at the place where
// GetOptions lists it.
TEST(EngineOptions, LinesInOrderWithDefaults) {
    Engine e = NewEngine();
    // The upper limit of Threads is the processor count of the machine that runs the test, so the
    // expected line is built at run time; a fixed number would hold only on some machines.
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
                         "option name Use NNUE type check default true",
                         "option name PgnComment type check default false",
                     }));
}

// Each option listed is the one the engine reads: a value set through the listed option shows in
// its own "uci" line and in the field of that name, and in no other option.
TEST(EngineOptions, EveryListedOptionRoundTripsToItsField) {
    // Used only for the length of the list. Each pass below makes its own engine, so a value set
    // for one option cannot leak into the check of the next.
    Engine probe = NewEngine();
    // Pairs the name used in the protocol with a reader of the field behind it; the two can
    // differ, as "Skill Level" does from Skill. The two options that the loop skips, Clear Hash
    // and EvalFile, have no row. Any other new option needs one, or its pass finds no changed
    // field and the count at the end is off.
    const std::pair<const char*, std::function<std::string(const EngineOptions&)>> fields[] = {
        {"Hash", [](const EngineOptions& o) { return std::to_string(o.Hash.Val); }},
        {"Threads", [](const EngineOptions& o) { return std::to_string(o.Threads.Val); }},
        {"PawnHash", [](const EngineOptions& o) { return std::to_string(o.PawnHash.Val); }},
        {"Move Overhead",
         [](const EngineOptions& o) { return std::to_string(o.MoveOverhead.Val); }},
        {"SyzygyPath", [](const EngineOptions& o) { return o.SyzygyPath.Val; }},
        {"SyzygyProbeDepth",
         [](const EngineOptions& o) { return std::to_string(o.SyzygyProbeDepth.Val); }},
        {"MultiPV", [](const EngineOptions& o) { return std::to_string(o.MultiPV.Val); }},
        {"Ponder",
         [](const EngineOptions& o) { return std::string(o.Ponder.Val ? "true" : "false"); }},
        {"UCI_Chess960",
         [](const EngineOptions& o) { return std::string(o.UCI_Chess960.Val ? "true" : "false"); }},
        {"UCI_LimitStrength",
         [](const EngineOptions& o) {
             return std::string(o.LimitStrength.Val ? "true" : "false");
         }},
        {"UCI_Elo", [](const EngineOptions& o) { return std::to_string(o.Elo.Val); }},
        {"Skill Level", [](const EngineOptions& o) { return std::to_string(o.Skill.Val); }},
        {"Use NNUE",
         [](const EngineOptions& o) { return std::string(o.UseNNUE.Val ? "true" : "false"); }},
        {"PgnComment",
         [](const EngineOptions& o) { return std::string(o.PgnComment.Val ? "true" : "false"); }},
    };
    // Turns the values into text in the order of the table, so that one index names the same
    // option in both snapshots and in fields.
    auto snapshot = [&](const EngineOptions& o) {
        std::vector<std::string> values;
        for (const auto& field : fields) values.push_back(field.second(o));
        return values;
    };
    std::set<std::string> listed;
    for (std::size_t i = 0; i < probe.GetOptions().size(); i++) {
        Engine e = NewEngine();
        EngineOption* option = e.GetOptions()[i];
        const std::string& name = option->GetName();
        SCOPED_TRACE(name);
        EXPECT_TRUE(listed.insert(name).second) << "listed twice";
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // or npos. The " type " after the name makes sure that the name ends there and is not just
        // the beginning of a longer one.
        EXPECT_EQ(option->ToUci().rfind("option name " + name + " type ", 0), 0u);
        if (name == "Clear Hash") continue;  // a button holds no value
        // A network file is read and checked when set: the network tests cover it.
        if (name == "EvalFile") continue;
        // A value other than the default, from the option's own line.
        const std::string line = option->ToUci();
        // The value must differ from the default, or the snapshots would be equal and the option
        // would seem to reach no field.
        std::string value;
        if (line.find(" type spin ") != std::string::npos) {
            // Finds the key and reads the number behind it; stoll stops at the next space. For
            // Hash, " min " gives 4 and " max " gives 262144.
            const auto number = [&](const char* key) {
                return std::stoll(line.substr(line.find(key) + std::strlen(key)));
            };
            if (number(" min ") == number(" max ")) continue;  // Threads on one processor
            // Takes the minimum unless that is the default already, then the maximum. Hash
            // (default 256, min 4) is set to 4, while SyzygyProbeDepth (default 0, min 0) is set
            // to 100.
            value = std::to_string(number(" default ") == number(" min ") ? number(" max ")
                                                                          : number(" min "));
        } else if (line.find(" type check ") != std::string::npos) {
            value = line.find(" default true") != std::string::npos ? "false" : "true";
        } else {
            // Of the string options only SyzygyPath gets this far. Setting it must succeed even
            // for a directory like this one.
            value = "/no/such/tables";
        }
        const std::vector<std::string> before = snapshot(e.Options);
        ASSERT_EQ(option->SetValue(value), std::nullopt) << value;
        EXPECT_NE(option->ToUci().find(" default " + value), std::string::npos) << option->ToUci();
        const std::vector<std::string> after = snapshot(e.Options);
        int changed = 0;
        for (std::size_t f = 0; f < std::size(fields); f++) {
            if (before[f] == after[f]) continue;
            changed++;
            EXPECT_EQ(fields[f].first, name)
                << "setting " << name << " changed " << fields[f].first;
            EXPECT_EQ(after[f], value);
        }
        // Zero would mean that the listed option writes to something other than the fields in the
        // table, two or more that setting it disturbs another option.
        EXPECT_EQ(changed, 1);
    }
    // Names are inserted before the loop skips anything, so the two options without a row count as
    // well: 14 rows and 2 make the 16 listed.
    EXPECT_EQ(listed.size(), std::size(fields) + 2);  // and the button and EvalFile
}

// There are two kinds of refusal: text that is not wholly a 64-bit integer is invalid, and an
// integer outside 4 to 262144 is out of range. Either way Hash keeps its default of 256.
TEST(EngineOptions, IntSetValue) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
        int64_t val;        // Hash afterwards
    };
    // The long numbers mark the border between the two errors: -9223372036854775808 still fits in
    // 64 bits and is only out of range, while 9223372036854775808 is one too large to be read at
    // all. A single leading plus is accepted, a second sign is not.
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
        // The branch keeps a null error from being turned into a std::string, which is undefined
        // behaviour.
        if (c.error)
            EXPECT_EQ(err, std::optional<std::string>(c.error)) << "'" << c.text << "'";
        else
            EXPECT_EQ(err, std::nullopt) << "'" << c.text << "'";
        EXPECT_EQ(e.Options.Hash.Val, c.val) << "'" << c.text << "'";
    }
}

// ToUci prints the current value in the place of the default, so the line changes after a
// successful set.
TEST(EngineOptions, NewValueShowsAsDefault) {
    Engine e = NewEngine();
    ASSERT_EQ(e.Options.Hash.SetValue("64"), std::nullopt);
    EXPECT_EQ(e.Options.Hash.ToUci(), "option name Hash type spin default 64 min 4 max 262144");
    ASSERT_EQ(e.Options.Threads.SetValue("0"), std::optional<std::string>("argument out of range"));
    // The limits are taken from Max itself, so the test holds for any number of processors: Max is
    // accepted, one more is refused.
    ASSERT_EQ(e.Options.Threads.SetValue(std::to_string(e.Options.Threads.Max)), std::nullopt);
    EXPECT_EQ(e.Options.Threads.Val, e.Options.Threads.Max);
    ASSERT_EQ(e.Options.Threads.SetValue(std::to_string(e.Options.Threads.Max + 1)),
              std::optional<std::string>("argument out of range"));
}

// The whole text must be the word: capitals are accepted, but a trailing space, an extra letter,
// "1" and "yes" are not.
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

// SetValue raises Dirty, and Clean lowers it without touching the value.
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
    // This shows something only because Clean ran before; otherwise the flag would still be up
    // from the first path.
    EXPECT_TRUE(e.Options.SyzygyPath.Dirty);
    EXPECT_EQ(e.Options.SyzygyPath.ToUci(), "option name SyzygyPath type string default <empty>");
}

TEST(EngineRecord, DefaultUpdateDoesNothing) {
    Engine e = NewEngine();
    // Stops the test here if there is nothing to call. A new engine must come with a callable
    // Update, so that it can report before anyone has set a handler.
    ASSERT_TRUE(e.Update);
    e.Update(SearchInfo{});
}

// The fields of the expected score are moves to mate, centipawns and the mate flag, which is false
// when left out. Plies to mate are 32000 minus the size of the score, and moves are half of that,
// rounded up: 31997 is 3 plies and so 2 moves, 31850 is 150 plies and so 75. The sign follows the
// score. The flag is needed because a mate in 0 would otherwise equal a score of 0 centipawns.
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

// Counts plies, not moves: 31990 gives 10 here, which is a mate in 5 in protocol terms.
TEST(UciScores, DepthToMate) {
    EXPECT_EQ(depthToMate(31999), 1);
    EXPECT_EQ(depthToMate(31990), 10);
    EXPECT_EQ(depthToMate(Mate), 0);
}

}  // namespace
}  // namespace engine
