// fuzz: sends random UCI command lines to one engine and reports every fault it sees.
//
//   fuzz --engine PATH [--lines N] [--seconds S] [--seed S] [--max-threads T]
//        [--hang-seconds S] [--syzygy DIR] [--big-hash] [--verbose]
//
// The lines mix well-formed commands (positions from start, from hostile and random FENs,
// moves, option changes, "go" with random limits, "stop") with broken ones (mutated FENs, bad
// numbers, garbage words, random bytes). The run ends after N lines or S seconds, whichever
// comes first. Faults: a crash or any other exit, a hang (no "bestmove" within --hang-seconds
// after a search was stopped or should have ended by itself, no "readyok" after "isready"),
// output on standard error, an illegal "bestmove", "bestmove 0000" while legal moves exist (or
// any other move after a refused "position", which leaves no game), a best move outside
// "searchmoves", and output lines of no known form. Each fault prints the
// lines sent since the engine started (the last 40), and the engine is started afresh. Exit
// status 0 without faults, 1 with, 2 for a bad command line.
//
// The fuzzer keeps its own copy of the game, made with the engine's own board code, so that it
// knows which moves are legal where the engine searches.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/position.h"
#include "tools/help.h"
#include "tools/soak_process.h"
#include "utils/text.h"

using namespace backend;
using soak::Clock;
using soak::ReadStatus;

