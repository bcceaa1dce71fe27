// datagen: self-play training positions for the tuners and the network trainer, played in this
// process.
//
//   datagen OUTPUT [--games N] [--threads N] [--nodes N] [--random-plies N] [--book FILE]
//                  [--opening-window CP] [--positions N|all] [--quiet bestmove|qsearch]
//                  [--format text|bin] [--hash MB] [--seed N] [--syzygy PATH] [--chess960]
//
// Every worker thread plays games against itself with an engine of its own (one search thread,
// a small table) at a fixed node budget per move. A game starts from random legal plies from the
// start position (from a position drawn from --book, or with --chess960 from a Chess960 start
// drawn among the 960), kept only when the first search scores the position within the opening
// window. It ends by the rules (mate, stalemate, repetition, fifty moves, bare material), by the
// tablebases when --syzygy names them, or by adjudication: a win when a search reports a mate,
// or when the scores of both sides stay beyond 2000 cp for the same side over 4 moves each; a
// draw when after move 40 the scores stay within 10 cp for 10 moves each. Of each game at most N
// (--positions, all of them with "all") positions are kept, drawn at random among the quiet ones,
// each at most once over the file. Quiet is, by default, not in check with a best move (the one
// the game played) that is no capture or promotion: the position's score is then not about to
// change by an exchange the network cannot see; --quiet qsearch keeps instead the positions whose
// quiescence value equals the static evaluation (the tuners' older filter).
//
// A game's positions are appended to OUTPUT together once it has ended, as "FEN | score |
// result" lines (the text format the common trainers read, and the tuners too) or, with --format
// bin or an OUTPUT ending in ".bin", as the trainer's 32-byte records. The score is the game's
// search of that position in centipawns from White's point of view (a mate in n plies as
// +-(32000 - n)), the result White's: 1.0, 0.5 or 0.0. An existing OUTPUT is appended to only
// when it is datagen's: every line a position line (lines of the old form "FEN;result" count) or
// every record valid; its positions are not written again. Its last line without a line feed, or
// a last record cut short, is what an interrupted write leaves and is cut off first.
//
// Ctrl-C (or a termination request) ends the run: games still being played are dropped, so the
// file only ever holds whole games and whole lines. A failed write (a full disk) ends it too: the
// file is cut back to the end of the last game written whole, and the counts are those of the
// games in the file. OUTPUT must be a regular file or a new path: a directory, a FIFO or a device
// is refused before anything is read or written. Threads the system refuses are done without,
// with a message. With --threads 1 and --seed the run is reproducible. Exit status 0; 1 after a
// write error or when no thread could be started; 2 for a bad command line or an output that
// cannot be written or is not datagen's (then nothing is written).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "backend/position.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "engine/thread.h"
#include "evaluation/evaluation.h"
#include "fathom/constants.h"
#include "fathom/fathom.h"
#include "tools/help.h"
#include "tools/pgn.h"
#include "tools/training_data.h"
#include "tuning/games_file.h"
#include "utils/file.h"
#include "utils/interrupt.h"
#include "utils/processors.h"
#include "utils/types.h"

