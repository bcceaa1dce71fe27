#pragma once
// soak's game threads: each plays games one after another with its own two engine processes,
// on a real clock, checking every line the engines write against the board.
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "backend/position.h"
#include "tools/pgn.h"
#include "tools/soak_openings.h"
#include "tools/soak_options.h"
#include "tools/soak_process.h"
#include "tools/soak_tally.h"

namespace soak {

using backend::Move;
using backend::Position;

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
    // Its last "info" line with a score and its "info string pgncomment" line, for the PGN.
    std::string lastInfo, lastPgnComment;
};

// Where a search's output ended.
enum class SearchEnd { BestMove, Closed, Timeout };

// Plays games one after another with its own two engine processes.
class GameRunner {
  public:
    GameRunner(const Options& options, Tally& counts)
        : o(options), tally(counts), players{{{0, options.engines[0]}, {1, options.engines[1]}}} {}

    // game is numbered from 1.
    void Play(int game, const Opening& opening, int whiteEngine);

    // Ends both engines after the thread's last game (game).
    void Finish(int game);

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
        int seat[2];  // by colour: players[seat[White]] plays White
        Position pos;
        std::vector<std::string> moves;
        std::vector<Move> played;
        std::vector<uint64_t> keys;  // positions since the last pawn move or capture
        std::time_t startTime;
        Clock::duration left[2];  // by colour
        Clock::duration increment, margin;
        Clock::duration lag;  // charged per move beyond the time taken
        // White's view of the score each move's search reported last, for --adjudicate.
        std::vector<std::optional<int>> scores;
        // Each move's comment for the PGN, as match runners write them; empty for book moves.
        std::vector<std::string> comments;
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
    // Output on standard error is a fault of that engine.
    void checkStderr(int game, Player& p);

    const Options& o;
    Tally& tally;
    std::array<Player, 2> players;
};

// Plays the games of toPlay (numbered from 0) on o.concurrency threads, each game from its pair's
// opening, until all are played or the sequential test has decided. False, with the reason in
// *error, when the system refuses a thread: the threads already started then finish the game
// they are playing and start no other.
bool PlayGames(const Options& o, const Openings& openings, const std::vector<int>& toPlay,
               Tally& tally, std::string* error);

}  // namespace soak
