#pragma once
// soak's command line: the settings of a match and their reading.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace soak {

extern const char* const USAGE;

// The settings of a match, as the command line gives them.
struct Options {
    std::string engines[2];
    int games = 10;
    double baseSeconds = 10;
    double incrementSeconds = 0.1;
    int threads = 1;
    int hash = 64;
    std::vector<std::pair<std::string, std::string>> extraOptions;
    // Options for engine1 and engine2 alone, sent after extraOptions.
    std::vector<std::pair<std::string, std::string>> engineOptions[2];
    int concurrency = 1;
    std::string openingsFile;
    std::string pgnFile;
    uint64_t seed = 0;
    int maxPlies = 600;
    double marginSeconds = 5;
    // Charged to the mover's clock on every move beyond the time it took: a slow GUI's delays.
    int lagMillis = 0;
    bool ponder = false;
    bool chess960 = false;
    bool adjudicate = false;
    bool resume = false;
    bool verbose = false;
    bool quiet = false;
    // The sequential test, when sprt is set.
    bool sprt = false;
    double elo0 = 0, elo1 = 0, alpha = 0.05, beta = 0.05;
};

// Fills o from the command line; false (with a message on standard error) when it is not usable.
bool ParseArguments(int argc, char** argv, Options* o);

// A whole decimal number from low to high.
bool ParseInt(const char* text, int low, int high, int* out);

// The PGN tag of the match's time control: "BASE+INC" in seconds.
std::string TimeControlTag(const Options& o);

// The line that opens a run: what is played and with which seed.
void PrintSettings(const Options& o);

}  // namespace soak