namespace {

using backend::Move;
using backend::Position;
using Clock = std::chrono::steady_clock;

const char* const USAGE =
    "usage: datagen OUTPUT [--games N] [--threads N] [--nodes N] [--random-plies N]\n"
    "               [--book FILE] [--opening-window CP] [--positions N|all]\n"
    "               [--quiet bestmove|qsearch] [--format text|bin] [--hash MB] [--seed N]\n"
    "               [--syzygy PATH] [--chess960]\n"
    "  OUTPUT               positions are appended here as \"FEN | score | result\" lines\n"
    "                       (score: the search's, centipawns, White's view; result 1.0, 0.5,\n"
    "                       0.0 for White), or as 32-byte records with --format bin or .bin\n"
    "  --games N            games to play (default 100000)\n"
    "  --threads N          games played at once, one engine each (default: all processors)\n"
    "  --nodes N            nodes a move (default 5000)\n"
    "  --random-plies N     random plies from the start position (default 8)\n"
    "  --book FILE          start from positions of FILE (one FEN or EPD a line), drawn at\n"
    "                       random, before the random plies\n"
    "  --opening-window CP  keep an opening its first search scores within CP (default 200)\n"
    "  --positions N|all    quiet positions kept a game at most (default 10)\n"
    "  --quiet bestmove     quiet: not in check, the move played no capture or promotion\n"
    "                       (default); qsearch: the quiescence value is the static evaluation\n"
    "  --format text|bin    the output's form (default: bin for a .bin OUTPUT, else text)\n"
    "  --hash MB            each engine's Hash (default 8)\n"
    "  --seed N             with --threads 1, the same games again (default: a random seed)\n"
    "  --syzygy PATH        end games by the tablebases found under PATH\n"
    "  --chess960           start each game from a Chess960 start position drawn at random\n"
    "                       (FENs then have Shredder-FEN castling letters)\n";

// Adjudication: scores in centipawns from White's point of view.
constexpr int WinScore = 2000;
constexpr int WinPlies = 8;  // 4 moves of each side
constexpr int DrawScore = 10;
constexpr int DrawPlies = 20;       // 10 moves of each side
constexpr int DrawFromPly = 78;     // move 40 (ply 78 is White's 40th move)
constexpr int OpeningTries = 1000;  // random openings per game before giving up

struct Settings {
    std::string output;
    int64_t games = 100000;
    int64_t threads = utils::ProcessorCount();
    int64_t nodes = 5000;
    int64_t randomPlies = 8;
    int64_t openingWindow = 200;
    int64_t positions = 10;
    int64_t hash = 8;
    std::optional<uint64_t> seed;
    std::string syzygy;
    bool chess960 = false;
    bool qsearchQuiet = false;
    std::optional<bool> binary;  // none: by OUTPUT's extension
    std::string book;
};

std::optional<int64_t> parseNumber(const std::string& text, int64_t min, int64_t max) {
    int64_t v = 0;
    if (!tools::ParseNumber(text, &v) || v < min || v > max) return std::nullopt;
    return v;
}

// The command line, or a message saying what is wrong with it.
std::optional<Settings> parseArguments(int argc, char** argv, std::string* error) {
    Settings s;
    struct Numeric {
        const char* name;
        int64_t* field;
        int64_t min, max;
    };
    const Numeric numeric[] = {
        {"--games", &s.games, 1, int64_t{1} << 40},
        {"--threads", &s.threads, 1, 4096},
        {"--nodes", &s.nodes, 1, int64_t{1} << 40},
        {"--random-plies", &s.randomPlies, 0, 200},
        {"--opening-window", &s.openingWindow, 0, 32000},
        {"--positions", &s.positions, 1, 1000},
        {"--hash", &s.hash, 4, 262144},
    };
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            if (!s.output.empty()) {
                *error = "more than one output file: " + s.output + ", " + arg;
                return std::nullopt;
            }
            s.output = arg;
            continue;
        }
        if (arg == "--chess960") {
            s.chess960 = true;
            continue;
        }
        if (arg == "--positions" && i + 1 < argc && std::string_view(argv[i + 1]) == "all") {
            s.positions = std::numeric_limits<int64_t>::max();
            i++;
            continue;
        }
        if (i + 1 >= argc) {
            *error = arg + " needs a value";
            return std::nullopt;
        }
        const std::string value = argv[++i];
        const Numeric* n = std::find_if(std::begin(numeric), std::end(numeric),
                                        [&](const Numeric& x) { return arg == x.name; });
        if (n != std::end(numeric)) {
            const std::optional<int64_t> v = parseNumber(value, n->min, n->max);
            if (!v) {
                *error = arg + " takes a whole number from " + std::to_string(n->min) + " to " +
                         std::to_string(n->max) + (arg == "--positions" ? " or all" : "") +
                         ", not \"" + value + "\"";
                return std::nullopt;
            }
            *n->field = *v;
        } else if (arg == "--seed") {
            uint64_t v = 0;
            if (!tools::ParseNumber(value, &v)) {
                *error = "--seed takes a non-negative whole number, not \"" + value + "\"";
                return std::nullopt;
            }
            s.seed = v;
        } else if (arg == "--syzygy") {
            s.syzygy = value;
        } else if (arg == "--book") {
            s.book = value;
        } else if (arg == "--quiet" && (value == "bestmove" || value == "qsearch")) {
            s.qsearchQuiet = value == "qsearch";
        } else if (arg == "--format" && (value == "text" || value == "bin")) {
            s.binary = value == "bin";
        } else if (arg == "--quiet" || arg == "--format") {
            *error = arg +
                     (arg == "--quiet" ? " takes bestmove or qsearch" : " takes text or bin") +
                     ", not \"" + value + "\"";
            return std::nullopt;
        } else {
            *error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    if (s.output.empty()) {
        *error = "no output file";
        return std::nullopt;
    }
    if (!s.binary) s.binary = s.output.size() >= 4 && s.output.ends_with(".bin");
    return s;
}

uint64_t splitMix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::string duration(double seconds) {
    if (seconds < 0 || seconds > 1e9) return "?";
    const int64_t s = static_cast<int64_t>(seconds + 0.5);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buffer;
}

// The identity of a position for duplicate removal: its FEN without the move counters, as the
// file holds it (so a position read back from an earlier run matches the same one played now).
uint64_t positionKey(std::string_view fen) {
    size_t end = 0;
    for (int field = 0; field < 4 && end != std::string_view::npos; field++)
        end = fen.find(' ', end == 0 ? 0 : end + 1);
    return std::hash<std::string_view>{}(fen.substr(0, end));
}

// The same for a record: its board, side and en-passant square (the castling rights are in the
// board's codes), read straight from the bytes, so that a long file of records is taken in at
// once.
uint64_t recordKey(const tools::PackedPosition& record) {
    char identity[26];
    std::memcpy(identity, &record, 24);
    identity[24] = static_cast<char>(record.sideToMove);
    identity[25] = static_cast<char>(record.epSquare);
    return std::hash<std::string_view>{}(std::string_view(identity, sizeof identity));
}

// A position a game keeps, in both forms: the text line is also its identity in the file.
struct Kept {
    std::string fen;
    int score;  // White's point of view
    uint64_t key;
    tools::PackedPosition record;
};

// What all workers share: the output file, the positions already in it, the counts.
class Run {
  public:
    // file is unbuffered and holds whole lines (records) over its first size bytes.
    Run(const Settings& given, std::FILE* file, int64_t size, std::unordered_set<uint64_t> written,
        fathom::ProbeSettings tables, std::vector<Position> openings)
        : settings(given),
          tablebases(tables),
          book(std::move(openings)),
          out(file),
          whole(size),
          seen(std::move(written)) {}

