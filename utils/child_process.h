#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A program run as a child process with pipes on its standard input, output and error, the way a
// chess GUI runs an engine. Used by the tests that drive the built program and by the tools that
// play engines against each other.
//
// Every wait has a deadline, so a child that hangs shows up as a timeout rather than hanging the
// caller. While the caller writes or waits, the child's output and error are collected, so a
// child that writes a lot never blocks on a full pipe. The parent's ends of the pipes are never
// inherited by another child, even one started at the same moment by another thread, so the end
// of every pipe means what it should.
//
// One object is used by one thread at a time. Starting a child makes the parent ignore broken
// pipes (utils::IgnoreBrokenPipes): a child that has ended shows as a failed write. The child
// itself starts with the system's default handling, as a controller would start it.
namespace utils {

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    enum class ReadStatus { Line, Timeout, Closed };

    ChildProcess();
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts args[0] with the further arguments, in the working directory dir (empty: this
    // process's). A relative path is taken from this process's working directory; a name without
    // a directory part is looked up the system's way (PATH). Ends a child this object still runs
    // first. On failure returns false and says why in error.
    bool Start(const std::vector<std::string>& args, std::string* error = nullptr,
               const std::string& dir = {});

    // Whether a child has been started and not yet waited for or killed.
    bool Running() const;

    // Writes data to the child's input; false when the child no longer reads it (its input is
    // closed) or when the deadline passes first.
    bool Write(std::string_view data, Clock::time_point deadline);

    // The next line of output without its LF (a CR before it stays). Closed once the output has
    // ended and all of it has been taken; a last line without LF comes as a line first.
    ReadStatus ReadLine(std::string* line, Clock::time_point deadline);

    // Closes the child's input (after writing what is pending, until the deadline): the child
    // reads its end.
    void CloseInput(Clock::time_point deadline);
    // Stops reading the child's output: its further writes there fail.
    void CloseOutput();

    // Waits for the child to end and collects what is left of its output and error. The exit
    // code (on POSIX 128 + the signal for a child ended by one); none when the deadline passes
    // first, the child then still running.
    std::optional<int> Wait(Clock::time_point deadline);
    // Ends the child at once and waits for it; harmless when none runs.
    void Kill();
    // Sends signal to a running child (SIGINT, SIGTERM, ...). Windows has no signals to send to a
    // child without a console: there every signal ends the child as Kill does.
    void Signal(int signal);
    // How the last child waited for ended ("exit status 3", "killed by signal 11 (Segmentation
    // fault)", on Windows "ended by exception 0xC0000005" for a crash).
    const std::string& HowItEnded() const { return howItEnded; }

    // Output not yet taken by ReadLine, and everything written to standard error (collected when
    // this object writes, reads or waits, or when Poll is called).
    const std::string& Output() const { return out; }
    const std::string& Errors() const { return err; }
    std::string TakeErrors();
    // Collects what the child has written so far, without waiting.
    void Poll();

  private:
    struct Pipes;  // the system's handles and pending transfers

    // Moves data between the pipes and the buffers until done() holds or the deadline passes;
    // returns done().
    bool pump(Clock::time_point deadline, const std::function<bool()>& done);
    void closeAll();
    // Ends a child still running and forgets everything of the last one (except the exit
    // status, which the system half keeps).
    void clearForStart();

    std::unique_ptr<Pipes> pipes;
    std::string pending;  // input not yet written
    std::string out, err;
    bool inputBroken = false;
    bool outputEnded = true, errorsEnded = true;  // no child: nothing more to come
    std::string howItEnded;
};

// Whether path names a file this process may start as a program.
bool IsExecutableFile(const std::string& path);

// What a child run to its end left behind.
struct ChildResult {
    std::optional<int> status;  // none: still running at the deadline, then killed
    std::string out;
    std::string err;
};

// Runs a program with input on its standard input (then closed) to its end, in dir.
ChildResult RunChild(const std::vector<std::string>& args, std::string_view input,
                     ChildProcess::Clock::duration timeout, const std::string& dir = {});

}  // namespace utils
