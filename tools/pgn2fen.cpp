// pgn2fen: labelled positions from PGN game records, for the tuners and the network trainer.
//
//   pgn2fen [--format tune|text|binary] [--skip N] [--engine-quiet] [--output FILE] PGN...
//
// --format tune (the default) writes one "FEN;result" line (result 1-0, 0-1 or 1/2-1/2,
// White's point of view) for every quiet position of every finished game: the side to move not
// in check, the move that reached the position not a capture, the move played from it neither
// a capture nor a promotion, and at least N plies into the game (default 8).
//
// --format text and --format binary read the games of a match runner (fastchess, OpenBench's
// DATAGEN workers, cutechess-cli, soak), whose searched moves carry the engine's score in a
// comment ("{+0.24/15 0.176s, n=778238, sd=34}": pawns, the mover's point of view). They take
// the position before every searched move whose side to move is not in check and whose move is
// neither a capture nor a promotion, at least N plies into the game (default 0); book moves
// (no comment) give none, and neither does a mate score ("+M5"), which is no evaluation to learn
// (the result still tells the win). With --engine-quiet only positions the engine itself called
// quiet ("quiet 1" in its "info string pgncomment" line) are taken. text writes
// "FEN | score | result" lines (score in centipawns, White's point of view; result 1.0, 0.5 or
// 0.0 for White), binary the trainer's 32-byte records of the same. A damaged comment skips its
// game, with a message.
//
// In every form each position is written once, with the labels of the first game that reached
// it. A game whose moves do not end in a result token (a file cut in the middle of a game,
// whatever its Result tag says, or "*") is skipped; so is a game that cannot be read or
// replayed; each with a message naming the file and the line the game starts at. The output
// goes to standard output unless --output names a file; the counts and the skipped games go to
// standard error. "-" reads standard input.
//
// Every input is checked before anything is written, and an output that is the same file as
// an input (by device and inode: a hard or symbolic link to it, or standard output redirected
// into it) is refused. With --output the lines go to a new file beside FILE that replaces FILE
// only once every input was read and every line written: a missing input, a read error or a
// full disk leaves FILE as it was. FILE must be a regular file or a new path. The summary counts
// the positions that were written: with --output none when FILE was left alone, on standard
// output those before a write error.
// Exit status 0; 1 when an input could not be read (a directory is no input) or the output not
// written; 2 for a bad command line, an output that is not a regular file or one that is an input.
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
#include "tools/searched_positions.h"
#include "tools/training_data.h"
#include "utils/file.h"

namespace {

namespace fs = std::filesystem;

const char* const USAGE =
    "usage: pgn2fen [--format tune|text|binary] [--skip N] [--engine-quiet] [--output FILE]\n"
    "               PGN...\n"
    "  PGN             game records to read (\"-\": standard input)\n"
    "  --format tune   \"FEN;result\" lines of quiet positions, for the tuners (default)\n"
    "  --format text   \"FEN | score | result\" lines of the positions before the searched\n"
    "                  moves of match games (fastchess, OpenBench, soak), for the trainer\n"
    "  --format binary the same as the trainer's 32-byte records\n"
    "  --skip N        no position from the first N plies of a game (default 8 for tune,\n"
    "                  0 otherwise)\n"
    "  --engine-quiet  text and binary: only positions the engine called quiet in its\n"
    "                  \"info string pgncomment\" line (option PgnComment)\n"
    "  --output FILE   write to FILE, replaced once all is written (default: standard output)\n";

enum class Format { Tune, Text, Binary };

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
    // recordBytes: the size of a binary record; 0 for lines.
    explicit Output(size_t recordSize) : recordBytes(recordSize) {}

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

    // Adds the output of one game: its text or records, and the positions they hold. False once
    // writing has failed.
    bool Add(const std::string& data, long long positions) {
        pending += data;
        pendingPositions += positions;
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
            // Unbuffered, so what fwrite took is what reached the output: its whole lines (or
            // records) count.
            written += recordBytes ? static_cast<long long>(done / recordBytes)
                                   : std::count(pending.begin(), pending.begin() + done, '\n');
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

    size_t recordBytes;
    std::FILE* out = nullptr;
    fs::path target, temporary;  // empty for standard output
    std::string pending;
    long long pendingPositions = 0, written = 0;
    std::string error;
};

// The input that output is (the same device and inode, whatever the names: a hard or symbolic
// link to it too), or nullptr. An empty output is standard output: redirected into an input, it
// would be appended to while being read. "-" is standard input.
const std::string* inputThatIs(const std::string& output, const std::vector<std::string>& inputs) {
    const fs::path written = output.empty() ? fs::path("/dev/stdout") : fs::path(output);
    // Only a file can be both: a terminal is standard input and output of an interactive run.
    std::error_code regular;
    if (!fs::is_regular_file(written, regular)) return nullptr;
    for (const std::string& name : inputs) {
        std::error_code ec;
        if (fs::equivalent(written, name == "-" ? fs::path("/dev/stdin") : fs::path(name), ec) &&
            !ec)
            return &name;
    }
    return nullptr;
}

// Turns games into the chosen form, one game at a time.
class Converter {
  public:
    Converter(Format form, int skip, bool engineQuiet)
        : format(form), tune(skip), searched(skip, engineQuiet) {}

