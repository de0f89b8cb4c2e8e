// A mutex and a condition variable for threads that hand work to each other
// often (the row exports' ring of blocks). On Windows they are the system's
// slim reader/writer lock and condition variable, which wait in the process
// itself; the C++ ones of MinGW's thread library wait on kernel events and
// semaphores, and every hand-off is then a system call (and under Wine a
// round trip to its server, which made the exports several times slower).
// Elsewhere they are std::mutex and std::condition_variable.
#pragma once

#ifdef _WIN32
#include <mutex>
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace snaplog::cli {

#ifdef _WIN32

// A mutex (Lockable, for std::unique_lock and std::lock_guard). Never fails.
class SlimMutex {
public:
    SlimMutex() = default;
    SlimMutex(const SlimMutex&) = delete;
    SlimMutex& operator=(const SlimMutex&) = delete;
    void lock() noexcept { ::AcquireSRWLockExclusive(&lock_); }
    void unlock() noexcept { ::ReleaseSRWLockExclusive(&lock_); }
    bool try_lock() noexcept { return ::TryAcquireSRWLockExclusive(&lock_) != 0; }

private:
    friend class SlimCondition;
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// A condition variable for SlimMutex. Never fails.
class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;
    // Waits, the lock released meanwhile, until `ready()` holds.
    template <class Ready>
    void wait(std::unique_lock<SlimMutex>& lock, Ready ready) {
        while (!ready()) {
            ::SleepConditionVariableSRW(&condition_, &lock.mutex()->lock_, INFINITE, 0);
        }
    }
    void notify_one() noexcept { ::WakeConditionVariable(&condition_); }
    void notify_all() noexcept { ::WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

#else

using SlimMutex = std::mutex;
using SlimCondition = std::condition_variable;

#endif

} // namespace snaplog::cli
