// pgn2fen: labelled quiet positions for the tuners from PGN game records.
//
//   pgn2fen [--skip N] [--output FILE] PGN...
//
// Writes one "FEN;result" line (result 1-0, 0-1 or 1/2-1/2, White's point of view) for every
// quiet position of every finished game: the side to move not in check, the move that reached
// the position not a capture, the move played from it neither a capture nor a promotion, and at
// least N plies into the game (default 8). Each position is written once, with the result of the
// first game that reached it. The lines go to standard output unless --output names a file; the
// counts and every skipped malformed game go to standard error. "-" reads standard input.
//
// Every input is checked before anything is written. With --output the lines go to a new file
// beside FILE that replaces FILE only once every input was read and every line written: a
// missing input, a read error or a full disk leaves FILE as it was. FILE must be a regular file
// or a new path. The summary counts the positions that were written: with --output none when
// FILE was left alone, on standard output those before a write error.
// Exit status 0; 1 when an input could not be read (a directory is no input) or the output not
// written; 2 for a bad command line or an output that is not a regular file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tools/help.h"
#include "tools/pgn.h"
#include "utils/file.h"

namespace {

namespace fs = std::filesystem;

const char* const USAGE =
    "usage: pgn2fen [--skip N] [--output FILE] PGN...\n"
    "  PGN            game records to read (\"-\": standard input)\n"
    "  --skip N       no position from the first N plies of a game (default 8)\n"
    "  --output FILE  write the \"FEN;result\" lines to FILE, replaced once all is written\n"
    "                 (default: standard output)\n";

// Lines are handed to the output in blocks of about this size.
constexpr size_t BlockBytes = size_t{1} << 16;

bool parsePlies(const char* text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 100000) return false;
    *out = int(v);
    return true;
}

// Opens an input for reading; false with a message when it cannot be read as a file of games.
bool openInput(const std::string& name, std::ifstream* in) {
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
        std::fprintf(stderr, "pgn2fen: cannot read %s: a directory\n", name.c_str());
        return false;
    }
    errno = 0;
    in->open(name);
    if (!*in) {
        std::fprintf(stderr, "pgn2fen: cannot read %s: %s\n", name.c_str(),
                     errno ? std::strerror(errno) : "cannot open");
        return false;
    }
    return true;
}

// Where the lines go: standard output, or a new file beside the output file that takes its
// place at the end. Counts the positions of the blocks written without error.
class Output {
  public:
    // Standard output when path is empty. False with a message when the new file cannot be made.
    bool Open(const std::string& path) {
        if (path.empty()) {
            out = stdout;
            std::setvbuf(out, nullptr, _IONBF, 0);  // the blocks are the buffer
            return true;
        }
        // The new file goes beside the file a link points to, which it then replaces.
        target = path;
        std::error_code ec;
        if (fs::is_symlink(target, ec)) {
            const fs::path real = fs::canonical(target, ec);
            if (!ec) target = real;
        }
        // A file that may not be written is not replaced either (renaming over it would need
        // only the folder's permission). Opened to append, it stays as it is.
        if (fs::exists(target, ec)) {
            std::FILE* existing = std::fopen(target.string().c_str(), "ab");
            if (!existing) {
                std::fprintf(stderr, "pgn2fen: cannot write %s: %s\n", path.c_str(),
                             std::strerror(errno));
                return false;
            }
            std::fclose(existing);
        }
        std::random_device entropy;
        std::mt19937_64 rng((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
        for (int attempt = 0; attempt < 100 && !out; attempt++) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".tmp-%012llx",
                          static_cast<unsigned long long>(rng() >> 16));
            temporary = target;
            temporary += suffix;
            out = utils::CreateNewFile(temporary);
            if (!out && errno != EEXIST) break;
        }
        if (!out) {
            std::fprintf(stderr, "pgn2fen: cannot write %s: %s\n", temporary.string().c_str(),
                         std::strerror(errno));
            return false;
        }
        std::setvbuf(out, nullptr, _IONBF, 0);
        return true;
    }

