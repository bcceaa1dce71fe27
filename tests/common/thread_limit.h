#pragma once

// A built program run held to a number of threads (prlimit --nproc), for the tests of what a
// program does when the system refuses it threads. The limit counts every thread of a user, and
// root is not held to it, so the program runs as a user of its own, one no other process
// belongs to; only root can arrange that. Elsewhere the tests are skipped, saying why. Not on
// Windows, which has no such limit.

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "uci/child.h"
#include "utils/temp_directory.h"

namespace testkit {

class ThreadLimit {
  public:
    // For the program at binary, copied where the user of its own can run it; Folder() is where
    // that program may write.
    explicit ThreadLimit(const std::string& binary) {
        if (::geteuid() != 0) {
            why =
                "not root: only root can run the program as a user with no other process, and "
                "the thread limit counts all of a user's threads";
            return;
        }
        for (const char* tool : {setpriv, prlimit})
            if (!std::filesystem::exists(tool)) {
                why = std::string(tool) + " (util-linux) is not installed";
                return;
            }
        // A user number no account has, one per test process (process ids are unique).
        const int id = 3000000 + ::getpid();
        uid = std::to_string(id);
        // The folder belongs to that user, so the program can write its output there and no
        // other user can change what it runs.
        namespace fs = std::filesystem;
        if (::chown(folder.Path().c_str(), id, id) != 0) {
            why = "cannot hand the test folder to a user of its own";
            return;
        }
        fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
        program = folder.Path() / fs::path(binary).filename();
        fs::copy_file(binary, program);
        // Held to one thread a shell cannot start a second command: if it can, the limit does
        // not bite here and a test of refused threads would prove nothing.
        const Result r = Run(command(1, {"/bin/sh", "-c", "/bin/true; /bin/true"}), "");
        if (r.status == 0) why = "a thread limit does not hold on this system";
    }

    // The command line of the program with args, held to threads threads in all (its first
    // included).
    std::vector<std::string> Args(int threads, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> line;
#ifdef KESTRUNE_SANITIZED
        // The leak checker stops the program's threads from a thread of its own at the end,
        // which a program held to its limit cannot have: it would fail the run.
        const char* asan = std::getenv("ASAN_OPTIONS");
        line.push_back("/usr/bin/env");
        line.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
#endif
        line.push_back(program.string());
        line.insert(line.end(), args.begin(), args.end());
        return command(threads, line);
    }
    // Why programs cannot be run so here; empty when they can.
    const std::string& Unavailable() const { return why; }
    // A folder the limited program may write to.
    const std::filesystem::path& Folder() const { return folder.Path(); }

  private:
    // line run as the user of its own, held to threads threads.
    std::vector<std::string> command(int threads, const std::vector<std::string>& line) const {
        std::vector<std::string> out{setpriv,          "--reuid=" + uid,
                                     "--regid=" + uid, "--clear-groups",
                                     prlimit,          "--nproc=" + std::to_string(threads)};
        out.insert(out.end(), line.begin(), line.end());
        return out;
    }

    static constexpr const char* setpriv = "/usr/bin/setpriv";
    static constexpr const char* prlimit = "/usr/bin/prlimit";
    utils::TemporaryDirectory folder;
    std::filesystem::path program;
    std::string uid;
    std::string why;
};

}  // namespace testkit
#endif  // _WIN32
