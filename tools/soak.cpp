// soak: plays games between two UCI engines and reports every protocol fault it sees.
//
//   soak --engine1 PATH --engine2 PATH [--games N] [--tc BASE+INC] [--threads T] [--hash MB]
//        [--option "Name=Value"]... [--option1 ...]... [--option2 ...]... [--concurrency N]
//        [--openings FILE] [--seed S]
//        [--max-plies N] [--margin SECONDS] [--lag MS] [--pgn FILE] [--ponder] [--chess960]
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
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/help.h"
#include "tools/soak_openings.h"
#include "tools/soak_options.h"
#include "tools/soak_process.h"
#include "tools/soak_resume.h"
#include "tools/soak_runner.h"
#include "tools/soak_tally.h"

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, soak::USAGE);
    soak::Options o;
    soak::StartUp(soak::ParseArguments(argc, argv, &o), soak::USAGE);
    soak::Openings openings;
    if (!openings.Load(o)) return 2;
    soak::PrintSettings(o);

    // The games to play, numbered from 0: with --resume, those not in the file.
    std::vector<std::pair<int, int>> earlier;
    if (o.resume && !soak::ReadEarlierGames(o, openings, &earlier)) return 2;
    std::vector<bool> done(size_t(o.games), false);
    for (const auto& [number, winner] : earlier) done[size_t(number - 1)] = true;
    std::vector<int> toPlay;
    for (int g = 0; g < o.games; g++)
        if (!done[size_t(g)]) toPlay.push_back(g);

    soak::Tally tally(o);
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
    std::string error;
    const bool played = soak::PlayGames(o, openings, toPlay, tally, &error);
    tally.PrintSummary(o);
    const bool written = !pgnFile || (std::fclose(pgnFile) == 0 && !tally.PgnFailed());
    if (!written) std::fprintf(stderr, "soak: writing %s failed\n", o.pgnFile.c_str());
    if (!played) std::fprintf(stderr, "soak: %s\n", error.c_str());
    return played && written && tally.TotalFaults() == 0 ? 0 : 1;
}
