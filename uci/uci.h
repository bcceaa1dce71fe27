#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/engine.h"
#include "engine/helper_pool.h"
#include "utils/channel.h"

namespace uci {

inline constexpr std::string_view name = "Kestrune";
inline constexpr std::string_view version = "1.3.0";

// Sent by the reader when input has ended: what was asked before it is finished (see Run).
struct InputEnd {};
// Sent by the reader in place of a line it has skipped for its length.
struct LineTooLong {};
// Sent by the reader on "quit", behind every line before it.
struct Quit {};

// A line of standard input (without its line end), the move a search has returned, the end of
// input, a skipped line, or "quit".
using Message = std::variant<std::string, backend::Move, InputEnd, LineTooLong, Quit>;

// The cancel operation of the latest search. Set by the consumer, invoked by the consumer
// ("stop") and by the reader ("quit"), so it is guarded.
class CancelHandle {
  public:
    void Set(std::function<void()> cancel) {
        std::lock_guard lock(mutex);
        fn = std::move(cancel);
    }
    void Invoke() {
        std::function<void()> copy;
        {
            std::lock_guard lock(mutex);
            copy = fn;
        }
        if (copy) copy();
    }

  private:
    std::mutex mutex;
    std::function<void()> fn;
};

// "info string " + text.
void debugUci(std::string_view text);

// The "info" line of one search report, without its newline. With a chess960Game (the searched
// position, UCI_Chess960 on) its castlings are written as the king taking its own rook.
std::string infoLine(const engine::SearchInfo& info,
                     const backend::Position* chess960Game = nullptr);
// The text of the "info string" line that option PgnComment writes before "bestmove", for the
// searched position root: "pgncomment static V quiet Q", V the static evaluation in centipawns
// for the side to move (the score's point of view in the game record), Q 1 when root is quiet
// as datagen judges it (not in check, and the quiescence search finds nothing better than V),
// else 0.
std::string pgnComment(const backend::Position& root);
// The engine's progress callback: writes infoLine in one write.
void updateUci(const engine::SearchInfo& info, const backend::Position* chess960Game = nullptr);
// The engine's root-move callback: "info depth 12 currmove e2e4 currmovenumber 1".
void currentMoveUci(int depth, backend::Move move, int number,
                    const backend::Position* chess960Game = nullptr);
// A move as the controller reads it: castling as the king's step, or with a chess960Game as
// the king taking its own rook.
std::string moveText(backend::Move move, const backend::Position* chess960Game);

// The UCI front end. The reader (Run, on the calling thread) hands every line but "quit" to the
// consumer thread through an unbuffered queue; the consumer owns all protocol state and runs
// every command, one at a time. A search runs on a task of its own and hands its move back
// through the same queue.
//
// While a search runs the consumer goes on reading: "stop", "isready" and (in a ponder search)
// "ponderhit" act at once (but after a "stop", "isready" waits for the "bestmove" it would
// otherwise overtake), every other line waits in arrival order and runs once the search
// has written its "bestmove", exactly as if it had arrived then (a "stop" behind a waiting "go"
// also waits, for that search). A GUI sends "stop", "position" and "go" in one breath, without
// waiting for the answer in between; none of them may be lost, and nothing may change what a
// running search reads.
class UciProtocol {
  public:
    // Builds the engine it drives, whose Update becomes updateUci. Allocates no table.
    UciProtocol();
    UciProtocol(const UciProtocol&) = delete;
    UciProtocol& operator=(const UciProtocol&) = delete;

    // Writes the banner, starts the consumer and reads standard input until "quit" or the end
    // of input. "quit" stops a running search at once (its "bestmove" is not written, nor is
    // anything waiting for it run) and returns as soon as the commands before it have written
    // their answers: "uci" then "quit" still prints "uciok". At the end of input what was asked is
    // finished first: a search with a limit runs to its end, one without (infinite, ponder) is
    // stopped, each writes its "bestmove", and the commands that were waiting run. The consumer
    // (and, after "quit", a search) is still running on return: the caller ends the process then.
    void Run();

    // Lines to run before standard input is read, in order, exactly as if they came first on it
    // (the program's command-line arguments: `kestrune "genfens 8 seed 3 book None" quit`).
    void SetFirstLines(std::vector<std::string> lines) { firstLines = std::move(lines); }
    // Whether word is a command word of the protocol's table ("quit", which only the whole line
    // "quit" is, is not in it).
    bool Knows(std::string_view word) const;

  private:
    // The tests drive the states in-process, without the reader.
    friend class ProtocolProbe;

    // The consumer's side.
    using State = void (UciProtocol::*)(const Message& message);

    void idle(const Message& message);
    void thinking(const Message& message);

    // For the search task: hands its move to the consumer, waiting until it is taken.
    void postMove(backend::Move move) {
        messages.Send(Message{move}, engine::Context::Background());
    }
    // What the consumer takes next.
    Message nextMessage() { return *messages.Receive(engine::Context::Background()); }

    // The queue between reader, search task and consumer: unbuffered, so that a sender is never
    // more than one message ahead of the consumer.
    utils::Channel<Message> messages{0};
    engine::Engine engine;
    // Empty after a refused "position": then there is no game to search until the next accepted
    // one (or "ucinewgame").
    std::vector<backend::Position> positions;
    CancelHandle cancel;
    State state = &UciProtocol::idle;

