// The handlers of the command table. They run on the consumer, in the idle state.
#include <algorithm>
#include <charconv>
#include <limits>

#include "engine/context.h"
#include "uci/io.h"
#include "uci/uci.h"
#include "utils/text.h"

namespace uci {

namespace {

constexpr std::string_view author = "the Kestrune developers";

std::string join(std::span<const std::string> words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// A signed decimal ("+" or "-", then digits); none for anything else. Numbers beyond 64 bits
// give the nearest bound.
std::optional<int64_t> parseNumber(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    if (word.empty()) return std::nullopt;
    for (char c : word)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t value = 0;
    for (char c : word) {
        int digit = c - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The text of line after its first n words, without the white space at its ends.
std::string_view textAfterWords(std::string_view line, size_t n) {
    size_t i = 0;
    for (size_t word = 0; word < n; word++) {
        while (i < line.size() && utils::IsSpace(line[i])) i++;
        while (i < line.size() && !utils::IsSpace(line[i])) i++;
    }
    return utils::TrimSpace(line.substr(i));
}

}  // namespace

int findIndexString(std::span<const std::string> words, std::string_view word) {
    for (size_t i = 0; i < words.size(); i++)
        if (words[i] == word) return static_cast<int>(i);
    return -1;
}

engine::LimitsType parseLimits(std::span<const std::string> args,
                               std::vector<std::string>* notices) {
    static constexpr std::string_view keywords[] = {
        "wtime", "btime", "winc", "binc",   "movetime", "movestogo",
        "depth", "nodes", "mate", "ponder", "infinite", "searchmoves"};
    auto isKeyword = [](const std::string& w) {
        return std::find(std::begin(keywords), std::end(keywords), w) != std::end(keywords);
    };
    engine::LimitsType limits;
    // Each value that is not a number, as "keyword value"; the last "movetime" and "mate" as sent.
    std::vector<std::string> notNumbers;
    std::optional<std::string> moveTimeText, mateText;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& word = args[i];
        if (word == "ponder") {
            limits.Ponder = true;
            continue;
        }
        if (word == "infinite") {
            limits.Infinite = true;
            continue;
        }
        if (word == "searchmoves") {
            // The moves run up to the next keyword; which of them are legal the search decides.
            limits.SearchMoves.clear();
            while (i + 1 < args.size() && !isKeyword(args[i + 1]))
                limits.SearchMoves.push_back(args[++i]);
            continue;
        }
        int64_t* field = word == "wtime"       ? &limits.WhiteTime
                         : word == "btime"     ? &limits.BlackTime
                         : word == "winc"      ? &limits.WhiteIncrement
                         : word == "binc"      ? &limits.BlackIncrement
                         : word == "movetime"  ? &limits.MoveTime
                         : word == "movestogo" ? &limits.MovesToGo
                         : word == "depth"     ? &limits.Depth
                         : word == "nodes"     ? &limits.Nodes
                         : word == "mate"      ? &limits.Mate
                                               : nullptr;
        // A keyword that is the last word has no value and is ignored.
        if (field == nullptr || i + 1 >= args.size()) continue;
        const std::string& text = args[++i];
        const std::optional<int64_t> value = parseNumber(text);
        if (!value) {
            notNumbers.push_back(word + " " + text);
            continue;
        }
        *field = *value;
        if (field == &limits.WhiteTime) limits.WhiteTimeGiven = true;
        if (field == &limits.BlackTime) limits.BlackTimeGiven = true;
        if (field == &limits.MoveTime) moveTimeText = text;
        if (field == &limits.Mate) mateText = text;
        // A depth or node limit of 0 or less still asks for an answer, not for a search without
        // end: it means the smallest search.
        if (field == &limits.Depth || field == &limits.Nodes) *field = std::max<int64_t>(*field, 1);
    }
    auto notice = [notices](std::string text) {
        if (notices) notices->push_back(std::move(text));
    };
    // Limits that cannot be read may mean anything: searching by the rest of them could run
    // without end, or spend a clock that was never sent. A controller in a game still needs a
    // legal move, so it gets the one of the smallest search (among its "searchmoves", which
    // were read whole).
    if (!notNumbers.empty()) {
        std::string list;
        for (const std::string& n : notNumbers) list += (list.empty() ? "" : ", ") + n;
        engine::LimitsType refused;
        refused.Depth = 1;
        refused.SearchMoves = std::move(limits.SearchMoves);
        notice("Not a number in go: " + list + "; searching depth 1");
        return refused;
    }
    // No time and no mate to find are no limits to search by, nor reasons to search without
    // end: they take the smallest search, as a depth of 0 does. With a clock the clock decides.
    const bool clock = limits.WhiteTimeGiven || limits.BlackTimeGiven;
    const std::string effect = clock ? "ignored, the clock decides" : "searching depth 1";
    if (moveTimeText && limits.MoveTime <= 0) {
        limits.MoveTime = 0;
        if (!clock) limits.Depth = 1;
        notice("movetime " + *moveTimeText + " is not a time limit: " + effect);
    }
    if (mateText && limits.Mate <= 0) {
        limits.Mate = 0;
        if (!clock) limits.Depth = 1;
        notice("mate " + *mateText + " is not a mate limit: " + effect);
    }
    return limits;
}

engine::LimitsType boundedLimits(engine::LimitsType limits) {
    // No search can tell the bounds from the numbers sent: about 35 years of milliseconds for
    // the times (and as many moves to go), more nodes than a search visits in years, the
    // deepest iteration there is, and more mate moves than fit in it. A limit at or below 0
    // keeps its meaning.
    constexpr int64_t maxMillis = int64_t(1) << 40;
    for (int64_t* time : {&limits.WhiteTime, &limits.BlackTime, &limits.WhiteIncrement,
                          &limits.BlackIncrement, &limits.MoveTime, &limits.MovesToGo})
        *time = std::clamp(*time, -maxMillis, maxMillis);
    limits.Nodes = std::min(limits.Nodes, int64_t(1) << 60);
    limits.Depth = std::min<int64_t>(limits.Depth, engine::MAX_HEIGHT);
    limits.Mate = std::min<int64_t>(limits.Mate, engine::MAX_HEIGHT);
    return limits;
}

void UciProtocol::uciCommand(std::span<const std::string>) {
    writeLine("id name " + std::string(name) + " " + std::string(version));
    writeLine("id author " + std::string(author));
    for (engine::EngineOption* option : engine.GetOptions()) writeLine(option->ToUci());
    writeLine("uciok");
}

// A ping that also applies pending option changes; with none, the tables, the pawn-king table
// and the histories stay exactly as they are (controllers ping several times per move).
// "readyok" comes only once the work is done.
void UciProtocol::isReadyCommand(std::span<const std::string>) { readyCommand(true); }

void UciProtocol::readyCommand(bool answer) {
    // The table just built: when the machine could not hold the size asked for, say what it got.
    if (engine.ApplyOptions().Table) {
        if (const transposition::TranspositionTable& table = engine.TransTable(); table.Reduced())
            debugUci("Hash " + std::to_string(engine.Options.Hash.Val) +
                     " MB does not fit in this machine's memory, using " +
                     std::to_string(table.Megabytes()) + " MB");
    }
    // A build without a prober (Windows) cannot load the tables asked for; a GUI shows this line.
    if (engine.TakeUnloadablePathNotice())
        debugUci("Syzygy tablebases are not available in this build");
    // Whether the tables named are in use: a path that names nothing usable is no error, so
    // this line is all a user has to tell.
    if (std::optional<fathom::LoadResult> loaded = engine.TakeLoadReport()) {
        for (const std::string& file : loaded->Damaged)
            debugUci("Syzygy: " + file + " is damaged, not used");
        if (loaded->Tables == 0 || loaded->MaxPieceCount == 0)
            debugUci("Syzygy: no tables found in " + loaded->Path);
        else
            debugUci("Syzygy: " + std::to_string(loaded->Tables) + " tables found, largest " +
                     std::to_string(loaded->MaxPieceCount) + " pieces");
    }
    if (answer) writeLine("readyok");
}

void UciProtocol::uciNewGameCommand(std::span<const std::string>) {
    engine.NewGame();
    // A new game after a refused "position" starts from the start position.
    if (positions.empty()) {
        positions = {backend::InitialPosition};
        firstFullMove = 1;
    }
}

void UciProtocol::positionCommand(std::span<const std::string> args) {
    // Whatever the reason, a refused command leaves no game at all: searching the previous one
    // would answer a move for a game the controller no longer plays.
    auto refuse = [this](std::string_view why) {
        debugUci(why);
        positions.clear();
    };
    if (args.empty()) return refuse("Wrong position command");
    const int movesIndex = findIndexString(args, "moves");
    const size_t fenEnd = movesIndex < 0 ? args.size() : static_cast<size_t>(movesIndex);
    std::string fen;
    int fullMove = 1;
    if (args[0] == "startpos") {
        // Only "moves" may follow: "startpos fen ..." names two games at once.
        if (args.size() > 1 && movesIndex != 1) return refuse("Wrong position command");
        fen = backend::StartFen;
    } else if (args[0] == "fen") {
        const std::span<const std::string> fields = args.subspan(1, fenEnd > 0 ? fenEnd - 1 : 0);
        fen = join(fields);
        if (fields.size() >= 6)
            fullMove = static_cast<int>(std::clamp<int64_t>(parseNumber(fields[5]).value_or(1), 1,
                                                            std::numeric_limits<int>::max() / 2));
    } else {
        return refuse("Wrong position command");
    }
    const bool chess960 = engine.Options.UCI_Chess960.Val;
    std::optional<backend::Position> start = backend::ParseFen(fen, chess960);
    if (!start) return refuse("Wrong position command");
    std::vector<backend::Position> game{*start};
    if (movesIndex >= 0) {
        const std::span<const std::string> moves = args.subspan(movesIndex + 1);
        game.reserve(moves.size() + 1);
        for (const std::string& word : moves) {
            auto [next, ok] = game.back().MakeMoveLAN(word, chess960);
            if (!ok) return refuse("Wrong move");
            game.push_back(next);
        }
    }
    positions = std::move(game);
    firstFullMove = fullMove;
}

void UciProtocol::setOptionCommand(std::span<const std::string> fields) {
    const int valIdx = findIndexString(fields, "value");
    // A button has no value: "setoption name Clear Hash" presses it (a value would be ignored).
    if (const size_t nameEnd = valIdx < 0 ? fields.size() : static_cast<size_t>(valIdx);
        nameEnd >= 2) {
        const std::string optionName = join(fields.subspan(1, nameEnd - 1));
        for (engine::EngineOption* option : engine.GetOptions())
            if (utils::EqualsIgnoreCase(option->GetName(), optionName) &&
                dynamic_cast<engine::ButtonOption*>(option)) {
                option->SetValue("");
                return;
            }
    }
    // Fewer than four words, no "value", "value" in the place of "name", or nothing after it.
    // "value" right after "name" leaves an empty name, which no option has.
    if (fields.size() < 4 || valIdx < 1 || static_cast<size_t>(valIdx) + 1 >= fields.size()) {
        debugUci("invalid setoption arguments");
        return;
    }
    const std::string optionName = join(fields.subspan(1, valIdx - 1));
    // The value is the rest of the line as sent, blanks inside kept (folder names have them):
    // the words after "setoption" and fields up to "value".
    const std::string_view value = textAfterWords(commandLine, static_cast<size_t>(valIdx) + 2);
    for (engine::EngineOption* option : engine.GetOptions()) {
        if (!utils::EqualsIgnoreCase(option->GetName(), optionName)) continue;
        if (std::optional<std::string> error = option->SetValue(value)) debugUci(*error);
        return;
    }
    debugUci("unhandled option");
}

// While pondering, "ponderhit" acts at once in the thinking state; here no ponder search runs.
void UciProtocol::ponderhitCommand(std::span<const std::string>) { debugUci("Not implemented"); }

bool endsByItself(const engine::LimitsType& limits) {
    // "go mate N" alone searches until it finds its mate, which may not exist.
    engine::LimitsType bounded = limits;
    bounded.Mate = 0;
    return !limits.Ponder && engine::HasFiniteLimit(bounded);
}

bool UciProtocol::noPosition() {
    if (!positions.empty()) return false;
    debugUci("No position: the last position command was refused");
    return true;
}

void UciProtocol::goCommand(std::span<const std::string> fields) {
    if (!fields.empty() && fields[0] == "perft") return perftCommand(fields.subspan(1));
    // The controller gets an answer it can tell from a move, at once, and nothing changes.
    if (noPosition()) {
        writeLine("bestmove 0000");
        return;
    }
    // Options set since the last "isready" take effect now, with their reports, as "isready"
    // would apply them: some GUIs (ChessX) send "isready" before their "setoption" lines and
    // "go" right after them. With nothing changed the tables and what they hold stay.
    readyCommand(false);
    std::vector<std::string> notices;
    engine::SearchParams params{positions, boundedLimits(parseLimits(fields, &notices))};
    // The search reads "searchmoves" in the engine's own text, the king's step for castling.
    if (const backend::Position* game = chess960Game())
        for (std::string& word : params.Limits.SearchMoves)
            for (const backend::EvaledMove& em : backend::GenerateAllLegalMoves(game))
                if (em.Move.IsCastling() &&
                    utils::EqualsIgnoreCase(game->MoveText(em.Move, true), word))
                    word = em.Move.String();
    for (const std::string& text : notices) debugUci(text);
    searchLimits = params.Limits;
    searchEndsByItself = endsByItself(params.Limits);
    pondering = params.Limits.Ponder;
    auto [context, cancelSearch] = engine::Context::WithCancel(engine::Context::Background());
    cancel.Set(cancelSearch);
    state = &UciProtocol::thinking;
    // On the one thread the searches keep (started with the protocol): the previous search has
    // handed over its move already; Wait lets the rest of its job return. Where the system
    // refused that thread, the consumer searches once this command is done.
    if (searchTask.Resize(1) == 0) {
        inlineSearch = InlineSearch{context, std::move(params)};
        return;
    }
    searchTask.Wait();
    // Init-captures: clang before 16 cannot capture a structured binding by name.
    searchTask.Run([this, searchContext = context, params = std::move(params)](size_t) {
        backend::Move move = engine.Search(searchContext, params);
        postMove(move);
    });
}

// "go perft N": the leaves below each root move, then their sum, in the form controllers and
// other engines' perft tools print.
void UciProtocol::perftCommand(std::span<const std::string> args) {
    const std::optional<int64_t> depth = args.empty() ? std::nullopt : parseNumber(args[0]);
    // Far beyond any count that could finish; the bound keeps the recursion's stack small.
    constexpr int64_t maxDepth = 64;
    if (!depth || *depth < 1 || *depth > maxDepth) {
        debugUci("perft needs a depth from 1 to " + std::to_string(maxDepth));
        return;
    }
    if (noPosition()) return;
    const backend::Position& root = positions.back();
    uint64_t total = 0;
    for (const backend::EvaledMove& em : backend::GenerateAllLegalMoves(&root)) {
        backend::Position child;
        root.MakeLegalMove(em.Move, &child);
        const uint64_t count = backend::Perft(child, static_cast<int>(*depth) - 1);
        writeLine(moveText(em.Move, chess960Game()) + ": " + std::to_string(count));
        total += count;
    }
    writeLine("");
    writeLine("Nodes searched: " + std::to_string(total));
}

}  // namespace uci
