#pragma once
// soak's counts of a whole run: results, game pairs and the sequential test, faults and warnings
// per engine. Shared by the game threads, it also writes every line of output, so that lines of
// different games never mix.
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tools/soak_options.h"
#include "tools/sprt.h"

namespace soak {

using namespace std::chrono_literals;

inline constexpr int BAD_PV_SHOWN = 5;
inline constexpr auto LOW_CLOCK = 50ms;
inline constexpr int PROGRESS_EVERY = 100;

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
inline const char* const FAULT_NAMES[FAULT_KINDS] = {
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
inline const char* const PV_WARNING_NAMES[PV_WARNING_KINDS] = {
    "pv continues after mate or stalemate",
    "pv continues after fifty-move rule",
    "pv continues after threefold repetition",
};
inline constexpr int PV_WARNINGS_SHOWN = 5;

class Tally {
  public:
    explicit Tally(const Options& o) : verbose(o.verbose), quiet(o.quiet), games_asked_(o.games) {
        if (o.sprt) test.emplace(o.elo0, o.elo1, o.alpha, o.beta);
    }

    void Say(const std::string& line) {
        std::lock_guard lock(mutex);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    void Verbose(const std::string& line) {
        if (verbose) Say(line);
    }

    // An "info string" line of an engine, shown the first time its text is seen.
    void Note(int engine, const std::string& line) {
        std::lock_guard lock(mutex);
        if (!notes[engine].insert(line).second) return;
        std::printf("engine%d: %s\n", engine + 1, line.c_str());
        std::fflush(stdout);
    }

    void AddFault(int game, int engine, Fault kind, const std::string& detail) {
        std::lock_guard lock(mutex);
        faults[engine][kind]++;
        if (kind == BadPv && ++badPvSeen > BAD_PV_SHOWN) {
            if (badPvSeen == BAD_PV_SHOWN + 1)
                std::printf("fault: further bad pv lines are counted, not shown\n");
            return;
        }
        std::printf("fault: game %d, engine%d: %s: %s\n", game, engine + 1, FAULT_NAMES[kind],
                    detail.c_str());
        std::fflush(stdout);
    }

    void AddPvWarning(int game, int engine, PvWarning kind, const std::string& detail) {
        std::lock_guard lock(mutex);
        warnings[engine][kind]++;
        if (++warningsSeen > PV_WARNINGS_SHOWN) {
            if (warningsSeen == PV_WARNINGS_SHOWN + 1)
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
        std::lock_guard lock(mutex);
        moves[engine]++;
        if (left < LOW_CLOCK) lowClock[engine]++;
    }

    // game is numbered from 1; winner: engine index, or -1 for a draw; white: the engine that
    // had White.
    // pgnText: the game's record for the PGN file, written here under the same lock as the count
    // so that the file has the games in the order they were counted (--resume relies on it).
    void AddGame(int game, int winner, const std::string& reason, int white,
                 const std::string& pgnText) {
        std::lock_guard lock(mutex);
        if (pgnOut && (std::fputs(pgnText.c_str(), pgnOut) < 0 || std::fflush(pgnOut) != 0))
            pgnFailed = true;
        const char* score = winner < 0 ? "1/2-1/2" : (winner == white ? "1-0" : "0-1");
        char head[160];
        std::snprintf(head, sizeof head, "game %d of %d: engine%d - engine%d %s (%s)", game,
                      games_asked_, white + 1, 2 - white, score, reason.c_str());
        if (decided) {  // played out after the decision: not counted
            lateGames++;
            if (!quiet) {
                std::printf("%s, played out after the decision, not counted\n", head);
                std::fflush(stdout);
            }
            return;
        }
        count(game, winner, reason);
        // Each game as it ends, with the running score; quietly, a count now and then.
        if (!quiet) {
            std::string line = head;
            char counts[160];
            const Elo e = elo(wins[0], draws[0], losses[0]);
            std::snprintf(counts, sizeof counts,
                          ", engine1 W %d D %d L %d, elo %+.1f [%+.1f, %+.1f]", wins[0], draws[0],
                          losses[0], e.elo, e.low, e.high);
            line += counts;
            if (test) {
                const sprt::Bounds b = test->Limits();
                std::snprintf(counts, sizeof counts, ", llr %.2f (%.2f, %.2f)", test->Llr(),
                              b.lower, b.upper);
                line += counts;
            }
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        } else if (games % PROGRESS_EVERY == 0) {
            std::printf("progress: %d games, engine1 wins %d draws %d losses %d\n", games, wins[0],
                        draws[0], losses[0]);
            std::fflush(stdout);
        }
    }

    // True once the sequential test has decided: no further game is started.
    bool Decided() const { return decided.load(); }

    void SetName(int engine, const std::string& name) {
        std::lock_guard lock(mutex);
        if (names[engine].empty()) names[engine] = name;
    }

    std::string Name(int engine) {
        std::lock_guard lock(mutex);
        return names[engine];
    }

    // Where finished games go as PGN; none by default.
    void SetPgn(std::FILE* file) { pgnOut = file; }
    bool WantsPgn() const { return pgnOut != nullptr; }

    bool PgnFailed() const { return pgnFailed; }

    int TotalFaults() const {
        int total = 0;
        for (const auto& row : faults)
            for (int n : row) total += n;
        return total;
    }

    void PrintSummary(const Options& o) const {
        std::printf("\nsummary: %d games\n", games);
        for (int e = 0; e < 2; e++)
            std::printf("engine%d %s%s%s: wins %d draws %d losses %d\n", e + 1,
                        o.engines[e].c_str(), names[e].empty() ? "" : " = ", names[e].c_str(),
                        wins[e], draws[e], losses[e]);
        printElo();
        printPairs(o);
        std::printf("endings:");
        const char* sep = " ";
        for (const auto& [reason, n] : endings) {
            std::printf("%s%s %d", sep, reason.c_str(), n);
            sep = ", ";
        }
        std::printf("\n%-32s %8s %8s\n", "faults", "engine1", "engine2");
        for (int k = 0; k < FAULT_KINDS; k++)
            std::printf("%-32s %8d %8d\n", FAULT_NAMES[k], faults[0][k], faults[1][k]);
        std::printf(
            "moves: engine1 %d, engine2 %d; answered with under %lld ms left: engine1 %d, "
            "engine2 %d\n",
            moves[0], moves[1],
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(LOW_CLOCK).count()),
            lowClock[0], lowClock[1]);
        std::printf("%-40s %8s %8s\n", "pv warnings", "engine1", "engine2");
        for (int k = 0; k < PV_WARNING_KINDS; k++)
            std::printf("%-40s %8d %8d\n", PV_WARNING_NAMES[k], warnings[0][k], warnings[1][k]);
        int total = TotalFaults();
        if (total == 0)
            std::printf("result: no faults\n");
        else
            std::printf("result: %d faults\n", total);
    }

    // A game of an earlier run (--resume), in the order they ended there: counted as if it had
    // just ended (and, after the test's decision, not counted, as then), not said.
    void Restore(int game, int winner) {
        std::lock_guard lock(mutex);
        if (decided)
            lateGames++;
        else
            count(game, winner, "earlier run");
    }

    // The counts so far, for the line that says what --resume took over.
    std::string Score() {
        std::lock_guard lock(mutex);
        char text[160];
        std::snprintf(text, sizeof text, "engine1 W %d D %d L %d", wins[0], draws[0], losses[0]);
        std::string line = text;
        if (test) {
            std::snprintf(text, sizeof text, ", llr %.2f", test->Llr());
            line += text;
        }
        return line;
    }

  private:
    void count(int game, int winner, const std::string& reason) {
        games++;
        addToPair(game, winner < 0 ? 0.5 : (winner == 0 ? 1.0 : 0.0));
        endings[reason]++;
        for (int e = 0; e < 2; e++) {
            if (winner < 0)
                draws[e]++;
            else if (winner == e)
                wins[e]++;
            else
                losses[e]++;
        }
    }

    // Games g and g + 1 (g odd, from 1) are a pair; engine1's points in it go to the pentanomial
    // counts, and to the test, once both are in (they may end in either order).
    void addToPair(int game, double engine1Score) {
        const int pair = (game - 1) / 2;
        auto [at, first] = pendingPairs.emplace(pair, engine1Score);
        if (first) return;
        const int index = sprt::PairIndex(at->second, engine1Score);
        pendingPairs.erase(at);
        pentanomial[static_cast<size_t>(index)]++;
        if (test && test->AddPair(index) != sprt::Test::Undecided) {
            decidedAtGames = games;
            decided = true;
        }
    }

    void printPairs(const Options& o) const {
        int64_t pairs = 0;
        for (int64_t n : pentanomial) pairs += n;
        std::printf("pairs %lld (engine1's points 0, 1/2, 1, 3/2, 2): %lld %lld %lld %lld %lld\n",
                    static_cast<long long>(pairs), static_cast<long long>(pentanomial[0]),
                    static_cast<long long>(pentanomial[1]), static_cast<long long>(pentanomial[2]),
                    static_cast<long long>(pentanomial[3]), static_cast<long long>(pentanomial[4]));
        if (pairs > 0) {
            const sprt::EloEstimate e = sprt::EstimateElo(pentanomial);
            std::printf(
                "engine1 vs engine2 by pairs: elo %+.1f, 95%% interval %+.1f to %+.1f, "
                "normalised elo %+.1f\n",
                e.elo, e.low, e.high, e.normalizedElo);
        }
        if (!test) return;
        const sprt::Bounds b = test->Limits();
        std::printf(
            "sprt [%g, %g] (normalised elo), alpha %g, beta %g: llr %.3f, bounds %.3f %.3f: ",
            test->Elo0(), test->Elo1(), o.alpha, o.beta, test->Llr(), b.lower, b.upper);
        switch (test->Result()) {
            case sprt::Test::AcceptH1:
                std::printf("H1 accepted after %d games\n", decidedAtGames);
                break;
            case sprt::Test::AcceptH0:
                std::printf("H0 accepted after %d games\n", decidedAtGames);
                break;
            case sprt::Test::Undecided: std::printf("no decision after %d games\n", games); break;
        }
        if (lateGames > 0)
            std::printf("%d %s still running at the decision played out, not counted\n", lateGames,
                        lateGames == 1 ? "game" : "games");
    }

    // engine1's Elo difference against engine2 with its 95 % interval: the normal approximation
    // over the game scores (1, 1/2, 0), mapped through the logistic curve.
    struct Elo {
        double score, elo, low, high;
    };
    static Elo elo(int won, int drawn, int lost) {
        const int n = won + drawn + lost;
        if (n == 0) return {0.5, 0, 0, 0};
        const double score = (won + 0.5 * drawn) / n;
        const double variance = (won * (1 - score) * (1 - score) +
                                 drawn * (0.5 - score) * (0.5 - score) + lost * score * score) /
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
        if (wins[0] + draws[0] + losses[0] == 0) return;
        const Elo e = elo(wins[0], draws[0], losses[0]);
        std::printf("engine1 vs engine2: score %.1f%%, elo %+.1f, 95%% interval %+.1f to %+.1f\n",
                    100 * e.score, e.elo, e.low, e.high);
    }

    std::mutex mutex;
    bool verbose;
    bool quiet;
    int games_asked_;
    int games = 0;
    sprt::Pentanomial pentanomial{};
    std::map<int, double> pendingPairs;  // pairs with one game in: engine1's points
    std::optional<sprt::Test> test;
    std::atomic<bool> decided{false};
    int decidedAtGames = 0;
    int lateGames = 0;
    std::array<int, 2> wins{}, draws{}, losses{};
    std::array<std::array<int, FAULT_KINDS>, 2> faults{};
    std::array<std::array<int, PV_WARNING_KINDS>, 2> warnings{};
    std::array<int, 2> moves{}, lowClock{};
    int warningsSeen = 0;
    std::map<std::string, int> endings;
    std::array<std::string, 2> names;
    std::array<std::set<std::string>, 2> notes;
    int badPvSeen = 0;
    std::FILE* pgnOut = nullptr;
    bool pgnFailed = false;
};

}  // namespace soak