    const Settings& settings;
    const fathom::ProbeSettings tablebases;
    const std::vector<Position> book;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> claimed{0};
    std::atomic<int64_t> games{0}, positions{0}, whiteWins{0}, blackWins{0}, draws{0};

    // Writes the game's chosen positions (those not in the file yet, at most M of them, in the
    // order of candidates) as one block, so that a stop never splits a game or a line. A block
    // that cannot be written whole stops the run: the file is cut back to the blocks before it,
    // and the game is not counted.
    void write(const std::vector<Kept>& kept, const char* result, int outcome) {
        std::string block;
        int64_t written = 0;
        {
            std::lock_guard lock(mutex);
            if (!error.empty()) return;
            for (size_t i = 0; i < kept.size() && written < settings.positions; i++) {
                if (!seen.insert(kept[i].key).second) continue;
                if (*settings.binary) {
                    block.append(reinterpret_cast<const char*>(&kept[i].record),
                                 sizeof kept[i].record);
                } else {
                    block += kept[i].fen;
                    block += " | ";
                    block += std::to_string(kept[i].score);
                    block += " | ";
                    block += result;
                    block += '\n';
                }
                written++;
            }
            if (!block.empty()) {
                if (std::fwrite(block.data(), 1, block.size(), out) != block.size() ||
                    std::fflush(out) != 0) {
                    failed(std::strerror(errno));
                    return;
                }
                whole += static_cast<int64_t>(block.size());
            }
        }
        positions += written;
        (outcome > 0 ? whiteWins : outcome < 0 ? blackWins : draws)++;
        games++;
    }

