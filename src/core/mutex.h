// Named recursive mutexes (the name is for the reader; it is not used).
#pragma once

#include <pthread.h>

#include <new>

class Mutex {
public:
    // Constant-initialisable, so a Mutex may live in static storage that is
    // used before dynamic initialisation has run.
    constexpr explicit Mutex(const char* name = nullptr) noexcept { (void)name; }
    ~Mutex() { pthread_mutex_destroy(&m_mutex); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Constructs a Mutex in place in raw storage.
    static Mutex* Init(void* storage, const char* name) { return new (storage) Mutex(name); }

    // True when the system lock succeeded.
    bool Lock() { return pthread_mutex_lock(&m_mutex) == 0; }
    void Unlock() { pthread_mutex_unlock(&m_mutex); }
    // True when the lock was free (or this thread held it) and is now held.
    bool TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    // BasicLockable, so std::lock_guard and std::scoped_lock work.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    pthread_mutex_t m_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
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

// A copy of a value read while holding its mutex.
template <typename T>
T Mutex_Read(Mutex& mutex, const T& value) {
    MutexLock lock(mutex);
    return value;
}

// A long-lived named mutex: made on first use (safe against racing threads)
// in static storage and never destroyed, so it stays usable from other
// objects' destructors at process exit. Each use site names its own mutex.
#define WF_STATIC_MUTEX(name)                                                   \
    ([]() -> Mutex& {                                                           \
        alignas(Mutex) static unsigned char storage_[sizeof(Mutex)];            \
        static Mutex* const mutex_ = Mutex::Init(storage_, name);               \
        return *mutex_;                                                         \
    }())
