// The command handlers, "go" and the benchmark mode: limits parsing in-process, everything else
// through the built program, as a controller drives it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/position.h"
#include "child.h"
#include "session.h"
#include "common/data.h"
#include "evaluation/evaluation.h"
#include "evaluation/network.h"
#include "fathom/fathom.h"
#include "uci/uci.h"
#include "utils/processors.h"
#include "utils/temp_directory.h"
#include "utils/text.h"

namespace {

using testkit::Binary;
using testkit::BannerLine;
using testkit::StartFen;
using testkit::Child;
using testkit::Result;

// White to move with a king and a rook: none of its moves is legal in the start position or
// after any first move, so a best move tells which game the program searched.
const std::string rookEnding = "4k3/8/8/8/8/8/8/4K2R w - - 0 1";
const std::string syncLine = "sync\n";  // answered with "Command not found.": a barrier
const std::string syncAnswer = "info string Command not found.";

// ---------------------------------------------------------------------------------------------
// parseLimits and findIndexString, in-process.

std::vector<std::string> words(std::string_view line) { return utils::SplitWords(line); }

TEST(ParseLimits, Table) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    engine::LimitsType none;
    auto with = [](auto set) {
        engine::LimitsType l;
        set(l);
        return l;
    };
    struct Case {
        const char* line;
        engine::LimitsType want;
    };
    const Case cases[] = {
        {"", none},
        {"wtime 1 btime 2 winc 3 binc 4 movetime 5 movestogo 6 depth 7 nodes 8 mate 9",
         with([](auto& l) {
             l.WhiteTime = 1, l.BlackTime = 2, l.WhiteIncrement = 3, l.BlackIncrement = 4,
             l.MoveTime = 5;
             l.MovesToGo = 6, l.Depth = 7, l.Nodes = 8, l.Mate = 9;
         })},
        {"ponder infinite", with([](auto& l) { l.Ponder = l.Infinite = true; })},
        {"infinite", with([](auto& l) { l.Infinite = true; })},
        // The value word is taken whatever it is, even a keyword; one that is no number refuses
        // the limits, which become the smallest search.
        {"wtime btime 5000", with([](auto& l) { l.Depth = 1; })},
        {"depth infinite", with([](auto& l) { l.Depth = 1; })},
        {"movetime ponder depth 3", with([](auto& l) { l.Depth = 1; })},
        // Signs, garbage and the 64-bit bounds. A move time of 0 or less is the smallest search.
        {"depth +12 movetime -40", with([](auto& l) { l.Depth = 1; })},
        {"depth +12 movetime +40", with([](auto& l) { l.Depth = 12, l.MoveTime = 40; })},
        {"movetime abc", with([](auto& l) { l.Depth = 1; })},
        {"depth 12abc nodes 0x10 mate 1.5 wtime - btime + winc +-3 binc --3",
         with([](auto& l) { l.Depth = 1; })},
        {"wtime 5000 btime 5000 winc x ponder infinite searchmoves e2e4",
         with([](auto& l) { l.Depth = 1, l.SearchMoves = {"e2e4"}; })},
        // A depth or node limit that reads as 0 or less is the smallest one, never none.
        {"depth 0 nodes 0", with([](auto& l) { l.Depth = 1, l.Nodes = 1; })},
        {"depth -4 nodes -9 mate -2", with([](auto& l) { l.Depth = 1, l.Nodes = 1; })},
        {"mate 0 depth 7", with([](auto& l) { l.Depth = 1; })},
        // With a clock, a move time or mate of 0 or less is dropped and the clock decides.
        {"wtime 100 movetime 0 mate -1 depth 7",
         with([](auto& l) { l.WhiteTime = 100, l.Depth = 7; })},
        {"wtime 9223372036854775807 btime -9223372036854775808",
         with([](auto& l) { l.WhiteTime = max, l.BlackTime = min; })},
        {"wtime 99999999999999999999999 btime -99999999999999999999999",
         with([](auto& l) { l.WhiteTime = max, l.BlackTime = min; })},
        {"wtime 9223372036854775808 btime -9223372036854775809",
         with([](auto& l) { l.WhiteTime = max, l.BlackTime = min; })},
        {"nodes 99999999999999999999999x", with([](auto& l) { l.Depth = 1; })},
        {"depth 000000000000000000000000000042", with([](auto& l) { l.Depth = 42; })},
        // The last of a repeated keyword counts.
        {"depth 3 depth 5 movetime 10 movetime 20",
         with([](auto& l) { l.Depth = 5, l.MoveTime = 20; })},
        {"depth 3 depth x", with([](auto& l) { l.Depth = 1; })},
        // Matching is exact; unknown words are ignored.
        {"Depth 3 DEPTH 4 depth5", none},
        // searchmoves takes the words up to the next keyword, whatever they are.
        {"searchmoves e2e4 d2d4 depth 2", with([](auto& l) {
             l.Depth = 2, l.SearchMoves = {"e2e4", "d2d4"};
         })},
        {"depth 2 searchmoves e2e4 xx", with([](auto& l) {
             l.Depth = 2, l.SearchMoves = {"e2e4", "xx"};
         })},
        {"searchmoves infinite", with([](auto& l) { l.Infinite = true; })},
        {"searchmoves a2a3 searchmoves b2b3", with([](auto& l) { l.SearchMoves = {"b2b3"}; })},
        {"foo 7 depth 2 bar", with([](auto& l) { l.Depth = 2; })},
        // A keyword without its value at the end is ignored.
        {"depth", none},
        {"wtime", none},
        {"depth 4 movetime", with([](auto& l) { l.Depth = 4; })},
        {"ponder wtime 5000 btime 5000",
         with([](auto& l) { l.Ponder = true, l.WhiteTime = l.BlackTime = 5000; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<std::string> args = words(c.line);
        const engine::LimitsType got = uci::parseLimits(args);
        EXPECT_EQ(got.Ponder, c.want.Ponder);
        EXPECT_EQ(got.Infinite, c.want.Infinite);
        EXPECT_EQ(got.WhiteTime, c.want.WhiteTime);
        EXPECT_EQ(got.BlackTime, c.want.BlackTime);
        EXPECT_EQ(got.WhiteIncrement, c.want.WhiteIncrement);
        EXPECT_EQ(got.BlackIncrement, c.want.BlackIncrement);
        EXPECT_EQ(got.MoveTime, c.want.MoveTime);
        EXPECT_EQ(got.MovesToGo, c.want.MovesToGo);
        EXPECT_EQ(got.Depth, c.want.Depth);
        EXPECT_EQ(got.Nodes, c.want.Nodes);
        EXPECT_EQ(got.Mate, c.want.Mate);
        EXPECT_EQ(got.SearchMoves, c.want.SearchMoves);
    }
}

// Whether a clock was sent at all: a clock of 0 or below is still a clock.
TEST(ParseLimits, ClocksSentWhateverTheirValue) {
    struct Case {
        const char* line;
        bool white, black;
    };
    const Case cases[] = {
        {"", false, false},
        {"wtime 0 btime 0", true, true},
        {"wtime -1000 btime 5", true, true},
        {"btime -1", false, true},
        {"wtime", false, false},              // no value
        {"wtime btime 5000", false, false},   // "btime" is taken as wtime's value: not a number
        {"wtime abc btime 7", false, false},  // refused: no clock at all
        {"winc 0 binc 0 movetime 0", false, false},
    };
    for (const Case& c : cases) {
        const engine::LimitsType got = uci::parseLimits(words(c.line));
        EXPECT_EQ(got.WhiteTimeGiven, c.white) << c.line;
        EXPECT_EQ(got.BlackTimeGiven, c.black) << c.line;
    }
}

TEST(FindIndexString, FirstExactMatch) {
    const std::vector<std::string> w = words("startpos moves e2e4 moves Moves");
    EXPECT_EQ(uci::findIndexString(w, "moves"), 1);
    EXPECT_EQ(uci::findIndexString(w, "Moves"), 4);
    EXPECT_EQ(uci::findIndexString(w, "startpos"), 0);
    EXPECT_EQ(uci::findIndexString(w, "move"), -1);
    EXPECT_EQ(uci::findIndexString({}, "moves"), -1);
}

// ---------------------------------------------------------------------------------------------
// Through the program.

using testkit::legalMoves;

struct SearchOutput {
    std::vector<std::string> infos;   // "info depth ..." progress lines (no "currmove")
    std::vector<std::string> others;  // any other line before the best move
    std::optional<std::string> best;  // the move of the "bestmove" line; none on timeout
};

// A running program, its banner already read.
class Session : public testkit::ProgramSession {
  public:
    using ProgramSession::ProgramSession;
    std::string line() { return child.ReadLine().value_or("<no line>"); }

    // Sends lines, then a barrier, and returns every line written before the barrier's answer.
    std::vector<std::string> exchange(const std::string& lines) {
        send(lines + syncLine);
        std::vector<std::string> out;
        for (;;) {
            std::optional<std::string> l = child.ReadLine();
            if (!l) {
                ADD_FAILURE() << "no answer to the barrier";
                return out;
            }
            if (*l == syncAnswer) return out;
            out.push_back(*l);
        }
    }

    // Lines up to and including the "bestmove" line.
    SearchOutput untilBestMove() {
        SearchOutput r;
        while (std::optional<std::string> l = child.ReadLine()) {
            if (l->rfind("bestmove ", 0) == 0) {
                r.best = l->substr(9);
                return r;
            }
            const bool progress =
                l->rfind("info depth ", 0) == 0 && l->find(" currmove ") == std::string::npos;
            (progress ? r.infos : r.others).push_back(*l);
        }
        ADD_FAILURE() << "no bestmove line";
        return r;
    }
};

bool isNumber(const std::string& word, bool sign = false) {
    size_t i = sign && !word.empty() && word[0] == '-' ? 1 : 0;
    if (i == word.size()) return false;
    for (; i < word.size(); i++)
        if (word[i] < '0' || word[i] > '9') return false;
    return true;
}

// A progress line, taken apart; none when the line does not have the form
// "info depth D seldepth S [multipv K] nodes N score cp|mate V [lowerbound|upperbound] nps N
// hashfull H tbhits T time N pv " followed by moves, each with a blank, or without a line
// "... time N" alone.
struct Info {
    int64_t depth = 0, seldepth = 0, multipv = 0, nodes = 0, value = 0, nps = 0, hashfull = 0,
            tbhits = 0, time = 0;
    std::string kind;   // "cp" or "mate"
    std::string bound;  // "", "lowerbound" or "upperbound"
    std::vector<std::string> pv;
};

std::optional<Info> parseInfo(const std::string& text) {
    const bool hasPv = text.find(" pv ") != std::string::npos;
    if (text.empty() || (hasPv && text.back() != ' ')) return std::nullopt;
    const std::string line = hasPv ? text : text + ' ';
    std::vector<std::string> w;
    size_t begin = 0;
    for (size_t at; (at = line.find(' ', begin)) != std::string::npos; begin = at + 1)
        w.push_back(line.substr(begin, at - begin));
    size_t i = 0;
    auto word = [&](const char* want) { return i < w.size() && w[i] == want ? (++i, true) : false; };
    auto number = [&](int64_t& into, bool sign = false) {
        if (i >= w.size() || !isNumber(w[i], sign)) return false;
        into = std::stoll(w[i++]);
        return true;
    };
    Info info;
    if (!word("info") || !word("depth") || !number(info.depth) || !word("seldepth") ||
        !number(info.seldepth))
        return std::nullopt;
    if (word("multipv") && !number(info.multipv)) return std::nullopt;
    if (!word("nodes") || !number(info.nodes) || !word("score")) return std::nullopt;
    if (i >= w.size() || (w[i] != "cp" && w[i] != "mate")) return std::nullopt;
    info.kind = w[i++];
    if (!number(info.value, true)) return std::nullopt;
    if (i < w.size() && (w[i] == "lowerbound" || w[i] == "upperbound")) info.bound = w[i++];
    if (!word("nps") || !number(info.nps) || !word("hashfull") || !number(info.hashfull) ||
        !word("tbhits") || !number(info.tbhits) || !word("time") || !number(info.time) ||
        (hasPv && !word("pv")))
        return std::nullopt;
    for (; i < w.size(); i++) {
        if (w[i].size() < 4 || w[i].size() > 5) return std::nullopt;
        info.pv.push_back(w[i]);
    }
    return info;
}

TEST(UciCommands, IdleAnswers) {
    struct Case {
        const char* input;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"isready\n", {"readyok"}},
        {"isready extra words\n", {"readyok"}},
        {"ucinewgame\n", {}},
        {"ponderhit\n", {"info string Not implemented"}},
        {"position foo\n", {"info string Wrong position command"}},
        {"position\n", {"info string Wrong position command"}},
        {"position Startpos\n", {"info string Wrong position command"}},
        {"position startpos moves e2e5\n", {"info string Wrong move"}},
        {"position startpos moves e2e4 e7e5 g1g3\n", {"info string Wrong move"}},
        {"position startpos moves\n", {}},
        // Only "moves" may follow "startpos".
        {"position startpos extra words moves e2e4\n", {"info string Wrong position command"}},
        {"setoption name Hash\n", {"info string invalid setoption arguments"}},
        {"setoption name Clear Hash\n", {}},  // a button: no value
        {"setoption name clear hash value x\n", {}},
        {"setoption name Clear\n", {"info string invalid setoption arguments"}},
        {"setoption\n", {"info string invalid setoption arguments"}},
        {"setoption name Hash value\n", {"info string invalid setoption arguments"}},
        {"setoption value 64 Hash\n", {"info string invalid setoption arguments"}},
        {"setoption name Nothing value 3\n", {"info string unhandled option"}},
        {"setoption name value 64 Hash\n", {"info string unhandled option"}},  // the empty name
        {"setoption name Hash value abc\n", {"info string Invalid setoption arguments"}},
        {"setoption name Hash value 1\n", {"info string argument out of range"}},
        {"setoption name Threads value 0\n", {"info string argument out of range"}},
        {"setoption name PawnHash value 9\n", {"info string argument out of range"}},
        {"setoption name UCI_Elo value 1319\n", {"info string argument out of range"}},
        {"setoption name UCI_Elo value 3001\n", {"info string argument out of range"}},
        {"setoption name UCI_Elo value 1320\n", {}},
        {"setoption name Skill Level value 21\n", {"info string argument out of range"}},
        {"setoption name Skill Level value -1\n", {"info string argument out of range"}},
        {"setoption name skill level value 0\n", {}},
        {"setoption name UCI_LimitStrength value maybe\n", {"info string Invalid setoption arguments"}},
        {"setoption name Hash value 64\n", {}},
        {"isready\nisready\n", {"readyok", "readyok"}},
        {"go perft\n", {"info string perft needs a depth from 1 to 64"}},
        {"go perft 0\n", {"info string perft needs a depth from 1 to 64"}},
        {"go perft x\n", {"info string perft needs a depth from 1 to 64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Session s;
        EXPECT_EQ(s.exchange(c.input), c.want);
        s.finish();
    }
}

// The "isready" that loads the tables says what it found: how many tables and the largest, or
// that the path holds none (a missing directory, an empty one, a file, table files that are
// empty or cut short). Once per load, also when "ucinewgame" loaded them. A build without a
// prober (Windows) says instead, once per path, that it cannot load tables.
TEST(UciCommands, SyzygyPathStatus) {
    const std::string notice = "info string Syzygy tablebases are not available in this build";
    const std::string tables = testkit::RepoData("syzygy");
    const std::string found = "info string Syzygy: 35 tables found, largest 4 pieces";
    const utils::TemporaryDirectory empty, broken;
    ASSERT_FALSE(empty.Path().empty());
    ASSERT_FALSE(broken.Path().empty());
    // An empty table and one cut short (a real table's first 1000 bytes).
    { std::ofstream(broken.Path() / "KQvK.rtbw"); }
    {
        std::ifstream in(tables + "/KBBvK.rtbw", std::ios::binary);
        std::string head(1000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(broken.Path() / "KBBvK.rtbw", std::ios::binary) << head;
    }
    auto none = [](const std::string& path) {
        return "info string Syzygy: no tables found in " + path;
    };
    auto set = [](const std::string& path) {
        return "setoption name SyzygyPath value " + path + "\n";
    };
    struct Case {
        std::string input;
        std::vector<std::string> withProber, without;
    };
    const std::string emptyDir = empty.Path().string(), brokenDir = broken.Path().string();
    const Case cases[] = {
        {"isready\n", {"readyok"}, {"readyok"}},
        {set(tables) + "isready\nisready\n",
         {found, "readyok", "readyok"},
         {notice, "readyok", "readyok"}},
        {set(tables + fathom::PathSeparator + emptyDir) + "isready\n", {found, "readyok"}, {notice, "readyok"}},
        {set(emptyDir) + "isready\n", {none(emptyDir), "readyok"}, {notice, "readyok"}},
        {set(brokenDir) + "isready\n", {none(brokenDir), "readyok"}, {notice, "readyok"}},
        {set(tables + "/KBBvK.rtbw") + "isready\n",
         {none(tables + "/KBBvK.rtbw"), "readyok"},
         {notice, "readyok"}},
        {set("/no/such/dir") + "ucinewgame\nisready\nisready\n",
         {none("/no/such/dir"), "readyok", "readyok"},
         {notice, "readyok", "readyok"}},
        {set("a") + "isready\n" + set("b") + "isready\n",
         {none("a"), "readyok", none("b"), "readyok"},
         {notice, "readyok", notice, "readyok"}},
        // No path: nothing was looked for.
        {set(tables) + "isready\n" + set("<empty>") + "isready\n",
         {found, "readyok", "readyok"},
         {notice, "readyok", "readyok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Session s;
        EXPECT_EQ(s.exchange(c.input), fathom::Available() ? c.withProber : c.without);
        s.finish();
    }
    // Without a prober the root of a tablebase ending is searched.
    if (!fathom::Available()) {
        Session s;
        s.exchange(set(tables) + "isready\n");
        s.send("position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1\ngo depth 2\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.infos.size(), 2u);  // depths 1 and 2, no tablebase answer at depth 126
        EXPECT_EQ(out.others, std::vector<std::string>{});
        s.finish();
    }
}

// "d", "go perft" on known positions.
TEST(UciCommands, DisplayThePosition) {
    struct Case {
        std::string position;
        std::string fen;
        std::string checkers;
    };
    const Case cases[] = {
        {"startpos", StartFen, ""},
        // The square behind the pawn that has just made its double step.
        {"startpos moves e2e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", ""},
        {"startpos moves e2e4 e7e5 d1h5 b8c6 h5f7",
         "r1bqkbnr/pppp1Qpp/2n5/4p3/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 0 3", " f7"},
        // The move number counts on from the FEN's; castling rights go with the rook.
        {"fen r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 7 35 moves a8a1 e1d2",
         "4k2r/8/8/8/8/8/3K4/r6R b k - 1 36", ""},
        {"fen 4k3/8/8/8/8/3n4/8/r3K3 w - - 0 1", "4k3/8/8/8/8/3n4/8/r3K3 w - - 0 1", " a1 d3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        Session s;
        const std::vector<std::string> out = s.exchange("position " + c.position + "\nd\n");
        ASSERT_EQ(out.size(), 12u);
        std::optional<backend::Position> pos = backend::ParseFen(c.fen);
        ASSERT_TRUE(pos);
        // The ranks from 8 down, a file to a letter, as in the FEN.
        std::vector<std::string> ranks = {""};
        for (char ch : c.fen.substr(0, c.fen.find(' '))) {
            if (ch == '/')
                ranks.emplace_back();
            else if (ch >= '1' && ch <= '8')
                for (int i = 0; i < ch - '0'; i++) ranks.back() += " .";
            else
                ranks.back() += std::string(" ") + ch;
        }
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(out[r], std::to_string(8 - r) + " " + ranks[r]) << out[r];
        EXPECT_EQ(out[8], "   a b c d e f g h");
        EXPECT_EQ(out[9], "Fen: " + c.fen);
        char key[32];
        std::snprintf(key, sizeof key, "Key: %016llX", static_cast<unsigned long long>(pos->Key));
        EXPECT_EQ(out[10], key);
        EXPECT_EQ(out[11], "Checkers:" + c.checkers);
        s.finish();
    }
}

// "eval": the trace's groups with their values, the tempo, and the evaluation itself from White's
// point of view, the one the search uses. Without an attack on a king the traced terms and the
// tempo make up the whole value. Then each colour's share group by group: the totals, tapered at
// the phase and scaled, plus the tempo, are the evaluation again (king danger included).
TEST(UciCommands, EvalTable) {
    struct Case {
        const char* fen;
        bool kingAttack;
    };
    const Case cases[] = {
        {"8/5k2/4p3/3pP3/3P4/4K3/8/8 w - - 0 1", false},
        {"6k1/5ppp/8/8/8/8/5PPP/R5K1 b - - 0 1", false},
        {"r1bq1rk1/ppp2ppp/2n5/3np1N1/2B5/8/PPPP1PPP/RNBQK2R w KQ - 0 7", true},
    };
    auto lastNumber = [](const std::string& line) {
        return std::stoi(line.substr(line.find_last_of("| ") + 1));
    };
    // The six numbers of a share row: White MG EG, Black MG EG, Total MG EG.
    auto cells = [](const std::string& line) {
        std::vector<int> v;
        std::istringstream in(line.substr(20));
        std::string word;
        while (in >> word)
            if (word != "|") v.push_back(std::stoi(word.substr(word.find_first_not_of('|'))));
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        Session s;
        const std::vector<std::string> out =
            s.exchange("position fen " + std::string(c.fen) + "\neval\n");
        ASSERT_EQ(out.size(), 29u);
        EXPECT_EQ(out[0].substr(0, 20), "Term (White)        ");
        const char* groups[] = {"Material", "Placement", "Pawn structure", "Passed pawns",
                                "Mobility", "Pieces",    "King",           "Threats"};
        for (int i = 0; i < 8; i++) EXPECT_EQ(out[2 + i].rfind(groups[i], 0), 0u) << out[2 + i];
        std::optional<backend::Position> pos = backend::ParseFen(c.fen);
        ASSERT_TRUE(pos);
        const int value = evaluation::Evaluate(&*pos);
        const int white = pos->SideToMove == backend::White ? value : -value;
        EXPECT_EQ(out[27],
                  "Final evaluation: " + std::to_string(white) + " cp (White's point of view)");
        EXPECT_EQ(lastNumber(out[11]) + lastNumber(out[12]) + lastNumber(out[13]), white);
        // The network's value beside it, the built-in network's while no other is loaded.
        const int net = evaluation::NetworkOutput(*evaluation::BuiltInNetwork(), *pos);
        EXPECT_EQ(out[28].rfind("Network evaluation: " +
                                    std::to_string(pos->SideToMove == backend::White ? net : -net) +
                                    " cp (White's point of view), <built-in>, ",
                                0),
                  0u)
            << out[28];
        if (!c.kingAttack) {
            EXPECT_EQ(lastNumber(out[12]), 0) << out[12];
        }

        // The shares: each row's total is White's less Black's, the rows add up to the last one.
        std::vector<int> sum(6, 0);
        for (int r = 17; r < 24; r++) {
            const std::vector<int> v = cells(out[r]);
            ASSERT_EQ(v.size(), 6u) << out[r];
            EXPECT_EQ(v[4], v[0] - v[2]) << out[r];
            EXPECT_EQ(v[5], v[1] - v[3]) << out[r];
            for (int i = 0; i < 6; i++) sum[i] += v[i];
        }
        ASSERT_EQ(out[24].rfind("Total", 0), 0u);
        EXPECT_EQ(cells(out[24]), sum);
        // Phase p of 24 and scale f of 2 taper the totals as the evaluation does.
        int phase = 0, scale = 0;
        ASSERT_EQ(std::sscanf(out[25].c_str(), "Phase: %d of", &phase), 1) << out[25];
        ASSERT_EQ(std::sscanf(out[26].c_str(), "Scale factor: %d of", &scale), 1) << out[26];
        const int tapered = static_cast<int>(evaluation::Taper(sum[4], sum[5], phase, scale));
        const int tempo = lastNumber(out[13]);
        if (scale != 0) {
            EXPECT_EQ(tapered + tempo, white);
        }
        s.finish();
    }
}

// The count below each root move of Kiwipete at depth 2 is the number of legal replies; the
// sum is the known total.
TEST(UciCommands, GoPerft) {
    const std::string kiwipete =
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
    Session s;
    const std::vector<std::string> out = s.exchange("position fen " + kiwipete + "\ngo perft 2\n");
    const std::set<std::string> roots = legalMoves(kiwipete);
    ASSERT_EQ(out.size(), roots.size() + 2);
    std::set<std::string> seen;
    for (size_t i = 0; i < roots.size(); i++) {
        const size_t colon = out[i].find(": ");
        ASSERT_NE(colon, std::string::npos) << out[i];
        const std::string move = out[i].substr(0, colon);
        EXPECT_EQ(roots.count(move), 1u) << out[i];
        seen.insert(move);
        EXPECT_EQ(out[i].substr(colon + 2), std::to_string(legalMoves(kiwipete, {move}).size()))
            << out[i];
    }
    EXPECT_EQ(seen, roots);
    EXPECT_EQ(out[roots.size()], "");
    EXPECT_EQ(out[roots.size() + 1], "Nodes searched: 2039");
    EXPECT_EQ(s.exchange("position startpos\ngo perft 4\n").back(), "Nodes searched: 197281");
    s.finish();
}

// The option's line in the answer to "uci".
std::string optionLine(Session& s, const std::string& name) {
    s.send("uci\n");
    std::string found;
    for (std::string l = s.line(); l != "uciok" && l != "<no line>"; l = s.line())
        if (l.rfind("option name " + name + " type ", 0) == 0) found = l;
    return found;
}

TEST(UciCommands, OptionChangesShowInUci) {
    const std::string hash = "option name Hash type spin default %s min 4 max 262144";
    auto hashLine = [&](const std::string& v) {
        return std::string(hash).replace(hash.find("%s"), 2, v);
    };
    struct Case {
        const char* input;
        const char* option;
        std::string want;
    };
    const Case cases[] = {
        {"", "Hash", hashLine("256")},
        {"setoption name hash value 64\n", "Hash", hashLine("64")},
        // A spin's value is one number: more words are refused.
        {"setoption name HASH value 64 more words\n", "Hash", hashLine("256")},
        {"setoption name Hash value 64\nsetoption name Hash value 300000\n", "Hash",
         hashLine("64")},
        {"setoption name Hash value 64\nsetoption name Hash value x\n", "Hash", hashLine("64")},
        {"setoption name Hash value 1\n", "Hash", hashLine("256")},
        {"setoption name Hash value 64\nisready\n", "Hash", hashLine("64")},
        {"setoption name Move Overhead value 100\n", "Move Overhead",
         "option name Move Overhead type spin default 100 min 0 max 10000"},
        {"setoption name move overhead value 7\n", "Move Overhead",
         "option name Move Overhead type spin default 7 min 0 max 10000"},
        {"setoption name Move value 7\n", "Move Overhead",
         "option name Move Overhead type spin default 50 min 0 max 10000"},
        // A string's value is the rest of the line, blanks inside kept.
        {"setoption name SyzygyPath value C:\\tables extra\n", "SyzygyPath",
         "option name SyzygyPath type string default C:\\tables extra"},
        {"setoption name PawnHash value 0\n", "PawnHash",
         "option name PawnHash type spin default 0 min 0 max 8"},
        {"setoption name SyzygyProbeDepth value -1\n", "SyzygyProbeDepth",
         "option name SyzygyProbeDepth type spin default 0 min 0 max 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Session s(true);  // the option lines from the defaults
        std::vector<std::string> out = s.exchange(c.input);
        // Only "isready" may answer; the bad values have their diagnostics (tested above).
        for (const std::string& l : out)
            EXPECT_TRUE(l == "readyok" || l.rfind("info string ", 0) == 0) << l;
        EXPECT_EQ(optionLine(s, c.option), c.want);
        s.finish();
    }
}

// A network file that cannot be used is refused by name, with the reason; the network in use
// stays, and the engine goes on answering and searching with it.
TEST(UciCommands, EvalFileRefusedKeepsTheNetwork) {
    const utils::TemporaryDirectory temp;
    ASSERT_FALSE(temp.Path().empty());
    auto write = [&temp](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (temp.Path() / name).string();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    // A network of another width than the built-in one, to tell them apart.
    const evaluation::Network& builtIn = *evaluation::BuiltInNetwork();
    const int width = builtIn.Hidden == 64 ? 96 : 64;
    evaluation::Network wide;
    wide.Hidden = width;
    wide.FeatureWeights.assign(768 * width, 3);
    wide.FeatureBias.assign(width, 40);
    wide.OutputWeights.assign(2 * width, -2);
    const std::vector<uint8_t> good = evaluation::SerializeNetwork(wide);
    const std::string goodPath = write("good.nnue", good);
    std::vector<uint8_t> version2 = good, badSum = good;
    version2[8] = 2;
    badSum[40] ^= 1;
    const std::string huge = write("huge.nnue", {'K'});
    std::filesystem::resize_file(huge, uintmax_t(1) << 26);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {(temp.Path() / "missing.nnue").string(), "no such file"},
        {write("empty.nnue", {}), "empty file"},
        {write("truncated.nnue", {good.begin(), good.end() - 9}), "truncated"},
        {write("version2.nnue", version2), "version 2"},
        {write("badsum.nnue", badSum), "bad checksum"},
        {temp.Path().string(), "a directory"},
        {huge, "larger than any network"},
    };
    Session s;
    // Off at first, so that "eval" shows the loaded network is kept whether or not it is used.
    s.send("setoption name Use NNUE value false\n");
    EXPECT_EQ(s.exchange("setoption name EvalFile value " + goodPath + "\n"),
              std::vector<std::string>{});
    for (const Case& c : cases) {
        const std::vector<std::string> out =
            s.exchange("setoption name EvalFile value " + c.path + "\n");
        ASSERT_EQ(out.size(), 1u) << c.path;
        EXPECT_EQ(out[0].rfind("info string EvalFile refused: " + c.path + ": ", 0), 0u) << out[0];
        EXPECT_NE(out[0].find(c.reason), std::string::npos) << out[0];
        EXPECT_NE(out[0].find("; still using " + goodPath), std::string::npos) << out[0];
    }
    EXPECT_EQ(optionLine(s, "EvalFile"), "option name EvalFile type string default " + goodPath);
    const std::vector<std::string> eval = s.exchange("position startpos\neval\n");
    ASSERT_FALSE(eval.empty());
    EXPECT_NE(
        eval.back().find(goodPath + ", " + std::to_string(width) + " hidden units, not in use"),
        std::string::npos)
        << eval.back();
    s.send("setoption name Use NNUE value true\ngo depth 6\n");
    EXPECT_EQ(testkit::legalMoves(std::string(backend::StartFen))
                  .count(s.untilBestMove().best.value_or("")),
              1u);
    // Back to the one compiled in.
    EXPECT_EQ(s.exchange("setoption name EvalFile value <built-in>\n"), std::vector<std::string>{});
    EXPECT_NE(s.exchange("eval\n").back().find("<built-in>, " + std::to_string(builtIn.Hidden) +
                                               " hidden units, in use"),
              std::string::npos);
    s.finish();
}

TEST(UciCommands, UciAnswer) {
    Session s;
    s.send("uci\n");
    EXPECT_EQ(s.line(), "id name " + testkit::Banner);
    EXPECT_EQ(s.line().rfind("id author ", 0), 0u);
    for (const char* name : {"Hash", "Threads", "PawnHash", "Move Overhead", "SyzygyPath",
                             "SyzygyProbeDepth", "MultiPV", "Ponder", "Clear Hash",
                             "UCI_Chess960", "UCI_LimitStrength", "UCI_Elo", "Skill Level",
                             "EvalFile", "Use NNUE", "PgnComment"})
        EXPECT_EQ(s.line().rfind(std::string("option name ") + name + " type ", 0), 0u) << name;
    EXPECT_EQ(s.line(), "uciok");
    EXPECT_EQ(optionLine(s, "Clear Hash"), "option name Clear Hash type button");
    s.finish();
}

// Which game "go" searches after a series of "position" commands, seen through a depth-1
// search: its move must be legal in the expected position.
TEST(UciCommands, PositionSetsTheGame) {
    struct Case {
        const char* name;
        std::string input;                  // after "position fen <rookEnding>"
        std::vector<std::string> messages;  // written in answer to input
        std::string fen;                    // the position searched: fen after moves
        std::vector<std::string> moves;
    };
    const Case cases[] = {
        {"nothing after moves", "position startpos moves\n", {}, StartFen, {}},
        {"two moves", "position startpos moves e2e4 e7e5\n", {}, StartFen, {"e2e4", "e7e5"}},
        {"castling as the king's step",
         "position startpos moves e2e4 e7e5 g1f3 b8c6 f1c4 g8f6 e1g1\n",
         {},
         StartFen,
         {"e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "e1g1"}},
        {"four-field fen",
         "position fen 8/8/8/8/8/8/8/K6k w - -\n",
         {},
         "8/8/8/8/8/8/8/K6k w - - 0 1",
         {}},
        {"fen with moves",
         "position fen 4k3/8/8/8/8/8/4P3/4K3 w - - 0 1 moves e2e4 e8d7\n",
         {},
         "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
         {"e2e4", "e8d7"}},
        {"promotion",
         "position fen 4k3/P7/8/8/8/8/8/4K3 w - - 0 1 moves a7a8q\n",
         {},
         "4k3/P7/8/8/8/8/8/4K3 w - - 0 1",
         {"a7a8q"}},
        // A new game after an accepted position keeps it.
        {"ucinewgame", "position startpos moves d2d4\nucinewgame\n", {}, StartFen, {"d2d4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        EXPECT_EQ(s.exchange("position fen " + rookEnding + "\n" + c.input), c.messages);
        s.send("go depth 1\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, c.fen, c.moves));
        s.finish();
    }
}

// A refused "position" leaves no game: "go" answers "bestmove 0000" at once with one line that
// says why (never a move of the game before), "d" and "go perft" say the same, until a
// "position" is accepted or "ucinewgame" starts from the start position.
TEST(UciCommands, RefusedPositionLeavesNoGame) {
    const std::string noGame = "info string No position: the last position command was refused";
    struct Case {
        const char* name;
        std::string input;
        std::string refusal;
    };
    const Case cases[] = {
        {"castling rights without the rooks", "position fen 4k3/8/8/8/8/8/8/4K2R w KQkq - 0 1\n",
         "info string Wrong position command"},
        {"repeated move", "position startpos moves e2e4 e2e4\n", "info string Wrong move"},
        {"bad token in a long list",
         "position startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 b5a4 g8f6 e1g1 x9\n",
         "info string Wrong move"},
        {"illegal last move", "position startpos moves e2e4 e7e5 e1e3\n", "info string Wrong move"},
        {"unknown first word", "position foo moves e2e4\n", "info string Wrong position command"},
        {"nothing after position", "position\n", "info string Wrong position command"},
        {"refused fen", "position fen 8/8/8/9/8/8/8/8 w - - 0 1\n",
         "info string Wrong position command"},
        {"empty fen", "position fen moves e2e4\n", "info string Wrong position command"},
        {"fen without kings", "position fen 8/8/8/8/8/8/8/8 w - - 0 1\n",
         "info string Wrong position command"},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        Session s;
        EXPECT_EQ(s.exchange("position startpos moves d2d4\n" + c.input),
                  std::vector<std::string>{c.refusal});
        for (const char* go : {"go depth 5\n", "go infinite\n", "go ponder\n"}) {
            const auto sent = std::chrono::steady_clock::now();
            s.send(go);
            SearchOutput out = s.untilBestMove();
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
            EXPECT_EQ(out.others, std::vector<std::string>{noGame});
            EXPECT_EQ(out.infos, std::vector<std::string>{});
            EXPECT_EQ(out.best, "0000");
        }
        EXPECT_EQ(s.exchange("d\ngo perft 1\nisready\n"),
                  (std::vector<std::string>{noGame, noGame, "readyok"}));
        // An accepted position ends it; so does a new game, from the start position.
        const bool newGame = i % 2 == 1;
        s.send(newGame ? "ucinewgame\ngo depth 1\n"
                       : "position fen " + rookEnding + "\ngo depth 1\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, newGame ? StartFen : rookEnding));
        s.finish();
    }
}

// A "position" line far beyond 64 KiB (13 200 moves) is read and played through.
TEST(UciCommands, LongMoveList) {
    std::string line = "position startpos moves";
    for (int i = 0; i < 3300; i++) line += " g1f3 g8f6 f3g1 f6g8";
    ASSERT_GT(line.size(), 65536u);
    Session s;
    s.send(line + "\ngo depth 1\n");
    SearchOutput out = s.untilBestMove();
    EXPECT_EQ(out.others, std::vector<std::string>{});
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen));
    EXPECT_EQ(s.exchange("isready\n"), std::vector<std::string>{"readyok"});
    s.finish();
}

TEST(UciGo, DepthOneGivesOneReportThenTheMove) {
    Session s;
    s.send("go depth 1\n");
    SearchOutput out = s.untilBestMove();
    EXPECT_EQ(out.others, std::vector<std::string>{});
    ASSERT_EQ(out.infos.size(), 1u);
    std::optional<Info> info = parseInfo(out.infos[0]);
    ASSERT_TRUE(info) << out.infos[0];
    EXPECT_EQ(info->depth, 1);
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen));
    ASSERT_FALSE(info->pv.empty());
    EXPECT_EQ(info->pv[0], *out.best);
    // Back in idle: commands are answered again.
    EXPECT_EQ(s.exchange("isready\n"), std::vector<std::string>{"readyok"});
    s.finish();
}

TEST(UciGo, EndsWithoutAMoveOnARootWithoutMoves) {
    struct Case {
        const char* fen;
    };
    const Case cases[] = {
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1"},     // stalemate
        {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1"},     // checkmate
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"},  // back-rank mate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        Session s;
        s.send(std::string("position fen ") + c.fen + "\ngo depth 3\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.best, "0000");
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_EQ(out.infos.size(), 1u);
        EXPECT_TRUE(parseInfo(out.infos[0])) << out.infos[0];
        EXPECT_EQ(out.infos[0].rfind("info depth 0 ", 0), 0u) << out.infos[0];
        s.finish();
    }
}

// Lines for the idle state that come while thinking wait and then run in order, as if they had
// come after the "bestmove": nothing is refused and nothing changes under the running search.
TEST(UciGoConcurrent, CommandsWhileThinkingWaitTheirTurn) {
    Session s;
    s.send("go infinite\n");
    s.waitForDepth(1);
    // The last "isready" is answered at once, so anything else answered at once comes before it.
    s.send(
        "isready\nposition startpos moves e2e4\nsetoption name Hash value 64\ngo depth 1\n"
        "ucinewgame\nuci\nquit now\n  \nfoo bar\nponderhit\nisready\n");
    std::vector<std::string> atOnce;
    while (atOnce.size() < 2) {
        std::optional<std::string> l = s.child.ReadLine();
        ASSERT_TRUE(l);
        if (l->rfind("info depth ", 0) != 0) atOnce.push_back(*l);
    }
    EXPECT_EQ(atOnce, (std::vector<std::string>{"readyok", "readyok"}));
    s.send("stop\n");
    SearchOutput first = s.untilBestMove();
    EXPECT_EQ(first.others, std::vector<std::string>{});
    ASSERT_TRUE(first.best);
    // The search went on in the start position.
    EXPECT_TRUE(testkit::IsLegal(*first.best, StartFen));
    SearchOutput second = s.untilBestMove();
    EXPECT_EQ(second.others, std::vector<std::string>{});
    ASSERT_TRUE(second.best);
    EXPECT_TRUE(testkit::IsLegal(*second.best, StartFen, {"e2e4"}));
    // Then the rest, in order: the answer to "uci" (two id lines, the options, "uciok") shows
    // the new Hash value.
    std::vector<std::string> rest;
    for (int i = 0; i < 40 && (rest.empty() || rest.back() != "uciok"); i++) rest.push_back(s.line());
    EXPECT_EQ(rest[0], "id name " + testkit::Banner);
    EXPECT_NE(std::find(rest.begin(), rest.end(),
                        "option name Hash type spin default 64 min 4 max 262144"),
              rest.end());
    EXPECT_EQ(rest.back(), "uciok");
    std::vector<std::string> tail;
    for (int i = 0; i < 3; i++) tail.push_back(s.line());
    EXPECT_EQ(tail, (std::vector<std::string>{"info string Command not found.",
                                              "info string Command not found.",
                                              "info string Not implemented"}));
    s.finish();
}

// A GUI that changes the position during analysis sends "stop", "position" and "go" at once,
// without waiting for the "bestmove" in between, and may do so several times in a row: every
// "go" gets its own "bestmove", and the last position is the one left under analysis.
TEST(UciGoConcurrent, StopPositionGoInOneWrite) {
    Session s;
    s.send("go infinite\n");
    s.waitForDepth(2);
    s.send("stop\nposition startpos moves e2e4\ngo infinite\n");
    SearchOutput out = s.untilBestMove();
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen));
    s.waitForDepth(2);
    // Twice in one write: the first new analysis is stopped by the second "stop".
    s.send("stop\nposition startpos moves d2d4\ngo infinite\nstop\nposition fen " + rookEnding +
           "\ngo infinite\n");
    const std::vector<std::vector<std::string>> games = {{"e2e4"}, {"d2d4"}};
    for (const std::vector<std::string>& game : games) {
        out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen, game));
    }
    s.waitForDepth(4);  // the last one goes on until stopped
    s.send("stop\n");
    out = s.untilBestMove();
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, rookEnding));
    EXPECT_EQ(s.exchange("isready\n"), std::vector<std::string>{"readyok"});  // no more moves
    s.finish();
}

// "position" and "go" that reach the engine a moment before its timed search ends run after its
// "bestmove".
TEST(UciGo, PositionAndGoJustBeforeATimedSearchEnds) {
    Session s;
    for (int delay : {0, 150, 290, 300, 310}) {
        SCOPED_TRACE(delay);
        s.send("position startpos\ngo movetime 300\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        s.send("position startpos moves g1f3\ngo depth 2\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen));
        out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen, {"g1f3"}));
    }
    s.finish();
}

// A controller pings while the engine thinks: "readyok" comes at once and the search goes on to
// deeper iterations until "stop", which gives one "bestmove".
TEST(UciGo, IsReadyWhileThinkingAnswersAtOnce) {
    Session s;
    s.send("go infinite\n");
    s.waitForDepth(2);
    for (int ping = 0; ping < 3; ping++) {
        const auto sent = std::chrono::steady_clock::now();
        s.send("isready\n");
        std::string l;
        while ((l = s.line()).rfind("info depth ", 0) == 0) {}
        EXPECT_EQ(l, "readyok");
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    }
    s.waitForDepth(4);
    s.send("stop\n");
    SearchOutput out = s.untilBestMove();
    EXPECT_EQ(out.others, std::vector<std::string>{});
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen));
    EXPECT_EQ(s.exchange("isready\n"), std::vector<std::string>{"readyok"});  // one bestmove only
    s.finish();
}

// The nodes of the last report of a search to its end.
int64_t searchNodes(Session& s, const std::string& go) {
    s.send(go);
    SearchOutput out = s.untilBestMove();
    EXPECT_FALSE(out.infos.empty());
    if (out.infos.empty()) return -1;
    std::optional<Info> info = parseInfo(out.infos.back());
    EXPECT_TRUE(info) << out.infos.back();
    return info ? info->nodes : -1;
}

// "isready" with nothing changed keeps the table: the same search again is answered from it
// with fewer nodes. "ucinewgame", or a Hash change applied by "isready", starts from an empty
// table, which repeats the first search node for node.
TEST(UciGo, IsReadyKeepsTheTableANewGameDoesNot) {
    Session s;
    EXPECT_EQ(
        s.exchange("setoption name Hash value 8\nisready\nposition startpos moves e2e4 e7e5\n"),
        std::vector<std::string>{"readyok"});
    const std::string go = "go depth 7\n";
    const int64_t first = searchNodes(s, go);
    EXPECT_EQ(s.exchange("isready\nisready\n"), (std::vector<std::string>{"readyok", "readyok"}));
    EXPECT_LT(searchNodes(s, go), first);
    EXPECT_EQ(s.exchange("ucinewgame\nisready\n"), std::vector<std::string>{"readyok"});
    EXPECT_EQ(searchNodes(s, go), first);
    EXPECT_EQ(s.exchange("setoption name Hash value 8\nisready\n"),
              std::vector<std::string>{"readyok"});
    EXPECT_EQ(searchNodes(s, go), first);
    // "Clear Hash" forgets as much, at once; a pending option change stays pending.
    EXPECT_LT(searchNodes(s, go), first);
    EXPECT_EQ(s.exchange("setoption name PawnHash value 1\nsetoption name Clear Hash\n"),
              std::vector<std::string>{});
    EXPECT_EQ(searchNodes(s, go), first);
    EXPECT_LT(searchNodes(s, go), first);
    s.finish();
}

// MultiPV through the program: per depth one line for each of the best N root moves, numbered,
// best first, with distinct first moves; the answer is line 1's move. More lines than moves
// give one per move; MultiPV 1 keeps the plain line without the word.
TEST(UciGo, MultiPV) {
    struct Case {
        const char* fen;
        int multiPV;
        size_t lines;  // per depth
    };
    const Case cases[] = {
        {StartFen.c_str(), 3, 3},
        {"7k/8/8/8/8/8/6PP/7K w - - 0 1", 10, 5},  // five legal moves
        {StartFen.c_str(), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.multiPV);
        Session s;
        s.send("setoption name MultiPV value " + std::to_string(c.multiPV) + "\nposition fen " +
               c.fen + "\ngo depth 6\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        // One block of lines per accepted iteration (a fail-high may report a depth twice).
        ASSERT_FALSE(out.infos.empty());
        ASSERT_EQ(out.infos.size() % c.lines, 0u);
        for (size_t block = 0; block < out.infos.size(); block += c.lines) {
            std::set<std::string> firsts;
            int64_t previous = std::numeric_limits<int64_t>::max();
            for (size_t k = 1; k <= c.lines; k++) {
                const std::string line = out.infos[block + k - 1];
                std::optional<Info> info = parseInfo(line);
                ASSERT_TRUE(info) << line;
                EXPECT_EQ(info->multipv, c.multiPV > 1 ? static_cast<int64_t>(k) : 0) << line;
                ASSERT_FALSE(info->pv.empty()) << line;
                firsts.insert(info->pv[0]);
                ASSERT_EQ(info->kind, "cp") << line;
                EXPECT_LE(info->value, previous) << line;
                previous = info->value;
                if (block + c.lines == out.infos.size() && k == 1) {
                    EXPECT_LE(info->depth, 6);
                    EXPECT_EQ(out.best, info->pv[0]);
                }
            }
            EXPECT_EQ(firsts.size(), c.lines);
        }
        s.finish();
    }
}

// "go ponder": no "bestmove" before "ponderhit" or "stop", even long past the clock's budget;
// after "ponderhit" the clock applies from then on, after "stop" the answer comes at once. With
// the option Ponder on, the answer names the reply to ponder on.
TEST(UciGoConcurrent, Pondering) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    for (bool ponderOption : {false, true}) {
        SCOPED_TRACE(ponderOption);
        Session s;
        if (ponderOption) s.send("setoption name Ponder value true\n");
        for (const char* end : {"ponderhit\n", "stop\n"}) {
            SCOPED_TRACE(end);
            // About 300 ms for this move by the clock.
            s.send("position startpos moves e2e4\ngo ponder wtime 6000 btime 6000\n");
            s.waitForDepth(1);
            std::this_thread::sleep_for(milliseconds(1200));
            // Answered at once: had a "bestmove" come, it would be read here.
            std::vector<std::string> before;
            s.send("isready\n");
            for (std::string l = s.line(); l != "readyok"; l = s.line()) {
                ASSERT_NE(l, "<no line>");
                if (l.rfind("info depth ", 0) != 0) before.push_back(l);
            }
            EXPECT_EQ(before, std::vector<std::string>{});
            const auto sent = steady_clock::now();
            s.send(end);
            SearchOutput out = s.untilBestMove();
            EXPECT_LT(steady_clock::now() - sent,
                      milliseconds(std::string(end) == "stop\n" ? 500 : 2500));
            EXPECT_EQ(out.others, std::vector<std::string>{});
            ASSERT_TRUE(out.best);
            const std::vector<std::string> answer = words(*out.best);
            ASSERT_FALSE(answer.empty());
            EXPECT_TRUE(testkit::IsLegal(answer[0], StartFen, {"e2e4"}));
            if (!ponderOption) {
                EXPECT_EQ(answer.size(), 1u) << *out.best;
                continue;
            }
            ASSERT_EQ(answer.size(), 3u) << *out.best;
            EXPECT_EQ(answer[1], "ponder");
            EXPECT_TRUE(testkit::IsLegal(answer[2], StartFen, {"e2e4", answer[0]}));
        }
        // "ponderhit" without a ponder search keeps its answer.
        EXPECT_EQ(s.exchange("ponderhit\n"),
                  std::vector<std::string>{"info string Not implemented"});
        s.finish();
    }
}

// "ponderhit" on a low clock: the clock is armed from the hit whatever is left on it, so the
// answer comes within the time on the clock, however deep the search was when the hit came.
// With no more than the move overhead left, it is the best move completed so far, at once. (On
// an idle machine the answer takes well under a millisecond beyond the budget; the margin
// allowed is the move overhead, what a GUI's clock is given for the pipes and a loaded machine.)
TEST(UciGoConcurrent, PonderhitOnALowClockAnswersInTime) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    struct Case {
        const char* clock;
        int64_t ownMs;  // White's time, the side to move's
    };
    const Case cases[] = {
        {"wtime 60 btime 60 winc 10 binc 10", 60},
        {"wtime 150 btime 150 winc 10 binc 10", 150},
        {"wtime 0 btime 1000 winc 100 binc 100", 0},  // only the increment to come
        {"wtime 100 btime 100 movestogo 1", 100},
        {"wtime 40 btime 40", 40},  // below the move overhead from the start
        {"wtime 0 btime 0", 0},
    };
    for (const char* threads : {"1", "2"}) {
        Session s;
        s.send(std::string("setoption name Threads value ") + threads +
               "\nsetoption name Ponder value true\n");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.clock) + ", Threads " + threads);
            s.send(std::string("position startpos moves e2e4 e7e5 g1f3 b8c6\ngo ponder ") +
                   c.clock + "\n");
            s.waitForDepth(8);  // deep in an iteration when the hit comes
            const auto sent = steady_clock::now();
            s.send("ponderhit\n");
            const SearchOutput out = s.untilBestMove();
            EXPECT_LE(steady_clock::now() - sent, milliseconds(c.ownMs + 50));
            ASSERT_TRUE(out.best);
            const std::vector<std::string> answer = words(*out.best);
            ASSERT_FALSE(answer.empty());
            EXPECT_EQ(legalMoves(StartFen, {"e2e4", "e7e5", "g1f3", "b8c6"}).count(answer[0]), 1u)
                << *out.best;
        }
        // A second "ponderhit", and a "stop" after one, find no search to act on.
        s.send("position startpos\ngo ponder wtime 60 btime 60\n");
        s.waitForDepth(4);
        s.send("ponderhit\n");
        ASSERT_TRUE(s.untilBestMove().best);
        EXPECT_EQ(s.exchange("ponderhit\nstop\n"),
                  std::vector<std::string>{"info string Not implemented"});
        s.finish();
    }
}

