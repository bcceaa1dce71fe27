// Windows has no poll over anonymous pipes, so the parent's ends are named pipes opened for
// overlapped I/O: one read pending on the output, one on the error, one write on the input, and a
// single wait for whichever finishes first, against the deadline. The child's ends are ordinary
// synchronous handles, as a console program expects on its standard streams.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "utils/child_process.h"
#include "utils/console.h"

namespace utils {

namespace {

constexpr DWORD BUFFER = 65536;

// One direction of one pipe, seen from the parent.
struct Transfer {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped{};
    bool busy = false;  // an operation is in flight on overlapped and buffer
    char buffer[BUFFER];

    bool open() const { return handle != INVALID_HANDLE_VALUE; }

    // Cancels what is in flight (its buffer must stay valid until the cancel has completed) and
    // closes the handle.
    void close() {
        if (!open()) return;
        if (busy) {
            DWORD ignored = 0;
            CancelIoEx(handle, &overlapped);
            GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
            busy = false;
        }
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
};

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds white
// space or a quote (or is empty), backslashes doubled only where a quote follows them.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::string lastError(const char* what) {
    return std::string(what) + ": error " +
           std::to_string(static_cast<unsigned long>(GetLastError()));
}

std::string describe(DWORD code) {
    if (code >= 0xC0000000u) {
        char text[40];
        std::snprintf(text, sizeof text, "ended by exception 0x%08lX",
                      static_cast<unsigned long>(code));
        return text;
    }
    return "exit status " + std::to_string(static_cast<unsigned long>(code));
}

DWORD remainingMs(ChildProcess::Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChildProcess::Clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<DWORD>(left < 1000000 ? left : 1000000);
}

// A number of this process's own for the pipe names. Process ids come back quickly (Wine hands
// out the same few again and again), and the pipe of a process that has just ended may still
// exist under its name for a moment: the id alone would then make CreateNamedPipe fail.
unsigned long long pipeNonce() {
    static const unsigned long long nonce = [] {
        LARGE_INTEGER ticks{};
        QueryPerformanceCounter(&ticks);
        return static_cast<unsigned long long>(ticks.QuadPart) * 0x9E3779B97F4A7C15ull ^
               GetTickCount64();
    }();
    return nonce;
}

// The parent's end (overlapped) and the child's end (synchronous, not yet inheritable) of a new
// pipe; inbound: the parent reads.
bool makePipe(bool inbound, HANDLE* parent, HANDLE* child, std::string* error) {
    static std::atomic<unsigned> counter{0};
    wchar_t name[128];
    std::swprintf(name, 128, L"\\\\.\\pipe\\kestrune-%lu-%llx-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), pipeNonce(),
                  counter.fetch_add(1));
    *parent = CreateNamedPipeW(
        name,
        (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, BUFFER,
        BUFFER, 0, nullptr);
    if (*parent == INVALID_HANDLE_VALUE) {
        *error = lastError("CreateNamedPipe");
        return false;
    }
    *child = CreateFileW(name, inbound ? GENERIC_WRITE : GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*child == INVALID_HANDLE_VALUE) {
        *error = lastError("CreateFile on a pipe");
        CloseHandle(*parent);
        *parent = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

// Handles become inheritable only inside this lock, just for the CreateProcess that passes them
// on, so no other child started here can inherit them by accident.
std::mutex inheritMutex;

}  // namespace

struct ChildProcess::Pipes {
    HANDLE process = nullptr;
    Transfer in, out, err;
    std::optional<int> status;

    Pipes() {
        for (Transfer* t : {&in, &out, &err})
            t->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Pipes() {
        for (Transfer* t : {&in, &out, &err}) {
            t->close();
            CloseHandle(t->overlapped.hEvent);
        }
    }
};

ChildProcess::ChildProcess() : pipes(std::make_unique<Pipes>()) {}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Running() const { return pipes->process != nullptr; }

bool ChildProcess::Start(const std::vector<std::string>& args, std::string* error,
                         const std::string& dir) {
    clearForStart();
    pipes->status.reset();
    std::string why;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (args.empty()) return fail("no program to start");

    HANDLE childIn = INVALID_HANDLE_VALUE, childOut = INVALID_HANDLE_VALUE,
           childErr = INVALID_HANDLE_VALUE;
    auto closeChildEnds = [&] {
        for (HANDLE h : {childIn, childOut, childErr})
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    };
    if (!makePipe(false, &pipes->in.handle, &childIn, &why) ||
        !makePipe(true, &pipes->out.handle, &childOut, &why) ||
        !makePipe(true, &pipes->err.handle, &childErr, &why)) {
        closeChildEnds();
        closeAll();
        return fail(why);
    }

    std::wstring commandLine;
    for (const std::string& a : args) {
        if (!commandLine.empty()) commandLine += L' ';
        appendQuoted(commandLine, widen(a));
    }
    const std::wstring directory = widen(dir);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info{};
    BOOL started;
    {
        std::lock_guard lock(inheritMutex);
        for (HANDLE h : {childIn, childOut, childErr})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        // Wine's CreateProcess fails now and then with ERROR_INTERNAL_ERROR when several
        // processes start at once (about one start in 4000 with six test programs starting
        // engines side by side); it starts on the next try. Other errors (no such
        // file, no permission) are final.
        for (int attempt = 0;; attempt++) {
            started =
                CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               directory.empty() ? nullptr : directory.c_str(), &startup, &info);
            if (started || GetLastError() != ERROR_INTERNAL_ERROR || attempt == 4) break;
            Sleep(20 * (attempt + 1));
        }
        if (!started) why = lastError(("cannot start " + args[0]).c_str());
        closeChildEnds();
    }
    if (!started) {
        closeAll();
        return fail(why);
    }
    CloseHandle(info.hThread);
    pipes->process = info.hProcess;
    outputEnded = errorsEnded = false;
    return true;
}

bool ChildProcess::pump(Clock::time_point deadline, const std::function<bool()>& done) {
    Pipes& p = *pipes;
    Transfer* const readers[2] = {&p.out, &p.err};
    auto ended = [&](Transfer& t) {
        t.close();
        (&t == &p.out ? outputEnded : errorsEnded) = true;
    };
    auto broken = [&] {
        inputBroken = true;  // the child has closed its input
        pending.clear();
        p.in.close();
    };
    for (;;) {
        if (done()) return true;
        // Start what is not in flight yet. A call that finishes at once still sets the event, so
        // every result is taken below in the same way.
        if (p.in.open() && !p.in.busy && !pending.empty()) {
            const DWORD n = pending.size() < BUFFER ? static_cast<DWORD>(pending.size()) : BUFFER;
            std::memcpy(p.in.buffer, pending.data(), n);
            ResetEvent(p.in.overlapped.hEvent);
            if (WriteFile(p.in.handle, p.in.buffer, n, nullptr, &p.in.overlapped) ||
                GetLastError() == ERROR_IO_PENDING)
                p.in.busy = true;
            else
                broken();
        }
        for (Transfer* t : readers) {
            if (!t->open() || t->busy) continue;
            ResetEvent(t->overlapped.hEvent);
            if (ReadFile(t->handle, t->buffer, BUFFER, nullptr, &t->overlapped) ||
                GetLastError() == ERROR_IO_PENDING)
                t->busy = true;
            else
                ended(*t);  // ERROR_BROKEN_PIPE: the child's end is closed
        }
        if (done()) return true;

        HANDLE events[3];
        DWORD n = 0;
        for (Transfer* t : {&p.in, &p.out, &p.err})
            if (t->busy) events[n++] = t->overlapped.hEvent;
        if (n == 0) return done();
        const DWORD woke = WaitForMultipleObjects(n, events, FALSE, remainingMs(deadline));
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return done();

        for (Transfer* t : {&p.in, &p.out, &p.err}) {
            if (!t->busy) continue;
            DWORD bytes = 0;
            if (!GetOverlappedResult(t->handle, &t->overlapped, &bytes, FALSE)) {
                if (GetLastError() == ERROR_IO_INCOMPLETE) continue;
                t->busy = false;
                if (t == &p.in)
                    broken();
                else
                    ended(*t);
                continue;
            }
            t->busy = false;
            if (t == &p.in)
                pending.erase(0, bytes);
            else
                (t == &p.out ? out : err).append(t->buffer, bytes);
        }
    }
}

void ChildProcess::CloseInput(Clock::time_point deadline) {
    if (!pipes->in.open()) return;
    pump(deadline, [&] { return pending.empty() && !pipes->in.busy; });
    pending.clear();
    pipes->in.close();
}

void ChildProcess::CloseOutput() {
    pipes->out.close();
    outputEnded = true;
}

std::optional<int> ChildProcess::Wait(Clock::time_point deadline) {
    Pipes& p = *pipes;
    if (p.process == nullptr) return p.status;
    auto outputsEnded = [&] { return !p.out.open() && !p.err.open(); };
    for (;;) {
        if (WaitForSingleObject(p.process, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(p.process, &code);
            CloseHandle(p.process);
            p.process = nullptr;
            p.status = static_cast<int>(code);
            howItEnded = describe(code);
            // What the child wrote is in the pipes or on its way: Wine hands pipe data over
            // through its server, late on a loaded machine, so read until both ends close. A
            // grandchild may still hold them open: do not wait for that for long.
            const auto now = Clock::now();
            pump(std::max(now + std::chrono::milliseconds(50),
                          std::min(deadline, now + std::chrono::seconds(2))),
                 outputsEnded);
            closeAll();
            return p.status;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        const auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(10));
        if (outputsEnded())
            WaitForSingleObject(p.process, remainingMs(step));
        else
            pump(step, outputsEnded);
    }
}

void ChildProcess::Signal(int) { Kill(); }

void ChildProcess::Kill() {
    Pipes& p = *pipes;
    if (p.process != nullptr) {
        TerminateProcess(p.process, 1);
        WaitForSingleObject(p.process, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(p.process, &code);
        CloseHandle(p.process);
        p.process = nullptr;
        p.status = static_cast<int>(code);
        howItEnded = "killed";
        pump(Clock::now(), [] { return false; });  // what is already there
    }
    closeAll();
}

// Windows has no execute permission to test: any file will do, and CreateProcess decides
// (it also finds "name" for "name.exe").
bool IsExecutableFile(const std::string& path) {
    for (const std::string& candidate : {path, path + ".exe"}) {
        const DWORD attributes = GetFileAttributesW(widen(candidate).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    return false;
}

void ChildProcess::closeAll() {
    pipes->in.close();
    pipes->out.close();
    pipes->err.close();
    outputEnded = errorsEnded = true;
}

}  // namespace utils
