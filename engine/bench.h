#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/position.h"

namespace engine {

// One line of the benchmark's EPD file: its position (the best moves and the id are not kept).
struct positionTest {
    backend::Position Position;
};

// Reads an EPD file of "<4 FEN fields> bm <moves>; id ...;" lines. Lines that cannot be read
// (no " bm ", no ";" after it, or a position the board refuses) are skipped. A file that cannot
// be opened or read, or that holds a line of 64 KiB or more, logs the error on standard error and
// ends the program with status 1.
std::vector<positionTest> loadEPD(const std::string& fileLocation);

// The same reading of EPD text already in memory; name stands for the file in error messages.
std::vector<positionTest> readEPD(std::string_view text, const std::string& name);

// The bytes of engine/test_positions/WinAtChess.epd, compiled into the program (generated from
// the file at build time).
std::string_view builtInBenchPositions();

// The benchmark's positions: those of the file at fileLocation when anything is there, else the
// built-in copy of the repository's file. What is there must be a regular file that loadEPD reads
// with at least one position: anything else (a directory, a device, an empty file, one whose
// lines are all unreadable) logs the error and ends the program with status 1, before any
// search.
std::vector<positionTest> benchPositions(const std::string& fileLocation);

// The speed the benchmark prints: nodes per second from the elapsed milliseconds (at least 1),
// so that a run of 1.9 s is not reported as if it took 1 s (testing frameworks scale their time
// controls by this figure).
int64_t BenchNps(int64_t nodes, int64_t milliseconds);

// Searches every position of ./engine/test_positions/WinAtChess.epd to depth 5 with one thread
// and prints the time, the nodes and the speed. Without that file (run from another directory)
// it searches the built-in copy, the same positions; an unusable file there is fatal
// (benchPositions).
void Benchmark();

}  // namespace engine
