// Named recursive mutexes (the name is for the reader; it is not used).
#pragma once

#include <mutex>

class Mutex {
public:
    explicit Mutex(const char* name = nullptr) { (void)name; }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    bool Lock() { m_mutex.lock(); return true; }
    void Unlock() { m_mutex.unlock(); }
    // BasicLockable, so std::lock_guard and std::scoped_lock work.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a Mutex for the life of the scope.
class MutexLock {
public:
    explicit MutexLock(Mutex& m) : m_m(m) { m_m.Lock(); }
    ~MutexLock() { m_m.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_m;
};
