// convert_data: training positions between the "FEN | score | result" text form and the 32-byte
// binary records the trainer reads, either way.
//
//   convert_data INPUT OUTPUT [--to bin|text]
//
// The direction follows OUTPUT's extension (".bin" binary, anything else text) unless --to
// says; INPUT is read in the other form. A text input's last line without a line feed is left
// out (a file still being appended to by datagen ends in such a line now and then), any other
// line that does not read is an error. The output is written beside OUTPUT and renamed onto it
// when complete, so a failed run leaves no partial file; an OUTPUT that is INPUT (by device and
// inode, whatever the path) is refused before anything is written. Exit status 0; 1 for
// unreadable or malformed input and write errors (naming the file and line or record); 2 for a
// bad command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/position.h"
#include "tools/help.h"
#include "tools/training_data.h"

namespace {

const char* const USAGE =
    "usage: convert_data INPUT OUTPUT [--to bin|text]\n"
    "  Converts \"FEN | score | result\" lines to 32-byte binary records or back. The\n"
    "  direction follows OUTPUT's extension (.bin: binary) unless --to gives it.\n";

// Whether both paths name one file (device and inode, or the file's index on Windows), however
// they are written: links and ".." included.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "convert_data: %s\n", message.c_str());
    return 1;
}

// Text lines to records, written to out; the count, or -1 after a message.
int64_t textToBinary(const std::string& input, std::FILE* out) {
    std::ifstream in(input, std::ios::binary);
    if (!in) return fail(input + ": " + std::strerror(errno)), -1;
    std::vector<tools::PackedPosition> buffer;
    buffer.reserve(1 << 16);
    int64_t count = 0, lineNumber = 0;
    std::string line;
    auto flush = [&] {
        const bool ok =
            std::fwrite(buffer.data(), sizeof buffer[0], buffer.size(), out) == buffer.size();
        buffer.clear();
        return ok;
    };
    while (std::getline(in, line)) {
        lineNumber++;
        if (in.eof()) {
            std::fprintf(stderr, "convert_data: %s: line %lld has no line feed, left out\n",
                         input.c_str(), static_cast<long long>(lineNumber));
            break;
        }
        if (line.empty() || line == "\r") continue;
        std::string why;
        const std::optional<tools::LabelledPosition> p = tools::ParseTextLine(line, &why);
        if (!p) return fail(input + ": line " + std::to_string(lineNumber) + ": " + why), -1;
        buffer.push_back(tools::Pack(p->pos, p->score, p->result, p->fullMove));
        count++;
        if (buffer.size() == buffer.capacity() && !flush())
            return fail(std::string("write error: ") + std::strerror(errno)), -1;
    }
    if (in.bad()) return fail(input + ": read error"), -1;
    if (!flush()) return fail(std::string("write error: ") + std::strerror(errno)), -1;
    return count;
}

// Records to text lines; the count, or -1 after a message.
int64_t binaryToText(const std::string& input, std::FILE* out) {
    std::string error;
    if (!tools::CheckBinaryFile(input, &error)) return fail(error), -1;
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) return fail(input + ": " + std::strerror(errno)), -1;
    tools::PackedPosition record;
    int64_t count = 0;
    std::string text;
    while (std::fread(&record, sizeof record, 1, in) == 1) {
        std::string why;
        const std::optional<tools::LabelledPosition> p = tools::Unpack(record, &why);
        if (!p) {
            std::fclose(in);
            return fail(input + ": record " + std::to_string(count) + ": " + why), -1;
        }
        text = tools::TextLine(*p) + '\n';
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            std::fclose(in);
            return fail(std::string("write error: ") + std::strerror(errno)), -1;
        }
        count++;
    }
    std::fclose(in);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    std::vector<std::string> files;
    std::string to;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--to" && i + 1 < argc) {
            to = argv[++i];
            if (to != "bin" && to != "text") {
                std::fprintf(stderr, "convert_data: --to takes bin or text, not \"%s\"\n%s",
                             to.c_str(), USAGE);
                return 2;
            }
        } else if (arg.rfind("--", 0) == 0 || files.size() == 2) {
            std::fprintf(stderr, "convert_data: unexpected argument %s\n%s", arg.c_str(), USAGE);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "convert_data: needs INPUT and OUTPUT\n%s", USAGE);
        return 2;
    }
    const std::string& input = files[0];
    const std::string& output = files[1];
    const bool toBinary = to.empty() ? endsWith(output, ".bin") : to == "bin";
    if (sameFile(input, output))
        return fail("the output " + output + " is the input " + input + ", refused");

    backend::Init();
    const std::string partial = output + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return fail(partial + ": " + std::strerror(errno));
    const int64_t count = toBinary ? textToBinary(input, out) : binaryToText(input, out);
    const bool closed = std::fclose(out) == 0;
    if (count < 0 || !closed || std::rename(partial.c_str(), output.c_str()) != 0) {
        if (count >= 0) fail(output + ": " + std::strerror(errno));
        std::remove(partial.c_str());
        return 1;
    }
    std::fprintf(stderr, "convert_data: %lld positions written to %s\n",
                 static_cast<long long>(count), output.c_str());
    return 0;
}
