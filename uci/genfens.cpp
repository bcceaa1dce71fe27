#include "uci/genfens.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <vector>

#include "backend/position.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "uci/io.h"
#include "uci/uci.h"
#include "utils/text.h"

namespace uci {

namespace {

using backend::Position;

constexpr std::string_view grammar = "genfens N seed S book <None|FILE> [extra]";
constexpr int StartPlies = 8;  // from the start position: 8 or 9 plies
constexpr int BookPlies = 2;   // from a book line: 2 or 3 plies

// SplitMix64: the same numbers from the same seed on every platform and standard library.
class Random {
  public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t Next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // A number from 0 to n - 1 (n at least 1); the bias of the remainder is negligible here.
    uint64_t Below(uint64_t n) { return Next() % n; }

  private:
    uint64_t state;
};

template <class T>
bool parseWhole(const std::string& word, T* value) {
    const char* end = word.data() + word.size();
    auto [at, error] = std::from_chars(word.data(), end, *value);
    return error == std::errc() && at == end;
}

// The book's text and where each of its non-blank lines starts; one is read when it is drawn.
struct Book {
    std::string text;
    std::vector<size_t> starts;

    std::string_view Line(size_t i) const {
        const size_t start = starts[i];
        const size_t end = text.find('\n', start);
        return std::string_view(text).substr(
            start, (end == std::string::npos ? text.size() : end) - start);
    }
};

std::string loadBook(const std::string& path, bool chess960, Book* book) {
    // Only a regular file has an end: a directory, a FIFO or a device is no book.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "cannot open book " + path + ": no such file";
    if (!std::filesystem::is_regular_file(path, ec))
        return "cannot read book " + path + ": not a regular file";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "cannot open book " + path + ": " + std::strerror(errno);
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        book->text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return "cannot read book " + path;
    const std::string& text = book->text;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.find_first_not_of(" \t\r", at) < end) book->starts.push_back(at);
        at = end + 1;
    }
    // A book none of whose lines is a position with a move is no book: say so at once.
    for (size_t i = 0; i < book->starts.size(); i++)
        if (std::optional<backend::EpdPosition> p = backend::ReadEpdLine(book->Line(i), chess960);
            p && backend::GenerateAllLegalMoves(&p->Board).size > 0)
            return {};
    return "book " + path + " holds no position with a legal move";
}

// The first four fields of a FEN: what tells two positions apart.
std::string_view positionFields(std::string_view fen) {
    size_t end = 0;
    for (int field = 0; field < 4 && end != std::string_view::npos; field++)
        end = fen.find(' ', field == 0 ? 0 : end + 1);
    return fen.substr(0, end);
}

}  // namespace

std::optional<GenfensRequest> ParseGenfens(std::span<const std::string> args, std::string* error) {
    auto fail = [error](const std::string& what) -> std::optional<GenfensRequest> {
        *error = what + " (" + std::string(grammar) + ")";
        return std::nullopt;
    };
    GenfensRequest request;
    if (args.empty()) return fail("the number of positions is missing");
    if (!parseWhole(args[0], &request.count) || request.count < 1 ||
        request.count > GenfensMaxCount)
        return fail("the number of positions must be a whole number from 1 to " +
                    std::to_string(GenfensMaxCount) + ", not \"" + args[0] + "\"");
    bool seed = false, book = false;
    size_t i = 1;
    // "seed S" and "book B", in either order; what follows both is the framework's extra text.
    while (!(seed && book)) {
        if (i >= args.size()) return fail(seed ? "\"book\" is missing" : "\"seed\" is missing");
        const std::string& word = args[i];
        if (word != "seed" && word != "book") return fail("unexpected word \"" + word + "\"");
        if ((word == "seed" && seed) || (word == "book" && book))
            return fail("\"" + word + "\" given twice");
        if (i + 1 >= args.size()) return fail("\"" + word + "\" needs a value");
        const std::string& value = args[i + 1];
        if (word == "seed") {
            if (!parseWhole(value, &request.seed))
                return fail(
                    "the seed must be a whole number from 0 to 18446744073709551615, not \"" +
                    value + "\"");
            seed = true;
        } else {
            request.book = value == "None" ? std::string() : value;
            book = true;
        }
        i += 2;
    }
    return request;
}

