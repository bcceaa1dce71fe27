// soak: plays games between two UCI engines and reports every protocol fault it sees.
//
//   soak --engine1 PATH --engine2 PATH [--games N] [--tc BASE+INC] [--threads T] [--hash MB]
//        [--option "Name=Value"]... [--option1 ...]... [--option2 ...]... [--concurrency N]
//        [--openings FILE] [--seed S]
//        [--max-plies N] [--margin SECONDS] [--pgn FILE] [--ponder] [--chess960]
//        [--sprt ELO0 ELO1 [ALPHA BETA]] [--adjudicate] [--resume] [--quiet] [--verbose]
//
// Each finished game is one line as it ends (unless --quiet): its number, the engines as White
// and Black, the result and how the game ended, engine1's running wins, draws and losses, its
// Elo with the 95 % interval and, with --sprt, the log-likelihood ratio with its bounds. --quiet
// prints a count every 100 games instead.
//
// Each game runs on a real clock (the wall time between writing "go" and reading "bestmove"),
// every move and every principal variation is checked against the board code, and the games
// end by the rules of chess. Like a match runner, it pings with "isready" before and after every
// "position". Faults counted: crashes, illegal moves, "bestmove 0000" while legal moves exist,
// time forfeits, hangs, output on standard error, illegal pv moves and pings answered later than
// a second. A principal variation that goes on after the game has ended (a checkmate or
// stalemate, the fifty-move rule, a threefold repetition) is a warning, counted by kind as
// fastchess does. --ponder plays as a GUI does with pondering on: after "bestmove X ponder Y" the
// engine gets "position ... X Y" and "go ponder ...", its clock stopped, then "ponderhit" when
// the opponent plays Y (its clock runs from there), else "stop" (its answer is thrown away) and
// the real position; a "bestmove" while pondering is a fault. Games are played in pairs, the same
// opening with the colours swapped. The summary gives engine1's Elo difference with its 95 %
// interval, per game and per pair (the pentanomial counts: engine1's points in each pair). --sprt
// runs a sequential test of H0 "engine1 is ELO0 stronger" against H1 "ELO1 stronger", in
// normalised Elo as OpenBench takes its bounds (alpha and beta 0.05 unless given): the
// log-likelihood ratio is updated after every finished pair and the match stops at the first
// bound crossed, --games being the most it plays; games still running then are played out (their
// faults count) but their results are not counted, so the summary's figures are those the
// decision was made on. --adjudicate ends a game early as match runners do when both engines'
// last three scores each are beyond 1000 cp for the same side (a win for it) or, from move 40
// on, their last eight each within 10 cp (a draw); off by default, so that every game is played
// out and every ending reached is checked. --pgn writes
// every game to FILE as PGN (in the order the games end), the start FEN of file openings in
// its FEN tag and how the game ended in a comment after the last move. --resume goes on with a
// match whose run was cut short: the games already in the --pgn file are counted (results only:
// their faults and timings are gone with the run), each checked against the time control and the
// opening this command line gives its number, and only the others are played, appended to the
// file. It needs the first run's command line with its seed. Exit status 0 when there was no
// fault, 1 otherwise, 2 for a bad command line.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/position.h"
#include "tools/adjudication.h"
#include "tools/help.h"
#include "tools/pgn.h"
#include "tools/soak_process.h"
#include "tools/sprt.h"
#include "utils/local_time.h"
#include "utils/text.h"

using namespace backend;
using soak::Clock;
using soak::EngineProcess;
using soak::ReadStatus;

namespace {

using namespace std::chrono_literals;

constexpr auto HANDSHAKE_TIMEOUT = 10s;  // "uci" to "uciok"
constexpr auto READY_TIMEOUT = 30s;      // "isready" to "readyok" (the engine may build big tables)
constexpr auto PING_LIMIT = 1s;          // a ping within a game must be answered this fast
constexpr auto QUIT_GRACE = 3s;
constexpr int RANDOM_OPENING_PLIES = 4;  // two moves per side
constexpr int BAD_PV_SHOWN = 5;
constexpr auto LOW_CLOCK = 50ms;
constexpr int PROGRESS_EVERY = 100;

const char* const USAGE =
    "usage: soak --engine1 PATH --engine2 PATH [--games N] [--tc BASE+INC] [--threads T]\n"
    "            [--hash MB] [--option \"Name=Value\"]... [--option1 ...]... [--option2 ...]...\n"
    "            [--concurrency N] [--openings FILE]\n"
    "            [--seed S] [--max-plies N] [--margin SECONDS] [--pgn FILE] [--ponder]\n"
    "            [--chess960]\n"
    "            [--sprt ELO0 ELO1 [ALPHA BETA]] [--adjudicate] [--resume] [--quiet]\n"
    "            [--verbose]\n"
    "  --engine1, --engine2 PATH  the two engines (required)\n"
    "  --games N            games to play, in pairs with the colours swapped (default 10)\n"
    "  --tc BASE+INC        seconds on the clock and added per move (default 10+0.1)\n"
    "  --threads T          the engines' Threads (default 1)\n"
    "  --hash MB            the engines' Hash (default 64)\n"
    "  --option Name=Value  a further option for both engines (repeatable)\n"
    "  --option1 Name=Value, --option2 Name=Value  a further option for one engine, after\n"
    "                       those for both (repeatable)\n"
    "  --concurrency N      games played at once (default 1)\n"
    "  --openings FILE      EPD or FEN lines to start from, shuffled by the seed (default: four\n"
    "                       random plies from the start position)\n"
    "  --seed S             the seed of openings and order (default: a random one, printed)\n"
    "  --max-plies N        a game this long is a draw (default 600)\n"
    "  --margin SECONDS     over the clock by more is a time forfeit (default 5)\n"
    "  --pgn FILE           every game as PGN, in the order they end\n"
    "  --ponder             the engines ponder as a GUI lets them\n"
    "  --chess960           Chess960: UCI_Chess960 on for both engines, castling as the king\n"
    "                       taking its rook, openings read as Chess960 (default: random\n"
    "                       Chess960 starts)\n"
    "  --sprt ELO0 ELO1 [ALPHA BETA]  a sequential test in normalised Elo, alpha and beta 0.05\n"
    "                       unless given; --games is the most it plays\n"
    "  --adjudicate         end games early by both engines' scores (off by default)\n"
    "  --resume             go on with the match whose games are in the --pgn file: they are\n"
    "                       counted, the rest played (the same command line and --seed)\n"
    "  --quiet              no line per game, a count every 100 games\n"
    "  --verbose            every line the engines write, and more about each game\n";

struct Options {
    std::string engines[2];
    int games = 10;
    double baseSeconds = 10;
    double incrementSeconds = 0.1;
    int threads = 1;
    int hash = 64;
    std::vector<std::pair<std::string, std::string>> extraOptions;
    // Options for engine1 and engine2 alone, sent after extraOptions.
    std::vector<std::pair<std::string, std::string>> engineOptions[2];
    int concurrency = 1;
    std::string openingsFile;
    std::string pgnFile;
    uint64_t seed = 0;
    int maxPlies = 600;
    double marginSeconds = 5;
    bool ponder = false;
    bool chess960 = false;
    bool adjudicate = false;
    bool resume = false;
    bool verbose = false;
    bool quiet = false;
    // The sequential test, when sprt is set.
    bool sprt = false;
    double elo0 = 0, elo1 = 0, alpha = 0.05, beta = 0.05;
};

enum Fault {
    Crash,
    IllegalMove,
    NullBestMove,
    TimeForfeit,
    Hang,
    StderrOutput,
    BadPv,
    SlowReady,
    PonderBestMove,
    IllegalPonderMove,
    FAULT_KINDS
};
const char* const FAULT_NAMES[FAULT_KINDS] = {
    "crashes",
    "illegal moves",
    "bestmove 0000 with legal moves",
    "time forfeits",
    "hangs",
    "stderr output",
    "bad pv",
    "readyok later than 1 s",
    "bestmove while pondering",
    "illegal ponder move",
};

// A line that goes on after the game has ended (fastchess warns of the same).
enum PvWarning { AfterMate, AfterFiftyMoves, AfterRepetition, PV_WARNING_KINDS };
const char* const PV_WARNING_NAMES[PV_WARNING_KINDS] = {
    "pv continues after mate or stalemate",
    "pv continues after fifty-move rule",
    "pv continues after threefold repetition",
};
constexpr int PV_WARNINGS_SHOWN = 5;

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    return line;
}

