// A system thread that runs one function and can be asked to stop.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "core/mutex.h"

class Thread {
public:
    using Function = void (*)(Thread* thread);

    Thread() = default;
    // Asks a started thread to stop and waits for it.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs function(this) on a new system thread; false (with the system's
    // result kept as the start error) when it could not be started. The name
    // is not used on this platform.
    bool Start(Function function, void* argument, const char* name);
    // Sets the stop flag; the thread function ends when it sees it.
    void RequestStop();
    bool StopRequested();
    // Waits for a started thread to end; false when there was nothing to join.
    bool Join();

    void* Argument() const { return m_argument; }
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
    int32_t StartError() const { return m_startError; }

private:
    static void* Trampoline(void* self);

    pthread_t m_handle{};
    bool m_joinable = false;
    int32_t m_startError = 0;
    bool m_stopRequested = false;  // guarded by m_stopLock
    std::atomic<bool> m_running{false};
    void* m_argument = nullptr;
    Function m_function = nullptr;
    Mutex m_stopLock{"TermMutex"};
};
