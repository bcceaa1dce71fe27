// The parts of utils::ChildProcess that do not depend on the system: lines, writes and a whole
// run. The pipes themselves are child_process_posix.cpp and child_process_windows.cpp.
#include "utils/child_process.h"

#include "utils/console.h"

namespace utils {

// Kill comes first because its last pump still appends to out and err and it sets howItEnded; the
// lines after it wipe all that.
void ChildProcess::clearForStart() {
    Kill();
    IgnoreBrokenPipes();
    pending.clear();
    out.clear();
    err.clear();
    inputBroken = false;
    howItEnded.clear();
}

// On a timeout the unwritten rest stays in pending, and later pumps go on sending it.
bool ChildProcess::Write(std::string_view data, Clock::time_point deadline) {
    if (!Running() || inputBroken) return false;
    pending.append(data);
    return pump(deadline, [&] { return pending.empty() || inputBroken; }) && !inputBroken;
}

// With "a\nb" in out, the line is "a" and "b" stays. Once the output has ended, "b" comes as a
// line too, and the next call gives Closed.
ChildProcess::ReadStatus ChildProcess::ReadLine(std::string* line, Clock::time_point deadline) {
    pump(deadline, [&] { return out.find('\n') != std::string::npos || outputEnded; });
    const size_t lf = out.find('\n');
    if (lf != std::string::npos) {
        line->assign(out, 0, lf);
        out.erase(0, lf + 1);
        return ReadStatus::Line;
    }
    if (!outputEnded) return ReadStatus::Timeout;
    if (out.empty()) return ReadStatus::Closed;
    line->swap(out);
    out.clear();
    return ReadStatus::Line;
}

std::string ChildProcess::TakeErrors() {
    Poll();
    std::string text;
    text.swap(err);
    return text;
}

void ChildProcess::Poll() {
    pump(Clock::now(), [] { return false; });
}

ChildResult RunChild(const std::vector<std::string>& args, std::string_view input,
                     ChildProcess::Clock::duration timeout, const std::string& dir) {
    ChildProcess child;
    ChildResult result;
    if (!child.Start(args, &result.err, dir)) return result;
    const auto deadline = ChildProcess::Clock::now() + timeout;
    // One deadline covers all three steps. The result is ignored, as a child may end properly
    // without reading its input.
    child.Write(input, deadline);
    child.CloseInput(deadline);
    result.status = child.Wait(deadline);
    // Kill still collects what is in the pipes, so it runs before the copies; result.status stays
    // empty to mark the timeout.
    if (!result.status) child.Kill();
    result.out = child.Output();
    result.err = child.Errors();
    return result;
}

}  // namespace utils