// A limited player ponders like a full one: no answer before "ponderhit" (its budget of nodes
// spent long before), and from the hit the pause it takes under a clock; under a move time it
// answers when the time given is up, as a full-strength search would.
TEST(UciGoConcurrent, LimitedPlayersWaitForTheHit) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    const char* levels[] = {
        "setoption name Skill Level value 0\n",
        "setoption name Skill Level value 10\n",
        "setoption name UCI_LimitStrength value true\nsetoption name UCI_Elo value 1500\n",
        "setoption name UCI_LimitStrength value true\nsetoption name UCI_Elo value 2500\n",
    };
    for (const char* level : levels) {
        SCOPED_TRACE(level);
        Session s;
        s.send(std::string(level) + "setoption name Ponder value true\n");
        // About 120 ms for this move by the clock.
        s.send("position startpos moves e2e4 e7e5\ngo ponder wtime 6000 btime 6000\n");
        s.waitForDepth(1);
        std::this_thread::sleep_for(milliseconds(600));
        std::vector<std::string> before;
        s.send("isready\n");
        for (std::string l = s.line(); l != "readyok"; l = s.line()) {
            ASSERT_NE(l, "<no line>");
            if (l.rfind("info ", 0) != 0) before.push_back(l);
        }
        EXPECT_EQ(before, std::vector<std::string>{});
        const auto hit = steady_clock::now();
        s.send("ponderhit\n");
        SearchOutput out = s.untilBestMove();
        const auto took = steady_clock::now() - hit;
        EXPECT_GE(took, milliseconds(100));
        EXPECT_LT(took, milliseconds(2500));
        ASSERT_TRUE(out.best);
        EXPECT_EQ(legalMoves(StartFen, {"e2e4", "e7e5"}).count(words(*out.best)[0]), 1u)
            << *out.best;

        s.send("position startpos\n");
        const auto asked = steady_clock::now();
        s.send("go movetime 300\n");
        out = s.untilBestMove();
        EXPECT_GE(steady_clock::now() - asked, milliseconds(300));
        ASSERT_TRUE(out.best);
        s.finish();
    }
}