namespace {

using namespace std::chrono_literals;

const char* const USAGE =
    "usage: fuzz --engine PATH [--lines N] [--seconds S] [--seed S] [--max-threads T]\n"
    "            [--hang-seconds S] [--syzygy DIR] [--big-hash] [--verbose]\n"
    "  --engine PATH     the engine to send random command lines to (required)\n"
    "  --lines N         lines to send at most (default 5000)\n"
    "  --seconds S       run for at most S seconds (default 300)\n"
    "  --seed S          the random lines' seed (default 0)\n"
    "  --max-threads T   the largest Threads value sent (default 4)\n"
    "  --hang-seconds S  no answer for S seconds is a hang (default 15)\n"
    "  --syzygy DIR      tablebases for SyzygyPath (default tests/data/syzygy)\n"
    "  --big-hash        send the largest Hash values too\n"
    "  --verbose         show every line sent\n";

constexpr size_t SHOWN_LINES = 60;

struct Options {
    std::string engine;
    long lines = 5000;
    double seconds = 300;
    uint64_t seed = 0;
    int maxThreads = 4;
    double hangSeconds = 15;
    std::string syzygy;
    bool bigHash = false;
    bool verbose = false;
};

// Positions that have broken engines before, and some that tablebases and mates answer.
const std::string_view FENS[] = {
    StartFen,
    "nQQQQQbk/Q4Qpp/Q6Q/Q6Q/Q3Q2Q/Q6Q/Q6Q/QQQQKQQ1 w - - 0 1",
    "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1",
    "4k3/8/8/8/8/8/8/4K2R w - - 2147483647 1",
    "4k3/8/8/8/8/8/8/4K2R w - - -1 -1",
    "4k3/8/8/8/8/8/8/4K2R w K - 99999999999999999999 1",
    "6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
    "7k/6Q1/6K1/8/8/8/8/8 b - - 0 1",
    "8/8/8/8/8/2k5/2P5/2K5 w - - 0 1",
    "8/8/4k3/8/8/3BN3/8/4K3 w - - 0 1",
    "8/2p5/8/KP5r/8/8/8/7k b - - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "rnbqkbnr/pppp1ppp/8/3Pp3/8/8/PPP1PPPP/RNBQKBNR w KQkq e6 0 3",
    "8/8/8/8/8/8/8/K6k w - -",
};

const char* const KEYWORDS[] = {"wtime", "btime", "winc", "binc",   "movetime", "movestogo",
                                "depth", "nodes", "mate", "ponder", "infinite", "searchmoves"};

// ---- the limits of a "go" line, read back as the engine reads them -------------------------

bool isKeyword(const std::string& w) {
    return std::find(std::begin(KEYWORDS), std::end(KEYWORDS), w) != std::end(KEYWORDS);
}

// A "go" value as the engine reads it: sign and digits, huge ones clamped; none for anything
// else.
std::optional<int64_t> goValue(const std::string& w) {
    size_t i = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    if (i == w.size()) return std::nullopt;
    int64_t v = 0;
    for (size_t k = i; k < w.size(); k++) {
        if (w[k] < '0' || w[k] > '9') return std::nullopt;
        v = v > int64_t(1) << 50 ? v : v * 10 + (w[k] - '0');
    }
    return w[0] == '-' ? -v : v;
}

struct GoLimits {
    // Whether the search ends soon without "stop": a small depth or node count (0 or less
    // counts as the smallest), a short move time or a short clock.
    bool endsByItself = false;
    std::set<std::string> searchMoves;  // of the last "searchmoves", in lower case
};

GoLimits readGo(const std::string& line) {
    GoLimits limits;
    const std::vector<std::string> w = utils::SplitWords(line);
    std::optional<int64_t> depth, nodes;
    int64_t movetime = 0, clock[2] = {0, 0}, inc[2] = {0, 0};
    bool ponder = false, refused = false;
    std::optional<int64_t> lastMoveTime, lastMate;
    for (size_t i = 1; i < w.size(); i++) {
        if (w[i] == "ponder") ponder = true;
        if (w[i] == "ponder" || w[i] == "infinite") continue;
        if (w[i] == "searchmoves") {
            limits.searchMoves.clear();
            while (i + 1 < w.size() && !isKeyword(w[i + 1])) {
                std::string m = w[++i];
                for (char& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
                limits.searchMoves.insert(m);
            }
            continue;
        }
        if (!isKeyword(w[i]) || i + 1 >= w.size()) continue;
        const std::string& key = w[i];
        const std::optional<int64_t> value = goValue(w[++i]);
        // A value that is no number refuses the limits: a depth-1 search, whatever else.
        if (!value) refused = true;
        const int64_t v = value.value_or(0);
        if (key == "movetime") lastMoveTime = v;
        if (key == "mate") lastMate = v;
        if (key == "depth") depth = std::max<int64_t>(v, 1);
        if (key == "nodes") nodes = std::max<int64_t>(v, 1);
        if (key == "movetime") movetime = v;
        if (key == "wtime") clock[White] = v;
        if (key == "btime") clock[Black] = v;
        if (key == "winc") inc[White] = v;
        if (key == "binc") inc[Black] = v;
    }
    // No move time or no mate to find: a depth-1 search (without a clock).
    if ((lastMoveTime && *lastMoveTime <= 0) || (lastMate && *lastMate <= 0)) depth = 1;
    if (clock[White] > 0 || clock[Black] > 0)  // the clock decides, depth and move time do not
        limits.endsByItself = clock[White] <= 10000 && clock[Black] <= 10000 &&
                              inc[White] <= 1000 && inc[Black] <= 1000;
    else
        limits.endsByItself = (depth && *depth <= 6) || (nodes && *nodes <= 300000) ||
                              (movetime > 0 && movetime <= 5000);
    // A ponder search waits for "ponderhit" or "stop", whatever its limits.
    if (ponder) limits.endsByItself = false;
    if (refused) limits.endsByItself = true;
    return limits;
}

std::vector<Move> legal(const Position& pos) {
    std::vector<Move> out;
    for (const EvaledMove& m : GenerateAllLegalMoves(&pos)) out.push_back(m.Move);
    return out;
}

// The model of the game: the positions since the last "position" the engine accepted, made
// with the engine's own board code, so that the fuzzer knows which moves are legal. Empty after
// a refused "position": the engine then has no game to search.
using Game = std::vector<Position>;

// What a line of garbage (or "ucinewgame") does to the game: a refused "position" leaves none,
// and a new game then starts from the start position. The engine runs such a line in its turn,
// after the search it may arrive during; the model looks at the game only at the next "go".
void followGarbage(Game& game, const std::string& line) {
    const std::vector<std::string> words = utils::SplitWords(line);
    const std::string first = words.empty() ? "" : words.front();
    if (first == "position") game.clear();
    if (first == "ucinewgame" && game.empty()) game = {InitialPosition};
}

// ---- the engine and its output ------------------------------------------------------------

// One engine process with the lines sent since it started: every fault is reported with them,
// and an engine that ended or hung is started afresh (its game model with it).
class Session {
  public:
    Session(const Options& o, Game& model) : opt(o), game(model), engine(o.engine) {}

    long Sent() const { return sent; }
    long Faults() const { return faults; }
    bool Running() const { return engine.Running(); }

    bool Start() {
        std::string error;
        if (!engine.Start(&error)) {
            std::fprintf(stderr, "fuzz: %s\n", error.c_str());
            return false;
        }
        history.clear();
        game = {InitialPosition};
        std::string banner;
        if (engine.ReadLine(&banner, Clock::now() + hang()) != ReadStatus::Line)
            Fault("crash", "no banner: " + engine.Reap());
        return true;
    }

    void Quit() {
        const std::string quit = engine.Quit(3s);
        if (!quit.empty()) Fault("exit", "after quit: " + quit);
        CheckStderr();
    }

    // False when the engine had ended (reported, and a fresh one started): that one never saw
    // the line, nor those before it, and has nothing to answer.
    bool Send(const std::string& line) {
        history.push_back(line);
        if (history.size() > SHOWN_LINES) history.pop_front();
        sent++;
        if (opt.verbose) std::printf("> %s\n", line.c_str());
        if (engine.Send(line)) return true;
        lost("input closed");
        return false;
    }

    void Fault(const std::string& kind, const std::string& detail) {
        faults++;
        std::printf("FAULT %s: %s\n  lines since the engine started:\n", kind.c_str(),
                    detail.c_str());
        for (const std::string& l : history) std::printf("    %s\n", l.substr(0, 300).c_str());
        std::fflush(stdout);
    }

    void CheckStderr() {
        const std::string err = engine.TakeStderr();
        if (!err.empty()) Fault("stderr", err.substr(0, 2000));
    }

    // Reads lines until one for which stop(line) holds; false on a hang or an ended engine (both
    // reported, and the engine started again). Lines of no known form are reported as they come.
    template <typename F>
    bool ReadUntil(F stop, const std::string& waitingFor) {
        const Clock::time_point deadline = Clock::now() + hang();
        for (;;) {
            std::string line;
            ReadStatus status = engine.ReadLine(&line, deadline);
            if (status == ReadStatus::Closed) {
                lost("output closed while waiting for " + waitingFor);
                return false;
            }
            if (status == ReadStatus::Timeout) {
                Fault("hang",
                      "no " + waitingFor + " within " + std::to_string(opt.hangSeconds) + " s");
                restart();
                return false;
            }
            if (opt.verbose) std::printf("< %s\n", line.c_str());
            if (!known(line)) Fault("output", "unknown line: " + line.substr(0, 300));
            if (stop(line)) return true;
        }
    }

    // "isready" as a barrier: everything sent before it has been handled.
    void Sync() {
        if (!Send("isready") || !engine.Running()) return;
        ReadUntil([](const std::string& l) { return l == "readyok"; }, "readyok");
        CheckStderr();
    }

  private:
    Clock::duration hang() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(opt.hangSeconds));
    }

