/*
 * Runs a program as a child process with its standard streams on pipes, and exchanges text with it
 * under deadlines. Sending, reading lines and waiting go through pump, one poll loop that writes
 * the queued input and collects both outputs together, so a child blocked on a full output pipe
 * cannot stall the parent's writes. The exit status is stored once the child is reaped, and from
 * then on its pid is no longer signalled.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace testing_child {

namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Clamped at 0 because a negative timeout makes poll wait without end; a deadline 3 ms past gives
// 0, a mere check.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Child::Child(const std::vector<std::string>& args) {
    int in[2], o[2], e[2];
    // Close-on-exec keeps the child from inheriting the write end of its own input, which would
    // hide the end of input from it. The dup2 copies do not carry the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(o, O_CLOEXEC) || pipe2(e, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(o[1], STDOUT_FILENO);
        dup2(e[1], STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);  // the child starts as a controller would start it
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held o[1] or e[1], reading the other end would never report the end of
    // output.
    close(in[0]);
    close(o[1]);
    close(e[1]);
    inFd = in[1];
    outFd = o[0];
    errFd = e[0];
    setNonBlocking(inFd);
    setNonBlocking(outFd);
    setNonBlocking(errFd);
}

Child::~Child() {
    if (pid > 0 && !status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0) close(fd);
}

// Tests done first, so text already collected satisfies a caller even past the deadline. On
// timeout, a poll error or with nothing left to poll, the result is done's last word.
bool Child::pump(Clock::time_point deadline, const std::function<bool()>& done) {
    for (;;) {
        if (done()) return true;
        pollfd fds[3];
        int n = 0;
        // Polled only with data queued: an idle pipe is nearly always writable and would make the
        // loop spin.
        if (inFd >= 0 && !pending.empty()) fds[n++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (n == 0) return done();
        int ready = poll(fds, n, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return done();
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == inFd) {
                ssize_t w = write(inFd, pending.data(), pending.size());
                if (w > 0) {
                    pending.erase(0, static_cast<size_t>(w));
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    inputBroken = true;
                    pending.clear();
                    close(inFd);
                    inFd = -1;
                }
            } else {
                char buf[65536];
                ssize_t r = read(fd, buf, sizeof buf);
                if (r > 0) {
                    (fd == outFd ? out : err).append(buf, static_cast<size_t>(r));
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fd);
                    (fd == outFd ? outFd : errFd) = -1;
                }
            }
        }
    }
}

bool Child::Send(std::string_view data, milliseconds timeout) {
    if (inFd < 0) return false;
    pending.append(data);
    return pump(Clock::now() + timeout, [&] { return pending.empty(); }) && !inputBroken;
}

std::optional<std::string> Child::ReadLine(milliseconds timeout) {
    // Unfinished text stays in out: "a\nb" yields "a" and keeps "b".
    if (!pump(Clock::now() + timeout, [&] { return out.find('\n') != std::string::npos; })) return std::nullopt;
    size_t lf = out.find('\n');
    std::string line = out.substr(0, lf);
    out.erase(0, lf + 1);
    return line;
}

void Child::CloseInput() {
    pump(Clock::now() + TIMEOUT, [&] { return pending.empty(); });
    if (inFd >= 0) close(inFd);
    inFd = -1;
}

void Child::CloseOutput() {
    if (outFd >= 0) close(outFd);
    outFd = -1;
}

std::optional<int> Child::Wait(milliseconds timeout) {
    if (status) return status;
    const auto deadline = Clock::now() + timeout;
    pump(deadline, [&] { return outFd < 0 && errFd < 0; });
    for (;;) {
        int raw = 0;
        pid_t r = waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            // Death by a signal maps as in a shell: SIGKILL, 9, gives 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status;
        }
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            status = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

void Child::Signal(int signal) {
    if (pid > 0 && !status) kill(pid, signal);
}

Result Run(const std::vector<std::string>& args, std::string_view input) {
    Child child(args);
    child.Send(input);
    child.CloseInput();
    std::optional<int> status = child.Wait();
    return {status, child.Output(), child.Errors()};
}

}  // namespace testing_child
