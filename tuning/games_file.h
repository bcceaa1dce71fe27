#pragma once

// The tuners' input, "./games.fen": one position per line, in either of two forms:
//   FEN;result               the result text containing "1-0", "0-1", or anything else for a
//                            draw (pgn2fen's lines, and datagen's before it wrote scores);
//   FEN | score | result     the text format of the common trainers (bullet, marlinflow), as
//                            datagen writes it: the search score in centipawns from White's
//                            point of view, the result 1.0, 0.5 or 0.0 for White.
// A file may mix them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/position.h"
#include "utils/channel.h"

namespace tuning {

inline constexpr const char* GamesFile = "./games.fen";

// Lines travel from the reader in blocks, so the queues cost little per position.
struct lineBlock {
    int64_t firstNumber = 0;  // 1-based number of lines[0] in the file
    std::vector<std::string> lines;
};

// Reads path on the calling task and posts its lines, without line end and with a CR before
// the LF dropped, to out; closes out at the end. Returns the error text of a file that cannot be
// opened or read (empty when all went well): the caller ends the program with it once the
// other tasks are done. A line of 64 KiB or more ends the reading: the lines before it are
// used, and standard error says where it stopped.
std::string readLines(const std::string& path, utils::Channel<lineBlock>& out);

// Starts readLines(path, lines) on a thread of its own, so the caller can parse while the file
// is read; readError gets its result. Where the system refuses the thread, the calling thread
// reads the whole file first (lines then holds it all, without a bound) and no thread is given
// back: join the one returned when it is joinable, then look at readError.
std::thread startReading(const std::string& path, utils::Channel<lineBlock>& lines,
                         std::string& readError);

// The game result of the text after the ";": 1 if it contains "1-0", else 0 if it contains
// "0-1", else 0.5.
double parseResult(std::string_view text);

// The position, result and (in the trainers' form) score of a line of either form; none for a
// line of neither form (no ";", and not three fields between "|"), a FEN the board refuses, or,
// in the trainers' form, a score that is no whole number from -32767 to 32767 or a result other
// than 1, 0.5 or 0 (written 1.0, 0.50 and so on).
struct parsedLine {
    backend::Position position;
    double result;
    std::optional<int> score;  // White's point of view, centipawns; none in a "FEN;result" line
};
std::optional<parsedLine> parseLine(std::string_view line);

// Counts refused lines and reports them once, after loading, on standard error.
class skippedLines {
  public:
    void add(int64_t number) {
        count++;
        if (first == 0 || number < first) first = number;
    }
    void merge(const skippedLines& other) {
        if (other.count == 0) return;
        count += other.count;
        if (first == 0 || other.first < first) first = other.first;
    }
    void report(const std::string& path) const;

  private:
    int64_t count = 0;
    int64_t first = 0;
};

// The end of a tuner's loading of path: a read error ends the program (utils::Fatal), the
// skipped lines are reported, and a file without a usable entry ends the program too.
void checkLoaded(const std::string& path, const std::string& readError, const skippedLines& skipped,
                 std::size_t entries);

// file made absolute, as the tuners open and report it.
std::string absolutePath(const std::string& file);

}  // namespace tuning