    // The engine ended or stopped reading: report how and start it again.
    void lost(const std::string& what) {
        const std::string how = engine.Reap();
        const std::string err = engine.TakeStderr();
        Fault("crash", what + ": " + how +
                           (err.empty() ? "" : "\n  standard error:\n" + err.substr(0, 6000)));
        restart();
    }

    void restart() {
        engine.Kill();
        Start();
    }

    static bool known(const std::string& line) {
        static const char* const prefixes[] = {"info ", "id name ", "id author ", "option name ",
                                               "bestmove "};
        for (const char* p : prefixes)
            if (line.rfind(p, 0) == 0) return true;
        return line == "readyok" || line == "uciok";
    }

    const Options& opt;
    Game& game;
    soak::EngineProcess engine;
    std::deque<std::string> history;
    long sent = 0, faults = 0;
};

// ---- random command lines -----------------------------------------------------------------

struct Go {
    std::string line;
    bool endsByItself = false;   // a limit that must end the search without "stop"
    std::set<std::string> only;  // legal moves named by searchmoves
};

// The random material: well-formed commands with odd values, and broken ones. Only "position"
// changes the game model, as the engine's reader would.
class LineMaker {
  public:
    explicit LineMaker(const Options& o) : opt(o), rng(o.seed) {}

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng); }

    // A "position" command, followed in the game model.
    std::string Position(Game& game) {
        std::string line;
        std::optional<backend::Position> start;
        if (Chance(0.3)) {
            line = "position startpos";
            start = InitialPosition;
        } else {
            // The engine splits its input into words and joins the FEN's words with one blank.
            std::string f;
            for (const std::string& w : utils::SplitWords(fen())) f += (f.empty() ? "" : " ") + w;
            line = "position fen " + f;
            start = ParseFen(f);
        }
        if (Chance(0.05)) {
            game.clear();
            return "position";
        }
        if (Chance(0.05)) {
            game = start ? Game{*start} : Game{};
            return line + " moves";
        }
        Game next;
        if (start) next.push_back(*start);
        if (Chance(0.6)) line += " moves" + moves(next);
        game = next;  // a refused FEN or move leaves no game at all
        return line;
    }

    std::string SetOption() {
        switch (Pick(0, 6)) {
            case 0: {
                // Big tables only on request: sanitizer builds zero every page of one at once.
                static const char* const odd[] = {
                    "0", "3", "-1", "abc", "262145", "99999999999999999999", "1.5", ""};
                const std::string value = opt.bigHash && Chance(0.05) ? "262144"
                                          : Chance(0.2)               ? oneOf(odd)
                                                                      : std::to_string(Pick(4, 64));
                return "setoption name Hash value " + value;
            }
            case 1:
                return "setoption name Threads value " +
                       (Chance(0.2) ? number() : std::to_string(Pick(1, opt.maxThreads)));
            case 2:
                return "setoption name PawnHash value " +
                       (Chance(0.2) ? number() : std::to_string(Pick(0, 8)));
            case 3:
                return "setoption name Move Overhead value " +
                       (Chance(0.2) ? number() : std::to_string(Pick(0, 100)));
            case 4: {
                const std::string d = opt.syzygy;
                const std::vector<std::string> paths = {":",
                                                        "::",
                                                        "a::",
                                                        ":" + d,
                                                        d + ":",
                                                        d + "::" + d + "/5piece",
                                                        d,
                                                        d + "/5piece:" + d,
                                                        "/nonexistent",
                                                        "<empty>",
                                                        "x:"};
                return "setoption name SyzygyPath value " +
                       paths[size_t(Pick(0, int(paths.size()) - 1))];
            }
            case 5:
                return "setoption name SyzygyProbeDepth value " +
                       (Chance(0.2) ? number() : std::to_string(Pick(0, 10)));
            default: {
                static const char* const broken[] = {"setoption",
                                                     "setoption name",
                                                     "setoption name Hash",
                                                     "setoption name Hash value",
                                                     "setoption value 5 name Hash",
                                                     "setoption name Clear Hash",
                                                     "setoption name hash value 16",
                                                     "setoption name Nope value 1"};
                return oneOf(broken);
            }
        }
    }

    // A "go" with up to four random limits, and what the engine will make of them in the game.
    Go GoCommand(const Game& game) {
        Go g{"go", false, {}};
        // Without a game the engine answers at once, whatever the limits.
        const backend::Position& pos = game.empty() ? InitialPosition : game.back();
        const int parts = Pick(0, 4);
        for (int i = 0; i < parts; i++) g.line += goPart(pos);
        // The parts may have swallowed each other's words (a keyword takes the next word as its
        // value, whatever it is), so what ends the search is read back from the whole line.
        GoLimits limits = readGo(g.line);
        g.endsByItself = limits.endsByItself;
        // The root searches the listed legal moves, or all when none is legal.
        if (game.empty()) return g;
        for (const Move m : legal(pos))
            if (limits.searchMoves.count(m.String())) g.only.insert(m.String());
        return g;
    }

    std::string Garbage(Game& game) {
        // Nothing here starts a search or changes the game: the model of the game must stay right.
        static const char* const lines[] = {
            "",     "   ",        "foo",        "go-go", "position foo",  "position",
            "stop", "ponderhit",  "ucinewgame", "uci",   "isready extra", "\t stop \t ",
            "Go",   "GO depth 1", "quit now"};
        if (Chance(0.3)) {
            std::string bytes;
            const int n = Pick(1, Chance(0.05) ? 3000 : 60);
            for (int i = 0; i < n; i++) {
                char c = char(Pick(1, 255));
                if (c == '\n') c = ' ';
                bytes += c;
            }
            // Random bytes can spell a command ("d" is one byte): a word in front keeps them
            // garbage, as the model of the game and of the output needs.
            const std::vector<std::string> words = utils::SplitWords(bytes);
            if (!words.empty() && isCommand(words.front())) bytes = "x" + bytes;
            return bytes;
        }
        std::string line = oneOf(lines);
        // "quit" words end the session on purpose; keep them out of the garbage.
        if (line.rfind("quit", 0) == 0) line = "qu it";
        followGarbage(game, line);
        return line;
    }

  private:
    // The first words the engine acts on (and "quit", which ends it).
    static bool isCommand(const std::string& word) {
        static const char* const commands[] = {"uci",        "isready",   "position", "go",
                                               "ucinewgame", "ponderhit", "stop",     "setoption",
                                               "d",          "eval",      "genfens",  "quit"};
        return std::find(std::begin(commands), std::end(commands), word) != std::end(commands);
    }

    template <typename T, size_t N>
    const T& oneOf(const T (&items)[N]) {
        return items[Pick(0, int(N) - 1)];
    }

    std::string number() {
        static const char* const odd[] = {"0",
                                          "-1",
                                          "-0",
                                          "+5",
                                          "abc",
                                          "99999999999999999999",
                                          "-99999999999999999999",
                                          "9223372036854775807",
                                          "-9223372036854775808",
                                          "1.5",
                                          "0x10",
                                          ""};
        if (Chance(0.2)) return oneOf(odd);
        return std::to_string(Pick(0, 3) == 0 ? Pick(-100, 100) : Pick(0, 100000));
    }

    std::string randomBoard() {
        // Kings first, then a random handful of other pieces, sometimes more than a game allows.
        std::string squares(64, '.');
        auto place = [&](char piece) {
            for (int tries = 0; tries < 100; tries++) {
                int sq = Pick(0, 63);
                if (squares[sq] != '.') continue;
                if ((piece == 'P' || piece == 'p') && (sq < 8 || sq >= 56)) continue;
                squares[sq] = piece;
                return;
            }
        };
        place('K');
        place('k');
        const int others = Chance(0.3) ? Pick(0, 3) : Pick(0, Chance(0.1) ? 40 : 20);
        static const char pieces[] = "PNBRQpnbrq";
        for (int i = 0; i < others; i++) place(pieces[Pick(0, 9)]);
        std::string fen;
        for (int rank = 7; rank >= 0; rank--) {
            int empty = 0;
            for (int file = 0; file < 8; file++) {
                char c = squares[rank * 8 + file];
                if (c == '.') {
                    empty++;
                    continue;
                }
                if (empty) fen += char('0' + empty);
                empty = 0;
                fen += c;
            }
            if (empty) fen += char('0' + empty);
            if (rank) fen += '/';
        }
        return fen + (Chance(0.5) ? " w" : " b") + " - - " + std::to_string(Pick(0, 120)) + " 1";
    }

    std::string mutate(std::string fen) {
        static const char noise[] = "pnbrqkPNBRQK0123456789/- wbKQkqx~";
        const int edits = Pick(1, 3);
        for (int i = 0; i < edits && !fen.empty(); i++) {
            size_t at = size_t(Pick(0, int(fen.size()) - 1));
            switch (Pick(0, 3)) {
                case 0: fen[at] = noise[Pick(0, int(sizeof noise) - 2)]; break;
                case 1: fen.erase(at, 1); break;
                case 2: fen.insert(at, 1, noise[Pick(0, int(sizeof noise) - 2)]); break;
                default: {
                    // A counter replaced by an odd number.
                    std::vector<std::string> f = utils::SplitWords(fen);
                    if (f.size() >= 5) f[size_t(Pick(4, int(f.size()) - 1))] = number();
                    fen.clear();
                    for (const std::string& w : f) fen += (fen.empty() ? "" : " ") + w;
                }
            }
        }
        return fen;
    }

    std::string fen() {
        switch (Pick(0, 3)) {
            case 0: return std::string(oneOf(FENS));
            case 1: return randomBoard();
            case 2: return mutate(std::string(oneOf(FENS)));
            default: return mutate(randomBoard());
        }
    }

    // Up to twelve move words after the start of next, mostly legal, each followed on the board;
    // next is emptied by the first word the engine will refuse.
    std::string moves(Game& next) {
        std::string words;
        const int plies = Pick(0, 12);
        for (int i = 0; i < plies; i++) {
            std::string word;
            std::vector<Move> list = next.empty() ? std::vector<Move>{} : legal(next.back());
            if (list.empty() || Chance(0.05)) {
                static const char* const bad[] = {"e2e5", "a7a8",  "e1g1", "0000",
                                                  "zz",   "e7e8q", "E2E4"};
                word = oneOf(bad);
            } else {
                word = list[size_t(Pick(0, int(list.size()) - 1))].String();
                if (Chance(0.05)) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
            }
            words += " " + word;
            if (!next.empty()) {
                auto [after, ok] = next.back().MakeMoveLAN(word);
                if (ok)
                    next.push_back(after);
                else
                    next.clear();
            }
        }
        return words;
    }

    std::string goPart(const backend::Position& pos) {
        switch (Pick(0, 8)) {
            case 0: return " depth " + std::to_string(Pick(-1, 6));
            case 1:
                return " nodes " + std::to_string(Chance(0.5) ? Pick(0, 2000) : Pick(0, 200000));
            case 2: return " mate " + std::to_string(Pick(-1, 4));
            case 3: return " movetime " + std::to_string(Pick(0, 300));
            case 4: {
                const int t = Pick(0, 3000);
                return (pos.SideToMove == White ? " wtime " : " btime ") + std::to_string(t);
            }
            case 5: {
                std::string part = " searchmoves";
                std::vector<Move> list = legal(pos);
                const int n = Pick(0, 3);
                for (int k = 0; k < n; k++) {
                    if (!list.empty() && Chance(0.8))
                        part += " " + list[size_t(Pick(0, int(list.size()) - 1))].String();
                    else
                        part += Chance(0.5) ? " e2e5" : " zz";
                }
                return part;
            }
            case 6: return Chance(0.5) ? " infinite" : " ponder";
            case 7: return " " + std::string(oneOf(KEYWORDS)) + " " + number();
            default: return " " + std::string(oneOf(KEYWORDS));
        }
    }

    const Options& opt;
    std::mt19937_64 rng;
};