std::string Genfens(const GenfensRequest& request,
                    const std::function<void(const std::string& fen)>& emit) {
    Book book;
    if (!request.book.empty())
        if (std::string error = loadBook(request.book, request.chess960, &book); !error.empty())
            return error;

    // A searcher of its own: the protocol's engine, its tables and options stay as they were.
    engine::Engine searcher;
    searcher.Options.Threads.Val = 1;
    searcher.Options.Hash.Val = 8;
    searcher.Options.PawnHash.Val = 1;
    engine::SearchInfo last;
    searcher.Update = [&last](const engine::SearchInfo& info) { last = info; };
    searcher.NewGame();
    engine::LimitsType limits;
    limits.Nodes = GenfensNodes;

    Random random(request.seed);
    std::unordered_set<std::string> seen;
    int64_t found = 0;
    const int64_t tries = std::max(GenfensMinTries, request.count * GenfensTriesEach);
    for (int64_t attempt = 0; attempt < tries && found < request.count; attempt++) {
        Position pos = backend::InitialPosition;
        int fullMove = 1;
        int plies = StartPlies;
        if (book.starts.empty() && request.chess960)
            pos = *backend::ParseFen(backend::Chess960StartFen(static_cast<int>(random.Below(960))),
                                     true);
        if (!book.starts.empty()) {
            const std::optional<backend::EpdPosition> line = backend::ReadEpdLine(
                book.Line(random.Below(book.starts.size())), request.chess960);
            if (!line) continue;
            pos = line->Board;
            fullMove = std::min(line->FullMove, 100000);
            plies = BookPlies;
        }
        plies += static_cast<int>(random.Below(2));
        bool dead = false;
        for (int ply = 0; ply < plies; ply++) {
            const backend::MoveList moves = backend::GenerateAllLegalMoves(&pos);
            if (moves.size == 0) {
                dead = true;
                break;
            }
            Position next;
            pos.MakeLegalMove(moves[static_cast<int>(random.Below(moves.size))].Move, &next);
            if (pos.SideToMove == backend::Black) fullMove++;
            pos = next;
        }
        if (dead || pos.IsInCheck() || backend::GenerateAllLegalMoves(&pos).size == 0) continue;

        const std::string fen = pos.Fen(fullMove, backend::EnPassantField::WhenCapturable);
        if (seen.contains(std::string(positionFields(fen)))) continue;
        last = engine::SearchInfo{};
        searcher.Search(engine::Context::Background(), {{pos}, limits});
        if (last.Score.IsMate || std::abs(last.Score.Centipawn) > GenfensBound) continue;
        seen.insert(std::string(positionFields(fen)));
        emit(fen);
        found++;
    }
    if (found < request.count)
        return "only " + std::to_string(found) + " of " + std::to_string(request.count) +
               " distinct positions found in " + std::to_string(tries) + " tries";
    return {};
}

}  // namespace uci

namespace uci {

// Runs on the consumer, in the idle state, like every command; a controller waiting for the
// lines sees each as soon as it is found.
void UciProtocol::genfensCommand(std::span<const std::string> args) {
    std::string error;
    std::optional<GenfensRequest> request = ParseGenfens(args, &error);
    if (!request) return debugUci("genfens: " + error);
    request->chess960 = engine.Options.UCI_Chess960.Val;
    error = Genfens(*request, [](const std::string& fen) { debugUci("genfens " + fen); });
    if (!error.empty()) debugUci("genfens: " + error);
}

}  // namespace uci