    // Closes the file (whose lines are all whole unless a write failed). The first write error
    // in the run, empty when there was none.
    std::string close() {
        std::lock_guard lock(mutex);
        if (std::fclose(out) != 0 && error.empty()) error = std::strerror(errno);
        out = nullptr;
        return error;
    }

    // When a write failed and the cut did too: the reason, else empty.
    std::string cutError() const { return cut; }

  private:
    // After a failed write (mutex held): keep its reason, stop the run and cut off the part of
    // the block that reached the file.
    void failed(const char* reason) {
        error = reason;
        stop = true;
        if (!utils::TruncateFile(out, whole)) cut = std::strerror(errno);
    }

    std::FILE* out;
    int64_t whole;  // bytes of whole lines at the start of the file
    std::mutex mutex;
    std::unordered_set<uint64_t> seen;
    std::string error, cut;
};

class Worker {
  public:
    Worker(Run& shared, uint64_t seed) : run(shared), rng(seed) {
        engine.Options.Threads.Val = 1;
        engine.Options.Hash.Val = run.settings.hash;
        engine.Update = [this](const engine::SearchInfo& info) { last = info; };
        limits.Nodes = run.settings.nodes;
    }

    void Play() {
        while (!run.stop.load() && run.claimed.fetch_add(1) < run.settings.games) {
            if (!playGame()) return;
        }
    }

  private:
    struct Searched {
        Move move;
        int score;  // side to move's point of view; mates as +-(Mate - plies)
        bool mate;
    };

    Searched search() {
        last = engine::SearchInfo{};
        const Move move = engine.Search(engine::Context::Background(), {game, limits});
        const engine::UciScore& s = last.Score;
        if (s.IsMate)
            return {move, s.Mate > 0 ? utils::Mate - (2 * s.Mate - 1) : -utils::Mate - 2 * s.Mate,
                    true};
        return {move, s.Centipawn, false};
    }

    // A position reached by random plies from the start, its first search within the window.
    // False when stopped (or when no opening was found at all).
    bool openGame(Searched* first) {
        for (int attempt = 0; attempt < OpeningTries; attempt++) {
            if (run.stop.load()) return false;
            game.assign(1, backend::InitialPosition);
            if (!run.book.empty())
                game[0] =
                    run.book[std::uniform_int_distribution<size_t>(0, run.book.size() - 1)(rng)];
            else if (run.settings.chess960)
                game[0] = *backend::ParseFen(
                    backend::Chess960StartFen(std::uniform_int_distribution<int>(0, 959)(rng)),
                    true);
            bool dead = false;
            for (int64_t ply = 0; ply < run.settings.randomPlies && !dead; ply++) {
                const backend::MoveList moves = backend::GenerateAllLegalMoves(&game.back());
                if (moves.size == 0) {
                    dead = true;
                    break;
                }
                std::uniform_int_distribution<int> pick(0, moves.size - 1);
                Position next;
                game.back().MakeLegalMove(moves[pick(rng)].Move, &next);
                game.push_back(next);
            }
            if (dead || backend::GenerateAllLegalMoves(&game.back()).size == 0) continue;
            engine.NewGame();
            *first = search();
            if (!first->mate && std::abs(first->score) <= run.settings.openingWindow) return true;
        }
        return false;
    }

