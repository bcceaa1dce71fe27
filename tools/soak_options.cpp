/*
 * Turns the words of the command line into an Options record and prints the settings a run starts
 * with. ParseArguments walks the words once, left to right, and hands numeric values to small
 * parsers that accept a word only when the whole of it is a number in range. Rules that join
 * several flags are checked after the walk, so flags may come in any order. A refusal prints a
 * message and returns false, possibly with the record half filled, so the record is for use after
 * true alone.
 */
#include "tools/soak_options.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "utils/child_process.h"

namespace soak {

// The defaults quoted here are plain text that repeats the initialisers in Options: a default
// changed there must be changed here too.
const char* const USAGE =
    "usage: soak --engine1 PATH --engine2 PATH [--games N] [--tc BASE+INC] [--threads T]\n"
    "            [--hash MB] [--option \"Name=Value\"]... [--option1 ...]... [--option2 ...]...\n"
    "            [--concurrency N] [--openings FILE]\n"
    "            [--seed S] [--max-plies N] [--margin SECONDS] [--lag MS] [--pgn FILE]\n"
    "            [--ponder] [--chess960]\n"
    "            [--sprt ELO0 ELO1 [ALPHA BETA]] [--adjudicate] [--resume] [--quiet]\n"
    "            [--verbose]\n"
    "  --engine1, --engine2 PATH  the two engines (required)\n"
    "  --games N            games to play, in pairs with the colours swapped (default 10)\n"
    "  --tc BASE+INC        seconds on the clock and added per move (default 10+0.1)\n"
    "  --threads T          the engines' Threads (default 1)\n"
    "  --hash MB            the engines' Hash (default 64)\n"
    "  --option Name=Value  a further option for both engines (repeatable)\n"
    "  --option1 Name=Value, --option2 Name=Value  a further option for one engine, after\n"
    "                       those for both (repeatable)\n"
    "  --concurrency N      games played at once (default 1)\n"
    "  --openings FILE      EPD or FEN lines to start from, shuffled by the seed (default: four\n"
    "                       random plies from the start position)\n"
    "  --seed S             the seed of openings and order (default: a random one, printed)\n"
    "  --max-plies N        a game this long is a draw (default 600)\n"
    "  --margin SECONDS     over the clock by more is a time forfeit (default 5)\n"
    "  --lag MS             each move costs the mover's clock MS more than it took, as a slow\n"
    "                       GUI's delays do; below zero on the clock is still a forfeit\n"
    "                       (default 0)\n"
    "  --pgn FILE           every game as PGN, in the order they end\n"
    "  --ponder             the engines ponder as a GUI lets them\n"
    "  --chess960           Chess960: UCI_Chess960 on for both engines, castling as the king\n"
    "                       taking its rook, openings read as Chess960 (default: random\n"
    "                       Chess960 starts)\n"
    "  --sprt ELO0 ELO1 [ALPHA BETA]  a sequential test in normalised Elo, alpha and beta 0.05\n"
    "                       unless given; --games is the most it plays\n"
    "  --adjudicate         end games early by both engines' scores (off by default)\n"
    "  --resume             go on with the match whose games are in the --pgn file: they are\n"
    "                       counted, the rest played (the same command line and --seed)\n"
    "  --quiet              no line per game, a count every 100 games\n"
    "  --verbose            every line the engines write, and more about each game\n";

// strtol stops at the first character it cannot use, so end shows whether anything was read and
// whether something follows: "12x" leaves end on "x" and is refused. A number too big for long
// comes back as the largest long, which is above the limits passed in here. *out is written on
// success alone, so a refused value leaves the default in place.
bool ParseInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = int(v);
    return true;
}

// %g drops trailing zeros, so "10.0+0.10" and "10+0.1" both give "10+0.1". ReadEarlierGames
// compares this text with the tag in the PGN file as a string, so a change of format makes
// existing files fail to resume.
std::string TimeControlTag(const Options& o) {
    char text[64];
    std::snprintf(text, sizeof text, "%g+%g", o.baseSeconds, o.incrementSeconds);
    return text;
}

