/*
 * Reads games from PGN text, replays them move by move, and writes games back as PGN. Reader::Next
 * splits the text into tags, move tokens and comments without knowing chess; ReplayGame then runs
 * each token through ParseSan against the position reached so far, which yields a legal move or
 * ends the replay. ReadFinishedGame joins these checks and counts what it turns away, and
 * QuietPositions::Add builds on it to collect positions labelled with the game's result. Write
 * goes the other way, with San for the move text. A Reader keeps its place between calls, so games
 * come out in file order.
 */
#include "tools/pgn.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

using namespace backend;

namespace pgn {

namespace {

// Indexed by PieceKind, so the letters must stand in the order of its values; kindOfLetter is the
// inverse.
constexpr char PIECE_LETTERS[] = "PNBRQK";

// Knows capitals only. ParseSan relies on that to tell a bishop's "Bxc3" from a b-pawn's "bxc3".
PieceKind kindOfLetter(char c) {
    switch (c) {
        case 'P': return Pawn;
        case 'N': return Knight;
        case 'B': return Bishop;
        case 'R': return Rook;
        case 'Q': return Queen;
        case 'K': return King;
        default: return None;
    }
}

bool isFile(char c) { return c >= 'a' && c <= 'h'; }
bool isRank(char c) { return c >= '1' && c <= '8'; }

// The pieces of text between spaces; a run of spaces yields no empty word. The views point into
// text, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ') i++;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

Position after(const Position& pos, Move move) {
    Position next;
    pos.MakeLegalMove(move, &next);
    return next;
}

// The decided results only: "*" is left out, so callers test for it themselves.
bool isResult(std::string_view token) {
    return token == "1-0" || token == "0-1" || token == "1/2-1/2";
}

}  // namespace

// Cuts before the fourth space and so drops the move counters: two FENs that differ only there
// give the same string, which QuietPositions::Add uses as its key. A FEN with fewer spaces comes
// back whole.
std::string PositionPartOfFen(const std::string& fen) {
    size_t spaces = 0;
    for (size_t i = 0; i < fen.size(); i++)
        if (fen[i] == ' ' && ++spaces == 4) return fen.substr(0, i);
    return fen;
}

// The sixth field, or 1 when it is absent, is not wholly a number, or is below 1.
int FullMoveOfFen(std::string_view fen) {
    std::vector<std::string_view> fields = words(fen);
    if (fields.size() < 6) return 1;
    int value = 0;
    auto [ptr, ec] = std::from_chars(fields[5].data(), fields[5].data() + fields[5].size(), value);
    if (ec != std::errc() || ptr != fields[5].data() + fields[5].size() || value < 1) return 1;
    return value;
}

// move must be legal in pos, since it is played here to find out whether it gives check.
std::string San(const Position& pos, Move move) {
    std::string san;
    if (move.IsCastling()) {
        san = move.Type() == KingCastle ? "O-O" : "O-O-O";
    } else {
        const PieceKind kind = move.MovedPiece();
        if (kind == Pawn) {
            if (move.IsCapture()) san = {char('a' + File(move.From())), 'x'};
        } else {
            san = PIECE_LETTERS[kind];
            // Name the file of the from-square when that tells the movers apart, else its rank,
            // else both.
            bool clash = false, sameFile = false, sameRank = false;
            // Only legal moves count as rivals, so a pinned piece that could otherwise reach the
            // square adds nothing to the name. Rooks on a1 and f1 that both reach d1 give "Rad1";
            // rooks on d1 and d5 that both reach d3 share a file, so the one from d1 gives "R1d3".
            for (const EvaledMove& m : GenerateAllLegalMoves(&pos)) {
                Move other = m.Move;
                if (other.MovedPiece() != kind || other.To() != move.To() ||
                    other.From() == move.From() || other.IsCastling())
                    continue;
                clash = true;
                sameFile |= File(other.From()) == File(move.From());
                sameRank |= Rank(other.From()) == Rank(move.From());
            }
            if (clash) {
                if (!sameFile)
                    san += char('a' + File(move.From()));
                else if (!sameRank)
                    san += char('1' + Rank(move.From()));
                else
                    san += SquareString[move.From()];
            }
            if (move.IsCapture()) san += 'x';
        }
        san += SquareString[move.To()];
        if (move.IsPromotion()) {
            san += '=';
            san += PIECE_LETTERS[move.PromotedPiece()];
        }
    }
    Position next = after(pos, move);
    // In check with no legal reply is mate; without the check test a stalemate would be marked the
    // same way.
    if (next.IsInCheck()) san += GenerateAllLegalMoves(&next).size == 0 ? '#' : '+';
    return san;
}

// Tries three notations in turn: coordinates, castling, then SAN. The answer is taken from the
// list of legal moves and never built from the text, so a returned move is legal in pos. Text that
// fits no legal move, or more than one, gives nullopt.
std::optional<Move> ParseSan(const Position& pos, std::string_view san) {
    while (!san.empty() && std::string_view("+#!?").find(san.back()) != std::string_view::npos)
        san.remove_suffix(1);
    if (san.empty()) return std::nullopt;

    const MoveList legal = GenerateAllLegalMoves(&pos);

    // Coordinate moves as some programs write them ("g1f3", "e1-g1", "Ng1-f3" is SAN below):
    // from-square, to-square, promotion letter. Castling is the king's two-square move.
    std::string coordinates;
    for (char c : san)
        if (c != '-' && c != 'x' && c != '=') coordinates += c;
    // Text of this shape is settled here and does not fall through to SAN. "Ng1f3" is not caught,
    // since a capital is no file letter.
    if ((coordinates.size() == 4 || coordinates.size() == 5) && isFile(coordinates[0]) &&
        isRank(coordinates[1]) && isFile(coordinates[2]) && isRank(coordinates[3])) {
        const Square from = Square((coordinates[0] - 'a') + 8 * (coordinates[1] - '1'));
        const Square to = Square((coordinates[2] - 'a') + 8 * (coordinates[3] - '1'));
        PieceKind promotion = None;
        if (coordinates.size() == 5) {
            char c = coordinates[4];
            promotion = kindOfLetter(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
            if (promotion == None || promotion == Pawn || promotion == King) return std::nullopt;
        }
        // A promotion needs its letter and other moves must have none: "e7e8" finds no promotion,
        // and "g1f3q" finds no knight move.
        for (const EvaledMove& m : legal)
            if (m.Move.From() == from && m.Move.To() == to &&
                (m.Move.IsPromotion() ? m.Move.PromotedPiece() == promotion : promotion == None))
                return m.Move;
        return std::nullopt;
    }

    // Written with letters O or zeros; the length alone, 3 or 5, tells the two sides apart.
    if (san == "O-O" || san == "0-0" || san == "O-O-O" || san == "0-0-0") {
        int type = san.size() == 3 ? KingCastle : QueenCastle;
        for (const EvaledMove& m : legal)
            if (m.Move.IsCastling() && m.Move.Type() == type) return m.Move;
        return std::nullopt;
    }

    PieceKind promotion = None;
    // Takes "e8=Q", "e8Q" and "e8q" alike. The character before the letter must be '=' or a rank,
    // so the letter is taken off only when it follows a square.
    if (san.size() >= 3) {
        char last = san.back();
        char upper = last >= 'a' && last <= 'z' ? char(last - 'a' + 'A') : last;
        char before = san[san.size() - 2];
        if (upper != 'P' && upper != 'K' && kindOfLetter(upper) != None &&
            (before == '=' || isRank(before))) {
            promotion = kindOfLetter(upper);
            san.remove_suffix(before == '=' ? 2 : 1);
        }
    }
    // With the suffixes gone, the last two characters must be the target square; whatever stands
    // before them names the piece and where it comes from.
    if (san.size() < 2 || !isFile(san[san.size() - 2]) || !isRank(san.back())) return std::nullopt;
    const Square to = Square((san[san.size() - 2] - 'a') + 8 * (san.back() - '1'));
    san.remove_suffix(2);

    PieceKind kind = Pawn;
    if (!san.empty() && kindOfLetter(san[0]) != None) {
        kind = kindOfLetter(san[0]);
        san.remove_prefix(1);
    }
    int fromFile = -1, fromRank = -1;
    // What is left is at most one file and one rank of the from-square, with capture marks or
    // dashes between. In "R1xd3" only "1x" remains, which sets fromRank to 0. A second file or
    // rank refuses the text.
    for (char c : san) {
        if (isFile(c) && fromFile < 0)
            fromFile = c - 'a';
        else if (isRank(c) && fromRank < 0)
            fromRank = c - '1';
        else if (c != 'x' && c != ':' && c != '-')
            return std::nullopt;
    }
    // A pawn named without its file moves straight ahead: "d5" is never a capture on d5.
    if (kind == Pawn && fromFile < 0) fromFile = File(to);
    if (kind != Pawn && promotion != None) return std::nullopt;

    // The search goes on after a match, because a second one means that the text does not name a
    // single move.
    std::optional<Move> found;
    for (const EvaledMove& m : legal) {
        Move move = m.Move;
        if (move.MovedPiece() != kind || move.To() != to || move.IsCastling()) continue;
        if (fromFile >= 0 && File(move.From()) != fromFile) continue;
        if (fromRank >= 0 && Rank(move.From()) != fromRank) continue;
        // A pawn move to the last rank without a piece letter matches nothing, rather than being
        // taken as a queen.
        if (move.IsPromotion() ? move.PromotedPiece() != promotion : promotion != None) continue;
        if (found) return std::nullopt;  // ambiguous
        found = move;
    }
    return found;
}

// The first tag of that name, or null. The pointer leads into tags and is good only while they
// stay unchanged.
const std::string* Game::Tag(std::string_view name) const {
    for (const auto& [key, value] : tags)
        if (key == name) return &value;
    return nullptr;
}

bool Reader::nextLine() {
    if (!std::getline(input, current)) {
        haveLine = false;
        return false;
    }
    // Lines that end in CR LF leave the CR behind after getline.
    if (!current.empty() && current.back() == '\r') current.pop_back();
    lineNumber++;
    column = 0;
    haveLine = true;
    return true;
}

namespace {

// Reads one tag pair [Name "value"] from text at i; false when it is not one.
bool readTag(const std::string& text, size_t& i, std::string* name, std::string* value) {
    // i moves on even when the pair turns out to be malformed, so the caller has to skip the rest
    // of the line itself.
    i++;  // '['
    while (i < text.size() && text[i] == ' ') i++;
    size_t start = i;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
        i++;
    *name = text.substr(start, i - start);
    while (i < text.size() && text[i] == ' ') i++;
    if (name->empty() || i >= text.size() || text[i] != '"') return false;
    value->clear();
    for (i++; i < text.size() && text[i] != '"'; i++) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value; escapeTag writes the same form.
        if (text[i] == '\\' && i + 1 < text.size()) i++;
        *value += text[i];
    }
    if (i >= text.size()) return false;
    i++;
    while (i < text.size() && text[i] == ' ') i++;
    if (i >= text.size() || text[i] != ']') return false;
    i++;
    return true;
}

// Wide enough to keep "1/2-1/2", "e8=Q+", "O-O-O" and a lone "!?" each in one token; Reader::Next
// sorts them out afterwards.
bool symbolChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_+#=:-/!?").find(c) != std::string_view::npos;
}

// A line that starts with a tag pair, '[' and a tag name: the tag section of a game. Comments
// may hold bracketed commands such as "[%clk 0:03:00]", which a wrapped line can begin with.
bool startsWithTag(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '[') return false;
    i = line.find_first_not_of(' ', i + 1);
    // The quote is required too, so that a wrapped comment line such as "[see below]" is not taken
    // for a tag.
    return i != std::string::npos && std::isalpha(static_cast<unsigned char>(line[i])) &&
           line.find('"', i) != std::string::npos;
}

}  // namespace