// The legal move whose text form is exactly text (UCI moves are lower case; in Chess960 a
// castling is the king taking its own rook).
std::optional<Move> findLegal(const Position& pos, const std::string& text, bool chess960) {
    for (const EvaledMove& m : GenerateAllLegalMoves(&pos))
        if (pos.MoveText(m.Move, chess960) == text) return m.Move;
    return std::nullopt;
}

// A start position: the text of the "position" command before "moves", the board, and moves
// already played from it (the random opening).
struct Opening {
    std::string command;
    Position pos;
    std::vector<std::string> moves;
    std::string fen;           // the start position of a file opening; empty for the standard one
    std::vector<Move> played;  // moves as records, for the game record
};

std::vector<Opening> loadOpenings(const std::string& file, bool chess960, bool* ok) {
    std::vector<Opening> openings;
    std::ifstream in(file);
    *ok = bool(in);
    if (!in) return openings;
    int skipped = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> words = utils::SplitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        std::optional<backend::EpdPosition> read = backend::ReadEpdLine(line, chess960);
        if (!read || GenerateAllLegalMoves(&read->Board).size == 0) {
            skipped++;
            continue;
        }
        openings.push_back({"position fen " + read->Fen, read->Board, {}, read->Fen, {}});
    }
    std::printf("openings: %zu positions from %s", openings.size(), file.c_str());
    if (skipped) std::printf(", %d lines skipped (no FEN, or no legal move)", skipped);
    std::printf("\n");
    return openings;
}

// The start position (with chess960 one of the 960, drawn) with the first plies chosen at
// random among the legal moves; drawn again in the rare case that they already end the game.
Opening randomOpening(std::mt19937_64& rng, bool chess960) {
    for (;;) {
        Opening o{"position startpos", InitialPosition, {}, {}, {}};
        if (chess960) {
            o.fen = Chess960StartFen(std::uniform_int_distribution<int>(0, 959)(rng));
            o.command = "position fen " + o.fen;
            o.pos = *ParseFen(o.fen, true);
        }
        for (int ply = 0; ply < RANDOM_OPENING_PLIES; ply++) {
            MoveList legal = GenerateAllLegalMoves(&o.pos);
            if (legal.size == 0) break;
            Move m = legal[int(std::uniform_int_distribution<int>(0, legal.size - 1)(rng))].Move;
            o.moves.push_back(o.pos.MoveText(m, chess960));
            Position next;
            o.pos.MakeLegalMove(m, &next);
            o.pos = next;
            o.played.push_back(m);
        }
        if (GenerateAllLegalMoves(&o.pos).size > 0) return o;
    }
}

