#pragma once

#include <cstddef>
#include <string_view>

// The program's standard input and output, read and written with the system's own unbuffered
// calls: what the protocol writes reaches the controller at once, and nothing is left behind in
// a buffer when the process ends without unwinding.
namespace utils {

// A write to a pipe whose reader has gone must fail and leave the program running (on POSIX a
// process is otherwise ended by SIGPIPE; Windows reports the failed write and needs nothing).
// Process-wide; call it before the first such write.
void IgnoreBrokenPipes();

// Reads what standard input holds, at most size bytes, waiting until there is at least one.
// Returns the number read; 0 at the end of input and after a read error.
size_t ReadStandardInput(char* data, size_t size);

// Writes all of data to standard output, going on after short writes. Errors (a controller that
// has closed its end included) are ignored: there is nobody left to tell.
void WriteStandardOutput(std::string_view data);

}  // namespace utils
