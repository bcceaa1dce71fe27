#include "tools/soak_runner.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <thread>

#include "tools/adjudication.h"
#include "utils/local_time.h"
#include "utils/text.h"

namespace soak {

using namespace backend;
using namespace std::chrono_literals;

namespace {

constexpr auto HANDSHAKE_TIMEOUT = 10s;  // "uci" to "uciok"
constexpr auto READY_TIMEOUT = 30s;      // "isready" to "readyok" (the engine may build big tables)
constexpr auto PING_LIMIT = 1s;          // a ping within a game must be answered this fast
constexpr auto QUIT_GRACE = 3s;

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

}  // namespace

void GameRunner::Finish(int game) {
    for (Player& p : players) {
        if (!p.process.Running()) continue;
        std::string how =
            p.process.Quit(std::chrono::duration_cast<std::chrono::milliseconds>(QUIT_GRACE));
        if (!how.empty()) tally.AddFault(game, p.index, Crash, "after quit: " + how);
        checkStderr(game, p);
    }
}

void GameRunner::checkStderr(int game, Player& p) {
    std::string text = p.process.TakeStderr();
    if (!text.empty()) tally.AddFault(game, p.index, StderrOutput, "\"" + firstLine(text) + "\"");
}

GameRunner::Failure GameRunner::crashed(int game, Player& p, const std::string& when) {
    std::string how = p.process.Reap();
    tally.AddFault(game, p.index, Crash, how + " (" + when + ")");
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
                tally.AddFault(game, p.index, Hang, "no " + word + " within " + seconds(timeout));
                return Failure{Hang, "hang"};
            case ReadStatus::Line: break;
        }
        std::vector<std::string> words = utils::SplitWords(line);
        if (words.empty()) continue;
        if (words[0] == word) return std::nullopt;
        if (idName && words.size() > 2 && words[0] == "id" && words[1] == "name")
            *idName = line.substr(line.find("name") + 5);
        if (words[0] == "info" && words.size() > 1 && words[1] == "string")
            tally.Note(p.index, line);
    }
}

