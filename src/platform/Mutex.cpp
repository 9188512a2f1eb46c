/*
 * Wraps a pthread mutex whose pointer doubles as the validity flag, staying null when allocation
 * or initialisation fails.
 */
#include "platform/Mutex.h"

#include <new>

namespace mavora {

Mutex::Mutex()
{
    auto* m = new (std::nothrow) pthread_mutex_t;
    if (m && pthread_mutex_init(m, nullptr) == 0)
        m_pMutex = m;
    else
        delete m;
}

// No thread may still hold the mutex, as destroying a locked one is undefined.
Mutex::~Mutex()
{
    if (m_pMutex) {
        pthread_mutex_destroy(m_pMutex);
        delete m_pMutex;
    }
}

int Mutex::Lock()
{
    if (!m_pMutex)
        return -1;
    return pthread_mutex_lock(m_pMutex) == 0 ? 0 : -1;
}

int Mutex::Unlock()
{
    if (!m_pMutex)
        return -1;
    return pthread_mutex_unlock(m_pMutex) == 0 ? 0 : -1;
}

} // namespace mavora