// The seed is printed even when it was drawn at random, because repeating or resuming the match
// needs it.
void PrintSettings(const Options& o) {
    std::printf("soak: %d games, tc %g+%g, threads %d, hash %d, concurrency %d, seed %llu%s",
                o.games, o.baseSeconds, o.incrementSeconds, o.threads, o.hash, o.concurrency,
                static_cast<unsigned long long>(o.seed), o.ponder ? ", ponder" : "");
    if (o.lagMillis > 0) std::printf(", lag %d ms", o.lagMillis);
    if (o.chess960) std::printf(", chess960");
    if (o.sprt)
        std::printf(", sprt [%g, %g] alpha %g beta %g (at most %d games)", o.elo0, o.elo1, o.alpha,
                    o.beta, o.games);
    std::printf("\n");
    // Output to a pipe or a file is buffered, so without the flush this line could appear long
    // after the games have begun.
    std::fflush(stdout);
}

namespace {

// The range test is written as a negated "inside" because strtod also reads "nan": a NaN fails
// every comparison, so it is refused here, while v < low || v > high would let it through.
bool parseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

// "--sprt ELO0 ELO1 [ALPHA BETA]" from argv[*i]; *i is left on the last word taken.
bool parseSprt(int argc, char** argv, int* i, Options* o) {
    if (*i + 2 >= argc) {
        std::fprintf(stderr, "soak: --sprt needs ELO0 and ELO1\n");
        return false;
    }
    // Normalised Elo: beyond a few hundred the tested distributions leave the pentanomial range.
    if (!parseNumber(argv[*i + 1], -200, 200, &o->elo0) ||
        !parseNumber(argv[*i + 2], -200, 200, &o->elo1) || !(o->elo0 < o->elo1)) {
        std::fprintf(stderr,
                     "soak: bad values for --sprt: %s %s (ELO0 below ELO1, both from -200 to "
                     "200)\n",
                     argv[*i + 1], argv[*i + 2]);
        return false;
    }
    *i += 2;
    // ALPHA and BETA come together or not at all; a following flag starts with "-".
    if (*i + 1 < argc && argv[*i + 1][0] != '-') {
        // A first word without "-" commits to both values: "--sprt 0 5 0.1 --quiet" fails because
        // "--quiet" is not a number. parseNumber lets 0 and 1 through; the tests after it drop 0,
        // and the sum below 1 drops 1. So 0.05 0.05 passes and 0.5 0.5 does not.
        if (*i + 2 >= argc || !parseNumber(argv[*i + 1], 0, 1, &o->alpha) ||
            !parseNumber(argv[*i + 2], 0, 1, &o->beta) || !(o->alpha > 0 && o->beta > 0) ||
            !(o->alpha + o->beta < 1)) {
            std::fprintf(stderr,
                         "soak: bad ALPHA BETA for --sprt (both above 0, their sum below 1)\n");
            return false;
        }
        *i += 2;
    }
    o->sprt = true;
    return true;
}

// Zero is accepted, as an increment or a margin may be zero. The cap of 1e6 seconds leaves ample
// room when the value is later turned into clock ticks: at nanoseconds it is 1e15, well inside 64
// bits.
bool parseSeconds(const std::string& text, double* out) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(v >= 0) || v > 1e6) return false;
    *out = v;
    return true;
}

// "BASE+INC" in seconds, or "BASE" alone for no increment.
bool parseTimeControl(const std::string& text, double* base, double* increment) {
    // The split is at the first "+": "10+0.1" gives "10" and "0.1". An empty half, as in "+5" or
    // "10+", is refused by parseSeconds, and so is a base written "1e+2", whose first half "1e" is
    // not a whole number.
    size_t plus = text.find('+');
    *increment = 0;
    if (plus == std::string::npos) return parseSeconds(text, base) && *base > 0;
    return parseSeconds(text.substr(0, plus), base) && *base > 0 &&
           parseSeconds(text.substr(plus + 1), increment);
}

}  // namespace

