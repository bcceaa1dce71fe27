#include "uci/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace uci {

namespace {

std::mutex outputMutex;

// Writes all of data, going on after short writes and interruptions; gives up on an error.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

void writeLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    std::lock_guard lock(outputMutex);
    writeAll(STDOUT_FILENO, text.data(), text.size());
}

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
        ssize_t n = ::read(fd, data + end, MAX_LINE - end);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            eof = true;
        else
            end += static_cast<size_t>(n);
    }
}

}  // namespace uci
