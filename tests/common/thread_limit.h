#pragma once

// A built program run held to a number of threads (prlimit --nproc), for the tests of what a
// program does when the system refuses it threads. The limit counts every thread of a user, and
// root is not held to it, so the program runs as a user of its own, one no other process
// belongs to; only root can arrange that. Not on Windows, which has no such limit.

#ifndef _WIN32
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/temp_directory.h"

namespace testkit {

class ThreadLimit {
  public:
    // For the program at binary (copied where the user of its own can reach it).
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
        uid = std::to_string(3000000 + ::getpid());
        namespace fs = std::filesystem;
        fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
        program = folder.Path() / fs::path(binary).filename();
        fs::copy_file(binary, program);
    }

    // The command line of the program with args, held to threads threads in all (its first
    // included).
    std::vector<std::string> Args(int threads, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> out{setpriv,          "--reuid=" + uid,
                                     "--regid=" + uid, "--clear-groups",
                                     prlimit,          "--nproc=" + std::to_string(threads)};
#ifdef KESTRUNE_SANITIZED
        // The leak checker stops the program's threads from a thread of its own at the end,
        // which a program held to its limit cannot have: it would fail the run.
        const char* asan = std::getenv("ASAN_OPTIONS");
        out.push_back("/usr/bin/env");
        out.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
#endif
        out.push_back(program.string());
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }
    // Why programs cannot be run so here; empty when they can.
    const std::string& Unavailable() const { return why; }

  private:
    static constexpr const char* setpriv = "/usr/bin/setpriv";
    static constexpr const char* prlimit = "/usr/bin/prlimit";
    utils::TemporaryDirectory folder;
    std::filesystem::path program;
    std::string uid;
    std::string why;
};

}  // namespace testkit
#endif  // _WIN32
