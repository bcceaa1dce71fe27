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

// Sets the process up for a controller that may go at any moment (protocol mode). On Windows no
// error box of the system holds the process up (a fault, a drive without a disk named in a
// SyzygyPath), and closing its console window, logging off, shutting down, Ctrl-C and Ctrl-Break
// end it at once, as EndProcess does (the system's own handling would run the exit code of the
// program and its libraries while the search threads are stopped wherever they were, which can
// hang on a lock one of them held). On POSIX nothing: the signals' default actions end it so.
// Call it once, before other threads start.
void SetUpForController();

// Ends the process at once with status, running no exit handler, destructor or library clean-up
// and waiting for no thread: what the program wrote with WriteStandardOutput has gone out
// already (unbuffered), anything in the C runtime's buffers is lost.
[[noreturn]] void EndProcess(int status);

// Reads what standard input holds, at most size bytes, waiting until there is at least one.
// Returns the number read; 0 at the end of input and after a read error.
size_t ReadStandardInput(char* data, size_t size);

// Writes all of data to standard output, going on after short writes. Errors (a controller that
// has closed its end included) are ignored: there is nobody left to tell.
void WriteStandardOutput(std::string_view data);

}  // namespace utils
