/*
 * Turns one finished game into labelled training positions. Add replays the game twice: the first
 * pass parses each move's comment with ReadSearchComment, the second filters the positions before
 * the moves and appends those it keeps to the caller's vector. Splitting the passes means a parse
 * failure returns before anything is appended or remembered. The counts and the set of position
 * hashes live in the object and carry over from game to game, so the order of the games decides
 * which copy of a repeated position is kept.
 */
#include "tools/searched_positions.h"

#include <algorithm>
#include <cctype>
#include <functional>

using namespace backend;

namespace pgn {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at text[at...] into *value (saturating far beyond any score or depth); false
// when there is none.
bool readNumber(std::string_view text, size_t& at, long long* value) {
    const size_t start = at;
    *value = 0;
    // Capping at each digit keeps the product from overflowing however long the run is, and the
    // index still moves past every digit, so the caller goes on at the first character after the
    // number.
    for (; at < text.size() && isDigit(text[at]); at++)
        *value = std::min(*value * 10 + (text[at] - '0'), 1'000'000'000LL);
    return at > start;
}

std::string_view trimmed(std::string_view text) {
    // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The words of the engine's "info string pgncomment" line inside a comment, up to the quote
// that closes the runner's line="..." field.
std::vector<std::string_view> pgnCommentWords(std::string_view comment) {
    // The views point into the comment's own characters, so they are valid only as long as that
    // text is.
    std::vector<std::string_view> words;
    const std::string_view marker = "pgncomment";
    size_t at = comment.find(marker);
    if (at == std::string_view::npos) return words;
    std::string_view rest = comment.substr(at + marker.size());
    // Without a closing quote find gives npos, and substr then keeps the whole rest.
    rest = rest.substr(0, rest.find('"'));
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ') i++;
        const size_t start = i;
        while (i < rest.size() && rest[i] != ' ') i++;
        if (i > start) words.push_back(rest.substr(start, i - start));
    }
    return words;
}

}  // namespace

std::optional<SearchComment> ReadSearchComment(std::string_view comment, std::string* why) {
    const std::string_view text = trimmed(comment);
    SearchComment out;
    // Returns the defaults, with searched false, which is a valid answer and not an error. Past
    // this line the text has at least one character, which the sign test below relies on.
    if (text.empty() || text == "book" || text.rfind("book ", 0) == 0) return out;
    auto damaged = [&](const char* what) -> std::optional<SearchComment> {
        *why = std::string(what) + " in the comment {" + std::string(comment) + "}";
        return std::nullopt;
    };

    size_t at = 0;
    const bool negative = text[at] == '-';
    if (text[at] == '+' || text[at] == '-') at++;
    long long value = 0;
    if (at < text.size() && text[at] == 'M') {
        at++;
        if (!readNumber(text, at, &value)) return damaged("no number after the mate's M");
        out.mate = true;
    } else {
        if (!readNumber(text, at, &value)) return damaged("no score");
        value *= 100;
        if (at < text.size() && text[at] == '.') {
            // Pawns to centipawns exactly, from the digits: "0.29" is 29, not 28.999...
            const size_t start = ++at;
            long long fraction = 0;
            int digits = 0;
            // Digits after the third are skipped, not kept, but must still be consumed so that the
            // '/' test below finds its place.
            for (; at < text.size() && isDigit(text[at]); at++, digits++)
                if (digits < 3) fraction = fraction * 10 + (text[at] - '0');
            if (at == start) return damaged("no digit after the score's point");
            // Pads to thousandths: "-1.5" has fraction 5, becomes 500, adds 50 to the 100 from the
            // whole pawn and ends as -150. Rounding may carry: "0.995" gives 100.
            for (; digits < 3; digits++) fraction *= 10;
            value += (fraction + 5) / 10;  // thousandths of a pawn, rounded to centipawns
        }
    }
    if (at >= text.size() || text[at] != '/') return damaged("no \"/depth\" after the score");
    at++;
    long long depth = 0;
    if (!readNumber(text, at, &depth)) return damaged("no depth after the score's '/'");
    if (at < text.size() && text[at] != ' ' && text[at] != ',')
        return damaged("unexpected text after the depth");
    // A runner that got no report from the engine writes "0.00/0": no search to learn from.
    out.searched = depth > 0;
    // Beyond what a training record holds (int16): as the record would store it, in both forms.
    value = std::min(value, 32767LL);
    // The sign goes on after the cap, so the limits are symmetric, -32767 to 32767.
    out.score = static_cast<int>(negative ? -value : value);
    out.depth = static_cast<int>(depth);

    const std::vector<std::string_view> words = pgnCommentWords(text);
    for (size_t i = 0; i < words.size(); i++) {
        if (words[i] != "quiet") continue;
        if (i + 1 >= words.size() || (words[i + 1] != "0" && words[i + 1] != "1"))
            return damaged("pgncomment \"quiet\" not followed by 0 or 1");
        // If "quiet" occurs more than once, the last one counts.
        out.quiet = words[i + 1] == "1";
    }
    return out;
}

std::optional<std::string> SearchedPositions::Add(const Game& game,
                                                  std::vector<ScoredPosition>* out) {
    std::string error;
    std::optional<FinishedGame> finished = ReadFinishedGame(game, &counts, &error);
    if (!finished) return error;
    const std::string& result = finished->result;
    const Replay& replay = finished->replay;

    // Every comment is read before anything is taken: a damaged one refuses the whole game.
    std::vector<SearchComment> searches;
    // This pass needs the board and move number only to word the error, such as "12... Nf6: no
    // score".
    Position pos = replay.start;
    int fullMove = replay.fullMove;
    for (size_t ply = 0; ply < replay.moves.size(); ply++) {
        // Moves beyond the end of the comment list are treated as having an empty comment, hence
        // as book moves.
        const std::string_view comment =
            ply < game.comments.size() ? std::string_view(game.comments[ply]) : "";
        const std::optional<SearchComment> search = ReadSearchComment(comment, &error);
        if (!search) {
            counts.malformed++;
            return "move " + std::to_string(fullMove) + (pos.SideToMove == White ? ". " : "... ") +
                   game.moves[ply] + ": " + error;
        }
        searches.push_back(*search);
        if (pos.SideToMove == Black) fullMove++;
        Position next;
        pos.MakeLegalMove(replay.moves[ply], &next);
        pos = next;
    }

    const int whiteResult = result == "1-0" ? 2 : result == "0-1" ? 0 : 1;
    pos = replay.start;
    fullMove = replay.fullMove;
    for (size_t ply = 0; ply < replay.moves.size(); ply++) {
        const SearchComment& search = searches[ply];
        const Move move = replay.moves[ply];
        if (!search.searched) {
            counts.book++;
        } else {
            counts.searched++;
            // The first matching test takes the move, so it falls under one reason only. A quiet
            // move before skipPlies adds to searched and to none of the others.
            if (pos.IsInCheck() || move.IsCaptureOrPromotion()) {
                counts.noisy++;
            } else if (search.mate) {
                counts.mates++;
            } else if (engineQuiet && search.quiet != true) {
                counts.notQuiet++;
            } else if (int(ply) >= skipPlies) {
                const std::string fen = Fen(pos, fullMove);
                // The hash is stored only once a position has passed all the filters, so a dropped
                // occurrence does not block a later one. The first one taken keeps its score and
                // result.
                if (seen.insert(std::hash<std::string>{}(PositionPartOfFen(fen))).second) {
                    // The comment's score is from the mover's side: +24 on a Black move is stored
                    // as -24.
                    const int score = pos.SideToMove == White ? search.score : -search.score;
                    out->push_back({pos, fullMove, score, whiteResult});
                    counts.positions++;
                } else {
                    counts.repeated++;
                }
            }
        }
        if (pos.SideToMove == Black) fullMove++;
        Position next;
        pos.MakeLegalMove(move, &next);
        pos = next;
    }
    return std::nullopt;
}

}  // namespace pgn