// Starts the engine when needed (handshake and options), then "ucinewgame" and "isready".
std::optional<GameRunner::Failure> GameRunner::prepare(int game, Player& p) {
    if (!p.process.Running()) {
        std::string error;
        if (!p.process.Start(&error)) {
            tally.AddFault(game, p.index, Crash, error);
            return Failure{Crash, "crash"};
        }
        if (!p.process.Send("uci")) return crashed(game, p, "sending uci");
        std::string idName;
        if (auto f = waitFor(game, p, "uciok", HANDSHAKE_TIMEOUT, &idName)) return f;
        tally.SetName(p.index, idName);
        std::vector<std::string> lines = {
            "setoption name Threads value " + std::to_string(o.threads),
            "setoption name Hash value " + std::to_string(o.hash)};
        if (o.ponder) lines.push_back("setoption name Ponder value true");
        if (o.chess960) lines.push_back("setoption name UCI_Chess960 value true");
        for (const auto& [name, value] : o.extraOptions)
            lines.push_back("setoption name " + name + " value " + value);
        for (const auto& [name, value] : o.engineOptions[p.index])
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
        tally.AddFault(game, p.index, SlowReady, "readyok after " + seconds(took) + ", " + when);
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
        std::optional<Move> m = findLegal(pos, words[i], o.chess960);
        if (!m) {
            tally.AddFault(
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
            tally.AddPvWarning(game, p.index, *ended,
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
                tally.Note(p.index, *line);
                if (words->size() > 2 && (*words)[2] == "pgncomment") p.lastPgnComment = *line;
            } else {
                checkPv(game, p, root, keys, *words, *line);
                if (std::optional<int> score = scoreOf(*words)) {
                    p.lastScore = score;
                    p.lastInfo = *line;
                }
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
    tally.AddFault(game, p.index, PonderBestMove,
                   "\"" + line + "\" before ponderhit or stop, pondering on " + p.ponderMove);
    p.pondering = false;
    return std::nullopt;
}

std::optional<GameRunner::Failure> GameRunner::startPonder(
    int game, Player& p, const std::string& start, std::vector<std::string> moves,
    const Position& pos, const std::vector<uint64_t>& keys, const std::string& reply,
    const std::string& go) {
    std::optional<Move> m = findLegal(pos, reply, o.chess960);
    if (!m) {
        tally.AddFault(game, p.index, IllegalPonderMove,
                       "ponder " + reply + " after " + positionCommand(start, moves));
        return std::nullopt;
    }
    pos.MakeLegalMove(*m, &p.ponderPos);
    p.ponderKeys = keys;
    p.lastScore.reset();
    p.lastInfo.clear();
    p.lastPgnComment.clear();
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
    tally.AddFault(game, p.index, Hang,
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
                .left = {durationOf(o.baseSeconds), durationOf(o.baseSeconds)},
                .increment = durationOf(o.incrementSeconds),
                .margin = durationOf(o.marginSeconds),
                .lag = std::chrono::milliseconds(o.lagMillis),
                // The opening's moves were not searched: they have no scores.
                .scores = std::vector<std::optional<int>>(opening.moves.size()),
                .comments = std::vector<std::string>(opening.moves.size()),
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
    } else if (int(g.moves.size()) >= o.maxPlies) {
        g.reason = "ply limit";
    } else if (o.adjudicate) {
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
    const std::string increment = std::to_string(std::llround(o.incrementSeconds * 1000));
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
    if (!ponderHit) {
        p.lastScore.reset();
        p.lastInfo.clear();
        p.lastPgnComment.clear();
    }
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
        tally.AddFault(g.number, p.index, Hang,
                       "no bestmove " + seconds(g.left[side] + g.margin) + " after " +
                           (ponderHit ? "ponderhit" : "go") + ", killed; " + position);
        return Failure{Hang, "hang"};
    }
    // A slow GUI's delays (--lag) cost the clock as much as the engine's own time.
    g.left[side] -= Clock::now() - start + g.lag;
    tally.AddMove(p.index, g.left[side]);
    if (g.left[side] < Clock::duration::zero()) {
        tally.AddFault(g.number, p.index, TimeForfeit,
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
        tally.AddFault(g.number, p.index, NullBestMove, "\"" + reply.line + "\" after " + position);
        return Failure{NullBestMove, "bestmove 0000"};
    }
    std::optional<Move> move = findLegal(g.pos, bestMove, o.chess960);
    if (!move) {
        tally.AddFault(g.number, p.index, IllegalMove, "\"" + reply.line + "\" after " + position);
        return Failure{IllegalMove, "illegal move"};
    }
    std::optional<int> score = p.lastScore;
    if (score && g.pos.SideToMove == Black) score = -*score;
    g.scores.push_back(score);
    g.comments.push_back(pgn::SearchCommentOf(p.lastInfo, p.lastPgnComment));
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
        if (auto f = prepare(game, players[g.seat[colour]])) g.Lose(g.seat[colour], f->reason);
    }

    while (g.reason.empty() && !adjudicate(g)) {
        Player& p = players[g.seat[g.pos.SideToMove]];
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
        if (o.ponder && words.size() >= 4 && words[2] == "ponder" &&
            failed(g, p,
                   startPonder(game, p, opening.command, g.moves, g.pos, g.keys, words[3],
                               goCommand(g, "go ponder"))))
            break;
    }

    // The game is over: a ponder search still running is stopped, as a GUI does; the engine
    // must still answer that "stop" (no answer is a hang), and it does not search on into the
    // next game.
    for (Player& p : players)
        if (p.pondering && p.process.Running()) stopPonder(game, p);
    recordResult(g);
}

void GameRunner::recordResult(const Game& g) {
    for (Player& p : players) checkStderr(g.number, p);
    const char* score = g.winner < 0 ? "1/2-1/2" : (g.winner == g.seat[White] ? "1-0" : "0-1");
    tally.AddGame(g.number, g.winner, g.reason, g.seat[White],
                  tally.WantsPgn() ? pgn::Write(gameRecord(g, score)) : std::string());
    tally.Verbose("game " + std::to_string(g.number) + ": white engine" +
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
    const std::string ids[2] = {tally.Name(0), tally.Name(1)};
    auto name = [&](int engine) {
        return ids[engine].empty() || ids[0] == ids[1] ? o.engines[engine] : ids[engine];
    };
    pgn::Record record;
    record.tags = {{"Event", "soak"},
                   {"Site", "?"},
                   {"Date", date},
                   {"Round", std::to_string(g.number)},
                   {"White", name(g.seat[White])},
                   {"Black", name(g.seat[Black])},
                   {"Result", score},
                   {"TimeControl", TimeControlTag(o)}};
    if (g.opening.fen != backend::StartFen) record.startFen = g.opening.fen;
    record.moves = g.played;
    record.comments = g.comments;
    record.result = score;
    record.comment = g.reason;
    return record;
}

bool PlayGames(const Options& o, const Openings& openings, const std::vector<int>& toPlay,
               Tally& tally, std::string* error) {
    std::atomic<size_t> next{0};
    std::atomic<bool> refused{false};
    std::vector<std::thread> workers;
    const size_t wanted = std::min(size_t(o.concurrency), toPlay.size());
    for (size_t t = 0; t < wanted; t++) {
        try {
            workers.emplace_back([&] {
                GameRunner runner(o, tally);
                int last = 0;
                for (size_t k;
                     !tally.Decided() && !refused && (k = next.fetch_add(1)) < toPlay.size();) {
                    const int g = toPlay[k];
                    runner.Play(g + 1, openings.OfPair(g / 2), g % 2);
                    last = g + 1;
                }
                runner.Finish(last);
            });
        } catch (const std::system_error& e) {
            // A match on fewer threads than asked would still give numbers, but not the ones the
            // command line promised (the clock load, the game order): stop and say why.
            refused = true;
            *error = "the system refused game thread " + std::to_string(t + 1) + " of " +
                     std::to_string(wanted) + ": " + e.what();
            break;
        }
    }
    for (std::thread& w : workers) w.join();
    return !refused;
}

}  // namespace soak
