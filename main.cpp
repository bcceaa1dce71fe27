#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "backend/position.h"
#include "engine/bench.h"
#include "evaluation/evaluation.h"
#include "tuning/games_file.h"
#include "tuning/tuning.h"
#include "uci/uci.h"
#include "utils/console.h"
#include "utils/text.h"

namespace {

const char* const usage =
    "usage: kestrune [bench | tune | trace-tune [N] | COMMAND...]\n"
    "  without an argument  the UCI protocol on standard input and output\n"
    "  bench                a depth-5 search of every bench position: time, nodes and speed\n"
    "  tune                 fits the evaluation parameters to ./games.fen (Texel tuner)\n"
    "  trace-tune [N]       the same by gradient descent on a linear model of the evaluation,\n"
    "                       at most N iterations when N is given\n"
    "  COMMAND...           the UCI protocol, each argument one command line run in order\n"
    "                       before standard input is read (its first word a command: uci,\n"
    "                       isready, setoption, position, go, genfens, quit, ...), e.g.\n"
    "                       kestrune \"genfens 8 seed 3 book None\" quit\n"
    "  --help               this text (on standard output, wherever it stands)\n";

// The first argument picks a tool; any other argument is a protocol command line.
bool isToolMode(std::string_view mode) {
    return mode == "bench" || mode == "tune" || mode == "trace-tune";
}

// The optional bound of "trace-tune": a whole number of iterations, at least one.
bool parseIterationBound(std::string_view text, int* bound) {
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, *bound);
    return error == std::errc() && at == end && *bound >= 1;
}

// The tuners' file is there and is a file: otherwise the tool says so, as every tool does, and
// the program ends with status 1 before anything is loaded.
void requireGamesFile(const char* tool) {
    const std::string path =
        std::filesystem::path(tuning::absolutePath(tuning::GamesFile)).lexically_normal().string();
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", tool, path.c_str(), std::strerror(EISDIR));
        std::exit(1);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", tool, path.c_str(), std::strerror(errno));
        std::exit(1);
    }
    std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
    backend::Init();
    evaluation::Init();

    const std::string_view mode = argc < 2 ? std::string_view() : argv[1];
    if (argc < 2 || !isToolMode(mode)) {
        utils::SetUpForController();
        uci::UciProtocol protocol = uci::NewUciProtocol();
        // Every argument a command line, or none runs: an argument that is neither a run mode
        // nor a line opening with a command word (a mistyped mode, say), or that holds a line
        // end, is not a line to send. "quit" is one only as the whole line, as on input.
        std::vector<std::string> lines;
        for (int i = 1; i < argc; i++) {
            const std::string_view line = argv[i];
            const std::vector<std::string> words = utils::SplitWords(line);
            const bool command =
                line == "quit" || (!words.empty() && protocol.Knows(words.front()));
            if (!command || line.find_first_of("\r\n") != std::string_view::npos) {
                std::fputs(usage, stderr);
                return 2;
            }
            lines.emplace_back(line);
        }
        protocol.SetFirstLines(std::move(lines));
        protocol.Run();
        // The consumer, and maybe a search, are still running: end without unwinding them.
        // All output went out unbuffered (utils/console.h), so nothing is left in a buffer.
        utils::EndProcess(0);
    }

    if (mode == "bench") {
        engine::Benchmark();
    } else if (mode == "tune") {
        requireGamesFile("tune");
        tuning::Tune();
    } else if (mode == "trace-tune") {
        int bound = 0;
        if (argc > 2 && !parseIterationBound(argv[2], &bound)) {
            std::fprintf(stderr,
                         "trace-tune: the largest number of iterations must be a whole number "
                         "from 1 to 2147483647, not \"%s\"\n",
                         argv[2]);
            return 2;
        }
        requireGamesFile("trace-tune");
        tuning::TraceTune(bound);
    }
    return 0;
}