// Limits that leave the search without an end of its own: it must run past depth 5 and answer
// "stop" with a legal move, and the program must go on afterwards. (Values that are no numbers,
// and a move time or mate of 0 or less, end at once: hostile_input_test.cpp.)
TEST(UciGo, SearchesWithoutLimitRunUntilStop) {
    const char* lines[] = {
        "go infinite",
        "go",
        "go depth",
        "go wtime",
        "go movetime",
        "go ponder",
        "go searchmoves e2e4",
        "go movestogo 1",
        "go movetime 9223372036854775807",
        "go wtime 99999999999999999999 btime 99999999999999999999",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        Session s;
        s.send(std::string(line) + "\n");
        s.waitForDepth(6);
        s.send("stop\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen));
        for (const std::string& info : out.infos) EXPECT_TRUE(parseInfo(info)) << info;
        EXPECT_EQ(s.exchange("isready\n"), std::vector<std::string>{"readyok"});
        s.finish();
    }
}

// Limits that end the search by themselves.
TEST(UciGo, LimitedSearchesEndByThemselves) {
    const char* lines[] = {
        "go depth 3",
        "go movetime 200",
        "go wtime 1000 btime 1000 winc 0 binc 0 depth 30",  // the clock, not the depth, decides
        "go searchmoves e2e4 depth 2",
        // A finite limit ends the search, "infinite" or not.
        "go infinite depth 2",
        "go infinite nodes 1000",
        "go depth 0",
        "go nodes 1",
        "go nodes 0 mate 1",
        // No mate in one from the start: the depth ends it ("go mate 1" alone waits for stop).
        "go mate 1 depth 6",
        "go btime 1 wtime 300",
        // A clock without time left (or below the move overhead): one iteration, then the move.
        "go wtime 0 btime 5000",
        "go wtime 10 btime 10",
        // A clock at or below zero is a flag about to fall, not a search without a clock.
        "go wtime 0 btime 0",
        "go wtime -1000 btime -1000",
        "go wtime -1000 btime 0 winc 100 binc 100",
        // Only the other side's clock, at or below zero: the side to move has no time either.
        "go btime 0",
        "go btime -2",
        "go btime 0 winc 100 movestogo 5",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        Session s;
        s.send(std::string(line) + "\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen));
        EXPECT_FALSE(out.infos.empty());
        for (const std::string& info : out.infos) EXPECT_TRUE(parseInfo(info)) << info;
        s.finish();
    }
}

// The limits a controller sends to get an answer without a clock: each ends the search by itself
// with a legal move, and obeys what it asks for.
struct LimitCase {
    const char* fen;
    const char* go;
    std::set<std::string> allowed;  // the moves it may answer; empty: any legal move
    int maxDepth = 0;               // when not 0: the deepest report
    int64_t maxNodes = 0;           // when not 0: no report beyond this many nodes
    int mateWithin = 0;             // when not 0: the last report is a mate in at most this
};

void checkLimit(const LimitCase& c, const std::string& setup = "") {
    SCOPED_TRACE(std::string(c.fen) + " / " + c.go);
    Session s;
    if (!setup.empty()) {
        EXPECT_EQ(s.exchange(setup), std::vector<std::string>{"readyok"});
    }
    s.send("position fen " + std::string(c.fen) + "\n" + c.go + "\n");
    SearchOutput out = s.untilBestMove();
    // Nothing but the root moves of a search that has run for seconds.
    for (const std::string& line : out.others)
        EXPECT_NE(line.find(" currmove "), std::string::npos) << line;
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, c.fen));
    if (!c.allowed.empty()) {
        EXPECT_EQ(c.allowed.count(*out.best), 1u) << *out.best;
    }
    ASSERT_FALSE(out.infos.empty());
    for (const std::string& line : out.infos) {
        std::optional<Info> info = parseInfo(line);
        ASSERT_TRUE(info) << line;
        if (c.maxDepth) {
            EXPECT_LE(info->depth, c.maxDepth) << line;
        }
        if (c.maxNodes) {
            EXPECT_LE(info->nodes, c.maxNodes) << line;
        }
        if (!c.allowed.empty() && !info->pv.empty()) {
            EXPECT_EQ(c.allowed.count(info->pv[0]), 1u) << line;
        }
    }
    if (c.mateWithin) {
        std::optional<Info> last = parseInfo(out.infos.back());
        ASSERT_TRUE(last);
        EXPECT_EQ(last->kind, "mate");
        EXPECT_GE(last->value, 1);
        EXPECT_LE(last->value, c.mateWithin);
    }
    EXPECT_EQ(s.exchange("isready\n"), std::vector<std::string>{"readyok"});
    s.finish();
}