// ---- the run --------------------------------------------------------------------------------

class Fuzzer {
  public:
    explicit Fuzzer(const Options& o) : opt(o), session(o, game), lines(o) {}

    int Run() {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(opt.seconds));
        if (!session.Start()) return 1;
        while (session.Sent() < opt.lines && Clock::now() < end) step();
        session.Quit();
        std::printf("fuzz: %ld lines, %ld searches, %ld faults (seed %llu)\n", session.Sent(),
                    searches, session.Faults(), static_cast<unsigned long long>(opt.seed));
        return session.Faults() == 0 ? 0 : 1;
    }

  private:
    // One random step: mostly searches, the rest commands that change the game or the options,
    // or garbage, sometimes followed by an "isready" barrier.
    void step() {
        const int what = lines.Pick(0, 19);
        if (what < 4) {
            session.Send(lines.Position(game));
        } else if (what < 7) {
            session.Send(lines.SetOption());
            if (lines.Chance(0.5)) session.Sync();
        } else if (what < 8) {
            const char* line = lines.Chance(0.5) ? "ucinewgame" : "uci";
            followGarbage(game, line);
            session.Send(line);
            session.Sync();
        } else if (what < 10) {
            session.Send(lines.Garbage(game));
            if (lines.Chance(0.3)) session.Sync();
        } else {
            search();
        }
        if (session.Running()) session.CheckStderr();
    }

    // A "go", then a "stop" after a while or, for a search that ends by itself, sometimes
    // none; the best move must come either way and be one the game allows.
    void search() {
        // Options may have changed: the search runs on what the last "isready" applied.
        if (lines.Chance(0.5)) session.Sync();
        if (!session.Running()) return;
        const std::vector<Move> moves = game.empty() ? std::vector<Move>{} : legal(game.back());
        const bool noGame = game.empty();
        const Go g = lines.GoCommand(game);
        if (!session.Send(g.line) || !session.Running()) return;
        searches++;
        // While it thinks, only lines that change nothing the model follows. A crash under the
        // search shows as a line that cannot be sent: the engine started in its place has no
        // search to answer, and waiting for one would add a hang to the crash.
        if (lines.Chance(0.2) && !session.Send(lines.Chance(0.5) ? "isready" : lines.Garbage(game)))
            return;
        // Without a game the answer comes at once.
        const bool wait = (g.endsByItself || noGame) && lines.Chance(0.5);
        if (!wait) {
            const int pause = lines.Pick(0, 1) ? lines.Pick(0, 300) : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            if (!session.Send("stop")) return;
        }
        std::string best;
        const auto isBest = [&](const std::string& l) {
            if (l.rfind("bestmove ", 0) != 0) return false;
            best = l.substr(9);
            return true;
        };
        if (!session.ReadUntil(isBest, wait ? "bestmove of \"" + g.line + "\" (no stop sent)"
                                            : "bestmove after stop"))
            return;
        checkMove(best, moves, g);
        if (!wait) session.Send("stop");  // a stop that may arrive after the answer: harmless
    }

    void checkMove(const std::string& best, const std::vector<Move>& moves, const Go& g) {
        if (best == "0000") {
            if (!moves.empty())
                session.Fault(
                    "null", "bestmove 0000 with " + std::to_string(moves.size()) + " legal moves");
            return;
        }
        const bool isLegal =
            std::any_of(moves.begin(), moves.end(), [&](Move m) { return m.String() == best; });
        if (!isLegal) {
            session.Fault("illegal", "bestmove " + best + " is not legal");
            return;
        }
        if (!g.only.empty() && !g.only.count(best))
            session.Fault("searchmoves",
                          "bestmove " + best + " is not among the moves of \"" + g.line + "\"");
    }

    const Options& opt;
    Game game{InitialPosition};
    Session session;
    LineMaker lines;
    long searches = 0;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--big-hash") {
            o.bigHash = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if ((v = value()) == nullptr) {
            return false;
        } else if (a == "--engine") {
            o.engine = v;
        } else if (a == "--lines") {
            o.lines = std::atol(v);
        } else if (a == "--seconds") {
            o.seconds = std::atof(v);
        } else if (a == "--seed") {
            o.seed = std::strtoull(v, nullptr, 10);
        } else if (a == "--max-threads") {
            o.maxThreads = std::max(1, std::atoi(v));
        } else if (a == "--hang-seconds") {
            o.hangSeconds = std::atof(v);
        } else if (a == "--syzygy") {
            o.syzygy = v;
        } else {
            return false;
        }
    }
    return !o.engine.empty() && o.lines > 0 && o.seconds > 0 && o.hangSeconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    Options o;
    soak::StartUp(parse(argc, argv, o), USAGE);
    // By default the repository's own 3- and 4-piece tables (the tool runs from its root).
    if (o.syzygy.empty()) o.syzygy = "tests/data/syzygy";
    return Fuzzer(o).Run();
}
