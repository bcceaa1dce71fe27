#include <charconv>
#include <string>
#include <vector>

#include "backend/position.h"
#include "utils/text.h"

namespace backend {

namespace {

bool wholeNumber(const std::string& word, int* value) {
    const char* end = word.data() + word.size();
    auto [at, error] = std::from_chars(word.data(), end, *value);
    return error == std::errc() && at == end;
}

}  // namespace

std::optional<EpdPosition> ReadEpdLine(std::string_view line, bool chess960) {
    const std::vector<std::string> words = utils::SplitWords(line);
    if (words.size() < 4) return std::nullopt;
    std::string fen = words[0] + ' ' + words[1] + ' ' + words[2] + ' ' + words[3];
    // An EPD line has operations where a FEN has its counters; only two numbers are counters.
    int fifty = 0, fullMove = 1;
    if (words.size() < 6 || !wholeNumber(words[4], &fifty) || !wholeNumber(words[5], &fullMove) ||
        fifty < 0 || fullMove < 1) {
        fifty = 0;
        fullMove = 1;
    }
    fen += ' ' + std::to_string(fifty) + ' ' + std::to_string(fullMove);
    std::optional<Position> pos = ParseFen(fen, chess960);
    if (!pos) return std::nullopt;
    return EpdPosition{*pos, fen, fullMove};
}

bool InsufficientMaterial(const Position& pos) {
    if (pos.Pieces[Pawn] | pos.Pieces[Rook] | pos.Pieces[Queen]) return false;
    const Bitboard minors = pos.Pieces[Knight] | pos.Pieces[Bishop];
    if (!MoreThanOne(minors)) return true;
    if (pos.Pieces[Knight]) return false;
    // Bishops alone, all on one colour of square, can never cover the squares a mate needs.
    const Bitboard bishops = pos.Pieces[Bishop];
    return (bishops & WHITE_SQUARES) == 0 || (bishops & ~WHITE_SQUARES) == 0;
}

}  // namespace backend