// Mate in one (Ra8) for White; its other moves do not mate at once.
const char* const backRank = "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1";

const LimitCase limitCases[] = {
    // Nodes: polled every 255 nodes, so no report comes later than that past the limit.
    {StartFen.c_str(), "go nodes 3000", {}, 0, 3000 + 254},
    {StartFen.c_str(), "go nodes 1", {}, 0, 255},
    {rookEnding.c_str(), "go nodes 20000", {}, 0, 20000 + 254},
    // Depth 0 is depth 1.
    {StartFen.c_str(), "go depth 0", {}, 1},
    // Mate: ends at the mate when it is within the limit, otherwise the other limits decide.
    {backRank, "go mate 1", {"a1a8"}, 0, 0, 1},
    {backRank, "go mate 3", {"a1a8"}, 0, 0, 1},
    {StartFen.c_str(), "go mate 2 depth 3", {}, 3},
    // A mate found longer than asked for does not end the search: it goes on to the one asked
    // for (KRRK: mate in 6 is found first, in 5 a few plies deeper; KQK: 10, then 9).
    {"8/8/8/4k3/8/8/8/R3K2R w - - 0 1", "go mate 5", {}, 0, 0, 5},
    {"8/8/8/4k3/8/8/8/1Q2K3 w - - 0 1", "go mate 9", {}, 0, 0, 9},
    // No mate as short as asked for: the search ends at the depth given with the mate it has.
    {"7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", "go mate 1 depth 30", {}, 30, 0, 2},
    {backRank, "go mate 1 searchmoves g1f1 h2h3 depth 4", {"g1f1", "h2h3"}, 4},
    // Searchmoves: only the listed legal moves (in any letter case); all when none is legal.
    {StartFen.c_str(), "go searchmoves a2a3 depth 3", {"a2a3"}, 3},
    {StartFen.c_str(), "go searchmoves h2h4 B1A3 e2e5 depth 4", {"h2h4", "b1a3"}, 4},
    {StartFen.c_str(), "go searchmoves e2e5 zz depth 2", {}, 2},
    {backRank, "go searchmoves a1a8 nodes 2000", {"a1a8"}, 0, 2000 + 254},
};