// Reads one game and returns false only when nothing but blanks and escaped lines was left. A
// syntax error does not stop it: the error is stored in the game and reading goes on to the game's
// end, so that the following call starts at the next game.
bool Reader::Next(Game* game) {
    *game = Game{};
    // Keeps the first error only, as later ones often follow from it.
    auto fail = [&](const std::string& why) {
        if (game->error.empty()) game->error = "line " + std::to_string(lineNumber) + ": " + why;
    };

    bool started = false;  // a tag or a movetext token was seen
    bool inMovetext = false;
    bool tagsClosed = false;  // a blank line followed the tags
    bool inComment = false;   // inside {...}
    int depth = 0;            // variation nesting
    // Inside a comment that follows a move of the main line: kept with that move.
    bool keepComment = false;
    for (;;) {
        if (!haveLine || column >= current.size()) {
            if (!nextLine()) break;
            // A tag line after the moves, or after the blank line that closes a tag section,
            // begins the next game; in an open comment or variation it means the brace or
            // parenthesis was never closed.
            if (startsWithTag(current) && (inMovetext || inComment || tagsClosed)) {
                if (inComment) fail("comment not closed");
                if (depth > 0) fail("variation not closed");
                // The tag line stays unread with column at 0, so the next call begins with it.
                return true;
            }
            // Blank lines before the first tag close nothing, since the tag section has not begun.
            if (!game->tags.empty() && current.find_first_not_of(" \t") == std::string::npos)
                tagsClosed = true;
            if (!inComment && !current.empty() && current[0] == '%')
                column = current.size();  // escape
            continue;
        }
        const std::string& text = current;
        size_t& i = column;
        if (inComment) {
            // Braces do not nest: the first '}' ends the comment, even when it stands on a later
            // line.
            size_t close = text.find('}', i);
            if (keepComment) {
                std::string& comment = game->comments.back();
                comment.append(text, i, close == std::string::npos ? std::string::npos : close - i);
                if (close == std::string::npos) comment += ' ';  // the line break
            }
            i = close == std::string::npos ? text.size() : close + 1;
            inComment = close == std::string::npos;
            continue;
        }
        char c = text[i];
        // A dot counts as a blank, so "12.e4" falls into "12" and "e4", and the dots of "12..."
        // vanish.
        if (c == ' ' || c == '\t' || c == '.') {
            i++;
            continue;
        }
        if (!started) {
            started = true;
            game->line = lineNumber;
        }
        if (c == '[' && !inMovetext) {
            std::string name, value;
            if (readTag(text, i, &name, &value))
                game->tags.emplace_back(name, value);
            else {
                fail("malformed tag");
                i = text.size();
            }
            continue;
        }
        inMovetext = true;
        if (c == '{') {
            inComment = true;
            // A comment ahead of the first move or inside a variation is skipped. The test for
            // moves also keeps comments.back() valid, as each move brings its own entry.
            keepComment = depth == 0 && !game->moves.empty();
            if (keepComment && !game->comments.back().empty()) game->comments.back() += ' ';
            i++;
        } else if (c == ';') {
            i = text.size();
        } else if (c == '(') {
            // Variations are only counted, not stored; tokens inside them are read but dropped
            // further down.
            depth++;
            i++;
        } else if (c == ')') {
            if (depth == 0) fail("')' without '('");
            // Held at zero: a negative depth would make the moves after a stray ')' look as if
            // they were not in the main line.
            depth = std::max(0, depth - 1);
            i++;
        } else if (c == '$') {
            // Numeric annotations are read past and not kept.
            size_t start = ++i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
            if (i == start) fail("'$' without a number");
        } else if (c == '*' || symbolChar(c)) {
            size_t start = i;
            if (c == '*')
                i++;
            else
                while (i < text.size() && symbolChar(text[i])) i++;
            std::string token = text.substr(start, i - start);
            if (token == "*" || isResult(token)) {
                if (depth > 0) continue;  // a result inside a variation ends only that line
                // column already stands behind the result, so another game may follow on the same
                // line.
                game->result = token;
                return true;
            }
            if (token.find_first_not_of("0123456789") == std::string::npos) continue;  // "12."
            if (token.find_first_not_of("!?") == std::string::npos) continue;          // glyph
            if (depth == 0) {
                // Stored as written, with marks such as "+" or "!?", which ParseSan strips. The
                // empty comment keeps comments and moves the same length.
                game->moves.push_back(token);
                game->comments.emplace_back();
            }
        } else {
            fail(std::string("unexpected character '") + c + "'");
            i++;
        }
    }
    // Only the end of the input leads here: a game without a result at its end is still returned,
    // with result empty.
    if (inComment) fail("comment not closed");
    if (depth > 0) fail("variation not closed");
    return started;
}

