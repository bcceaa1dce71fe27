#pragma once
// A chess engine child process driven over pipes (utils/child_process.h): lines to its standard
// input, lines from its standard output read against a deadline, and whatever it writes to
// standard error collected on the side (the soak reports it; an engine in protocol mode must
// keep standard error quiet). Shared by soak and fuzz, with their common start-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/position.h"
#include "utils/child_process.h"
#include "utils/console.h"

namespace soak {

using Clock = utils::ChildProcess::Clock;
using ReadStatus = utils::ChildProcess::ReadStatus;

class EngineProcess {
  public:
    explicit EngineProcess(std::string program) : path(std::move(program)) {}
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    const std::string& Path() const { return path; }
    bool Running() const { return process.Running(); }

    // Starts the program with fresh pipes; on failure fills error and returns false.
    bool Start(std::string* error) { return process.Start({path}, error); }

    // Writes one line; false when the engine no longer reads its input. An engine that leaves a
    // full pipe unread for a minute counts as gone.
    bool Send(const std::string& line) {
        return process.Write(line + '\n', Clock::now() + std::chrono::minutes(1));
    }

    // The next line of standard output without its line end (LF or CR LF). Timeout when the
    // deadline passes first, Closed when the engine has closed its output.
    ReadStatus ReadLine(std::string* line, Clock::time_point deadline) {
        ReadStatus status = process.ReadLine(line, deadline);
        if (status == ReadStatus::Line && !line->empty() && line->back() == '\r') line->pop_back();
        return status;
    }

    // Asks the engine to end with "quit" and waits up to grace for it; a process still running
    // then is killed. Returns "" for a clean exit (status 0), otherwise how it ended.
    std::string Quit(std::chrono::milliseconds grace) {
        if (!Running()) return "";
        const auto deadline = Clock::now() + grace;
        process.Write("quit\n", deadline);
        process.CloseInput(deadline);
        if (std::optional<int> status = process.Wait(deadline))
            return *status == 0 ? "" : process.HowItEnded();
        process.Kill();
        return "still running " + std::to_string(grace.count()) + " ms after quit, killed";
    }

    // After the engine closed its output: waits briefly for the process to end and says how it
    // ended ("exit status N", "killed by signal N (name)").
    std::string Reap() {
        if (!Running()) return "not running";
        if (process.Wait(Clock::now() + std::chrono::seconds(1))) return process.HowItEnded();
        process.Kill();
        return "closed its output but kept running, killed";
    }

    // Ends the process at once and releases the pipes; harmless when not running.
    void Kill() { process.Kill(); }

    // What the engine has written to standard error since the last call.
    std::string TakeStderr() { return process.TakeErrors(); }

  private:
    std::string path;
    utils::ChildProcess process;
};

// The start-up of the tools that drive engines: a bad command line prints usage on standard
// error and ends the program with status 2; otherwise broken pipes are ignored, so that a dead
// engine shows as a failed write rather than a dead tool, and the board tables are built.
inline void StartUp(bool argumentsOk, const char* usage) {
    if (!argumentsOk) {
        std::fputs(usage, stderr);
        std::exit(2);
    }
    utils::IgnoreBrokenPipes();
    backend::Init();
}

}  // namespace soak
