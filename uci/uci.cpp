#include "uci/uci.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

#include "engine/thread.h"
#include "evaluation/evaluation.h"
#include "transposition/transposition_table.h"
#include "uci/io.h"
#include "utils/console.h"
#include "utils/text.h"

namespace uci {

void debugUci(std::string_view text) {
    std::string line = "info string ";
    line += text;
    writeLine(line);
}

std::string moveText(backend::Move move, const backend::Position* chess960Game) {
    return chess960Game ? chess960Game->MoveText(move, true) : move.String();
}

std::string pgnComment(const backend::Position& root) {
    const int value = evaluation::Evaluate(&root);
    bool quiet = false;
    if (!root.IsInCheck()) {
        // A record of its own with a one-slot table: the games' searches neither see nor feel
        // it. Large, and wanted once a move at most: made here, after the search.
        auto probe = std::make_unique<engine::thread>();
        transposition::TranspositionTable table;
        evaluation::PawnKingTable noCache;
        probe->StartSearch(root, {&table, &noCache, {}});
        quiet = probe->quiescence(0, -utils::Mate, utils::Mate, 0, false) == value;
    }
    return "pgncomment static " + std::to_string(value) + " quiet " + (quiet ? "1" : "0");
}

std::string infoLine(const engine::SearchInfo& info, const backend::Position* chess960Game) {
    std::string line = "info depth " + std::to_string(info.Depth);
    line += " seldepth " + std::to_string(info.SelDepth);
    if (info.MultiPV > 0) line += " multipv " + std::to_string(info.MultiPV);
    line += " nodes " + std::to_string(info.Nodes);
    if (info.Score.IsMate)
        line += " score mate " + std::to_string(info.Score.Mate);
    else
        line += " score cp " + std::to_string(info.Score.Centipawn);
    if (info.Bound == engine::ScoreBound::Lower) line += " lowerbound";
    if (info.Bound == engine::ScoreBound::Upper) line += " upperbound";
    line += " nps " + std::to_string(info.Nps);
    line += " hashfull " + std::to_string(info.Hashfull);
    line += " tbhits " + std::to_string(info.TbHits);
    line += " time " + std::to_string(info.Duration);
    // A root without a move (checkmate, stalemate) has no line, and an empty "pv" field is one
    // that GUIs read as broken.
    if (!info.Moves.empty()) {
        line += " pv ";
        for (backend::Move move : info.Moves) {
            line += moveText(move, chess960Game);
            line += ' ';
        }
    }
    return line;
}

void updateUci(const engine::SearchInfo& info, const backend::Position* chess960Game) {
    writeLine(infoLine(info, chess960Game));
}

void currentMoveUci(int depth, backend::Move move, int number,
                    const backend::Position* chess960Game) {
    writeLine("info depth " + std::to_string(depth) + " currmove " + moveText(move, chess960Game) +
              " currmovenumber " +
              std::to_string(number));
}

UciProtocol::UciProtocol() : positions{backend::InitialPosition} {
    // The search task calls these while the consumer leaves the game and the options alone.
    engine.Update = [this](const engine::SearchInfo& info) { updateUci(info, chess960Game()); };
    engine.CurrentMove = [this](int depth, backend::Move move, int number) {
        currentMoveUci(depth, move, number, chess960Game());
    };
    engine.Notice = [](const std::string& text) { debugUci(text); };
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
        {"d", &UciProtocol::displayCommand},
        {"eval", &UciProtocol::evalCommand},
        {"genfens", &UciProtocol::genfensCommand},
    };
}

void UciProtocol::Run() {
    // A controller that has gone away must not kill the engine through SIGPIPE.
    utils::IgnoreBrokenPipes();
    writeLine(std::string(name) + " " + std::string(version));
    // Without the consumer there is nobody to answer: the controller is told, and the program
    // ends as a failed start.
    try {
        consumer = std::thread(&UciProtocol::consume, this);
    } catch (const std::system_error& e) {
        debugUci("Cannot start the command thread: " + e.code().message());
        utils::EndProcess(1);
    }
    // The threads every search needs, before any "isready" gives the searchers theirs: the one
    // that runs the searches, and the timer of their deadlines. Where the system refuses them
    // the consumer searches, and the searchers watch their deadlines themselves.
    searchTask.Resize(1);
    engine::Context::StartTimer();

    LineReader reader(FirstLinesThenInput(std::move(firstLines)));
    std::string line;
    for (;;) {
        const LineReader::Status status = reader.Next(line);
        if (status == LineReader::Status::End) {
            handOver(Message{InputEnd{}});
            break;
        }
        if (status == LineReader::Status::TooLong) {
            handOver(Message{LineTooLong{}});
            // A "position" that could not be read is a refused one: the game the controller
            // meant is not the one the engine has, so there is none until the next accepted
            // "position". The bare command word takes the refusal path, in its turn like any
            // line (while thinking, after the "bestmove").
            if (line == "position") handOver(Message{std::string("position")});
            continue;
        }
        // UCI allows white space around a command.
        if (utils::TrimSpace(line) == "quit") {
            // Marked before the search is cancelled, so the move the cancelled search hands
            // back cannot reach the output in the moment before the process ends.
            {
                std::lock_guard lock(quitMutex);
                quitting = true;
            }
            stopCommand();
            // The lines before "quit" may still be running on the consumer ("uci" writing its
            // options, say): their answers are owed, so the end waits for the consumer to reach
            // the "quit". A search cannot hold it up: it has just been cancelled.
            messages.Send(Message{Quit{}}, engine::Context::Background());
            break;
        }
        handOver(Message{std::move(line)});
    }
    std::unique_lock lock(finishedMutex);
    finishedChanged.wait(lock, [this] { return finished; });
}