TEST(UciGo, NodesDepthZeroMateAndSearchmoves) {
    for (const LimitCase& c : limitCases) checkLimit(c);
}

// The same limits with two search threads: the node limit counts the nodes of both.
TEST(UciGoConcurrent, LimitsWithTwoThreads) {
    for (LimitCase c : limitCases) {
        if (c.maxNodes) c.maxNodes += 2 * 255;
        checkLimit(c, "setoption name Threads value 2\nisready\n");
    }
}

TEST(UciGo, DepthLimitIsTheLastReport) {
    Session s;
    s.send("position startpos moves d2d4\ngo depth 4\n");
    SearchOutput out = s.untilBestMove();
    ASSERT_EQ(out.infos.size(), 4u);
    for (int d = 0; d < 4; d++)
        EXPECT_EQ(out.infos[d].rfind("info depth " + std::to_string(d + 1) + " ", 0), 0u);
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen, {"d2d4"}));
    s.finish();
}

// Whenever "stop" lands, even before the first iteration is done, the answer is a legal move.
TEST(UciGo, StopAtOnce) {
    Session s;
    s.send("position startpos moves e2e4\n");
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        s.send(round % 2 ? "go infinite\nstop\n" : "go movetime 100000\nstop\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen, {"e2e4"}));
    }
    s.finish();
}

