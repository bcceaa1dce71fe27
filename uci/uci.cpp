#include "uci/uci.h"

#include <optional>

#include "uci/io.h"
#include "utils/console.h"
#include "utils/text.h"

namespace uci {

void debugUci(std::string_view text) {
    std::string line = "info string ";
    line += text;
    writeLine(line);
}

std::string infoLine(const engine::SearchInfo& info) {
    std::string line =
        "info depth " + std::to_string(info.Depth) + " nodes " + std::to_string(info.Nodes);
    if (info.Score.IsMate)
        line += " score mate " + std::to_string(info.Score.Mate);
    else
        line += " score cp " + std::to_string(info.Score.Centipawn);
    line += " nps " + std::to_string(info.Nps) + " time " + std::to_string(info.Duration) + " pv ";
    for (backend::Move move : info.Moves) {
        line += move.String();
        line += ' ';
    }
    return line;
}

void updateUci(const engine::SearchInfo& info) { writeLine(infoLine(info)); }

UciProtocol::UciProtocol() : positions{backend::InitialPosition} {
    engine.Update = updateUci;
    // The command table: the first word of a line picks the handler, which runs on the consumer
    // and gets the words after it.
    commands = {
        {"uci", &UciProtocol::uciCommand},
        {"isready", &UciProtocol::isReadyCommand},
        {"position", &UciProtocol::positionCommand},
        {"go", &UciProtocol::goCommand},
        {"ucinewgame", &UciProtocol::uciNewGameCommand},
        {"ponderhit", &UciProtocol::ponderhitCommand},
        {"stop", &UciProtocol::stopCommand},
        {"setoption", &UciProtocol::setOptionCommand},
    };
}

void UciProtocol::Run() {
    // A controller that has gone away must not kill the engine through SIGPIPE.
    utils::IgnoreBrokenPipes();
    writeLine(std::string(name) + " " + std::string(version));
    consumer = std::thread(&UciProtocol::consume, this);

    LineReader reader;
    while (std::optional<std::string> line = reader.Next()) {
        if (*line == "quit") {
            // Marked before the search is cancelled, so the move the cancelled search hands
            // back cannot reach the output in the moment before the process ends.
            {
                std::lock_guard lock(quitMutex);
                quitting = true;
            }
            stopCommand();
            return;
        }
        messages.Send(Message{std::move(*line)}, engine::Context::Background());
    }
    messages.Send(Message{InputEnd{}}, engine::Context::Background());
}

void UciProtocol::consume() {
    state = &UciProtocol::idle;
    for (;;) {
        Message message = nextMessage();
        (this->*state)(message);
    }
}

void UciProtocol::idle(const Message& message) {
    if (const auto* line = std::get_if<std::string>(&message)) {
        std::vector<std::string> words = utils::SplitWords(*line);
        if (words.empty()) return;
        auto command = commands.find(words.front());
        if (command == commands.end()) {
            debugUci("Command not found.");
            return;
        }
        (this->*(command->second))(std::span<const std::string>(words).subspan(1));
    } else if (std::holds_alternative<backend::Move>(message)) {
        debugUci("Unexpected best move.");
    }
}

void UciProtocol::thinking(const Message& message) {
    if (const auto* move = std::get_if<backend::Move>(&message)) {
        {
            std::lock_guard lock(quitMutex);
            if (quitting) return;  // "quit" came first: the program is ending without an answer
            writeLine("bestmove " + move->String());
        }
        state = &UciProtocol::idle;
    } else if (const auto* line = std::get_if<std::string>(&message)) {
        std::vector<std::string> words = utils::SplitWords(*line);
        if (words.empty()) return;
        // A ping while thinking is answered at once and the search goes on; everything else but
        // "stop" would change what the search reads, so it is refused.
        if (words.front() == "stop")
            stopCommand();
        else if (words.front() == "isready")
            writeLine("readyok");
        else
            debugUci("Unexpected command " + words.front() + ".");
    }
}

void UciProtocol::stopCommand(std::span<const std::string>) { cancel.Invoke(); }

}  // namespace uci