// The score of an "info" line's words for the mover, when it has one.
std::optional<int> scoreOf(const std::vector<std::string>& words) {
    for (size_t i = 0; i + 2 < words.size(); i++) {
        if (words[i] != "score") continue;
        int value = 0;
        const std::string& text = words[i + 2];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
        if (words[i + 1] == "cp") return value;
        if (words[i + 1] == "mate") return value > 0 ? adjudication::Mate : -adjudication::Mate;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string positionCommand(const std::string& start, const std::vector<std::string>& moves) {
    std::string cmd = start;
    if (!moves.empty()) {
        cmd += " moves";
        for (const std::string& m : moves) cmd += ' ' + m;
    }
    return cmd;
}

std::string seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", std::chrono::duration<double>(d).count());
    return text;
}

// The counts of the whole run, shared by the game threads; it also writes every line of output.
class Tally {
  public:
    explicit Tally(const Options& o) : verbose_(o.verbose), quiet_(o.quiet), games_asked_(o.games) {
        if (o.sprt) sprt_.emplace(o.elo0, o.elo1, o.alpha, o.beta);
    }

    void Say(const std::string& line) {
        std::lock_guard lock(mu_);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void Verbose(const std::string& line) {
        if (verbose_) Say(line);
    }

    // An "info string" line of an engine, shown the first time its text is seen.
    void Note(int engine, const std::string& line) {
        std::lock_guard lock(mu_);
        if (!notes_[engine].insert(line).second) return;
        std::printf("engine%d: %s\n", engine + 1, line.c_str());
        std::fflush(stdout);
    }

    void AddFault(int game, int engine, Fault kind, const std::string& detail) {
        std::lock_guard lock(mu_);
        faults_[engine][kind]++;
        if (kind == BadPv && ++badPvSeen_ > BAD_PV_SHOWN) {
            if (badPvSeen_ == BAD_PV_SHOWN + 1)
                std::printf("fault: further bad pv lines are counted, not shown\n");
            return;
        }
        std::printf("fault: game %d, engine%d: %s: %s\n", game, engine + 1, FAULT_NAMES[kind],
                    detail.c_str());
        std::fflush(stdout);
    }

    void AddPvWarning(int game, int engine, PvWarning kind, const std::string& detail) {
        std::lock_guard lock(mu_);
        warnings_[engine][kind]++;
        if (++warningsSeen_ > PV_WARNINGS_SHOWN) {
            if (warningsSeen_ == PV_WARNINGS_SHOWN + 1)
                std::printf("warning: further pv warnings are counted, not shown\n");
            return;
        }
        std::printf("warning: game %d, engine%d: %s: %s\n", game, engine + 1,
                    PV_WARNING_NAMES[kind], detail.c_str());
        std::fflush(stdout);
    }

    // A move answered with less than LOW_CLOCK left on the engine's clock (before the
    // increment): a forfeit waiting for a slower moment.
    void AddMove(int engine, Clock::duration left) {
        std::lock_guard lock(mu_);
        moves_[engine]++;
        if (left < LOW_CLOCK) lowClock_[engine]++;
    }

    // game is numbered from 1; winner: engine index, or -1 for a draw; white: the engine that
    // had White.
    // pgnText: the game's record for the PGN file, written here under the same lock as the count
    // so that the file has the games in the order they were counted (--resume relies on it).
    void AddGame(int game, int winner, const std::string& reason, int white,
                 const std::string& pgnText) {
        std::lock_guard lock(mu_);
        if (pgn_ && (std::fputs(pgnText.c_str(), pgn_) < 0 || std::fflush(pgn_) != 0))
            pgnFailed_ = true;
        const char* score = winner < 0 ? "1/2-1/2" : (winner == white ? "1-0" : "0-1");
        char head[160];
        std::snprintf(head, sizeof head, "game %d of %d: engine%d - engine%d %s (%s)", game,
                      games_asked_, white + 1, 2 - white, score, reason.c_str());
        if (decided_) {  // played out after the decision: not counted
            lateGames_++;
            if (!quiet_) {
                std::printf("%s, played out after the decision, not counted\n", head);
                std::fflush(stdout);
            }
            return;
        }
        count(game, winner, reason);
        // Each game as it ends, with the running score; quietly, a count now and then.
        if (!quiet_) {
            std::string line = head;
            char counts[160];
            const Elo e = elo(wins_[0], draws_[0], losses_[0]);
            std::snprintf(counts, sizeof counts,
                          ", engine1 W %d D %d L %d, elo %+.1f [%+.1f, %+.1f]", wins_[0], draws_[0],
                          losses_[0], e.elo, e.low, e.high);
            line += counts;
            if (sprt_) {
                const sprt::Bounds b = sprt_->Limits();
                std::snprintf(counts, sizeof counts, ", llr %.2f (%.2f, %.2f)", sprt_->Llr(),
                              b.lower, b.upper);
                line += counts;
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        } else if (games_ % PROGRESS_EVERY == 0) {
            std::printf("progress: %d games, engine1 wins %d draws %d losses %d\n", games_,
                        wins_[0], draws_[0], losses_[0]);
            std::fflush(stdout);
        }
    }

    // True once the sequential test has decided: no further game is started.
    bool Decided() const { return decided_.load(); }

    void SetName(int engine, const std::string& name) {
        std::lock_guard lock(mu_);
        if (names_[engine].empty()) names_[engine] = name;
    }

    std::string Name(int engine) {
        std::lock_guard lock(mu_);
        return names_[engine];
    }

    // Where finished games go as PGN; none by default.
    void SetPgn(std::FILE* file) { pgn_ = file; }
    bool WantsPgn() const { return pgn_ != nullptr; }

    bool PgnFailed() const { return pgnFailed_; }

    int TotalFaults() const {
        int total = 0;
        for (const auto& row : faults_)
            for (int n : row) total += n;
        return total;
    }

    void PrintSummary(const Options& o) const {
        std::printf("\nsummary: %d games\n", games_);
        for (int e = 0; e < 2; e++)
            std::printf("engine%d %s%s%s: wins %d draws %d losses %d\n", e + 1,
                        o.engines[e].c_str(), names_[e].empty() ? "" : " = ", names_[e].c_str(),
                        wins_[e], draws_[e], losses_[e]);
        printElo();
        printPairs(o);
        std::printf("endings:");
        const char* sep = " ";
        for (const auto& [reason, n] : endings_) {
            std::printf("%s%s %d", sep, reason.c_str(), n);
            sep = ", ";
        }
        std::printf("\n%-32s %8s %8s\n", "faults", "engine1", "engine2");
        for (int k = 0; k < FAULT_KINDS; k++)
            std::printf("%-32s %8d %8d\n", FAULT_NAMES[k], faults_[0][k], faults_[1][k]);
        std::printf(
            "moves: engine1 %d, engine2 %d; answered with under %lld ms left: engine1 %d, "
            "engine2 %d\n",
            moves_[0], moves_[1],
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(LOW_CLOCK).count()),
            lowClock_[0], lowClock_[1]);
        std::printf("%-40s %8s %8s\n", "pv warnings", "engine1", "engine2");
        for (int k = 0; k < PV_WARNING_KINDS; k++)
            std::printf("%-40s %8d %8d\n", PV_WARNING_NAMES[k], warnings_[0][k], warnings_[1][k]);
        int total = TotalFaults();
        if (total == 0)
            std::printf("result: no faults\n");
        else
            std::printf("result: %d faults\n", total);
    }

    // A game of an earlier run (--resume), in the order they ended there: counted as if it had
    // just ended (and, after the test's decision, not counted, as then), not said.
    void Restore(int game, int winner) {
        std::lock_guard lock(mu_);
        if (decided_)
            lateGames_++;
        else
            count(game, winner, "earlier run");
    }

    // The counts so far, for the line that says what --resume took over.
    std::string Score() {
        std::lock_guard lock(mu_);
        char text[160];
        std::snprintf(text, sizeof text, "engine1 W %d D %d L %d", wins_[0], draws_[0], losses_[0]);
        std::string line = text;
        if (sprt_) {
            std::snprintf(text, sizeof text, ", llr %.2f", sprt_->Llr());
            line += text;
        }
        return line;
    }

  private:
    void count(int game, int winner, const std::string& reason) {
        games_++;
        addToPair(game, winner < 0 ? 0.5 : (winner == 0 ? 1.0 : 0.0));
        endings_[reason]++;
        for (int e = 0; e < 2; e++) {
            if (winner < 0)
                draws_[e]++;
            else if (winner == e)
                wins_[e]++;
            else
                losses_[e]++;
        }
    }

    // Games g and g + 1 (g odd, from 1) are a pair; engine1's points in it go to the pentanomial
    // counts, and to the test, once both are in (they may end in either order).
    void addToPair(int game, double engine1Score) {
        const int pair = (game - 1) / 2;
        auto [at, first] = pendingPairs_.emplace(pair, engine1Score);
        if (first) return;
        const int index = sprt::PairIndex(at->second, engine1Score);
        pendingPairs_.erase(at);
        pentanomial_[static_cast<size_t>(index)]++;
        if (sprt_ && sprt_->AddPair(index) != sprt::Test::Undecided) {
            decidedAtGames_ = games_;
            decided_ = true;
        }
    }

    void printPairs(const Options& o) const {
        int64_t pairs = 0;
        for (int64_t n : pentanomial_) pairs += n;
        std::printf(
            "pairs %lld (engine1's points 0, 1/2, 1, 3/2, 2): %lld %lld %lld %lld %lld\n",
            static_cast<long long>(pairs), static_cast<long long>(pentanomial_[0]),
            static_cast<long long>(pentanomial_[1]), static_cast<long long>(pentanomial_[2]),
            static_cast<long long>(pentanomial_[3]), static_cast<long long>(pentanomial_[4]));
        if (pairs > 0) {
            const sprt::EloEstimate e = sprt::EstimateElo(pentanomial_);
            std::printf(
                "engine1 vs engine2 by pairs: elo %+.1f, 95%% interval %+.1f to %+.1f, "
                "normalised elo %+.1f\n",
                e.elo, e.low, e.high, e.normalizedElo);
        }
        if (!sprt_) return;
        const sprt::Bounds b = sprt_->Limits();
        std::printf(
            "sprt [%g, %g] (normalised elo), alpha %g, beta %g: llr %.3f, bounds %.3f %.3f: ",
            sprt_->Elo0(), sprt_->Elo1(), o.alpha, o.beta, sprt_->Llr(), b.lower, b.upper);
        switch (sprt_->Result()) {
            case sprt::Test::AcceptH1:
                std::printf("H1 accepted after %d games\n", decidedAtGames_);
                break;
            case sprt::Test::AcceptH0:
                std::printf("H0 accepted after %d games\n", decidedAtGames_);
                break;
            case sprt::Test::Undecided: std::printf("no decision after %d games\n", games_); break;
        }
        if (lateGames_ > 0)
            std::printf("%d %s still running at the decision played out, not counted\n", lateGames_,
                        lateGames_ == 1 ? "game" : "games");
    }

    // engine1's Elo difference against engine2 with its 95 % interval: the normal approximation
    // over the game scores (1, 1/2, 0), mapped through the logistic curve.
    struct Elo {
        double score, elo, low, high;
    };
    static Elo elo(int wins, int draws, int losses) {
        const int n = wins + draws + losses;
        if (n == 0) return {0.5, 0, 0, 0};
        const double score = (wins + 0.5 * draws) / n;
        const double variance = (wins * (1 - score) * (1 - score) +
                                 draws * (0.5 - score) * (0.5 - score) + losses * score * score) /
                                n;
        const double margin = 1.959964 * std::sqrt(variance / n);
        auto of = [](double s) -> double {
            if (s <= 0) return -INFINITY;
            if (s >= 1) return INFINITY;
            return -400.0 * std::log10(1.0 / s - 1.0) + 0.0;  // +0.0 for an even score
        };
        return {score, of(score), of(score - margin), of(score + margin)};
    }

    void printElo() const {
        if (wins_[0] + draws_[0] + losses_[0] == 0) return;
        const Elo e = elo(wins_[0], draws_[0], losses_[0]);
        std::printf("engine1 vs engine2: score %.1f%%, elo %+.1f, 95%% interval %+.1f to %+.1f\n",
                    100 * e.score, e.elo, e.low, e.high);
    }

    std::mutex mu_;
    bool verbose_;
    bool quiet_;
    int games_asked_;
    int games_ = 0;
    sprt::Pentanomial pentanomial_{};
    std::map<int, double> pendingPairs_;  // pairs with one game in: engine1's points
    std::optional<sprt::Test> sprt_;
    std::atomic<bool> decided_{false};
    int decidedAtGames_ = 0;
    int lateGames_ = 0;
    std::array<int, 2> wins_{}, draws_{}, losses_{};
    std::array<std::array<int, FAULT_KINDS>, 2> faults_{};
    std::array<std::array<int, PV_WARNING_KINDS>, 2> warnings_{};
    std::array<int, 2> moves_{}, lowClock_{};
    int warningsSeen_ = 0;
    std::map<std::string, int> endings_;
    std::array<std::string, 2> names_;
    std::array<std::set<std::string>, 2> notes_;
    int badPvSeen_ = 0;
    std::FILE* pgn_ = nullptr;
    bool pgnFailed_ = false;
};

// One engine of a game thread: its process, started again after a crash or a hang.
struct Player {
    Player(int engine, const std::string& path) : index(engine), process(path) {}

    int index;  // 0 for engine1, 1 for engine2
    EngineProcess process;
    // A "go ponder" running: the reply it ponders on, the position it searches and the keys
    // since the last pawn move or capture there.
    bool pondering = false;
    std::string ponderMove;
    Position ponderPos;
    std::vector<uint64_t> ponderKeys;
    // The last score of the search under way, for the mover: see adjudication::Mate.
    std::optional<int> lastScore;
};

// Where a search's output ended.
enum class SearchEnd { BestMove, Closed, Timeout };

// The PGN tag of the match's time control: "BASE+INC" in seconds.
std::string timeControlTag(const Options& o) {
    char text[64];
    std::snprintf(text, sizeof text, "%g+%g", o.baseSeconds, o.incrementSeconds);
    return text;
}

// Plays games one after another with its own two engine processes.
class GameRunner {
  public:
    GameRunner(const Options& options, Tally& tally)
        : o_(options),
          tally_(tally),
          players_{{{0, options.engines[0]}, {1, options.engines[1]}}} {}

    // game is numbered from 1.
    void Play(int game, const Opening& opening, int whiteEngine);

    void Finish(int game) {
        for (Player& p : players_) {
            if (!p.process.Running()) continue;
            std::string how =
                p.process.Quit(std::chrono::duration_cast<std::chrono::milliseconds>(QUIT_GRACE));
            if (!how.empty()) tally_.AddFault(game, p.index, Crash, "after quit: " + how);
            checkStderr(game, p);
        }
    }

  private:
    // Why a player could not go on: the fault it made and how the game ended for it.
    struct Failure {
        Fault kind;
        std::string reason;
    };

    // One game as it goes: the board, the moves and the clocks, and how it ended.
    struct Game {
        int number;
        const Opening& opening;
        int seat[2];  // by colour: players_[seat[White]] plays White
        Position pos;
        std::vector<std::string> moves;
        std::vector<Move> played;
        std::vector<uint64_t> keys;  // positions since the last pawn move or capture
        std::time_t startTime;
        Clock::duration left[2];  // by colour
        Clock::duration increment, margin;
        // White's view of the score each move's search reported last, for --adjudicate.
        std::vector<std::optional<int>> scores;
        int winner = -1;     // engine index, -1 for a draw
        std::string reason;  // how the game ended; empty while it goes on

        void Lose(int engine, const std::string& why) {
            winner = 1 - engine;
            reason = why;
        }
    };
    // The "bestmove" line that ended a search, and its words.
    struct Reply {
        std::string line;
        std::vector<std::string> words;
    };

    // The steps of Play, in their order.
    Game newGame(int game, const Opening& opening, int whiteEngine) const;
    // Whether the rules end the game here (g.reason and g.winner are then set).
    bool adjudicate(Game& g) const;
    std::optional<Failure> settlePonder(Game& g, Player& p, bool* ponderHit);
    // Sets *start to the moment the engine's clock starts.
    std::optional<Failure> startSearch(Game& g, Player& p, const std::string& position,
                                       bool ponderHit, Clock::time_point* start);
    std::optional<Failure> awaitBestMove(Game& g, Player& p, const std::string& position,
                                         bool ponderHit, Clock::time_point start, Reply* reply);
    std::optional<Failure> playBestMove(Game& g, Player& p, const std::string& position,
                                        const Reply& reply);
    void recordResult(const Game& g);
    pgn::Record gameRecord(const Game& g, const char* score) const;
    // Whether f is a failure; the player then loses the game for its reason.
    static bool failed(Game& g, const Player& p, const std::optional<Failure>& f);
    // "go" or "go ponder" with both clocks and increments.
    std::string goCommand(const Game& g, const char* kind) const;

    std::optional<Failure> prepare(int game, Player& p);
    std::optional<Failure> ping(int game, Player& p, const std::string& when);
    std::optional<Failure> waitFor(int game, Player& p, const std::string& word,
                                   Clock::duration timeout, std::string* idName);
    Failure crashed(int game, Player& p, const std::string& when);
    void checkPv(int game, const Player& p, const Position& pos, const std::vector<uint64_t>& keys,
                 const std::vector<std::string>& words, const std::string& line);
    // Reads a search's output up to its "bestmove" line (left in line and words), checking
    // every principal variation against root.
    SearchEnd readSearch(int game, Player& p, const Position& root,
                         const std::vector<uint64_t>& keys, Clock::time_point deadline,
                         std::string* line, std::vector<std::string>* words);
    // Whatever a pondering engine has written so far: nothing but "info" may come. A "bestmove"
    // is a fault and ends the pondering.
    std::optional<Failure> drainPonder(int game, Player& p);
    // After "bestmove X ponder reply" (moves ending in X, reaching pos): "position ... X reply"
    // and go (a "go ponder" with the clocks as they are), each position between two pings.
    // A reply that is not legal is a fault; nothing is pondered then.
    std::optional<Failure> startPonder(int game, Player& p, const std::string& start,
                                       std::vector<std::string> moves, const Position& pos,
                                       const std::vector<uint64_t>& keys, const std::string& reply,
                                       const std::string& go);
    // "stop" to a pondering engine and its answer, which is thrown away.
    std::optional<Failure> stopPonder(int game, Player& p);
    void checkStderr(int game, Player& p) {
        std::string text = p.process.TakeStderr();
        if (!text.empty())
            tally_.AddFault(game, p.index, StderrOutput, "\"" + firstLine(text) + "\"");
    }

    const Options& o_;
    Tally& tally_;
    std::array<Player, 2> players_;
};

GameRunner::Failure GameRunner::crashed(int game, Player& p, const std::string& when) {
    std::string how = p.process.Reap();
    tally_.AddFault(game, p.index, Crash, how + " (" + when + ")");
    return {Crash, "crash"};
}

// Reads lines until one starts with word; info strings are noted.
std::optional<GameRunner::Failure> GameRunner::waitFor(int game, Player& p, const std::string& word,
                                                       Clock::duration timeout,
                                                       std::string* idName) {
    auto deadline = Clock::now() + timeout;
    for (std::string line;;) {
        switch (p.process.ReadLine(&line, deadline)) {
            case ReadStatus::Closed: return crashed(game, p, "waiting for " + word);
            case ReadStatus::Timeout:
                p.process.Kill();
                tally_.AddFault(game, p.index, Hang, "no " + word + " within " + seconds(timeout));
                return Failure{Hang, "hang"};
            case ReadStatus::Line: break;
        }
        std::vector<std::string> words = utils::SplitWords(line);
        if (words.empty()) continue;
        if (words[0] == word) return std::nullopt;
        if (idName && words.size() > 2 && words[0] == "id" && words[1] == "name")
            *idName = line.substr(line.find("name") + 5);
        if (words[0] == "info" && words.size() > 1 && words[1] == "string")
            tally_.Note(p.index, line);
    }
}

// Starts the engine when needed (handshake and options), then "ucinewgame" and "isready".
std::optional<GameRunner::Failure> GameRunner::prepare(int game, Player& p) {
    if (!p.process.Running()) {
        std::string error;
        if (!p.process.Start(&error)) {
            tally_.AddFault(game, p.index, Crash, error);
            return Failure{Crash, "crash"};
        }
        if (!p.process.Send("uci")) return crashed(game, p, "sending uci");
        std::string idName;
        if (auto f = waitFor(game, p, "uciok", HANDSHAKE_TIMEOUT, &idName)) return f;
        tally_.SetName(p.index, idName);
        std::vector<std::string> lines = {
            "setoption name Threads value " + std::to_string(o_.threads),
            "setoption name Hash value " + std::to_string(o_.hash)};
        if (o_.ponder) lines.push_back("setoption name Ponder value true");
        if (o_.chess960) lines.push_back("setoption name UCI_Chess960 value true");
        for (const auto& [name, value] : o_.extraOptions)
            lines.push_back("setoption name " + name + " value " + value);
        for (const auto& [name, value] : o_.engineOptions[p.index])
            lines.push_back("setoption name " + name + " value " + value);
        for (const std::string& line : lines)
            if (!p.process.Send(line)) return crashed(game, p, "sending setoption");
    }
    if (!p.process.Send("ucinewgame") || !p.process.Send("isready"))
        return crashed(game, p, "sending ucinewgame");
    return waitFor(game, p, "readyok", READY_TIMEOUT, nullptr);
}

// "isready" in the middle of a game: a hang after READY_TIMEOUT ends the game, an answer later
// than PING_LIMIT is a fault but the game goes on.
std::optional<GameRunner::Failure> GameRunner::ping(int game, Player& p, const std::string& when) {
    if (!p.process.Send("isready")) return crashed(game, p, "sending isready");
    const auto sent = Clock::now();
    if (auto f = waitFor(game, p, "readyok", READY_TIMEOUT, nullptr)) return f;
    const auto took = Clock::now() - sent;
    if (took > PING_LIMIT)
        tally_.AddFault(game, p.index, SlowReady, "readyok after " + seconds(took) + ", " + when);
    return std::nullopt;
}

// Every move of an "info ... pv ..." line must be legal from the position searched, and the
// line must not go on once the game has ended. keys: the positions since the last pawn move or
// capture, root last.
void GameRunner::checkPv(int game, const Player& p, const Position& root,
                         const std::vector<uint64_t>& keys, const std::vector<std::string>& words,
                         const std::string& line) {
    size_t i = 1;
    while (i < words.size() && words[i] != "pv") i++;
    Position pos = root;
    std::vector<uint64_t> seen = keys;
    for (i++; i < words.size(); i++) {
        std::optional<Move> m = findLegal(pos, words[i], o_.chess960);
        if (!m) {
            tally_.AddFault(
                game, p.index, BadPv,
                "pv move \"" + words[i] + "\" is not legal: \"" + firstLine(line) + "\"");
            return;
        }
        Position next;
        pos.MakeLegalMove(*m, &next);
        pos = next;
        if (pos.FiftyMove == 0) seen.clear();
        seen.push_back(pos.Key);
        if (i + 1 >= words.size()) break;
        std::optional<PvWarning> ended;
        if (GenerateAllLegalMoves(&pos).size == 0)
            ended = AfterMate;
        else if (pos.FiftyMove >= 100)
            ended = AfterFiftyMoves;
        else if (std::count(seen.begin(), seen.end(), pos.Key) >= 3)
            ended = AfterRepetition;
        if (ended) {
            tally_.AddPvWarning(game, p.index, *ended,
                                "after " + words[i] + ": \"" + firstLine(line) + "\"");
            return;
        }
    }
}

SearchEnd GameRunner::readSearch(int game, Player& p, const Position& root,
                                 const std::vector<uint64_t>& keys, Clock::time_point deadline,
                                 std::string* line, std::vector<std::string>* words) {
    for (;;) {
        ReadStatus status = p.process.ReadLine(line, deadline);
        if (status == ReadStatus::Closed) return SearchEnd::Closed;
        if (status == ReadStatus::Timeout) return SearchEnd::Timeout;
        *words = utils::SplitWords(*line);
        if (words->empty()) continue;
        if ((*words)[0] == "info") {
            if (words->size() > 1 && (*words)[1] == "string") {
                tally_.Note(p.index, *line);
            } else {
                checkPv(game, p, root, keys, *words, *line);
                if (std::optional<int> score = scoreOf(*words)) p.lastScore = score;
            }
            continue;
        }
        if ((*words)[0] == "bestmove") return SearchEnd::BestMove;
    }
}

std::optional<GameRunner::Failure> GameRunner::drainPonder(int game, Player& p) {
    std::string line;
    std::vector<std::string> words;
    switch (readSearch(game, p, p.ponderPos, p.ponderKeys, Clock::now(), &line, &words)) {
        case SearchEnd::Timeout: return std::nullopt;  // nothing more has come: still pondering
        case SearchEnd::Closed: return crashed(game, p, "pondering");
        case SearchEnd::BestMove: break;
    }
    tally_.AddFault(game, p.index, PonderBestMove,
                    "\"" + line + "\" before ponderhit or stop, pondering on " + p.ponderMove);
    p.pondering = false;
    return std::nullopt;
}

std::optional<GameRunner::Failure> GameRunner::startPonder(
    int game, Player& p, const std::string& start, std::vector<std::string> moves,
    const Position& pos, const std::vector<uint64_t>& keys, const std::string& reply,
    const std::string& go) {
    std::optional<Move> m = findLegal(pos, reply, o_.chess960);
    if (!m) {
        tally_.AddFault(game, p.index, IllegalPonderMove,
                        "ponder " + reply + " after " + positionCommand(start, moves));
        return std::nullopt;
    }
    pos.MakeLegalMove(*m, &p.ponderPos);
    p.ponderKeys = keys;
    p.lastScore.reset();
    if (p.ponderPos.FiftyMove == 0) p.ponderKeys.clear();
    p.ponderKeys.push_back(p.ponderPos.Key);
    // Nothing to ponder on when the reply ends the game.
    if (GenerateAllLegalMoves(&p.ponderPos).size == 0) return std::nullopt;
    moves.push_back(reply);
    const std::string position = positionCommand(start, moves);
    if (auto f = ping(game, p, "before " + position)) return f;
    if (!p.process.Send(position)) return crashed(game, p, "sending position");
    if (auto f = ping(game, p, "after " + position)) return f;
    if (!p.process.Send(go)) return crashed(game, p, "sending go ponder");
    p.ponderMove = reply;
    p.pondering = true;
    return std::nullopt;
}

std::optional<GameRunner::Failure> GameRunner::stopPonder(int game, Player& p) {
    p.pondering = false;
    if (!p.process.Send("stop")) return crashed(game, p, "sending stop");
    std::string line;
    std::vector<std::string> words;
    switch (readSearch(game, p, p.ponderPos, p.ponderKeys, Clock::now() + READY_TIMEOUT, &line,
                       &words)) {
        case SearchEnd::BestMove: return std::nullopt;
        case SearchEnd::Closed: return crashed(game, p, "stopping its ponder search");
        case SearchEnd::Timeout: break;
    }
    p.process.Kill();
    tally_.AddFault(game, p.index, Hang,
                    "no bestmove " + seconds(READY_TIMEOUT) + " after stop while pondering");
    return Failure{Hang, "hang"};
}

GameRunner::Game GameRunner::newGame(int game, const Opening& opening, int whiteEngine) const {
    auto durationOf = [](double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    return Game{.number = game,
                .opening = opening,
                .seat = {1 - whiteEngine, whiteEngine},  // by colour: Black = 0, White = 1
                .pos = opening.pos,
                .moves = opening.moves,
                .played = opening.played,
                .keys = {opening.pos.Key},
                .startTime = std::time(nullptr),
                .left = {durationOf(o_.baseSeconds), durationOf(o_.baseSeconds)},
                .increment = durationOf(o_.incrementSeconds),
                .margin = durationOf(o_.marginSeconds),
                // The opening's moves were not searched: they have no scores.
                .scores = std::vector<std::optional<int>>(opening.moves.size()),
                .winner = -1,
                .reason = ""};
}

// The runner ends the game by the rules itself instead of waiting for an engine to notice: an
// engine that plays on in a drawn position, or one that has no move, is scored all the same.
bool GameRunner::adjudicate(Game& g) const {
    if (GenerateAllLegalMoves(&g.pos).size == 0) {
        if (g.pos.IsInCheck())
            g.Lose(g.seat[g.pos.SideToMove], "checkmate");
        else
            g.reason = "stalemate";
    } else if (g.pos.FiftyMove >= 100) {
        g.reason = "fifty-move rule";
    } else if (std::count(g.keys.begin(), g.keys.end(), g.pos.Key) >= 3) {
        g.reason = "threefold repetition";
    } else if (backend::InsufficientMaterial(g.pos)) {
        g.reason = "insufficient material";
    } else if (int(g.moves.size()) >= o_.maxPlies) {
        g.reason = "ply limit";
    } else if (o_.adjudicate) {
        switch (adjudication::Judge(g.scores, adjudication::Rules{})) {
            case adjudication::Verdict::WhiteWins: g.Lose(g.seat[Black], "adjudicated win"); break;
            case adjudication::Verdict::BlackWins: g.Lose(g.seat[White], "adjudicated win"); break;
            case adjudication::Verdict::Draw: g.reason = "adjudicated draw"; break;
            case adjudication::Verdict::None: break;
        }
    }
    return !g.reason.empty();
}

bool GameRunner::failed(Game& g, const Player& p, const std::optional<Failure>& f) {
    if (f) g.Lose(p.index, f->reason);
    return f.has_value();
}

std::string GameRunner::goCommand(const Game& g, const char* kind) const {
    using std::chrono::milliseconds;
    auto ms = [](Clock::duration d) {
        return std::to_string(std::chrono::duration_cast<milliseconds>(d).count());
    };
    const std::string increment = std::to_string(std::llround(o_.incrementSeconds * 1000));
    return std::string(kind) + " wtime " + ms(g.left[White]) + " btime " + ms(g.left[Black]) +
           " winc " + increment + " binc " + increment;
}

// A ponder search on this very position goes on as the real one (ponderHit); any other is
// stopped. Whatever the engine wrote while pondering is read first, so a "bestmove" it sent
// before being told is counted as that fault and not taken for the answer to this move.
std::optional<GameRunner::Failure> GameRunner::settlePonder(Game& g, Player& p, bool* ponderHit) {
    *ponderHit = false;
    if (!p.pondering) return std::nullopt;
    if (auto f = drainPonder(g.number, p)) return f;
    if (p.pondering && p.ponderMove == g.moves.back()) {
        p.pondering = false;
        *ponderHit = true;
        return std::nullopt;
    }
    if (p.pondering) return stopPonder(g.number, p);
    return std::nullopt;
}

// The clock starts when the search is asked for: at "ponderhit", or at "go" after the position.
// As match runners do (fastchess), a ping before and after every "position", off the clock,
// each to be answered within a second: an engine slow to take a position is caught by the
// pings and not charged to its clock, and one that is stuck shows before any "go" is sent.
std::optional<GameRunner::Failure> GameRunner::startSearch(Game& g, Player& p,
                                                           const std::string& position,
                                                           bool ponderHit,
                                                           Clock::time_point* start) {
    if (!ponderHit) p.lastScore.reset();
    if (ponderHit) {
        *start = Clock::now();
        if (!p.process.Send("ponderhit")) return crashed(g.number, p, "sending ponderhit");
        return std::nullopt;
    }
    if (auto f = ping(g.number, p, "before " + position)) return f;
    if (!p.process.Send(position)) return crashed(g.number, p, "sending position");
    if (auto f = ping(g.number, p, "after " + position)) return f;
    *start = Clock::now();
    if (!p.process.Send(goCommand(g, "go"))) return crashed(g.number, p, "sending go");
    return std::nullopt;
}

// Waits for "bestmove" (checking every principal variation on the way) and charges the time
// to the mover's clock. The wait ends at the time left plus the margin: a move that comes late
// but within it is a time forfeit, one that never comes is a hang and the engine is killed, so
// a slightly slow engine and a stuck one are told apart.
std::optional<GameRunner::Failure> GameRunner::awaitBestMove(Game& g, Player& p,
                                                             const std::string& position,
                                                             bool ponderHit,
                                                             Clock::time_point start,
                                                             Reply* reply) {
    const int side = g.pos.SideToMove;
    const SearchEnd end = readSearch(g.number, p, g.pos, g.keys, start + g.left[side] + g.margin,
                                     &reply->line, &reply->words);
    if (end == SearchEnd::Closed) return crashed(g.number, p, "searching after " + position);
    if (end == SearchEnd::Timeout) {
        p.process.Kill();
        tally_.AddFault(g.number, p.index, Hang,
                        "no bestmove " + seconds(g.left[side] + g.margin) + " after " +
                            (ponderHit ? "ponderhit" : "go") + ", killed; " + position);
        return Failure{Hang, "hang"};
    }
    g.left[side] -= Clock::now() - start;
    tally_.AddMove(p.index, g.left[side]);
    if (g.left[side] < Clock::duration::zero()) {
        tally_.AddFault(g.number, p.index, TimeForfeit,
                        "over by " + seconds(-g.left[side]) + "; " + position);
        return Failure{TimeForfeit, "time forfeit"};
    }
    g.left[side] += g.increment;
    return std::nullopt;
}

// The move of "bestmove" must be a legal move of the position; it is then played on the
// runner's own board, which stays the one truth both engines are sent.
std::optional<GameRunner::Failure> GameRunner::playBestMove(Game& g, Player& p,
                                                            const std::string& position,
                                                            const Reply& reply) {
    const std::string bestMove = reply.words.size() > 1 ? reply.words[1] : "";
    if (bestMove == "0000" || bestMove == "(none)") {
        tally_.AddFault(g.number, p.index, NullBestMove,
                        "\"" + reply.line + "\" after " + position);
        return Failure{NullBestMove, "bestmove 0000"};
    }
    std::optional<Move> move = findLegal(g.pos, bestMove, o_.chess960);
    if (!move) {
        tally_.AddFault(g.number, p.index, IllegalMove, "\"" + reply.line + "\" after " + position);
        return Failure{IllegalMove, "illegal move"};
    }
    std::optional<int> score = p.lastScore;
    if (score && g.pos.SideToMove == Black) score = -*score;
    g.scores.push_back(score);
    Position next;
    g.pos.MakeLegalMove(*move, &next);
    g.pos = next;
    g.moves.push_back(bestMove);
    g.played.push_back(*move);
    // A pawn move or capture cannot be undone, so no position before it can come again.
    if (g.pos.FiftyMove == 0) g.keys.clear();
    g.keys.push_back(g.pos.Key);
    return std::nullopt;
}

void GameRunner::Play(int game, const Opening& opening, int whiteEngine) {
    Game g = newGame(game, opening, whiteEngine);
    // Both engines are started if needed and must answer "isready" after "ucinewgame": an
    // engine that cannot get ready loses before a move is played.
    for (int colour : {White, Black}) {
        if (!g.reason.empty()) break;
        if (auto f = prepare(game, players_[g.seat[colour]])) g.Lose(g.seat[colour], f->reason);
    }

    while (g.reason.empty() && !adjudicate(g)) {
        Player& p = players_[g.seat[g.pos.SideToMove]];
        const std::string position = positionCommand(opening.command, g.moves);
        bool ponderHit = false;
        if (failed(g, p, settlePonder(g, p, &ponderHit))) break;
        Clock::time_point start;
        if (failed(g, p, startSearch(g, p, position, ponderHit, &start))) break;
        Reply reply;
        if (failed(g, p, awaitBestMove(g, p, position, ponderHit, start, &reply))) break;
        if (failed(g, p, playBestMove(g, p, position, reply))) break;
        // "bestmove X ponder Y": the engine ponders on Y with the clocks as they are now.
        const std::vector<std::string>& words = reply.words;
        if (o_.ponder && words.size() >= 4 && words[2] == "ponder" &&
            failed(g, p,
                   startPonder(game, p, opening.command, g.moves, g.pos, g.keys, words[3],
                               goCommand(g, "go ponder"))))
            break;
    }

    // The game is over: a ponder search still running is stopped, as a GUI does; the engine
    // must still answer that "stop" (no answer is a hang), and it does not search on into the
    // next game.
    for (Player& p : players_)
        if (p.pondering && p.process.Running()) stopPonder(game, p);
    recordResult(g);
}

void GameRunner::recordResult(const Game& g) {
    for (Player& p : players_) checkStderr(g.number, p);
    const char* score = g.winner < 0 ? "1/2-1/2" : (g.winner == g.seat[White] ? "1-0" : "0-1");
    tally_.AddGame(g.number, g.winner, g.reason, g.seat[White],
                   tally_.WantsPgn() ? pgn::Write(gameRecord(g, score)) : std::string());
    tally_.Verbose("game " + std::to_string(g.number) + ": white engine" +
                   std::to_string(g.seat[White] + 1) + ", black engine" +
                   std::to_string(g.seat[Black] + 1) + ": " + score + " (" + g.reason + "), " +
                   std::to_string(g.moves.size()) + " plies, time left white " +
                   seconds(g.left[White]) + " black " + seconds(g.left[Black]));
}

pgn::Record GameRunner::gameRecord(const Game& g, const char* score) const {
    const std::tm local = utils::LocalTime(g.startTime);
    char date[16];
    std::strftime(date, sizeof date, "%Y.%m.%d", &local);
    // The engine's own name; its path when that does not tell the two apart (old build
    // against new).
    const std::string ids[2] = {tally_.Name(0), tally_.Name(1)};
    auto name = [&](int engine) {
        return ids[engine].empty() || ids[0] == ids[1] ? o_.engines[engine] : ids[engine];
    };
    pgn::Record record;
    record.tags = {{"Event", "soak"},
                   {"Site", "?"},
                   {"Date", date},
                   {"Round", std::to_string(g.number)},
                   {"White", name(g.seat[White])},
                   {"Black", name(g.seat[Black])},
                   {"Result", score},
                   {"TimeControl", timeControlTag(o_)}};
    if (g.opening.fen != backend::StartFen) record.startFen = g.opening.fen;
    record.moves = g.played;
    record.result = score;
    record.comment = g.reason;
    return record;
}

bool parseInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = int(v);
    return true;
}

bool parseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

// "--sprt ELO0 ELO1 [ALPHA BETA]" from argv[*i]; *i is left on the last word taken.
bool parseSprt(int argc, char** argv, int* i, Options* o) {
    if (*i + 2 >= argc) {
        std::fprintf(stderr, "soak: --sprt needs ELO0 and ELO1\n");
        return false;
    }
    // Normalised Elo: beyond a few hundred the tested distributions leave the pentanomial range.
    if (!parseNumber(argv[*i + 1], -200, 200, &o->elo0) ||
        !parseNumber(argv[*i + 2], -200, 200, &o->elo1) || !(o->elo0 < o->elo1)) {
        std::fprintf(stderr,
                     "soak: bad values for --sprt: %s %s (ELO0 below ELO1, both from -200 to "
                     "200)\n",
                     argv[*i + 1], argv[*i + 2]);
        return false;
    }
    *i += 2;
    // ALPHA and BETA come together or not at all; a following flag starts with "-".
    if (*i + 1 < argc && argv[*i + 1][0] != '-') {
        if (*i + 2 >= argc || !parseNumber(argv[*i + 1], 0, 1, &o->alpha) ||
            !parseNumber(argv[*i + 2], 0, 1, &o->beta) || !(o->alpha > 0 && o->beta > 0) ||
            !(o->alpha + o->beta < 1)) {
            std::fprintf(stderr,
                         "soak: bad ALPHA BETA for --sprt (both above 0, their sum below 1)\n");
            return false;
        }
        *i += 2;
    }
    o->sprt = true;
    return true;
}

bool parseSeconds(const std::string& text, double* out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(v >= 0) || v > 1e6) return false;
    *out = v;
    return true;
}

// "BASE+INC" in seconds, or "BASE" alone for no increment.
bool parseTimeControl(const std::string& text, double* base, double* increment) {
    size_t plus = text.find('+');
    *increment = 0;
    if (plus == std::string::npos) return parseSeconds(text, base) && *base > 0;
    return parseSeconds(text.substr(0, plus), base) && *base > 0 &&
           parseSeconds(text.substr(plus + 1), increment);
}

// Fills o from the command line; false (with a message) when it is not usable.
bool parseArguments(int argc, char** argv, Options* o) {
    bool seedGiven = false;
    for (int i = 1; i < argc; i++) {
        std::string flag = argv[i];
        if (flag == "--verbose") {
            o->verbose = true;
            continue;
        }
        if (flag == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (flag == "--ponder") {
            o->ponder = true;
            continue;
        }
        if (flag == "--chess960") {
            o->chess960 = true;
            continue;
        }
        if (flag == "--adjudicate") {
            o->adjudicate = true;
            continue;
        }
        if (flag == "--resume") {
            o->resume = true;
            continue;
        }
        if (flag == "--sprt") {
            if (!parseSprt(argc, argv, &i, o)) return false;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "soak: %s needs a value\n", flag.c_str());
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (flag == "--engine1")
            o->engines[0] = value;
        else if (flag == "--engine2")
            o->engines[1] = value;
        else if (flag == "--games")
            ok = parseInt(value, 1, 1000000, &o->games);
        else if (flag == "--tc")
            ok = parseTimeControl(value, &o->baseSeconds, &o->incrementSeconds);
        else if (flag == "--threads")
            ok = parseInt(value, 1, 1024, &o->threads);
        else if (flag == "--hash")
            ok = parseInt(value, 1, 1 << 20, &o->hash);
        else if (flag == "--concurrency")
            ok = parseInt(value, 1, 256, &o->concurrency);
        else if (flag == "--max-plies")
            ok = parseInt(value, 1, 100000, &o->maxPlies);
        else if (flag == "--margin")
            ok = parseSeconds(value, &o->marginSeconds);
        else if (flag == "--openings")
            o->openingsFile = value;
        else if (flag == "--pgn")
            o->pgnFile = value;
        else if (flag == "--seed") {
            char* end = nullptr;
            o->seed = std::strtoull(value, &end, 10);
            ok = end != value && *end == '\0';
            seedGiven = true;
        } else if (flag == "--option" || flag == "--option1" || flag == "--option2") {
            std::string text = value;
            size_t eq = text.find('=');
            ok = eq != std::string::npos && eq > 0;
            auto& list = flag == "--option"    ? o->extraOptions
                         : flag == "--option1" ? o->engineOptions[0]
                                               : o->engineOptions[1];
            if (ok) list.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        } else {
            std::fprintf(stderr, "soak: unknown argument %s\n", flag.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "soak: bad value for %s: %s\n", flag.c_str(), value);
            return false;
        }
    }
    if (o->engines[0].empty() || o->engines[1].empty()) {
        std::fprintf(stderr, "soak: --engine1 and --engine2 are required\n");
        return false;
    }
    for (const std::string& e : o->engines)
        if (e.find('/') != std::string::npos && !utils::IsExecutableFile(e)) {
            std::fprintf(stderr, "soak: %s is not an executable file\n", e.c_str());
            return false;
        }
    if (o->sprt && o->games % 2 != 0) {
        std::fprintf(stderr, "soak: --games must be even with --sprt (it counts game pairs)\n");
        return false;
    }
    if (o->resume && (o->pgnFile.empty() || !seedGiven)) {
        std::fprintf(stderr, "soak: --resume needs --pgn and the --seed of the first run\n");
        return false;
    }
    if (!seedGiven) o->seed = std::random_device{}();
    return true;
}

// The games an earlier run wrote to file, for --resume, in the order they ended: their number
// (from 1) and the engine that won (-1 for a draw). Each must be a game this command line plays
// under that number: within --games, once, at this time control, from the opening of its pair.
// False, with a message, otherwise.
template <typename OpeningOf>
bool readEarlierGames(const Options& o, const OpeningOf& openingOf,
                      std::vector<std::pair<int, int>>* winners) {
    std::ifstream in(o.pgnFile);
    if (!in) {
        std::fprintf(stderr, "soak: --resume: cannot read %s\n", o.pgnFile.c_str());
        return false;
    }
    pgn::Reader reader(in);
    const std::string tc = timeControlTag(o);
    auto refuse = [&](const pgn::Game& game, const std::string& why) {
        std::fprintf(stderr, "soak: --resume: %s, game at line %d: %s\n", o.pgnFile.c_str(),
                     game.line, why.c_str());
        return false;
    };
    std::set<int> numbers;
    for (pgn::Game game; reader.Next(&game);) {
        if (!game.error.empty()) return refuse(game, game.error);
        const std::string* round = game.Tag("Round");
        int number = 0;
        if (!round || !parseInt(round->c_str(), 1, o.games, &number))
            return refuse(game, "its Round is not a game number up to --games");
        std::string error;
        const std::string result = pgn::ResultOf(game, &error);
        if (result.empty()) return refuse(game, error.empty() ? "it has no result" : error);
        const std::string* timeControl = game.Tag("TimeControl");
        if (!timeControl || *timeControl != tc)
            return refuse(game, "played at " + (timeControl ? *timeControl : "no time control") +
                                    ", not " + tc);
        const Opening opening = openingOf((number - 1) / 2);
        const std::string* fen = game.Tag("FEN");
        const bool standardStart = opening.fen.empty() || opening.fen == backend::StartFen;
        std::optional<pgn::Replay> replay = pgn::ReplayGame(game, &error);
        if (!replay) return refuse(game, error);
        if ((fen ? *fen : "") != (standardStart ? "" : opening.fen) ||
            replay->moves.size() < opening.played.size() ||
            !std::equal(opening.played.begin(), opening.played.end(), replay->moves.begin()))
            return refuse(game, "not the opening of game " + std::to_string(number) +
                                    " here (another --seed, --openings or --chess960?)");
        const int white = (number - 1) % 2;  // engine1 has White in odd-numbered games
        const int winner = result == "1-0" ? white : result == "0-1" ? 1 - white : -1;
        if (!numbers.insert(number).second)
            return refuse(game, "game " + std::to_string(number) + " is in the file twice");
        winners->emplace_back(number, winner);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    Options o;
    soak::StartUp(parseArguments(argc, argv, &o), USAGE);

    std::vector<Opening> fileOpenings;
    if (!o.openingsFile.empty()) {
        bool ok = false;
        fileOpenings = loadOpenings(o.openingsFile, o.chess960, &ok);
        if (!ok || fileOpenings.empty()) {
            std::fprintf(stderr, "soak: no usable opening in %s\n", o.openingsFile.c_str());
            return 2;
        }
        std::mt19937_64 rng(o.seed);
        std::shuffle(fileOpenings.begin(), fileOpenings.end(), rng);
    }
    std::printf("soak: %d games, tc %g+%g, threads %d, hash %d, concurrency %d, seed %llu%s",
                o.games, o.baseSeconds, o.incrementSeconds, o.threads, o.hash, o.concurrency,
                static_cast<unsigned long long>(o.seed), o.ponder ? ", ponder" : "");
    if (o.chess960) std::printf(", chess960");
    if (o.sprt)
        std::printf(", sprt [%g, %g] alpha %g beta %g (at most %d games)", o.elo0, o.elo1, o.alpha,
                    o.beta, o.games);
    std::printf("\n");
    std::fflush(stdout);

    // Games 2k and 2k+1 share an opening with the colours swapped; engine1 is White in even games.
    auto openingOf = [&](int pair) {
        if (!fileOpenings.empty()) return fileOpenings[size_t(pair) % fileOpenings.size()];
        std::mt19937_64 rng(o.seed + 0x9E3779B97F4A7C15ULL * uint64_t(pair + 1));
        return randomOpening(rng, o.chess960);
    };

    // The games to play, numbered from 0: with --resume, those not in the file.
    std::vector<std::pair<int, int>> earlier;
    if (o.resume && !readEarlierGames(o, openingOf, &earlier)) return 2;
    std::vector<bool> done(size_t(o.games), false);
    for (const auto& [number, winner] : earlier) done[size_t(number - 1)] = true;
    std::vector<int> toPlay;
    for (int g = 0; g < o.games; g++)
        if (!done[size_t(g)]) toPlay.push_back(g);

    Tally tally(o);
    for (const auto& [number, winner] : earlier) tally.Restore(number, winner);
    if (o.resume) {
        std::printf("resumed: %zu games from %s, %s; %zu to play\n", earlier.size(),
                    o.pgnFile.c_str(), tally.Score().c_str(),
                    tally.Decided() ? size_t(0) : toPlay.size());
        std::fflush(stdout);
    }
    std::FILE* pgnFile = nullptr;
    if (!o.pgnFile.empty()) {
        pgnFile = std::fopen(o.pgnFile.c_str(), o.resume ? "a" : "w");
        if (!pgnFile) {
            std::fprintf(stderr, "soak: cannot write %s\n", o.pgnFile.c_str());
            return 2;
        }
        // A buffer larger than any game, so that each game reaches the file in one write: a run
        // killed then leaves whole games behind for --resume.
        std::setvbuf(pgnFile, nullptr, _IOFBF, 1 << 16);
        tally.SetPgn(pgnFile);
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (size_t t = 0; t < std::min(size_t(o.concurrency), toPlay.size()); t++)
        workers.emplace_back([&] {
            GameRunner runner(o, tally);
            int last = 0;
            for (size_t k; !tally.Decided() && (k = next.fetch_add(1)) < toPlay.size();) {
                const int g = toPlay[k];
                runner.Play(g + 1, openingOf(g / 2), g % 2);
                last = g + 1;
            }
            runner.Finish(last);
        });
    for (std::thread& w : workers) w.join();

    tally.PrintSummary(o);
    if (pgnFile && (std::fclose(pgnFile) != 0 || tally.PgnFailed())) {
        std::fprintf(stderr, "soak: writing %s failed\n", o.pgnFile.c_str());
        return 1;
    }
    return tally.TotalFaults() == 0 ? 0 : 1;
}
