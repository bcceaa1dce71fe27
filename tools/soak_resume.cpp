/*
 * Takes over the games of an interrupted match from its PGN file. ReadEarlierGames reads the whole
 * file, then checks each game against what this command line would play under the same number, and
 * collects number and winner in file order. The openings must have been loaded with the same
 * options beforehand, since OfPair supplies what the games are compared with. After a refusal
 * winners may already hold some games, so it counts only when the result is true.
 */
#include "tools/soak_resume.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "tools/pgn.h"

namespace soak {

namespace {

// Where line number line (from 1) of the file starts; nullopt when the file cannot be read.
std::optional<std::uintmax_t> offsetOfLine(const std::string& file, int line) {
    // Binary mode keeps the characters read equal to the bytes on disk, which is what resize_file
    // counts in; a CR before the line end stays in text and is counted.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::uintmax_t offset = 0;
    for (int at = 1; at < line; at++) {
        std::string text;
        if (!std::getline(in, text)) return std::nullopt;
        offset += text.size() + 1;
    }
    return offset;
}

// A game as soak writes it always ends its moves with the result; one without is the game the
// run was writing when it was killed.
bool cutShort(const pgn::Game& game) { return game.result.empty() || !game.error.empty(); }

}  // namespace

bool ReadEarlierGames(const Options& o, const Openings& openings,
                      std::vector<std::pair<int, int>>* winners) {
    std::vector<pgn::Game> games;
    {
        // The stream lives in this block alone, so the file is closed before it is cut further
        // down.
        std::ifstream in(o.pgnFile);
        if (!in) {
            std::fprintf(stderr, "soak: --resume: cannot read %s\n", o.pgnFile.c_str());
            return false;
        }
        pgn::Reader reader(in);
        for (pgn::Game game; reader.Next(&game);) games.push_back(game);
    }
    // The file is cut only once every game before the unfinished one was taken: a command line
    // that is refused leaves the file as it was.
    const bool unfinished = !games.empty() && cutShort(games.back());
    // Copied before pop_back destroys the game, because its line number is needed for the cut.
    const std::optional<pgn::Game> cut =
        unfinished ? std::optional<pgn::Game>(games.back()) : std::nullopt;
    if (unfinished) games.pop_back();
    const std::string tc = TimeControlTag(o);
    auto refuse = [&](const pgn::Game& game, const std::string& why) {
        std::fprintf(stderr, "soak: --resume: %s, game at line %d: %s\n", o.pgnFile.c_str(),
                     game.line, why.c_str());
        return false;
    };
    std::set<int> numbers;
    for (const pgn::Game& game : games) {
        // The unfinished last game is already gone from the list, so a damaged game found here has
        // others after it or ends with a result, and is refused, not cut.
        if (!game.error.empty()) return refuse(game, game.error);
        if (game.result.empty()) return refuse(game, "its moves end without a result");
        const std::string* round = game.Tag("Round");
        int number = 0;
        if (!round || !ParseInt(round->c_str(), 1, o.games, &number))
            return refuse(game, "its Round is not a game number up to --games");
        std::string error;
        const std::string result = pgn::ResultOf(game, &error);
        if (result.empty()) return refuse(game, error.empty() ? "it has no result" : error);
        const std::string* timeControl = game.Tag("TimeControl");
        if (!timeControl || *timeControl != tc)
            return refuse(game, "played at " + (timeControl ? *timeControl : "no time control") +
                                    ", not " + tc);
        // Numbers count from 1 and pairs from 0: games 7 and 8 both give pair 3, as g / 2 does in
        // PlayGames.
        const Opening opening = openings.OfPair((number - 1) / 2);
        const std::string* fen = game.Tag("FEN");
        // An empty fen and StartFen both mean the standard start, for which the game must have no
        // FEN tag or an empty one.
        const bool standardStart = opening.fen.empty() || opening.fen == backend::StartFen;
        std::optional<pgn::Replay> replay = pgn::ReplayGame(game, &error);
        if (!replay) return refuse(game, error);
        // The size is compared first because std::equal reads as many replayed moves as the
        // opening has. A file opening has no played moves, so there the FEN decides alone.
        if ((fen ? *fen : "") != (standardStart ? "" : opening.fen) ||
            replay->moves.size() < opening.played.size() ||
            !std::equal(opening.played.begin(), opening.played.end(), replay->moves.begin()))
            return refuse(game, "not the opening of game " + std::to_string(number) +
                                    " here (another --seed, --openings or --chess960?)");
        const int white = (number - 1) % 2;  // engine1 has White in odd-numbered games
        // Engines are numbered from 0 here: in game 2 white is 1, so "1-0" gives 1 and "0-1" gives
        // 0.
        const int winner = result == "1-0" ? white : result == "0-1" ? 1 - white : -1;
        if (!numbers.insert(number).second)
            return refuse(game, "game " + std::to_string(number) + " is in the file twice");
        winners->emplace_back(number, winner);
    }
    if (!cut) return true;
    const std::optional<std::uintmax_t> offset = offsetOfLine(o.pgnFile, cut->line);
    // With an error code resize_file reports failure through ec and does not throw, so it ends in
    // the same message as an unreadable file.
    std::error_code ec;
    if (offset) std::filesystem::resize_file(o.pgnFile, *offset, ec);
    if (!offset || ec) {
        std::fprintf(stderr, "soak: --resume: %s: cannot cut off the unfinished game at line %d\n",
                     o.pgnFile.c_str(), cut->line);
        return false;
    }
    std::printf(
        "resumed: %s: the game at line %d was cut short (no result) and is removed: the "
        "file ends with its last complete game\n",
        o.pgnFile.c_str(), cut->line);
    return true;
}

}  // namespace soak