    // The result of the game in its last position by the rules or the tablebases (+1 White
    // won, -1 Black won, 0 a draw), none while it goes on.
    std::optional<int> ruled() const {
        const Position& pos = game.back();
        const int toMove = pos.SideToMove == backend::White ? 1 : -1;
        if (backend::GenerateAllLegalMoves(&pos).size == 0) return pos.IsInCheck() ? -toMove : 0;
        if (pos.FiftyMove >= 100 || backend::InsufficientMaterial(pos)) return 0;
        int seen = 0;
        for (auto it = game.rbegin(); it != game.rend(); ++it) {
            if (it->Key == pos.Key && ++seen >= 3) return 0;
            if (it->FiftyMove == 0) break;
        }
        if (fathom::IsWDLProbeable(pos, engine::MAX_HEIGHT, run.tablebases)) {
            const uint32_t wdl = fathom::ProbeWDL(pos, engine::MAX_HEIGHT);
            if (wdl == fathom::TB_WIN) return toMove;
            if (wdl == fathom::TB_LOSS) return -toMove;
            if (wdl != fathom::TB_RESULT_FAILED) return 0;
        }
        return std::nullopt;
    }

    // The result by the scores of the last searches (White's point of view), none while open.
    std::optional<int> adjudicated(const Searched& s, int whiteScore) {
        if (s.mate) return whiteScore > 0 ? 1 : -1;
        scores.push_back(whiteScore);
        const size_t n = scores.size();
        if (n >= WinPlies) {
            const auto from = scores.end() - WinPlies;
            if (std::all_of(from, scores.end(), [](int v) { return v >= WinScore; })) return 1;
            if (std::all_of(from, scores.end(), [](int v) { return v <= -WinScore; })) return -1;
        }
        if (n >= DrawPlies && static_cast<int>(game.size()) - 1 >= DrawFromPly &&
            std::all_of(scores.end() - DrawPlies, scores.end(),
                        [](int v) { return std::abs(v) <= DrawScore; }))
            return 0;
        return std::nullopt;
    }

    // Whether the position is one to keep: not in check and, by the default rule, the move the
    // game played from it (its search's best) no capture or promotion.
    bool quiet(const Position& pos, Move played) {
        if (pos.IsInCheck()) return false;
        if (!run.settings.qsearchQuiet) return !played.IsCaptureOrPromotion();
        probe->StartSearch(pos, {&probeTable, &noPawnTable, {}});
        return probe->quiescence(0, -utils::Mate, utils::Mate, 0, false) ==
               evaluation::Evaluate(&pos);
    }