    // Adds the output of game to data and returns the positions it holds; *why is set when the
    // game was skipped.
    long long Add(const pgn::Game& game, std::string* data, std::optional<std::string>* why) {
        if (format == Format::Tune) {
            lines.clear();
            *why = tune.Add(game, &lines);
            for (const std::string& line : lines) *data += line + '\n';
            return static_cast<long long>(lines.size());
        }
        positions.clear();
        *why = searched.Add(game, &positions);
        for (const pgn::ScoredPosition& p : positions) {
            if (format == Format::Text) {
                *data += tools::TextLine({p.pos, p.fullMove, p.score, p.result}) + '\n';
            } else {
                const tools::PackedPosition record =
                    tools::Pack(p.pos, p.score, p.result, p.fullMove);
                data->append(reinterpret_cast<const char*>(&record), sizeof record);
            }
        }
        return static_cast<long long>(positions.size());
    }

    // The closing summary after the count of positions written.
    std::string Summary(long long written) const {
        char text[512];
        if (format == Format::Tune) {
            const pgn::QuietPositions::Counts& n = tune.Totals();
            std::snprintf(text, sizeof text,
                          "%lld games read, %lld positions written, %lld malformed games skipped, "
                          "%lld games without a result skipped",
                          n.games, written, n.malformed, n.unfinished);
        } else {
            const pgn::SearchedPositions::Counts& n = searched.Totals();
            std::snprintf(text, sizeof text,
                          "%lld games read, %lld positions written, %lld malformed games skipped, "
                          "%lld games without a result skipped; of %lld searched moves (and %lld "
                          "book moves) %lld in check, captures or promotions, %lld mate scores, "
                          "%lld not quiet by the engine, %lld repeated positions",
                          n.games, written, n.malformed, n.unfinished, n.searched, n.book, n.noisy,
                          n.mates, n.notQuiet, n.repeated);
        }
        return text;
    }

  private:
    Format format;
    pgn::QuietPositions tune;
    pgn::SearchedPositions searched;
    std::vector<std::string> lines;
    std::vector<pgn::ScoredPosition> positions;
};

}  // namespace

int main(int argc, char** argv) {
    tools::AnswerHelp(argc, argv, USAGE);
    int skip = -1;  // the format's default
    Format format = Format::Tune;
    bool engineQuiet = false;
    std::string output;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--engine-quiet") {
            engineQuiet = true;
        } else if (arg == "--skip" || arg == "--output" || arg == "--format") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "pgn2fen: %s needs a value\n%s", arg.c_str(), USAGE);
                return 2;
            }
            const std::string value = argv[++i];
            bool good = true;
            if (arg == "--output" && !output.empty()) {
                // Which of the two was meant is a guess, and a wrong one overwrites a file.
                std::fprintf(stderr, "pgn2fen: --output given twice\n%s", USAGE);
                return 2;
            }
            if (arg == "--output")
                output = value;
            else if (arg == "--skip")
                good = parsePlies(value.c_str(), &skip);
            else if (value == "tune" || value == "text" || value == "binary")
                format = value == "tune"   ? Format::Tune
                         : value == "text" ? Format::Text
                                           : Format::Binary;
            else
                good = false;
            if (!good) {
                std::fprintf(stderr, "pgn2fen: bad value for %s: %s\n%s", arg.c_str(),
                             value.c_str(), USAGE);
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
    if (engineQuiet && format == Format::Tune) {
        std::fprintf(stderr, "pgn2fen: --engine-quiet needs --format text or binary\n%s", USAGE);
        return 2;
    }
    if (skip < 0) skip = format == Format::Tune ? 8 : 0;
    std::string what;
    if (!output.empty() && !utils::IsFileOrNothing(output, &what)) {
        std::fprintf(stderr, "pgn2fen: cannot write %s: %s, not a regular file\n", output.c_str(),
                     what.c_str());
        return 2;
    }
    if (const std::string* input = inputThatIs(output, inputs)) {
        std::fprintf(stderr, "pgn2fen: cannot write %s: it is the input %s\n",
                     output.empty() ? "standard output" : output.c_str(), input->c_str());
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

    Output out(format == Format::Binary ? sizeof(tools::PackedPosition) : 0);
    if (!out.Open(output)) return 1;
    Converter converter(format, skip, engineQuiet);
    std::string data;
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
            data.clear();
            std::optional<std::string> why;
            const long long positions = converter.Add(game, &data, &why);
            if (why)
                std::fprintf(stderr, "pgn2fen: %s: game at line %d skipped: %s\n", name.c_str(),
                             game.line, why->c_str());
            writing = out.Add(data, positions);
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
    std::fprintf(stderr, "pgn2fen: %s\n", converter.Summary(out.Written()).c_str());
    return ok ? 0 : 1;
}