    // Adds one game's lines; false once writing has failed.
    bool Add(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            pending += line;
            pending += '\n';
        }
        pendingPositions += static_cast<long long>(lines.size());
        return pending.size() < BlockBytes || flush();
    }

    // Writes what is left and, with an output file, puts the new file in its place when
    // complete is true and everything was written, else removes it. False when the output is
    // not complete (a write error, or complete false).
    bool Finish(bool complete) {
        bool ok = flush();
        if (temporary.empty()) return ok && complete;
        if (std::fclose(out) != 0 && ok) ok = fail(std::strerror(errno));
        out = nullptr;
        std::error_code ec;
        if (ok && complete) {
            // The replacement keeps the permissions of the file it replaces.
            const fs::file_status old = fs::status(target, ec);
            if (!ec) fs::permissions(temporary, old.permissions(), ec);
            fs::rename(temporary, target, ec);
            if (!ec) return true;
            ok = fail(ec.message());
        }
        fs::remove(temporary, ec);
        written = 0;  // nothing of it reached the output file
        return false;
    }

    long long Written() const { return written; }
    const std::string& Error() const { return error; }

  private:
    bool flush() {
        if (!error.empty()) return false;
        if (pending.empty()) return true;
        const size_t done = std::fwrite(pending.data(), 1, pending.size(), out);
        if (done != pending.size() || std::fflush(out) != 0) {
            // Unbuffered, so what fwrite took is what reached the output: its whole lines count.
            written += std::count(pending.begin(), pending.begin() + done, '\n');
            return fail(std::strerror(errno));
        }
        written += pendingPositions;
        pending.clear();
        pendingPositions = 0;
        return true;
    }
    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }

    std::FILE* out = nullptr;
    fs::path target, temporary;  // empty for standard output
    std::string pending;
    long long pendingPositions = 0, written = 0;
    std::string error;
};

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    int skip = 8;
    std::string output;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--skip" || arg == "--output") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pgn2fen: %s needs a value\n%s", arg.c_str(), USAGE);
                return 2;
            }
            const char* value = argv[++i];
            if (arg == "--output")
                output = value;
            else if (!parsePlies(value, &skip)) {
                std::fprintf(stderr, "pgn2fen: bad value for --skip: %s\n%s", value, USAGE);
                return 2;
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::fprintf(stderr, "pgn2fen: unknown argument %s\n%s", arg.c_str(), USAGE);
            return 2;
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    std::string what;
    if (!output.empty() && !utils::IsFileOrNothing(output, &what)) {
        std::fprintf(stderr, "pgn2fen: cannot write %s: %s, not a regular file\n", output.c_str(),
                     what.c_str());
        return 2;
    }
    // Every input must open before anything is written.
    bool readable = true;
    for (const std::string& name : inputs) {
        std::ifstream in;
        if (name != "-" && !openInput(name, &in)) readable = false;
    }
    if (!readable) return 1;
    backend::Init();

    Output out;
    if (!out.Open(output)) return 1;
    pgn::QuietPositions quiet(skip);
    std::vector<std::string> lines;
    bool complete = true, writing = true;
    for (size_t i = 0; i < inputs.size() && complete && writing; i++) {
        const std::string& name = inputs[i];
        std::ifstream file;
        if (name != "-" && !openInput(name, &file)) {
            complete = false;
            break;
        }
        std::istream& in = name == "-" ? std::cin : file;
        pgn::Reader reader(in);
        for (pgn::Game game; writing && reader.Next(&game);) {
            lines.clear();
            if (std::optional<std::string> why = quiet.Add(game, &lines))
                std::fprintf(stderr, "pgn2fen: %s: game at line %d skipped: %s\n", name.c_str(),
                             game.line, why->c_str());
            writing = out.Add(lines);
        }
        if (in.bad()) {
            std::fprintf(stderr, "pgn2fen: reading %s failed: %s\n", name.c_str(),
                         errno ? std::strerror(errno) : "read error");
            complete = false;
        }
    }
    const bool ok = out.Finish(complete);
    if (!out.Error().empty())
        std::fprintf(stderr, "pgn2fen: write error: %s\n", out.Error().c_str());
    if (!ok && !output.empty())
        std::fprintf(stderr, "pgn2fen: %s left as it was\n", output.c_str());
    const pgn::QuietPositions::Counts& n = quiet.Totals();
    std::fprintf(stderr,
                 "pgn2fen: %lld games read, %lld positions written, %lld malformed games skipped, "
                 "%lld games without a result skipped\n",
                 n.games, out.Written(), n.malformed, n.unfinished);
    return ok ? 0 : 1;
}