    // Plays one game to its end and writes it; false when stopped first.
    bool playGame() {
        Searched s;
        if (!openGame(&s)) return false;
        scores.clear();
        std::vector<size_t> searchedAt;  // indexes into game of the positions searched
        std::vector<int> searchedScore;  // their scores, White's point of view
        std::vector<Move> searchedMove;  // their searches' best moves
        std::optional<int> result;
        while (true) {
            searchedAt.push_back(game.size() - 1);
            searchedMove.push_back(s.move);
            const Position& pos = game.back();
            const int whiteScore = pos.SideToMove == backend::White ? s.score : -s.score;
            searchedScore.push_back(whiteScore);
            if ((result = adjudicated(s, whiteScore))) break;
            Position next;
            if (!s.move || !pos.MakeMove(s.move, &next)) {  // cannot happen: a legal root move
                std::fprintf(stderr, "datagen: the search returned no legal move\n");
                result = 0;
                break;
            }
            game.push_back(next);
            if ((result = ruled())) break;
            if (run.stop.load()) return false;
            s = search();
        }

        std::vector<size_t> candidates;  // indexes into searchedAt
        for (size_t i = 0; i < searchedAt.size(); i++)
            if (quiet(game[searchedAt[i]], searchedMove[i])) candidates.push_back(i);
        std::shuffle(candidates.begin(), candidates.end(), rng);
        const int label = *result > 0   ? tools::RESULT_WIN
                          : *result < 0 ? tools::RESULT_LOSS
                                        : tools::RESULT_DRAW;
        std::vector<Kept> kept;
        for (size_t i : candidates) {
            const size_t at = searchedAt[i];
            const int fullMove = static_cast<int>(at / 2 + 1);
            std::string fen = pgn::Fen(game[at], fullMove);
            // The record from the text, so that both forms drop an en-passant square no capture
            // can use, and a position has one identity whichever form the file has.
            const tools::PackedPosition record =
                tools::Pack(*backend::ParseFen(fen, true), searchedScore[i], label, fullMove);
            const uint64_t key = *run.settings.binary ? recordKey(record) : positionKey(fen);
            kept.push_back({std::move(fen), searchedScore[i], key, record});
        }
        const char* text = *result > 0 ? "1.0" : *result < 0 ? "0.0" : "0.5";
        run.write(kept, text, *result);
        return true;
    }