// Plays the tokens from the start position and stops at the first that is not exactly one legal
// move. On failure it returns nullopt with *error set, and no part of the replay.
std::optional<Replay> ReplayGame(const Game& game, std::string* error) {
    Replay replay;
    replay.start = InitialPosition;
    const std::string* variant = game.Tag("Variant");
    // Chess960 under the names GUIs give it: its start FEN is read with Chess960 castling.
    bool chess960 = false;
    if (variant) {
        std::string name;
        // Case, blanks and dashes are dropped before comparing, so "Fischer Random" and
        // "fischer-random" both become "fischerrandom".
        for (char c : *variant)
            if (c != ' ' && c != '-')
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        chess960 = name == "chess960" || name == "fischerandom" || name == "fischerrandom" ||
                   name == "960";
        if (!chess960 && name != "standard" && name != "chess") {
            *error = "variant \"" + *variant + "\" is not standard chess";
            return std::nullopt;
        }
    }
    const std::string* setUp = game.Tag("SetUp");
    // A FEN tag is used whether or not SetUp is there; SetUp matters only when it promises a FEN
    // that is absent.
    if (const std::string* fen = game.Tag("FEN")) {
        std::optional<Position> start = ParseFen(*fen, chess960);
        if (!start) {
            *error = "FEN tag \"" + *fen + "\" is not a position";
            return std::nullopt;
        }
        replay.start = *start;
        replay.fullMove = FullMoveOfFen(*fen);
    } else if (setUp && *setUp == "1") {
        *error = "SetUp 1 without a FEN tag";
        return std::nullopt;
    }
    Position pos = replay.start;
    int fullMove = replay.fullMove;
    for (const std::string& text : game.moves) {
        std::optional<Move> move = ParseSan(pos, text);
        if (!move) {
            *error = "move " + std::to_string(fullMove) +
                     (pos.SideToMove == White ? ". " : "... ") + text + " is not one legal move";
            return std::nullopt;
        }
        replay.moves.push_back(*move);
        // The number goes up after Black's move, so it has to be updated while pos still shows who
        // moved.
        if (pos.SideToMove == Black) fullMove++;
        pos = after(pos, *move);
    }
    return replay;
}

