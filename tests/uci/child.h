#pragma once

// The built program as a child process (utils/child_process.h), with the tests' deadline on every
// wait: a hung child fails a test instead of hanging it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/child_process.h"

namespace testkit {

using Clock = utils::ChildProcess::Clock;
using std::chrono::milliseconds;

// The program under test and the first line it writes.
inline const std::string Binary = KESTRUNE_BINARY;
inline const std::string Banner = "Kestrune 1.3.0";
inline const std::string BannerLine = Banner + "\n";  // as the output holds it

// Generous: sanitizer builds, and Wine, start slowly on a loaded machine.
constexpr milliseconds TIMEOUT{30000};

class Child {
  public:
    explicit Child(const std::vector<std::string>& args, const std::string& dir = {}) {
        std::string error;
        if (!process.Start(args, &error, dir)) startError = error;
    }

    // Writes data while collecting the output; false when the child no longer reads its input or
    // on timeout.
    bool Send(std::string_view data, milliseconds timeout = TIMEOUT) {
        return process.Write(data, Clock::now() + timeout);
    }
    // The next line of output without its LF, or none on timeout or at the end of the output.
    std::optional<std::string> ReadLine(milliseconds timeout = TIMEOUT) {
        std::string line;
        if (process.ReadLine(&line, Clock::now() + timeout) !=
            utils::ChildProcess::ReadStatus::Line)
            return std::nullopt;
        return line;
    }
    void CloseInput() { process.CloseInput(Clock::now() + TIMEOUT); }
    void CloseOutput() { process.CloseOutput(); }
    // The exit status once the child has ended; none on timeout (the child is then killed).
    std::optional<int> Wait(milliseconds timeout = TIMEOUT) {
        std::optional<int> status = process.Wait(Clock::now() + timeout);
        if (!status) process.Kill();
        return status;
    }
    // Sends a signal to the child (an interrupt or a termination request, for instance).
    void Signal(int signal) { process.Signal(signal); }

    const std::string& Output() const { return process.Output(); }
    // Everything written to standard error, or why the child could not be started.
    const std::string& Errors() const { return startError.empty() ? process.Errors() : startError; }

  private:
    utils::ChildProcess process;
    std::string startError;
};

using Result = utils::ChildResult;

// Runs a program on input (its standard input then closed) to its end, in dir.
inline Result Run(const std::vector<std::string>& args, std::string_view input,
                  const std::string& dir = {}) {
    return utils::RunChild(args, input, TIMEOUT, dir);
}

}  // namespace testkit