    Run& run;
    std::mt19937_64 rng;
    engine::Engine engine;
    engine::LimitsType limits;
    engine::SearchInfo last;
    std::vector<Position> game;
    std::vector<int> scores;
    // The quiet test's own searcher: a one-slot table and no pawn-king cache, so that it neither
    // depends on nor disturbs the games' searches.
    std::unique_ptr<engine::thread> probe = std::make_unique<engine::thread>();
    transposition::TranspositionTable probeTable;
    evaluation::PawnKingTable noPawnTable;
};

// What an existing output holds: the identities of its positions (so that appending runs add
// no duplicates) and where its whole lines or records end.
struct Existing {
    std::unordered_set<uint64_t> keys;
    int64_t whole = 0;
    int64_t size = 0;
};

// Reads the output file, if there is one; false with *error when it is not datagen's: a line
// that is no position line, an invalid record, or text where records are asked for.
bool readExisting(const Settings& settings, Existing* existing, std::string* error) {
    std::ifstream in(settings.output, std::ios::binary);
    if (!in) return true;  // nothing there yet (or unreadable: opening for writing says why)
    const std::string name = settings.output;
    if (*settings.binary) {
        tools::PackedPosition record;
        for (int64_t index = 0; in.read(reinterpret_cast<char*>(&record), sizeof record); index++) {
            std::string why;
            if (!tools::IsValidRecord(record, &why)) {
                *error = name + ": record " + std::to_string(index) + ": " + why +
                         "; not datagen's records, not appended to";
                return false;
            }
            existing->keys.insert(recordKey(record));
            existing->whole += static_cast<int64_t>(sizeof record);
        }
        existing->size = existing->whole + in.gcount();
        return true;
    }
    std::string line;
    for (int64_t number = 1; std::getline(in, line); number++) {
        if (in.eof()) {
            // A last line without its line feed is what an interrupted write leaves, when it
            // starts as a position line does; anything else is not datagen's.
            const std::string_view board = std::string_view(line).substr(0, line.find(' '));
            if (board.empty() ||
                board.find_first_not_of("12345678/pnbrqkPNBRQK") != std::string_view::npos ||
                !std::all_of(line.begin(), line.end(),
                             [](char c) { return c >= ' ' && c < 127; })) {
                *error = name + ": line " + std::to_string(number) +
                         " is no position line; not datagen's output, not appended to";
                return false;
            }
            existing->size = existing->whole + static_cast<int64_t>(line.size());
            return true;
        }
        const int64_t end = existing->whole + static_cast<int64_t>(line.size()) + 1;
        if (!line.empty() && line != "\r") {
            if (!tuning::parseLine(line)) {
                *error = name + ": line " + std::to_string(number) +
                         " is no position line; not datagen's output, not appended to";
                return false;
            }
            existing->keys.insert(
                positionKey(std::string_view(line).substr(0, line.find_first_of(";|"))));
        }
        existing->whole = end;
    }
    existing->size = existing->whole;
    return true;
}

// The positions of --book, each checked.
bool readBook(const Settings& settings, std::vector<Position>* book, std::string* error) {
    if (settings.book.empty()) return true;
    std::ifstream in(settings.book, std::ios::binary);
    if (!in) {
        *error = "cannot read " + settings.book + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int64_t number = 1; std::getline(in, line); number++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::optional<backend::EpdPosition> epd = backend::ReadEpdLine(line, true);
        const std::optional<Position> pos =
            epd ? std::optional<Position>(epd->Board) : std::nullopt;
        if (!pos || backend::GenerateAllLegalMoves(&*pos).size == 0) {
            *error = settings.book + ": line " + std::to_string(number) +
                     " is no position with a legal move";
            return false;
        }
        book->push_back(*pos);
    }
    if (book->empty()) *error = settings.book + ": no positions";
    return !book->empty();
}

// Opens the output for appending, cut back to its whole lines or records: 0, or the exit status
// after a message.
int openOutput(const Settings& settings, Existing* existing, std::FILE** out) {
    // Only a regular file has existing lines to read and an end to append at: a FIFO or a device
    // would make the reading wait or run without end.
    std::string what;
    if (!utils::IsFileOrNothing(settings.output, &what)) {
        std::fprintf(stderr, "datagen: cannot write %s: %s, not a regular file\n",
                     settings.output.c_str(), what.c_str());
        return 2;
    }
    if (!readExisting(settings, existing, &what)) {
        std::fprintf(stderr, "datagen: %s\n", what.c_str());
        return 2;
    }
    *out = std::fopen(settings.output.c_str(), "ab");
    if (!*out) {
        std::fprintf(stderr, "datagen: cannot write %s: %s\n", settings.output.c_str(),
                     std::strerror(errno));
        return 2;
    }
    // Unbuffered: a block is written by one call and either reaches the file or fails there, with
    // nothing left in a buffer that the close would write after the file was cut back.
    std::setvbuf(*out, nullptr, _IONBF, 0);
    if (existing->size != existing->whole) {
        std::fprintf(stderr, "datagen: %s ends in a cut %s (an interrupted write): cut off\n",
                     settings.output.c_str(), *settings.binary ? "record" : "line");
        if (!utils::TruncateFile(*out, existing->whole)) {
            std::fprintf(stderr, "datagen: write error: %s\n", std::strerror(errno));
            std::fclose(*out);
            return 1;
        }
    }
    return 0;
}

void progress(const Run& run, Clock::time_point start) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const int64_t games = run.games.load(), positions = run.positions.load();
    const double rate = elapsed > 0 ? static_cast<double>(games) / elapsed : 0;
    // What the games still missing would take at this rate: 0 once the target is reached, and
    // after an interruption what a further run would need.
    const double eta =
        rate > 0 ? static_cast<double>(std::max<int64_t>(0, run.settings.games - games)) / rate
                 : -1;
    std::fprintf(
        stderr,
        "games %lld positions %lld games/s %.2f positions/s %.1f elapsed %s "
        "eta %s to %lld games (+%lld =%lld -%lld)\n",
        static_cast<long long>(games), static_cast<long long>(positions), rate,
        elapsed > 0 ? static_cast<double>(positions) / elapsed : 0.0, duration(elapsed).c_str(),
        duration(eta).c_str(), static_cast<long long>(run.settings.games),
        static_cast<long long>(run.whiteWins.load()), static_cast<long long>(run.draws.load()),
        static_cast<long long>(run.blackWins.load()));
    std::fflush(stderr);
}

