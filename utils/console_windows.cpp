#include <windows.h>

#include "utils/console.h"

namespace utils {

// A write to a pipe without a reader fails with ERROR_NO_DATA; no signal ends the process.
void IgnoreBrokenPipes() {}

namespace {

// The system calls this on a thread of its own; the process ends there, at once (for the close,
// log-off and shut-down events the system would end it anyway when the handler returns).
BOOL WINAPI endOnControl(DWORD type) {
    const bool interrupted = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    EndProcess(interrupted ? static_cast<int>(STATUS_CONTROL_C_EXIT) : 0);
}

}  // namespace

void SetUpForController() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(endOnControl, TRUE);
}

// TerminateProcess rather than ExitProcess (what the C runtime's _exit calls): ExitProcess stops
// the other threads wherever they are and then runs the libraries' detach code, which may wait
// for a lock such a thread held.
void EndProcess(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));  // not reached
}

// The handles are looked up on every call: they are whatever the process was started with (a
// pipe from the controller, a console or a file) and ReadFile/WriteFile serve all three. A
// console line arrives with CR LF, which the line reader already accepts; Ctrl-Z on a console
// reads as zero bytes, the end of input. The end of a pipe shows as ERROR_BROKEN_PIPE.
size_t ReadStandardInput(char* data, size_t size) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) return 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(input, data, want, &got, nullptr)) return 0;
    return got;
}

// Lines keep their bare LF, as on every other system: the controllers accept it, and a console
// shows it as a line break.
void WriteStandardOutput(std::string_view data) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr) return;
    const char* next = data.data();
    size_t left = data.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(output, next, chunk, &written, nullptr) || written == 0) return;
        next += written;
        left -= written;
    }
}

}  // namespace utils
