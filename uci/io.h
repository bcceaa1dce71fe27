#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace uci {

// Writes line and a LF to standard output in one write. Lines written from different threads
// never interleave; write errors (a closed pipe included) are ignored.
void writeLine(std::string_view line);

// Reads a byte stream line by line. A line ends at LF, a CR right before it is dropped and a
// last line without LF still counts. A line must fit, with its LF, in MAX_LINE bytes; one that
// does not ends the input just as its end does.
class LineReader {
  public:
    static constexpr size_t MAX_LINE = 65536;

    // Fills data with at most size bytes, waiting for at least one; 0 at the end of the stream.
    using Source = std::function<size_t(char* data, size_t size)>;

    // Standard input by default.
    explicit LineReader(Source source = nullptr);

    // The next line, or none at the end of input or on an over-long line (and from then on).
    std::optional<std::string> Next();

  private:
    Source source;
    std::unique_ptr<char[]> buffer;
    size_t start = 0;    // first byte not yet returned
    size_t end = 0;      // one past the last byte read
    size_t scanned = 0;  // bytes from start known to hold no LF
    bool eof = false;
    bool stopped = false;
};

}  // namespace uci