// Plays the run's games on its threads, reporting progress until they end: the exit status.
int play(Run& run, uint64_t seed) {
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    // Before any other thread starts: they inherit the blocked signals.
    utils::InterruptWaiter interrupt([&] {
        run.stop = true;
        std::lock_guard lock(mutex);
        wake.notify_all();
    });
    const int64_t threads = run.settings.threads;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> workers;
    std::atomic<int64_t> running{threads};
    auto done = [&](int64_t count) {
        if ((running -= count) == 0) {
            std::lock_guard lock(mutex);
            finished = true;
            wake.notify_all();
        }
    };
    for (int64_t i = 0; i < threads; i++) {
        try {
            workers.emplace_back([&, i] {
                // Each worker is large (an engine and a spare thread record): built on its thread.
                auto worker =
                    std::make_unique<Worker>(run, splitMix(seed + static_cast<uint64_t>(i)));
                worker->Play();
                done(1);
            });
        } catch (const std::system_error& e) {
            // The system gives no more threads: the games are played by those it gave.
            std::fprintf(stderr, "datagen: %lld threads instead of %lld: %s\n",
                         static_cast<long long>(i), static_cast<long long>(threads), e.what());
            done(threads - i);
            break;
        }
    }
    {
        std::unique_lock lock(mutex);
        while (!finished) {
            if (wake.wait_for(lock, std::chrono::seconds(1), [&] { return finished; })) break;
            progress(run, start);
        }
    }
    for (std::thread& w : workers) w.join();
    const std::string writeError = run.close();
    progress(run, start);
    if (workers.empty()) {
        std::fprintf(stderr, "datagen: no thread to play on\n");
        return 1;
    }
    if (!writeError.empty()) {
        std::fprintf(stderr, "datagen: write error: %s\n", writeError.c_str());
        if (!run.cutError().empty())
            std::fprintf(stderr, "datagen: %s may end in a cut line: cutting it back failed: %s\n",
                         run.settings.output.c_str(), run.cutError().c_str());
        return 1;
    }
    if (run.stop.load()) std::fprintf(stderr, "datagen: stopped; games in progress dropped\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = tools::ReadCommandLine(argc, argv, "datagen", USAGE, parseArguments);
    std::string error;
    backend::Init();
    evaluation::Init();

    fathom::ProbeSettings tablebases;
    if (!settings.syzygy.empty()) {
        tablebases.MaxPieceCount = fathom::SetPath(settings.syzygy).MaxPieceCount;
        if (tablebases.MaxPieceCount == 0) {
            std::fprintf(stderr, "datagen: no tablebases under %s\n", settings.syzygy.c_str());
            return 2;
        }
    }
    std::vector<Position> book;
    if (!readBook(settings, &book, &error)) {
        std::fprintf(stderr, "datagen: %s\n", error.c_str());
        return 2;
    }
    Existing existing;
    std::FILE* out = nullptr;
    if (const int status = openOutput(settings, &existing, &out)) return status;

    const uint64_t seed = settings.seed ? *settings.seed : std::random_device{}();
    std::fprintf(
        stderr,
        "datagen: %lld games to %s (%s), %lld threads, %lld nodes a move, %lld random "
        "plies within %lld cp, %s quiet positions a game, seed %llu, tablebases "
        "%d pieces, %zu positions already in the file\n",
        static_cast<long long>(settings.games), settings.output.c_str(),
        *settings.binary ? "records" : "text", static_cast<long long>(settings.threads),
        static_cast<long long>(settings.nodes), static_cast<long long>(settings.randomPlies),
        static_cast<long long>(settings.openingWindow),
        settings.positions == std::numeric_limits<int64_t>::max()
            ? "all"
            : ("at most " + std::to_string(settings.positions)).c_str(),
        static_cast<unsigned long long>(seed), tablebases.MaxPieceCount, existing.keys.size());
    Run run(settings, out, existing.whole, std::move(existing.keys), tablebases, std::move(book));
    return play(run, seed);
}
