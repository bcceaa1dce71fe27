#pragma once

namespace utils {

// Sends standard error nowhere for the lifetime of the object, for calls into a library that
// prints what the protocol must not show (in protocol mode nothing may reach standard error).
// When any step fails, standard error is left as it was. Not for use by several threads at once.
class QuietStderr {
  public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved = -1;  // a copy of the real standard error while it is redirected
};

}  // namespace utils
