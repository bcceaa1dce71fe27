#pragma once

namespace utils {

// Sends standard output and standard error nowhere for the lifetime of the object, for calls into
// a library that prints what the protocol must not show: in protocol mode nothing may reach
// standard error, and the library's lines to standard output would go through the C runtime's
// buffer, to come out at some later write in the middle of the protocol's own lines (the protocol
// writes with the system's calls, utils/console.h). What the library printed is dropped with the
// buffer. A stream whose redirection fails is left as it was. Not for use by several threads at
// once, nor while another thread writes to standard output.
class QuietOutput {
  public:
    QuietOutput();
    ~QuietOutput();
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

  private:
    int saved[2] = {-1, -1};  // copies of the real standard output and error while redirected
};

}  // namespace utils
