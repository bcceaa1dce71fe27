/*
 * Starts a child with posix_spawnp on three pipes and moves all data between them and the object's
 * buffers in one poll loop, pump. Writing, closing the input and waiting each call pump with their
 * own end condition, so output is collected whichever of them is running. The pid is the mark of a
 * live child: Wait and Kill reap it, reset it to -1, drain the pipes once more and then close
 * them. An end set to -1 is closed, and the ended flags tell readers that nothing more will come.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "utils/child_process.h"
#include "utils/console.h"

extern char** environ;

namespace utils {

struct ChildProcess::Pipes {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // the parent's ends
    // Kept after the child is reaped, so a repeated Wait gives the same answer until the next
    // Start.
    std::optional<int> status;        // the exit code once waited for
};

namespace {

// Resetting to -1 makes a second call harmless; the number may by then belong to another open
// file.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Never negative, since poll takes a negative timeout as waiting forever. The cap keeps the value
// within int.
int remainingMs(ChildProcess::Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<int>(left < 1000000 ? left : 1000000);
}

std::string describe(int raw) {
    if (WIFEXITED(raw)) return "exit status " + std::to_string(WEXITSTATUS(raw));
    if (WIFSIGNALED(raw)) {
        const int sig = WTERMSIG(raw);
        const char* name = strsignal(sig);
        return "killed by signal " + std::to_string(sig) + " (" + (name ? name : "?") + ")";
    }
    return "status " + std::to_string(raw);
}

}  // namespace

ChildProcess::ChildProcess() : pipes(std::make_unique<Pipes>()) {}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Running() const { return pipes->pid > 0; }

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error,
                         const std::string& dir) {
    clearForStart();
    pipes->status.reset();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (args.empty()) return fail("no program to start");

    // Close-on-exec on every end: a child started by another thread never inherits them, and
    // the child's own ends reach it only through the dup2 below.
    int in[2] = {-1, -1}, o[2] = {-1, -1}, e[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(o, O_CLOEXEC) != 0 || pipe2(e, O_CLOEXEC) != 0) {
        // The text is built before the closes below, which may change errno. Pipes that were not
        // made are still -1 and are skipped.
        const std::string why = std::string("pipe: ") + std::strerror(errno);
        for (int* p : {in, o, e}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
        return fail(why);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, o[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, e[1], STDERR_FILENO);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // The parent ignores SIGPIPE; the child gets the default disposition back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // The child changes directory before it starts the program, so a relative path is made
    // absolute here, where it was meant.
    std::string program = args[0];
    std::error_code ec;
    // A bare name is left alone so that posix_spawnp searches PATH for it.
    if (program.find('/') != std::string::npos) {
        const std::filesystem::path absolute = std::filesystem::absolute(program, ec);
        if (!ec) program = absolute.string();
    }
    std::vector<char*> argv = {program.data()};
    for (size_t i = 1; i < args.size(); i++) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns the error number itself, which is why rc and not errno goes to strerror below.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop the child's ends: holding o[1] or e[1] would keep read from ever
    // reporting the end, and holding in[0] would hide that the child stopped reading.
    closeFd(in[0]);
    closeFd(o[1]);
    closeFd(e[1]);
    if (rc != 0) {
        closeFd(in[1]);
        closeFd(o[0]);
        closeFd(e[0]);
        return fail("cannot start " + args[0] + ": " + std::strerror(rc));
    }
    pipes->pid = pid;
    outputEnded = errorsEnded = false;
    pipes->in = in[1];
    pipes->out = o[0];
    pipes->err = e[0];
    // POLLOUT promises only some room, so a large write on a blocking pipe could stall past the
    // deadline.
    for (int fd : {pipes->in, pipes->out, pipes->err})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool ChildProcess::pump(Clock::time_point deadline, const std::function<bool()>& done) {
    Pipes& p = *pipes;
    for (;;) {
        if (done()) return true;
        pollfd fds[3];
        nfds_t n = 0;
        // Polled only with data waiting: an idle input is nearly always writable and would make
        // the loop spin.
        if (p.in >= 0 && !pending.empty()) fds[n++] = {p.in, POLLOUT, 0};
        if (p.out >= 0) fds[n++] = {p.out, POLLIN, 0};
        if (p.err >= 0) fds[n++] = {p.err, POLLIN, 0};
        if (n == 0) return done();
        const int ready = poll(fds, n, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return done();
        for (nfds_t i = 0; i < n; i++) {
            // Hang-ups and errors show in revents too; the read or write below then finds out what
            // happened.
            if (!fds[i].revents) continue;
            const int fd = fds[i].fd;
            if (fd == p.in) {
                const ssize_t w = write(p.in, pending.data(), pending.size());
                if (w > 0) {
                    // A write may be partial: if 65536 of 100000 bytes go, 34464 stay for the next
                    // round.
                    pending.erase(0, static_cast<size_t>(w));
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    inputBroken = true;  // the child has closed its input
                    pending.clear();
                    closeFd(p.in);
                }
                continue;
            }
            char buffer[65536];
            const ssize_t r = read(fd, buffer, sizeof buffer);
            // Decided before closeFd resets p.out, as the ended flag is chosen after it.
            const bool isOut = fd == p.out;
            if (r > 0) {
                (isOut ? out : err).append(buffer, static_cast<size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                closeFd(isOut ? p.out : p.err);
                (isOut ? outputEnded : errorsEnded) = true;
            }
        }
    }
}

void ChildProcess::CloseInput(Clock::time_point deadline) {
    if (pipes->in < 0) return;
    // A broken input empties pending as well, so this does not wait on a child that stopped
    // reading.
    pump(deadline, [&] { return pending.empty(); });
    pending.clear();
    closeFd(pipes->in);
}

void ChildProcess::CloseOutput() {
    closeFd(pipes->out);
    // Lets ReadLine hand out what is buffered and then say Closed instead of waiting.
    outputEnded = true;
}

std::optional<int> ChildProcess::Wait(Clock::time_point deadline) {
    Pipes& p = *pipes;
    if (p.pid <= 0) return p.status;
    for (;;) {
        int raw = 0;
        const pid_t r = waitpid(p.pid, &raw, WNOHANG);
        // An error other than EINTR means there is no child left to wait for; it is recorded as
        // status -1, "lost".
        if (r == p.pid || (r < 0 && errno != EINTR)) {
            p.pid = -1;
            // A child ended by signal 11 gives 128 + 11 = 139.
            p.status = r < 0 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            howItEnded = r < 0 ? "lost" : describe(raw);
            // What the child wrote is in the pipes now. A grandchild may still hold them open:
            // take what is there, and do not wait for their end for long.
            pump(Clock::now() + std::chrono::milliseconds(50),
                 [&] { return p.out < 0 && p.err < 0; });
            closeAll();
            return p.status;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        // poll does not report the child's exit, so waitpid is asked again at least about every 10
        // ms. With both outputs closed pump would return at once, hence the sleep.
        const auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
        if (p.out < 0 && p.err < 0)
            std::this_thread::sleep_until(step);
        else
            pump(step, [&] { return p.out < 0 && p.err < 0; });
    }
}

void ChildProcess::Signal(int signal) {
    // The test matters: kill with pid -1 would signal every process it may reach.
    if (pipes->pid > 0) kill(pipes->pid, signal);
}

void ChildProcess::Kill() {
    Pipes& p = *pipes;
    if (p.pid > 0) {
        kill(p.pid, SIGKILL);
        int raw = 0;
        // Blocks until the child is reaped, so no zombie remains; SIGKILL cannot be caught or
        // ignored.
        while (waitpid(p.pid, &raw, 0) < 0 && errno == EINTR) {}
        p.pid = -1;
        p.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        howItEnded = describe(raw);
        pump(Clock::now(), [] { return false; });  // what is already there
    }
    closeAll();
}

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    // Directories can pass the X_OK test too, so the file type is checked first.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

void ChildProcess::closeAll() {
    closeFd(pipes->in);
    closeFd(pipes->out);
    closeFd(pipes->err);
    outputEnded = errorsEnded = true;
}

}  // namespace utils
