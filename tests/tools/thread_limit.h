#pragma once

// A tool held to a few threads, so that the system refuses the rest. The limit (prlimit
// --nproc) counts every thread of a user and does not hold for root, so the tool runs as a user
// of its own that no other process belongs to, which only root can arrange; elsewhere the tests
// are skipped, saying why.
#ifndef _WIN32
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "uci/child.h"
#include "utils/temp_directory.h"

namespace testkit {

class ThreadLimit {
  public:
    // program is copied where that user can run it; Folder() is where it may write.
    explicit ThreadLimit(const std::string& program) {
        if (::geteuid() != 0) {
            why =
                "not root: only root can run a program as a user with no other process, and "
                "the thread limit counts all of a user's threads";
            return;
        }
        for (const char* tool : {SETPRIV, PRLIMIT})
            if (!std::filesystem::exists(tool)) {
                why = std::string(tool) + " (util-linux) is not installed";
                return;
            }
        uid = std::to_string(3000000 + ::getpid());  // no account has it; one per test process
        std::filesystem::permissions(folder.Path(), std::filesystem::perms::all);
        copy = folder.Path() / std::filesystem::path(program).filename();
        std::filesystem::copy_file(program, copy);
        // Held to one thread a shell cannot start a second command: if it can, the limit does
        // not bite here.
        const Result r = Run(Command(1, {"/bin/sh", "-c", "/bin/true; /bin/true"}), "");
        if (r.status == 0) why = "a thread limit does not hold on this system";
    }

    // Why the tool cannot be run so here; empty when it can.
    const std::string& Unavailable() const { return why; }
    const std::filesystem::path& Folder() const { return folder.Path(); }

    // The tool's command line with args, held to threads threads in all.
    std::vector<std::string> Args(int threads, const std::vector<std::string>& args) const {
        std::vector<std::string> program{copy.string()};
        program.insert(program.end(), args.begin(), args.end());
        return Command(threads, program);
    }

  private:
    std::vector<std::string> Command(int threads, const std::vector<std::string>& program) const {
        std::vector<std::string> command{SETPRIV,          "--reuid=" + uid,
                                         "--regid=" + uid, "--clear-groups",
                                         PRLIMIT,          "--nproc=" + std::to_string(threads)};
        command.insert(command.end(), program.begin(), program.end());
        return command;
    }

    static constexpr const char* SETPRIV = "/usr/bin/setpriv";
    static constexpr const char* PRLIMIT = "/usr/bin/prlimit";
    utils::TemporaryDirectory folder;
    std::filesystem::path copy;
    std::string uid;
    std::string why;
};

}  // namespace testkit
#endif
