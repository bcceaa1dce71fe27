#pragma once

// A program run as a child process with pipes on its standard input, output and error. Every
// wait has a deadline, so a hung child fails a test instead of hanging it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_child {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: sanitizer builds start slowly on a loaded machine.
constexpr milliseconds TIMEOUT{30000};

class Child {
  public:
    explicit Child(const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Writes data to the child's input while collecting its output; false when the child no
    // longer reads (its input closed) or on timeout.
    bool Send(std::string_view data, milliseconds timeout = TIMEOUT);
    // The next line of output without its LF, or none on timeout or end of output.
    std::optional<std::string> ReadLine(milliseconds timeout = TIMEOUT);
    void CloseInput();
    // Stops reading the child's output: its further writes fail.
    void CloseOutput();
    // Waits for the end of the child's output and for its exit. The status: the exit code, or
    // 128 + the signal that ended it; none on timeout (the child is then killed).
    std::optional<int> Wait(milliseconds timeout = TIMEOUT);
    // Sends a signal to the child (an interrupt, for instance).
    void Signal(int signal);

    // Output not yet taken by ReadLine, and everything written to standard error.
    const std::string& Output() const { return out; }
    const std::string& Errors() const { return err; }

  private:
    // Moves data until done() holds or the deadline passes; false on timeout.
    bool pump(Clock::time_point deadline, const std::function<bool()>& done);

    pid_t pid = -1;
    int inFd = -1, outFd = -1, errFd = -1;
    std::string pending;  // input not yet written
    std::string out, err;
    bool inputBroken = false;
    std::optional<int> status;
};

struct Result {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Runs a program on input (its standard input then closed) to its end.
Result Run(const std::vector<std::string>& args, std::string_view input);

}  // namespace testing_child
