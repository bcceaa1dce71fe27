#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "backend/move.h"
#include "backend/position.h"
#include "engine/engine.h"
#include "utils/channel.h"

namespace uci {

inline constexpr std::string_view name = "Kestrune";
inline constexpr std::string_view version = "1.3.0";

// Sent by the reader when input has ended: the consumer takes it only once the command before
// it has finished, so that command's output is complete when the program ends. Both states
// ignore it.
struct InputEnd {};

// A line of standard input (without its line end), the move a search has returned, or the end
// of input.
using Message = std::variant<std::string, backend::Move, InputEnd>;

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

// The "info" line of one search report, without its newline.
std::string infoLine(const engine::SearchInfo& info);
// The engine's progress callback: writes infoLine in one write.
void updateUci(const engine::SearchInfo& info);

// The UCI front end. The reader (Run, on the calling thread) hands every line but "quit" to the
// consumer thread through an unbuffered queue; the consumer owns all protocol state and runs
// every command, one at a time. A search runs on a task of its own and hands its move back
// through the same queue.
class UciProtocol {
  public:
    // Builds the engine it drives, whose Update becomes updateUci. Allocates no table.
    UciProtocol();
    UciProtocol(const UciProtocol&) = delete;
    UciProtocol& operator=(const UciProtocol&) = delete;

    // Writes the banner, starts the consumer and reads standard input until "quit", the end of
    // input or an over-long line. "quit" returns at once; at the end of input the command being
    // executed is finished first, but a search is not waited for. The consumer (and any search)
    // is still running on return: the caller ends the process then.
    void Run();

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
    std::vector<backend::Position> positions;
    CancelHandle cancel;
    State state = &UciProtocol::idle;
    // Set by the reader on "quit"; from then on no "bestmove" is written.
    std::mutex quitMutex;
    bool quitting = false;

    using Handler = void (UciProtocol::*)(std::span<const std::string> args);

    void consume();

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

    std::unordered_map<std::string, Handler> commands;

    std::thread consumer;
    std::thread searchTask;  // the task of the latest "go"; done once its move has been taken
};

// Index of the first word equal to word, or -1.
int findIndexString(std::span<const std::string> words, std::string_view word);

// The limits of a "go" command's words.
engine::LimitsType parseLimits(std::span<const std::string> args);

// The protocol with a fresh engine (see the constructor).
inline UciProtocol NewUciProtocol() { return UciProtocol(); }

}  // namespace uci
