// System threads over pthreads.
#include "core/thread.h"

// Stopping has to come before joining: a function that ends only when it sees the flag would
// otherwise keep Join waiting for ever.
Thread::~Thread() {
    RequestStop();
    Join();
}

bool Thread::Start(Function function, void* argument, const char* name) {
    (void)name;
    // A function that has already ended still leaves its thread joinable, so a second Start needs
    // a Join first.
    if (m_joinable) return false;
    m_function = function;
    m_argument = argument;
    {
        MutexLock lock(m_stopLock);
        m_stopRequested = false;
    }
    // Set before the thread exists; set afterwards, it could overwrite the false a short function
    // stores when it ends.
    m_running.store(true, std::memory_order_release);
    m_startError = pthread_create(&m_handle, nullptr, &Thread::Trampoline, this);
    if (m_startError != 0) {
        m_running.store(false, std::memory_order_release);
        return false;
    }
    m_joinable = true;
    return true;
}

void* Thread::Trampoline(void* self) {
    auto* thread = static_cast<Thread*>(self);
    thread->m_function(thread);
    thread->m_running.store(false, std::memory_order_release);
    return nullptr;
}

void Thread::RequestStop() {
    MutexLock lock(m_stopLock);
    m_stopRequested = true;
}

bool Thread::StopRequested() {
    MutexLock lock(m_stopLock);
    return m_stopRequested;
}

bool Thread::Join() {
    if (!m_joinable) return false;
    pthread_join(m_handle, nullptr);
    m_joinable = false;
    return true;
}
