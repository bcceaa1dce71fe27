#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace uci {

// Writes line and a LF to standard output in one write. Lines written from different threads
// never interleave; write errors (a closed pipe included) are ignored.
void writeLine(std::string_view line);

// Reads a byte stream line by line. A line ends at LF, a CR right before it is dropped and a
// last line without LF still counts. Lines of any length are read, but only one that fits, with
// its LF, in MAX_LINE bytes is returned: a longer one is skipped whole and reported as TooLong,
// so the memory held never grows beyond MAX_LINE, whatever comes in. For such a line the caller
// gets its first word, which tells what command it was.
class LineReader {
  public:
    static constexpr size_t MAX_LINE = size_t{1} << 20;

    // Fills data with at most size bytes, waiting for at least one; 0 at the end of the stream.
    using Source = std::function<size_t(char* data, size_t size)>;

    enum class Status { Line, TooLong, End };

    // Standard input by default.
    explicit LineReader(Source source = nullptr);

    // Reads the next line into line. End at the end of input, and from then on. TooLong: line
    // holds the skipped line's first word (white space as utils::SplitWords reads it), or is
    // empty when that word does not end within the first MAX_LINE bytes.
    Status Next(std::string& line);

  private:
    // Drops everything up to and including the next LF (or to the end of input).
    void skipLine();

    Source source;
    std::vector<char> buffer;  // grows by doubling up to MAX_LINE
    size_t start = 0;          // first byte not yet returned
    size_t end = 0;            // one past the last byte read
    size_t scanned = 0;        // bytes from start known to hold no LF
    bool eof = false;
};

}  // namespace uci

namespace uci {

// The source of a LineReader that yields lines first, each ended by a LF, then standard input;
// standard input alone (nullptr) when there are none.
LineReader::Source FirstLinesThenInput(std::vector<std::string> lines);

}  // namespace uci
