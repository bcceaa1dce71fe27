/*
 * Splits a byte source into lines and writes whole lines to standard output under one lock. Next
 * keeps unread bytes between start and end, returns a line once it finds a LF there, and otherwise
 * compacts, grows and refills the buffer. When MAX_LINE bytes hold no LF, skipLine reads on to the
 * following line.
 */
#include "uci/io.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "utils/console.h"
#include "utils/text.h"

namespace uci {

namespace {

std::mutex outputMutex;

// Enough for every line a controller sends in a normal game; longer ones make the buffer grow.
constexpr size_t initialBuffer = 65536;

// The first word of the start of a line; empty when the word may go on beyond it.
std::string_view firstWord(std::string_view start) {
    size_t begin = 0;
    while (begin < start.size() && utils::IsSpace(start[begin])) begin++;
    size_t stop = begin;
    while (stop < start.size() && !utils::IsSpace(start[stop])) stop++;
    // A word touching the end of start may be cut short: "posi" gives an empty result, "posi "
    // gives "posi".
    return stop < start.size() ? start.substr(begin, stop - begin) : std::string_view();
}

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
      buffer(std::min(initialBuffer, MAX_LINE)) {}

LineReader::Status LineReader::Next(std::string& line) {
    for (;;) {
        char* data = buffer.data();
        // Starts after the bytes already searched, so a long line arriving in pieces is not
        // rescanned.
        if (void* lf = std::memchr(data + start + scanned, '\n', end - start - scanned)) {
            const size_t stop = static_cast<char*>(lf) - data;
            line.assign(data + start, data + stop);
            start = stop + 1;
            scanned = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return Status::Line;
        }
        scanned = end - start;
        if (eof) {
            if (start == end) return Status::End;
            line.assign(data + start, data + end);
            start = end;
            scanned = 0;
            if (line.back() == '\r') line.pop_back();
            return Status::Line;
        }
        if (end - start == MAX_LINE) {
            // Copied out first, because skipLine reads over the same buffer.
            line.assign(firstWord(std::string_view(data + start, end - start)));
            skipLine();
            return Status::TooLong;
        }
        if (start > 0) {
            std::memmove(data, data + start, end - start);
            end -= start;
            start = 0;
        }
        // start is 0 here and the line is shorter than MAX_LINE, so growing makes room. A full
        // buffer would ask source for 0 bytes, and a 0 result counts as end of input.
        if (end == buffer.size()) {
            buffer.resize(std::min(buffer.size() * 2, MAX_LINE));
            data = buffer.data();
        }
        const size_t n = source(data + end, buffer.size() - end);
        if (n == 0)
            eof = true;
        else
            end += n;
    }
}

void LineReader::skipLine() {
    start = end = scanned = 0;
    while (!eof) {
        const size_t n = source(buffer.data(), buffer.size());
        if (n == 0) {
            eof = true;
            break;
        }
        if (void* lf = std::memchr(buffer.data(), '\n', n)) {
            // With 10 bytes read and the LF at index 3, start is 4 and end 10: six bytes stay for
            // Next.
            start = static_cast<char*>(lf) - buffer.data() + 1;
            end = n;
            break;
        }
    }
}

}  // namespace uci