bool ParseArguments(int argc, char** argv, Options* o) {
    // Zero is a valid seed, so o->seed alone cannot tell whether one was given.
    bool seedGiven = false;
    for (int i = 1; i < argc; i++) {
        std::string flag = argv[i];
        // The flags without a value come first and each ends in continue, because the code below
        // them takes the next word as a value. A new flag of this kind belongs above that point.
        if (flag == "--verbose") {
            o->verbose = true;
            continue;
        }
        if (flag == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (flag == "--ponder") {
            o->ponder = true;
            continue;
        }
        if (flag == "--chess960") {
            o->chess960 = true;
            continue;
        }
        if (flag == "--adjudicate") {
            o->adjudicate = true;
            continue;
        }
        if (flag == "--resume") {
            o->resume = true;
            continue;
        }
        if (flag == "--sprt") {
            // i is passed by address because the test takes two or four words; it comes back on
            // the last of them and the loop's own step moves past it.
            if (!parseSprt(argc, argv, &i, o)) return false;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "soak: %s needs a value\n", flag.c_str());
            return false;
        }
        // The next word is the value whatever it looks like, so "--games -5" reaches the range
        // check and is refused there.
        const char* value = argv[++i];
        bool ok = true;
        if (flag == "--engine1")
            o->engines[0] = value;
        else if (flag == "--engine2")
            o->engines[1] = value;
        else if (flag == "--games")
            ok = ParseInt(value, 1, 1000000, &o->games);
        else if (flag == "--tc")
            ok = parseTimeControl(value, &o->baseSeconds, &o->incrementSeconds);
        else if (flag == "--threads")
            ok = ParseInt(value, 1, 1024, &o->threads);
        else if (flag == "--hash")
            ok = ParseInt(value, 1, 1 << 20, &o->hash);
        else if (flag == "--concurrency")
            ok = ParseInt(value, 1, 256, &o->concurrency);
        else if (flag == "--max-plies")
            ok = ParseInt(value, 1, 100000, &o->maxPlies);
        else if (flag == "--lag")
            ok = ParseInt(value, 0, 1000000, &o->lagMillis);
        else if (flag == "--margin")
            ok = parseSeconds(value, &o->marginSeconds);
        else if (flag == "--openings")
            o->openingsFile = value;
        else if (flag == "--pgn")
            o->pgnFile = value;
        else if (flag == "--seed") {
            // The seed has 64 bits, more than ParseInt can return, so it is read here with the
            // same whole-word test.
            char* end = nullptr;
            o->seed = std::strtoull(value, &end, 10);
            ok = end != value && *end == '\0';
            seedGiven = true;
        } else if (flag == "--option" || flag == "--option1" || flag == "--option2") {
            std::string text = value;
            size_t eq = text.find('=');
            // The name ends at the first "=", so "A=b=c" sets A to "b=c", and "A=" gives an empty
            // value. The test for npos is needed as well, since npos is itself above 0.
            ok = eq != std::string::npos && eq > 0;
            auto& list = flag == "--option"    ? o->extraOptions
                         : flag == "--option1" ? o->engineOptions[0]
                                               : o->engineOptions[1];
            if (ok) list.emplace_back(text.substr(0, eq), text.substr(eq + 1));
        } else {
            std::fprintf(stderr, "soak: unknown argument %s\n", flag.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "soak: bad value for %s: %s\n", flag.c_str(), value);
            return false;
        }
    }
    if (o->engines[0].empty() || o->engines[1].empty()) {
        std::fprintf(stderr, "soak: --engine1 and --engine2 are required\n");
        return false;
    }
    // A name without a slash is not looked up here; whether it can be started shows when the
    // runner starts the engine.
    for (const std::string& e : o->engines)
        if (e.find('/') != std::string::npos && !utils::IsExecutableFile(e)) {
            std::fprintf(stderr, "soak: %s is not an executable file\n", e.c_str());
            return false;
        }
    // With 11 games the sixth pair would have game 11 alone, its opening played with one colour
    // assignment and no counterpart.
    if (o->sprt && o->games % 2 != 0) {
        std::fprintf(stderr, "soak: --games must be even with --sprt (it counts game pairs)\n");
        return false;
    }
    // The seed decides the openings, so with a newly drawn one the games in the file would not
    // match their pairs.
    if (o->resume && (o->pgnFile.empty() || !seedGiven)) {
        std::fprintf(stderr, "soak: --resume needs --pgn and the --seed of the first run\n");
        return false;
    }
    // random_device yields an unsigned int, which fits the 64-bit seed and can be given back
    // through --seed.
    if (!seedGiven) o->seed = std::random_device{}();
    return true;
}

}  // namespace soak
