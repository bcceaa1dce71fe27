/*
 * Turns a text file of chess positions into parsed entries for the tuners. readLines splits the
 * file into numbered blocks and sends them down a channel, normally on the thread startReading
 * makes, while the receiver hands each line to parseLine. Errors in the file come back as text,
 * whereas a line that cannot be parsed yields an empty optional. Once the reading is over,
 * checkLoaded decides whether the program can go on with what was loaded.
 */
#include "tuning/games_file.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "utils/log.h"

namespace tuning {

namespace {

// The length test counts a CR but not the LF: 65535 bytes before the LF pass, 65536 do not.
constexpr std::size_t MaxLine = 65536;  // a line with its LF must fit in 64 KiB
constexpr std::size_t BlockLines = 512;

}  // namespace

// Falls back to the name as given when the system cannot resolve it.
std::string absolutePath(const std::string& file) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(file, ec);
    return ec ? file : path.string();
}

std::thread startReading(const std::string& path, utils::Channel<lineBlock>& lines,
                         std::string& readError) {
    try {
        // The lambda holds references, so path, lines and readError must outlive the thread, and
        // readError may be read only after the join.
        return std::thread([&] { readError = readLines(path, lines); });
    } catch (const std::system_error&) {
        // Nobody receives until this function returns, so a bounded channel would block the reader
        // for good once full.
        lines = utils::Channel<lineBlock>(std::numeric_limits<std::size_t>::max());
        readError = readLines(path, lines);
        return std::thread();
    }
}

std::string readLines(const std::string& path, utils::Channel<lineBlock>& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        const std::string error = "open " + path + ": " + std::strerror(errno);
        // Every way out closes the channel, since a receiver would otherwise wait for more blocks.
        out.Close();
        return error;
    }

    lineBlock block;
    block.firstNumber = 1;
    int64_t number = 0;
    std::string line;
    bool tooLong = false;
    std::vector<char> buffer(1 << 20);
    auto finish = [&] {
        if (line.size() && line.back() == '\r') line.pop_back();
        block.lines.push_back(std::move(line));
        // A moved-from string has unspecified contents, so it is emptied before the next line is
        // appended.
        line.clear();
        if (block.lines.size() == BlockLines) {
            out.Send(std::move(block));
            block = lineBlock{};
            block.firstNumber = number + 1;
        }
    };
    while (!tooLong) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n == 0) break;
        const char* p = buffer.data();
        const char* end = p + n;
        while (p < end) {
            const char* lf =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const char* stop = lf ? lf : end;
            // A line cut by the end of the buffer stays in line and grows with the next read.
            line.append(p, stop);
            if (line.size() >= MaxLine) {
                tooLong = true;
                break;
            }
            p = stop;
            if (lf) {
                number++;
                finish();
                p++;
            }
        }
    }
    // fread returns 0 at the end of the file and on failure alike; only ferror tells them apart.
    // The unsent block is dropped on failure.
    if (std::ferror(file)) {
        const std::string error = "read " + path + ": " + std::strerror(errno);
        std::fclose(file);
        out.Close();
        return error;
    }
    std::fclose(file);
    if (tooLong) {
        utils::LogError(
            "read " + path + ": line " + std::to_string(number + 1) +
            " is 64 KiB or longer; reading stopped there and the lines before it are used");
    } else if (!line.empty()) {
        number++;  // a last line without LF
        finish();
    }
    if (!block.lines.empty()) out.Send(std::move(block));
    out.Close();
    return {};
}

double parseResult(std::string_view text) {
    // "1/2-1/2" contains neither pattern and so falls through to the draw.
    if (text.find("1-0") != std::string_view::npos) return 1;
    if (text.find("0-1") != std::string_view::npos) return 0;
    return 0.5;
}

namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // For "  35 " first is 2 and the last kept index 3, giving length 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "FEN | score | result".
std::optional<parsedLine> parseTrainerLine(std::string_view line) {
    const std::size_t first = line.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos || line.find('|', second + 1) != std::string_view::npos)
        return std::nullopt;
    const std::string_view scoreText = trimmed(line.substr(first + 1, second - first - 1));
    const std::string_view resultText = trimmed(line.substr(second + 1));
    int score = 0;
    const char* scoreEnd = scoreText.data() + scoreText.size();
    // The whole field must be consumed, so "35cp" is refused, as is "+35", because from_chars
    // takes no plus sign.
    if (auto [at, error] = std::from_chars(scoreText.data(), scoreEnd, score);
        scoreText.empty() || error != std::errc() || at != scoreEnd || score < -32767 ||
        score > 32767)
        return std::nullopt;
    // 1, 0.5 or 0, with or without decimals ("1.0", "0.50"); read without a locale.
    double result = -1;
    const char* resultEnd = resultText.data() + resultText.size();
    // Written as a negated match so that "nan", which from_chars accepts, is refused too.
    if (auto [at, error] = std::from_chars(resultText.data(), resultEnd, result);
        resultText.empty() || error != std::errc() || at != resultEnd ||
        !(result == 0 || result == 0.5 || result == 1))
        return std::nullopt;
    // Chess960 castling letters too (datagen --chess960); castling does not enter the tuning.
    std::optional<backend::Position> pos = backend::ParseFen(trimmed(line.substr(0, first)), true);
    if (!pos) return std::nullopt;
    return parsedLine{*pos, result, score};
}

}  // namespace

std::optional<parsedLine> parseLine(std::string_view line) {
    const std::size_t semicolon = line.find(';');
    // A semicolon anywhere selects the first form, even if the line also has bars.
    if (semicolon == std::string_view::npos) return parseTrainerLine(line);
    std::optional<backend::Position> pos = backend::ParseFen(line.substr(0, semicolon), true);
    if (!pos) return std::nullopt;
    return parsedLine{*pos, parseResult(line.substr(semicolon + 1)), std::nullopt};
}

void skippedLines::report(const std::string& path) const {
    if (count == 0) return;
    utils::LogError(
        path + ": skipped " + std::to_string(count) + (count == 1 ? " line" : " lines") +
        " of neither form (\"FEN;result\", \"FEN | score | result\") or with an unreadable FEN,"
        " the first is line " +
        std::to_string(first));
}

void checkLoaded(const std::string& path, const std::string& readError, const skippedLines& skipped,
                 std::size_t entries) {
    if (!readError.empty()) utils::Fatal(readError);
    // Reported before the test for no entries, so the user sees the skipped lines before the
    // program ends.
    skipped.report(path);
    if (entries == 0)
        utils::Fatal(path + ": no usable entry (\"FEN;result\" or \"FEN | score | result\" lines)");
}

}  // namespace tuning