void UciProtocol::consume() {
    state = &UciProtocol::idle;
    for (;;) {
        handle(nextMessage());
        // A "go" without a search thread, and those its move lets run after it.
        while (inlineSearch) searchInline();
    }
}

void UciProtocol::handOver(const Message& message) {
    for (;;) {
        std::optional<engine::Context> wait;
        {
            std::lock_guard lock(inlineMutex);
            if (searchingInline) {
                handle(message);
                return;
            }
            wait = handOverWait.first;
        }
        // Not taken: the consumer has begun a search of its own since.
        if (messages.Send(message, *wait)) return;
    }
}

void UciProtocol::searchInline() {
    const InlineSearch next = std::move(*inlineSearch);
    inlineSearch.reset();
    {
        std::lock_guard lock(inlineMutex);
        searchingInline = true;
        handOverWait.second();
    }
    const backend::Move move = engine.Search(next.context, next.params);
    std::lock_guard lock(inlineMutex);
    searchingInline = false;
    handOverWait = engine::Context::WithCancel(engine::Context::Background());
    handle(Message{move});
}

void UciProtocol::handle(const Message& message) {
    if (std::holds_alternative<LineTooLong>(message)) {
        debugUci("Line too long");
    } else if (std::holds_alternative<Quit>(message)) {
        markFinished();
    } else if (std::holds_alternative<InputEnd>(message)) {
        inputEnded = true;
        finishInput();
    } else {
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
        commandLine = *line;
        (this->*(command->second))(std::span<const std::string>(words).subspan(1));
        commandLine = {};
    } else if (std::holds_alternative<backend::Move>(message)) {
        debugUci("Unexpected best move.");
    }
}

void UciProtocol::thinking(const Message& message) {
    if (const auto* move = std::get_if<backend::Move>(&message)) {
        {
            std::lock_guard lock(quitMutex);
            if (quitting) return;  // "quit" came first: the program is ending without an answer
            if (engine.Options.PgnComment.Val && !positions.empty())
                debugUci(pgnComment(positions.back()));
            std::string answer = "bestmove " + moveText(*move, chess960Game());
            if (engine.Options.Ponder.Val && *move != backend::NullMove)
                if (const backend::Move reply = engine.PonderMove(); reply != backend::NullMove)
                    answer += " ponder " + moveText(reply, chess960Game());
            writeLine(answer);
        }
        state = &UciProtocol::idle;
        pondering = false;
        stopping = false;
        runWaiting();
        finishInput();
    } else if (const auto* line = std::get_if<std::string>(&message)) {
        std::vector<std::string> words = utils::SplitWords(*line);
        if (!words.empty()) thinkingLine(*line, words);
    }
}

void UciProtocol::thinkingLine(const std::string& line, const std::vector<std::string>& words) {
    const std::string& word = words.front();
    // A "go" already waiting owns the lines after it.
    const bool goWaiting = std::any_of(waiting.begin(), waiting.end(), [](const Waiting& w) {
        const std::vector<std::string> first = utils::SplitWords(w.line);
        return !first.empty() && first.front() == "go";
    });
    if (word == "stop") {
        pondering = false;  // a stopped ponder search must not be hit any more
        // Behind a waiting "go" it is meant for that search too: a GUI that changes the
        // position twice in a row sends "stop", "position", "go" twice, and only the last
        // position may stay under analysis.
        if (goWaiting) {
            stopCommand();
            waiting.push_back({line, false});
            return;
        }
        stopping = true;
        stopCommand();
        return;
    }
    if (word == "isready" && !stopping) {
        // A ping is answered at once; options set before it still take effect in order.
        writeLine("readyok");
        if (!waiting.empty()) waiting.push_back({line, true});
        return;
    }
    if (word == "ponderhit" && pondering && !goWaiting) {
        ponderhit();
        return;
    }
    waiting.push_back({line, false});
}

void UciProtocol::ponderhit() {
    pondering = false;
    engine::LimitsType limits = searchLimits;
    limits.Ponder = false;
    searchEndsByItself = endsByItself(limits);
    engine.PonderHit();
}

void UciProtocol::runWaiting() {
    std::deque<Waiting> lines;
    lines.swap(waiting);
    while (!lines.empty()) {
        Waiting next = std::move(lines.front());
        lines.pop_front();
        if (state == &UciProtocol::thinking) {
            // A waiting "go" has started: the lines after it arrive, in effect, while it thinks.
            if (next.answered)
                waiting.push_back(std::move(next));
            else if (std::vector<std::string> words = utils::SplitWords(next.line); !words.empty())
                thinkingLine(next.line, words);
        } else if (next.answered) {
            readyCommand(false);
        } else {
            idle(Message{std::move(next.line)});
        }
    }
}

void UciProtocol::finishInput() {
    if (!inputEnded) return;
    if (state == &UciProtocol::thinking) {
        // Nobody is left to send "stop".
        if (!searchEndsByItself) {
            pondering = false;
            stopCommand();
        }
        return;
    }
    markFinished();
}

void UciProtocol::markFinished() {
    std::lock_guard lock(finishedMutex);
    finished = true;
    finishedChanged.notify_all();
}

void UciProtocol::stopCommand(std::span<const std::string>) { cancel.Invoke(); }

}  // namespace uci
