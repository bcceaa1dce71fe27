#pragma once
// A chess engine child process driven over pipes: lines to its standard input, lines from its
// standard output read against a deadline, and whatever it writes to standard error collected
// on the side (the soak reports it; an engine in protocol mode must keep standard error quiet).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace soak {

using Clock = std::chrono::steady_clock;

enum class ReadStatus { Line, Timeout, Closed };

class EngineProcess {
  public:
    explicit EngineProcess(std::string path) : path_(std::move(path)) {}
    ~EngineProcess() { Kill(); }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    const std::string& Path() const { return path_; }
    bool Running() const { return pid_ > 0; }

    // Starts the program with fresh pipes; on failure fills error and returns false.
    bool Start(std::string* error) {
        Kill();
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0) return fail(error, "pipe");
        if (pipe2(out, O_CLOEXEC) != 0) {
            closeBoth(in);
            return fail(error, "pipe");
        }
        if (pipe2(err, O_CLOEXEC) != 0) {
            closeBoth(in);
            closeBoth(out);
            return fail(error, "pipe");
        }
        // The pipe ends are close-on-exec, so a child started by another game's thread never
        // inherits them and the end-of-file of every pipe means what it should.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // The soak ignores SIGPIPE; the engine gets the default disposition back.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        char* argv[] = {const_cast<char*>(path_.c_str()), nullptr};
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, path_.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            close(err[0]);
            if (error) *error = "cannot start " + path_ + ": " + std::strerror(rc);
            return false;
        }
        pid_ = pid;
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        outBuffer_.clear();
        errText_.clear();
        outClosed_ = false;
        return true;
    }

    // Writes one line; false when the engine no longer reads its input.
    bool Send(const std::string& line) {
        if (in_ < 0) return false;
        std::string text = line + '\n';
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

    // The next line of standard output without its line end (LF or CR LF). Timeout when the
    // deadline passes first, Closed when the engine has closed its output.
    ReadStatus ReadLine(std::string* line, Clock::time_point deadline) {
        for (;;) {
            size_t end = outBuffer_.find('\n');
            if (end != std::string::npos) {
                *line = outBuffer_.substr(0, end);
                if (!line->empty() && line->back() == '\r') line->pop_back();
                outBuffer_.erase(0, end + 1);
                return ReadStatus::Line;
            }
            if (outClosed_ || out_ < 0) {
                if (outBuffer_.empty()) return ReadStatus::Closed;
                line->swap(outBuffer_);  // a last line without its line end still counts
                outBuffer_.clear();
                return ReadStatus::Line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0) return ReadStatus::Timeout;
            pump(int(std::min<long long>(left.count() + 1, 1000)));
        }
    }

    // Asks the engine to end with "quit" and waits up to grace for it; a process still running
    // then is killed. Returns "" for a clean exit (status 0), otherwise how it ended.
    std::string Quit(std::chrono::milliseconds grace) {
        if (pid_ <= 0) return "";
        Send("quit");
        closeFd(in_);
        auto deadline = Clock::now() + grace;
        int status = 0;
        while (Clock::now() < deadline) {
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                drainAndClose();
                return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? "" : Describe(status);
            }
            pump(10);  // keeps reading, so a chatty exit never blocks on a full pipe
        }
        Kill();
        return "still running " + std::to_string(grace.count()) + " ms after quit, killed";
    }

    // After the engine closed its output: waits briefly for the process to end and says how it
    // ended ("exit status N", "killed by signal N (name)").
    std::string Reap() {
        if (pid_ <= 0) return "not running";
        auto deadline = Clock::now() + std::chrono::seconds(1);
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                drainAndClose();
                return Describe(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Kill();
        return "closed its output but kept running, killed";
    }

    // Ends the process at once (SIGKILL) and releases the pipes; harmless when not running.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        drainAndClose();
    }

    // What the engine has written to standard error since the last call.
    std::string TakeStderr() {
        if (err_ >= 0 && pid_ > 0) pump(0);
        std::string text;
        text.swap(errText_);
        return text;
    }

    static std::string Describe(int status) {
        if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            const char* name = strsignal(sig);
            return "killed by signal " + std::to_string(sig) + " (" + (name ? name : "?") + ")";
        }
        return "status " + std::to_string(status);
    }

  private:
    static bool fail(std::string* error, const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }
    static void closeBoth(int fds[2]) {
        close(fds[0]);
        close(fds[1]);
    }
    static void closeFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    // Waits up to timeoutMs for output on either pipe and reads what is there.
    void pump(int timeoutMs) {
        pollfd fds[2];
        int n = 0;
        if (out_ >= 0 && !outClosed_) fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        if (n == 0) return;
        int r = poll(fds, nfds_t(n), timeoutMs);
        if (r <= 0) return;
        char buffer[65536];
        for (int i = 0; i < n; i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            bool isOut = fds[i].fd == out_;
            if (got <= 0) {
                if (isOut)
                    outClosed_ = true;
                else
                    closeFd(err_);
                continue;
            }
            (isOut ? outBuffer_ : errText_).append(buffer, size_t(got));
        }
    }

    // Collects what is left on standard error of a process that has ended, then closes all.
    void drainAndClose() {
        closeFd(in_);
        closeFd(out_);
        outClosed_ = true;
        // A grandchild may still hold the pipe open: read only what is already there.
        while (err_ >= 0) {
            pollfd fd{err_, POLLIN, 0};
            if (poll(&fd, 1, 0) <= 0) break;
            char buffer[4096];
            ssize_t got = read(err_, buffer, sizeof buffer);
            if (got <= 0) break;
            errText_.append(buffer, size_t(got));
        }
        closeFd(err_);
    }

    std::string path_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_;
    std::string errText_;
    bool outClosed_ = false;
};

}  // namespace soak
