#include "uci/io.h"

#include <cstring>
#include <mutex>

#include "utils/console.h"

namespace uci {

namespace {

std::mutex outputMutex;

}  // namespace

void writeLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::lock_guard lock(outputMutex);
    utils::WriteStandardOutput(text);
}

LineReader::LineReader(Source input)
    : source(input ? std::move(input) : Source(utils::ReadStandardInput)),
      buffer(std::make_unique<char[]>(MAX_LINE)) {}

std::optional<std::string> LineReader::Next() {
    if (stopped) return std::nullopt;
    for (;;) {
        char* data = buffer.get();
        if (void* lf = std::memchr(data + start + scanned, '\n', end - start - scanned)) {
            size_t stop = static_cast<char*>(lf) - data;
            std::string line(data + start, data + stop);
            start = stop + 1;
            scanned = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        scanned = end - start;
        if (eof) {
            stopped = true;
            if (start == end) return std::nullopt;
            std::string line(data + start, data + end);
            if (line.back() == '\r') line.pop_back();
            return line;
        }
        if (end - start == MAX_LINE) {
            stopped = true;
            return std::nullopt;
        }
        if (start > 0) {
            std::memmove(data, data + start, end - start);
            end -= start;
            start = 0;
        }
        const size_t n = source(data + end, MAX_LINE - end);
        if (n == 0)
            eof = true;
        else
            end += n;
    }
}

}  // namespace uci
