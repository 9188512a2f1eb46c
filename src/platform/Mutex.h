// A heap-allocated POSIX mutex and a scoped guard over it. Lock and Unlock give
// 0, or -1 without doing anything when the mutex could not be created.
#pragma once

#include <pthread.h>

namespace mavora {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int Lock();
    int Unlock();
    bool IsValid() const { return m_pMutex != nullptr; }

private:
    pthread_mutex_t* m_pMutex = nullptr; // immutable after construction
};

class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() { m_mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace mavora
