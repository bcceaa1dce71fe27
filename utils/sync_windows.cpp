#include <windows.h>

#include "utils/sync.h"

namespace utils {

// The system's records are one pointer each, zero in their initial state, so the classes hold
// them as a void* without the system's header.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {

PSRWLOCK srw(void** state) { return reinterpret_cast<PSRWLOCK>(state); }
PCONDITION_VARIABLE cv(void** state) { return reinterpret_cast<PCONDITION_VARIABLE>(state); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(srw(&state)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(&state)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(&state)); }

void ConditionVariable::notify_one() noexcept { WakeConditionVariable(cv(&state)); }
void ConditionVariable::notify_all() noexcept { WakeAllConditionVariable(cv(&state)); }

// A timeout (FALSE with ERROR_TIMEOUT) needs no action: the lock is held again either way, and
// the callers look at the clock or their predicate.
void ConditionVariable::sleep(Mutex& mutex, unsigned long ms) {
    SleepConditionVariableSRW(cv(&state), srw(&mutex.state), ms, 0);
}

}  // namespace utils