    // What the running search was asked for: its limits, whether it ends by itself, and
    // whether it is a ponder search still waiting for "ponderhit".
    engine::LimitsType searchLimits;
    bool searchEndsByItself = false;
    bool pondering = false;
    // The running search has been told to stop and its "bestmove" is not out yet: until it is,
    // "isready" waits too, so that "readyok" cannot overtake the answer it follows.
    bool stopping = false;
    // Lines that arrived while thinking, in order. Answered marks an "isready" whose "readyok"
    // was written at once; it still applies the options set before it when its turn comes.
    struct Waiting {
        std::string line;
        bool answered = false;
    };
    std::deque<Waiting> waiting;
    // Set by the reader on "quit"; from then on no "bestmove" is written and no waiting line
    // runs.
    std::mutex quitMutex;
    bool quitting = false;

    using Handler = void (UciProtocol::*)(std::span<const std::string> args);

    void consume();
    // One message as the consumer takes it.
    void handle(const Message& message);
    // "ponderhit" while pondering: the clock of the running search starts now.
    void ponderhit();
    // A line while thinking: acts at once or waits (see the class comment).
    void thinkingLine(const std::string& line, const std::vector<std::string>& words);
    // Runs the waiting lines, in order, now that the search has answered.
    void runWaiting();
    // After the end of input: stops a search that would not end by itself, and tells Run when
    // everything asked for is done.
    void finishInput();
    // Tells Run that the program may end.
    void markFinished();
    // The isready work: applies pending option changes, reports what it did, answers when
    // asked to.
    void readyCommand(bool answer);

    // Cancels the latest search, if there was one (invoking it again is harmless). Its words, if
    // any, are ignored.
    void stopCommand(std::span<const std::string> args = {});

    // The command handlers (commands.cpp); each gets the words after the command word.
    void uciCommand(std::span<const std::string> args);
    void isReadyCommand(std::span<const std::string> args);
    void uciNewGameCommand(std::span<const std::string> args);
    void positionCommand(std::span<const std::string> args);
    void setOptionCommand(std::span<const std::string> args);
    void ponderhitCommand(std::span<const std::string> args);
    void goCommand(std::span<const std::string> args);
    void perftCommand(std::span<const std::string> args);
    void displayCommand(std::span<const std::string> args);
    void evalCommand(std::span<const std::string> args);
    void genfensCommand(std::span<const std::string> args);  // genfens.cpp
    // Says why there is nothing to work on after a refused "position"; false when there is a
    // game.
    bool noPosition();
    // With UCI_Chess960 on, the position of the game (whose castling layouts the move texts
    // need); null when it is off (or there is no game).
    const backend::Position* chess960Game() const {
        return engine.Options.UCI_Chess960.Val && !positions.empty() ? &positions.back() : nullptr;
    }

    std::unordered_map<std::string, Handler> commands;
    // The whole line whose handler is running (idle), for a handler that needs the text as sent
    // rather than its words ("setoption": a value with blanks in it).
    std::string_view commandLine;
    // See SetFirstLines; read by Run.
    std::vector<std::string> firstLines;

    // The fullmove number of the game's first position, for the FEN that "d" shows.
    int firstFullMove = 1;

    // Input has ended (consumer only); finished: everything asked before is done, which Run
    // waits for.
    bool inputEnded = false;
    std::mutex finishedMutex;
    std::condition_variable finishedChanged;
    bool finished = false;

    std::thread consumer;
    engine::helperPool searchTask;  // one thread that runs each "go"; done once its move is taken

    // Where the system refuses the search its thread, the consumer searches itself, and while it
    // does the reader acts on each line in its place, as the thinking state would (a "stop" or
    // "isready" must still be answered). The mutex orders the two: the reader acts only while
    // searchingInline holds, and the consumer takes the mutex again to take the move.
    struct InlineSearch {
        engine::Context context;
        engine::SearchParams params;
    };
    std::optional<InlineSearch> inlineSearch;  // consumer only: the "go" to search next
    std::mutex inlineMutex;
    bool searchingInline = false;
    // Cancelled when an inline search begins: a reader waiting to hand over a line stops
    // waiting and acts on it itself.
    std::pair<engine::Context, engine::Context::CancelFunc> handOverWait =
        engine::Context::WithCancel(engine::Context::Background());
    // The reader's way to the consumer (see InlineSearch).
    void handOver(const Message& message);
    // The consumer's search on its own thread, then its move.
    void searchInline();
};

// Index of the first word equal to word, or -1.
int findIndexString(std::span<const std::string> words, std::string_view word);

// The limits of a "go" command's words. Limits that cannot be searched as sent are replaced by
// the smallest search, depth 1, and notices (when given) gets a text for the controller for each:
// a value that is not a number refuses the whole command (only "searchmoves" is kept), a
// "movetime" or "mate" of 0 or less is no limit of its own.
engine::LimitsType parseLimits(std::span<const std::string> args,
                               std::vector<std::string>* notices = nullptr);
// The limits with every number brought into a range the searches compute with safely (the time
// managers, the drivers' depth and mate tests and the node counts add, multiply and compare
// them, and a value near the 64-bit bounds would overflow there). What "go" searches with.
engine::LimitsType boundedLimits(engine::LimitsType limits);
// Whether a search under limits comes to an end without "stop": a depth, node, move-time or
// clock limit ("infinite" or not), and no "ponder". A mate limit alone may never end: the mate
// asked for may not exist.
bool endsByItself(const engine::LimitsType& limits);

// The protocol with a fresh engine (see the constructor).
inline UciProtocol NewUciProtocol() { return UciProtocol(); }

}  // namespace uci