TEST(UciGo, QuitDuringASearchEndsTheProgram) {
    Session s;
    s.send("go infinite\n");
    s.waitForDepth(1);
    s.send("quit\n");
    EXPECT_EQ(s.child.Wait(), 0);
    EXPECT_EQ(s.child.Output().find("bestmove"), std::string::npos) << s.child.Output();
    EXPECT_EQ(s.child.Errors(), "");
}

// At the end of input what was asked is finished: a search with a limit runs to its end, one
// without is stopped, each writes its "bestmove", and what waited behind them runs.
TEST(UciGo, EndOfInputFinishesWhatWasAsked) {
    struct Case {
        const char* input;
        std::vector<std::vector<std::string>> games;  // the game of each "bestmove", in order
        int lastDepth = 0;                            // when not 0: the first search's last report
    };
    const Case cases[] = {
        {"go depth 8\n", {{}}, 8},
        {"go nodes 20000\n", {{}}},
        {"go movetime 300\n", {{}}},
        {"go wtime 2000 btime 2000\n", {{}}},
        {"go infinite\n", {{}}},
        {"go\n", {{}}},
        {"go ponder\n", {{}}},
        {"go ponder depth 3\n", {{}}},
        // No mate in one to find from the start: nothing but a stop ends it.
        {"go mate 1\n", {{}}},
        {"go depth 4\nposition startpos moves e2e4\ngo infinite\nd\n", {{}, {"e2e4"}}, 4},
        {"go infinite\nposition startpos moves e2e4\ngo depth 3\n", {{}, {"e2e4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Session s;
        s.send(c.input);
        s.child.CloseInput();
        EXPECT_EQ(s.child.Wait(), 0);
        EXPECT_EQ(s.child.Errors(), "");
        std::vector<std::string> lines;
        std::string out = s.child.Output();
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(out.substr(at, end - at));
        size_t game = 0;
        std::string lastInfo;
        bool firstDone = false;
        for (const std::string& l : lines) {
            if (l.rfind("info depth ", 0) == 0) {
                if (!firstDone) lastInfo = l;
                continue;
            }
            if (l.rfind("bestmove ", 0) != 0) continue;  // the board of "d"
            ASSERT_LT(game, c.games.size()) << out;
            EXPECT_EQ(legalMoves(StartFen, c.games[game]).count(l.substr(9)), 1u) << l;
            game++;
            firstDone = true;
        }
        EXPECT_EQ(game, c.games.size()) << out;
        if (c.lastDepth) {
            std::optional<Info> info = parseInfo(lastInfo);
            ASSERT_TRUE(info) << lastInfo;
            EXPECT_EQ(info->depth, c.lastDepth);
        }
    }
}

// Two search threads through the program: "stop", a deadline, a depth limit and "quit", each
// answered properly, and the records can be rebuilt right after each search.
TEST(UciGoConcurrent, TwoThreads) {
    if (utils::ProcessorCount() < 2) GTEST_SKIP() << "one processor: Threads 2 is out of range";
    Session s;
    EXPECT_EQ(
        s.exchange("setoption name Threads value 2\nisready\nposition startpos moves e2e4 c7c5\n"),
        std::vector<std::string>{"readyok"});
    for (const char* go : {"go infinite\n", "go movetime 300\n", "go depth 5\n"}) {
        SCOPED_TRACE(go);
        s.send(go);
        if (std::string(go) == "go infinite\n") {
            s.waitForDepth(3);
            s.send("stop\n");
        }
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.others, std::vector<std::string>{});
        ASSERT_TRUE(out.best);
        EXPECT_TRUE(testkit::IsLegal(*out.best, StartFen, {"e2e4", "c7c5"}));
        for (const std::string& info : out.infos) EXPECT_TRUE(parseInfo(info)) << info;
        EXPECT_EQ(s.exchange("isready\n"), std::vector<std::string>{"readyok"});
    }
    s.send("go infinite\n");
    s.waitForDepth(2);
    s.send("quit\n");
    EXPECT_EQ(s.child.Wait(), 0);
    EXPECT_EQ(s.child.Output().find("bestmove"), std::string::npos);
    EXPECT_EQ(s.child.Errors(), "");
}

// Options set after the last "isready" take effect at the next "go" (ChessX sends "isready"
// before its "setoption" lines and "go" right after them), with their reports then, once per
// change; "isready" and "ucinewgame" apply them as before.
TEST(UciGo, OptionsTakeEffectAtTheNextGo) {
    const std::string dir = testkit::RepoData("syzygy");
    const std::string fen = "8/8/8/4k3/8/8/2r5/4K2Q w - - 0 1";  // KQ against KR
    for (const char* apply : {"", "isready\n", "ucinewgame\n"}) {
        SCOPED_TRACE(apply);
        Session s;
        EXPECT_EQ(s.exchange("uci\nisready\n").back(), "readyok");
        s.send("setoption name SyzygyPath value " + dir + "\nposition fen " + fen + "\n" + apply);
        if (std::string(apply) == "isready\n") {
            std::optional<std::string> l;
            while ((l = s.child.ReadLine()) && *l != "readyok") {}
        }
        s.send("go depth 6\n");
        SearchOutput out = s.untilBestMove();
        if (!fathom::Available()) {
            ASSERT_TRUE(out.best);
            EXPECT_TRUE(testkit::IsLegal(*out.best, fen));
            s.finish();
            continue;
        }
        // The report comes with the first search after the change, before its progress lines
        // (from "isready", before "readyok").
        const bool atGo = *apply != 'i';
        const bool reported = out.others.size() == 1 &&
                              out.others[0].rfind("info string Syzygy: ", 0) == 0 &&
                              out.others[0].find(" tables found, largest 4 pieces") !=
                                  std::string::npos;
        EXPECT_EQ(reported, atGo) << testing::PrintToString(out.others);
        ASSERT_FALSE(out.infos.empty());
        std::optional<Info> info = parseInfo(out.infos.back());
        ASSERT_TRUE(info) << out.infos.back();
        EXPECT_EQ(info->depth, 6);
        EXPECT_GT(info->tbhits, 0);
        // Once per change: the next search says nothing of the tables.
        s.send("go depth 2\n");
        out = s.untilBestMove();
        EXPECT_TRUE(out.others.empty());
        s.finish();
    }
    // A smaller table set right before "go" is the one searched with.
    Session s;
    EXPECT_EQ(s.exchange("uci\nisready\n").back(), "readyok");
    s.send("setoption name Hash value 4\nposition startpos\ngo movetime 1500\n");
    const SearchOutput out = s.untilBestMove();
    ASSERT_FALSE(out.infos.empty());
    std::optional<Info> info = parseInfo(out.infos.back());
    ASSERT_TRUE(info) << out.infos.back();
    EXPECT_GT(info->hashfull, 500) << out.infos.back();  // 256 MB fill only a tenth by then
    s.finish();
}

// ---------------------------------------------------------------------------------------------
// The benchmark mode.

// Whatever stands at the file's path is read: something there that cannot be read (here a
// directory; a file without read permission is readable for root) is still fatal, not replaced
// by the built-in positions.
TEST(Bench, UnreadableFileIsAFatalError) {
    const utils::TemporaryDirectory dir;
    ASSERT_FALSE(dir.Path().empty());
    std::filesystem::create_directories(dir.Path() / "engine" / "test_positions" /
                                        "WinAtChess.epd");
    Result r = testkit::Run({Binary, "bench"}, "", dir.Path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // "YYYY/MM/DD HH:MM:SS " and the error, on one line.
    const std::string digits = "0123456789";
    ASSERT_GT(r.err.size(), 21u) << r.err;
    for (size_t i = 0; i < 19; i++) {
        const char want = std::string("dddd/dd/dd dd:dd:dd")[i];
        if (want == 'd')
            EXPECT_NE(digits.find(r.err[i]), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err[i], want) << r.err;
    }
    EXPECT_EQ(r.err[19], ' ');
    EXPECT_NE(r.err[20], ' ');
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find("WinAtChess.epd"), std::string::npos) << r.err;
}

// Release builds only: under the sanitizers the 300 new games with a 256 MB table take minutes.
// Left out of those builds rather than skipped: CI counts every skipped test as a fault.
// ---------------------------------------------------------------------------------------------
// What a GUI shows.

// Every progress line of a search is well formed and its depth never falls: a completed
// iteration carries its own number even when its window failed high and the root search ran a
// ply shallower, and only completed iterations (no bound) rise. In won endings without a mate
// in sight, no score runs away from what the evaluation says.
TEST(UciGui, DepthsOnlyRiseAndScoresStayTrue) {
    struct Case {
        const char* fen;
        int depth;
        int maxCentipawns;  // when not 0: no centipawn score beyond it
    };
    const Case cases[] = {
        {StartFen.c_str(), 12, 0},
        {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 10, 0},
        {"r1bq1rk1/pp2bppp/2n2n2/3p4/3P4/2NB1N2/PP3PPP/R1BQ1RK1 w - - 0 10", 12, 0},
        {"2rr3k/pp3pp1/1nnqbN1p/3pN3/2pP4/2P3Q1/PPB4P/R4RK1 w - - 0 1", 10, 0},  // WAC.001
        {"8/8/8/4k3/8/8/8/R3K2R w - - 0 1", 24, 2500},                             // KRRK
        {"8/8/8/4k3/8/8/8/4K2Q w - - 0 1", 22, 2500},                              // KQK
        {"7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 20, 2500},                             // KRRK, mate 2
        {"8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", 22, 0},                                // KPK
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        Session s;
        s.send(std::string("position fen ") + c.fen + "\ngo depth " + std::to_string(c.depth) +
               "\n");
        SearchOutput out = s.untilBestMove();
        ASSERT_FALSE(out.infos.empty());
        int64_t depth = 0, completed = 0;
        bool mate = false;
        for (const std::string& line : out.infos) {
            const std::optional<Info> info = parseInfo(line);
            ASSERT_TRUE(info) << line;
            EXPECT_GE(info->depth, depth) << line;
            EXPECT_GE(info->seldepth, info->depth) << line;
            depth = info->depth;
            if (info->bound.empty()) {
                EXPECT_GT(info->depth, completed) << line;
                completed = info->depth;
            }
            if (info->kind == "mate") mate = true;
            // A lower bound (a window that failed high in a search longer than the reports'
            // threshold, as a slow or instrumented build reaches here) only says "at least".
            if (c.maxCentipawns && info->kind == "cp" && info->bound != "lowerbound") {
                EXPECT_LE(info->value, c.maxCentipawns) << line;
            }
        }
        // The last line is the searched depth, unless a mate ended the search before it.
        if (!mate) {
            EXPECT_EQ(completed, c.depth);
        }
        s.finish();
    }
}

// "go infinite" (and "go" without a limit) and "go ponder" answer only when told, even when
// there is nothing left to search (a mate in one, a checkmated root): a GUI's later "stop"
// would otherwise find no search, and its analysis would freeze. A finite limit beside
// "infinite" still ends the search (see LimitedSearchesEndByThemselves).
TEST(UciGui, InfiniteAndPonderAnswerOnlyAtStop) {
    const std::string mateInOne = "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1";
    const std::string mated = "R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1";
    struct Case {
        std::string fen, go, best;
    };
    const Case cases[] = {
        {mateInOne, "go infinite", "a1a8"},
        {mateInOne, "go ponder", "a1a8"},
        {mateInOne, "go", "a1a8"},
        {mateInOne, "go ponder wtime 1000 btime 1000", "a1a8"},
        {mated, "go infinite", "0000"},
        {mated, "go ponder", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen + " / " + c.go);
        Session s;
        s.send("position fen " + c.fen + "\n" + c.go + "\n");
        // The result is reported at once...
        std::optional<std::string> first = s.child.ReadLine();
        ASSERT_TRUE(first);
        ASSERT_TRUE(parseInfo(*first)) << *first;
        // ...but the answer waits.
        const auto until = testkit::Clock::now() + std::chrono::milliseconds(400);
        while (testkit::Clock::now() < until) {
            const std::optional<std::string> l = s.child.ReadLine(std::chrono::milliseconds(50));
            if (l) {
                EXPECT_EQ(l->rfind("info ", 0), 0u) << *l;
            }
        }
        s.send("stop\n");
        SearchOutput out = s.untilBestMove();
        EXPECT_EQ(out.best, c.best);
        // Once: a second stop finds nothing to stop.
        EXPECT_EQ(s.exchange("stop\n"), std::vector<std::string>{});
        s.finish();
    }
}

// Analysis does not stop at the first mate it finds: it goes on deepening and reports the
// shorter mates deeper iterations find, down to the shortest (the mates Stockfish 15.1 reports
// for these endings). The answer still waits for "stop".
TEST(UciGui, AnalysisShortensAMateToTheShortest) {
    struct Case {
        const char* fen;
        int shortest;  // moves
    };
    const Case cases[] = {
        {"8/8/8/4k3/8/8/8/R3K2R w - - 0 1", 5},  // KRRK
        {"8/8/8/4k3/8/8/8/1Q2K3 w - - 0 1", 9},  // KQK
        {"4k3/8/4K3/4P3/8/8/8/8 w - - 0 1", 11},  // KPK
    };
    for (const char* go : {"go infinite", "go ponder"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.fen) + " / " + go);
            Session s;
            s.send(std::string("setoption name Threads value 1\nposition fen ") + c.fen + "\n" +
                   go + "\n");
            int shortest = 0;
            int64_t depth = 0;
            // Deeper and deeper until the mate is down to its shortest (each line within the
            // session's generous wait); a mate shorter than the shortest would be a wrong score.
            while (shortest != c.shortest && depth < 80) {
                const std::optional<std::string> l = s.child.ReadLine();
                ASSERT_TRUE(l) << "no line after depth " << depth;
                if (l->find(" currmove ") != std::string::npos) continue;
                const std::optional<Info> info = parseInfo(*l);
                ASSERT_TRUE(info) << *l;
                depth = info->depth;
                if (info->kind != "mate" || !info->bound.empty()) continue;
                ASSERT_GE(info->value, c.shortest) << *l;
                if (shortest) {
                    EXPECT_LE(info->value, shortest) << *l;
                }
                shortest = static_cast<int>(info->value);
            }
            EXPECT_EQ(shortest, c.shortest);
            s.send("stop\n");
            const SearchOutput out = s.untilBestMove();
            ASSERT_TRUE(out.best);
            EXPECT_EQ(legalMoves(c.fen).count(*out.best), 1u) << *out.best;
            s.finish();
        }
    }
}

// However soon "stop" comes (in the same write as the "go", as a GUI starting its analyser
// sends it), the answer is a move the search has completed a depth with, and the line of that
// depth was written before it.
TEST(UciGui, AStopAtOnceGivesASearchedMove) {
    for (const char* threads : {"1", "2"}) {
        for (int run = 0; run < 5; run++) {
            SCOPED_TRACE(std::string("Threads ") + threads + ", run " + std::to_string(run));
            Session s;
            s.send(std::string("setoption name Threads value ") + threads +
                   "\nisready\nposition startpos\ngo infinite\nstop\n");
            EXPECT_EQ(s.line(), "readyok");
            SearchOutput out = s.untilBestMove();
            ASSERT_FALSE(out.infos.empty());
            const std::optional<Info> last = parseInfo(out.infos.back());
            ASSERT_TRUE(last) << out.infos.back();
            EXPECT_GE(last->depth, 1);
            ASSERT_FALSE(last->pv.empty());
            EXPECT_EQ(out.best, last->pv.front());
            s.finish();
        }
    }
}

// "stop" then "isready" in one write: the stopped search's "bestmove" comes first (a GUI takes
// "readyok" to mean the old search is over). Without a "stop", "isready" is answered at once.
TEST(UciGui, ReadyOkNeverOvertakesTheStoppedSearchsMove) {
    // The parallel driver with as many threads as the machine allows, up to three.
    std::vector<std::string> counts{"1"};
    if (utils::ProcessorCount() >= 2) counts.push_back(std::to_string(std::min(3, utils::ProcessorCount())));
    for (const std::string& threads : counts) {
        SCOPED_TRACE("Threads " + threads);
        Session s;
        s.send("setoption name Threads value " + threads + "\nisready\n");
        EXPECT_EQ(s.line(), "readyok");
        for (int run = 0; run < 10; run++) {
            s.send("position startpos moves e2e4\ngo infinite\n");
            s.waitForDepth(3);
            s.send("isready\n");
            std::optional<std::string> l;
            while ((l = s.child.ReadLine()) && l->rfind("info ", 0) == 0) {}
            EXPECT_EQ(l, "readyok");
            s.send("stop\nisready\n");
            while ((l = s.child.ReadLine()) && l->rfind("info ", 0) == 0) {}
            ASSERT_TRUE(l);
            EXPECT_EQ(l->rfind("bestmove ", 0), 0u) << *l;
            EXPECT_EQ(s.line(), "readyok");
        }
        s.finish();
    }
}

// The fields a GUI shows besides the score: the tablebase hits of a search that reaches the
// tables, how full the table is, and after the first seconds the root move being searched.
TEST(UciGui, TablebaseHitsHashfullAndCurrentMove) {
    {
        Session s;
        s.send("setoption name SyzygyPath value " KESTRUNE_TEST_DATA "/syzygy\nisready\n");
        std::optional<std::string> l;
        while ((l = s.child.ReadLine()) && *l != "readyok") {}
        // Five pieces, beyond the tables here; captures lead into them.
        s.send("position fen 8/8/4k3/3p4/3R4/3P4/3K4/8 w - - 0 1\ngo depth 10\n");
        SearchOutput out = s.untilBestMove();
        ASSERT_FALSE(out.infos.empty());
        const std::optional<Info> last = parseInfo(out.infos.back());
        ASSERT_TRUE(last) << out.infos.back();
        EXPECT_GT(last->tbhits, 0) << out.infos.back();
        s.finish();
    }
    {
        Session s;
        s.send("setoption name Hash value 4\nisready\n");
        EXPECT_EQ(s.line(), "readyok");
        s.send("position startpos\ngo movetime 5000\n");
        SearchOutput out = s.untilBestMove();
        int64_t hashfull = 0;
        for (const std::string& line : out.infos) {
            const std::optional<Info> info = parseInfo(line);
            ASSERT_TRUE(info) << line;
            EXPECT_LE(info->hashfull, 1000);
            hashfull = info->hashfull;
        }
        EXPECT_GT(hashfull, 300);  // a 4 MB table after seconds of search
        // "info depth D currmove M currmovenumber N", after about three seconds only, never at
        // a depth below the iterations already reported.
        const std::set<std::string> legal = legalMoves(StartFen);
        const std::optional<Info> first = parseInfo(out.infos.front());
        ASSERT_TRUE(first);
        int currmoves = 0;
        for (const std::string& line : out.others) {
            std::istringstream words(line);
            std::string info, depthWord, currmove, move, number;
            int depth = 0, n = 0;
            words >> info >> depthWord >> depth >> currmove >> move >> number >> n;
            ASSERT_EQ(info + " " + depthWord + " " + currmove + " " + number,
                      "info depth currmove currmovenumber")
                << line;
            EXPECT_GT(depth, first->depth) << line;
            EXPECT_LE(depth, 127) << line;
            EXPECT_EQ(legal.count(move), 1u) << line;
            EXPECT_GE(n, 1);
            EXPECT_LE(n, 20);
            currmoves++;
        }
        EXPECT_GT(currmoves, 0);
        s.finish();
    }
}

// A root in the tables analysed at length: every line a GUI shows carries the tables' value,
// the bounds of failed windows too. Those come after the first seconds only, and their window
// often failed without a line of its own (Scid showed "+8.02" between "+318.10" lines). The
// 32 MB table gives this search a window that fails high at depth 20, some seconds in here;
// on a machine fast enough to get there sooner no bound is shown, and the rest still holds.
TEST(UciGui, TablebaseRootBoundsKeepTheTablesValue) {
    const std::string fen = "8/8/8/4k3/8/8/2r5/4K2Q w - - 0 1";  // KQ against KR
    Session s;
    s.send("setoption name Hash value 32\nsetoption name SyzygyPath value " +
           testkit::RepoData("syzygy") + "\nposition fen " + fen + "\ngo depth 20\n");
    const SearchOutput out = s.untilBestMove();
    ASSERT_TRUE(out.best);
    EXPECT_TRUE(testkit::IsLegal(*out.best, fen));
    ASSERT_FALSE(out.infos.empty());
    for (const std::string& line : out.infos) {
        const std::optional<Info> info = parseInfo(line);
        ASSERT_TRUE(info) << line;
        ASSERT_FALSE(info->pv.empty()) << line;
        if (!fathom::Available()) continue;
        if (info->kind == "mate") {
            EXPECT_GT(info->value, 0) << line;
        } else {
            EXPECT_GT(info->value, 31000) << line;
        }
    }
    s.finish();
}

#ifndef KESTRUNE_SANITIZED
// The benchmark prints through the C runtime, whose text mode ends a line with CR LF on Windows
// (the protocol's own lines end with LF everywhere).
#ifdef _WIN32
const std::string lineEnd = "\r\n";
#else
const std::string lineEnd = "\n";
#endif

TEST(Bench, PrintsTimeNodesAndSpeed) {
    // Further arguments do not matter.
    Result r = testkit::Run({Binary, "bench", "extra", "words"}, "", KESTRUNE_SOURCE_DIR);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<int64_t> numbers;
    size_t at = 0;
    for (const char* label : {"Time\t:\t", "Nodes\t:\t", "NPS\t:\t"}) {
        ASSERT_EQ(r.out.compare(at, std::strlen(label), label), 0) << r.out;
        at += std::strlen(label);
        const size_t end = r.out.find(lineEnd, at);
        ASSERT_NE(end, std::string::npos) << r.out;
        const std::string number = r.out.substr(at, end - at);
        ASSERT_TRUE(isNumber(number)) << r.out;
        numbers.push_back(std::stoll(number));
        at = end + lineEnd.size();
    }
    EXPECT_EQ(at, r.out.size()) << r.out;
    const int64_t ms = numbers[0], nodes = numbers[1], nps = numbers[2];
    EXPECT_GT(nodes, 0);
    // From the milliseconds (at least one), not whole seconds: a bench of 1.0 to 1.99 s must not
    // print its node count as its speed.
    EXPECT_EQ(nps, nodes * 1000 / std::max<int64_t>(ms, 1)) << r.out;
}

// From a directory without the file (a testing framework runs the bench from its own), the
// built-in positions give the recorded signature.
TEST(Bench, RunsFromAnyDirectoryWithTheRecordedSignature) {
    const utils::TemporaryDirectory dir;
    ASSERT_FALSE(dir.Path().empty());
    std::ifstream recorded(KESTRUNE_SOURCE_DIR "/tools/bench_nodes");
    std::string signature;
    for (std::string line; std::getline(recorded, line);)
        if (!line.empty() && line[0] != '#') signature = line;
    ASSERT_FALSE(signature.empty());
    Result r = testkit::Run({Binary, "bench"}, "", dir.Path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Nodes\t:\t" + signature + lineEnd), std::string::npos) << r.out;
}
#endif

}  // namespace