// An empty return has two meanings: with *error set, tag and moves disagree; with *error
// untouched, there is no decided result. The caller must therefore pass in an empty string.
std::string ResultOf(const Game& game, std::string* error) {
    const std::string* tag = game.Tag("Result");
    // Without a result after the moves the tag decides, provided that it holds a decided one.
    if (game.result.empty()) return tag && isResult(*tag) ? *tag : "";
    if (game.result == "*") return "";
    if (tag && isResult(*tag) && *tag != game.result) {
        *error = "Result tag \"" + *tag + "\" but the moves end with " + game.result;
        return "";
    }
    return game.result;
}

// Looks only at what ended the moves and not at the Result tag, so a game cut short counts as
// unfinished even if its tag names a winner.
std::optional<std::string> WhyUnfinished(const Game& game) {
    if (game.result.empty()) return "no result at the end of its moves (the game is cut off)";
    if (game.result == "*") return "unfinished (\"*\")";
    return std::nullopt;
}

// Each call adds one to games and, on refusal, one to either malformed or unfinished, with the
// reason in *why. The replay comes last, so an unfinished game is not checked for illegal moves.
std::optional<FinishedGame> ReadFinishedGame(const Game& game, GameCounts* counts,
                                             std::string* why) {
    counts->games++;
    auto malformed = [&](const std::string& text) -> std::optional<FinishedGame> {
        counts->malformed++;
        *why = text;
        return std::nullopt;
    };
    if (!game.error.empty()) return malformed(game.error);
    std::string error;
    FinishedGame finished;
    finished.result = ResultOf(game, &error);
    if (!error.empty()) return malformed(error);
    if (std::optional<std::string> unfinished = WhyUnfinished(game)) {
        counts->unfinished++;
        *why = *unfinished;
        return std::nullopt;
    }
    std::optional<Replay> replay = ReplayGame(game, &error);
    if (!replay) return malformed(error);
    finished.replay = std::move(*replay);
    return finished;
}

namespace {

// Puts a backslash before quotes and backslashes, which readTag takes off again.
std::string escapeTag(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// The moves must be legal in sequence from the start, because each is named by San in the position
// it is played from.
std::string Write(const Record& record) {
    std::string out;
    for (const auto& [name, value] : record.tags)
        out += "[" + name + " \"" + escapeTag(value) + "\"]\n";
    Position pos = InitialPosition;
    int fullMove = 1;
    if (!record.startFen.empty()) {
        // Read with Chess960's castling letters too: a game from a Chess960 start (soak
        // --chess960) is written from its own position, and says so in its Variant tag.
        const std::optional<Position> start = ParseFen(record.startFen, true);
        if (start && start->IsChess960()) out += "[Variant \"Chess960\"]\n";
        out += "[SetUp \"1\"]\n[FEN \"" + escapeTag(record.startFen) + "\"]\n";
        if (start) pos = *start;
        fullMove = FullMoveOfFen(record.startFen);
    }
    out += '\n';

    std::vector<std::string> tokens;
    // A comment's words are tokens of their own, so that long comments wrap like moves.
    auto addComment = [&](const std::string& text) {
        std::string comment = "{";
        // A brace inside the text would end the comment early, or be read as part of it, so both
        // kinds are dropped.
        for (char c : text)
            if (c != '{' && c != '}') comment += c;
        comment += '}';
        for (std::string_view word : words(comment)) tokens.emplace_back(word);
    };
    for (size_t i = 0; i < record.moves.size(); i++) {
        // White's moves carry a number; Black's carry one only when Black opens the record, as in
        // "12... Nf6".
        if (pos.SideToMove == White)
            tokens.push_back(std::to_string(fullMove) + ".");
        else if (i == 0)
            tokens.push_back(std::to_string(fullMove) + "...");
        tokens.push_back(San(pos, record.moves[i]));
        // comments may be shorter than moves: moves past its end go without.
        if (i < record.comments.size() && !record.comments[i].empty())
            addComment(record.comments[i]);
        if (pos.SideToMove == Black) fullMove++;
        pos = after(pos, record.moves[i]);
    }
    if (!record.comment.empty()) addComment(record.comment);
    tokens.push_back(record.result);

    std::string line;
    for (const std::string& token : tokens) {
        // The 1 is the joining space, so a line holds at most 79 characters. A longer token gets a
        // line of its own, unbroken.
        if (!line.empty() && line.size() + 1 + token.size() > 79) {
            out += line + '\n';
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += token;
    }
    // The blank line separates this game from one appended after it.
    out += line + "\n\n";
    return out;
}

// Turns a line of search output into a move comment. "depth 12 score cp 35 time 1234 nodes 5000"
// becomes "+0.35/12 1.234s, n=5000". Without a usable score the result is empty; a missing depth
// is written as 0, and other missing fields are left out.
std::string SearchCommentOf(std::string_view info, std::string_view pgnComment) {
    const std::vector<std::string_view> w = words(info);
    // The number after the first word equal to key. Whole words are compared, so "depth" does not
    // match "seldepth".
    auto after = [&](std::string_view key) -> std::optional<long long> {
        for (size_t i = 0; i + 1 < w.size(); i++) {
            if (w[i] != key) continue;
            long long value = 0;
            auto [end, ec] =
                std::from_chars(w[i + 1].data(), w[i + 1].data() + w[i + 1].size(), value);
            if (ec != std::errc() || end != w[i + 1].data() + w[i + 1].size()) return std::nullopt;
            return value;
        }
        return std::nullopt;
    };
    std::string score;
    for (size_t i = 0; i + 2 < w.size() && score.empty(); i++) {
        if (w[i] != "score") continue;
        long long value = 0;
        auto [end, ec] = std::from_chars(w[i + 2].data(), w[i + 2].data() + w[i + 2].size(), value);
        if (ec != std::errc() || end != w[i + 2].data() + w[i + 2].size()) return "";
        char text[48];
        // The sign is printed apart from the digits: -5 / 100 is 0 in integers, and -0.05 would
        // lose its minus.
        const char* sign = value > 0 ? "+" : value < 0 ? "-" : "";  // 0.00 has none
        if (w[i + 1] == "cp")
            std::snprintf(text, sizeof text, "%s%lld.%02lld", sign, std::abs(value) / 100,
                          std::abs(value) % 100);
        else if (w[i + 1] == "mate" && value != 0)  // moves to plies, as fastchess counts
            std::snprintf(text, sizeof text, "%sM%lld", sign,
                          value > 0 ? 2 * value - 1 : -2 * value);
        else
            return "";
        score = text;
    }
    if (score.empty()) return "";
    std::string comment = score + "/" + std::to_string(after("depth").value_or(0));
    char text[64];
    if (const std::optional<long long> ms = after("time")) {
        std::snprintf(text, sizeof text, " %lld.%03llds", *ms / 1000, *ms % 1000);
        comment += text;
    }
    if (const std::optional<long long> nodes = after("nodes"))
        comment += ", n=" + std::to_string(*nodes);
    if (const std::optional<long long> selDepth = after("seldepth"))
        comment += ", sd=" + std::to_string(*selDepth);
    if (!pgnComment.empty()) comment += ", line=\"" + std::string(pgnComment) + "\"";
    return comment;
}

// Returns nullopt when the game was used and the reason when it was refused, in which case out
// gains nothing.
std::optional<std::string> QuietPositions::Add(const Game& game, std::vector<std::string>* out) {
    std::string why;
    std::optional<FinishedGame> finished = ReadFinishedGame(game, &counts, &why);
    if (!finished) return why;
    const std::string& result = finished->result;
    const Replay& replay = finished->replay;

    Position pos = replay.start;
    int fullMove = replay.fullMove;
    const std::vector<Move>& moves = replay.moves;
    for (size_t ply = 0; ply < moves.size(); ply++) {
        // Looks at the moves on both sides of the position: the one just played must not be a
        // capture, and the one played next neither a capture nor a promotion. The position after
        // the last move is not considered, since no next move vouches for it.
        bool quiet = int(ply) >= skipPlies && !pos.IsInCheck() &&
                     (ply == 0 || !moves[ply - 1].IsCapture()) &&
                     !moves[ply].IsCaptureOrPromotion();
        if (quiet) {
            std::string fen = Fen(pos, fullMove);
            // seen outlasts the call, so a position met again in a later game is not added, and
            // the result stored with it stays that of the first game.
            if (seen.insert(PositionPartOfFen(fen)).second) {
                out->push_back(fen + ";" + result);
                counts.positions++;
            }
        }
        if (pos.SideToMove == Black) fullMove++;
        pos = after(pos, moves[ply]);
    }
    return std::nullopt;
}

}  // namespace pgn
