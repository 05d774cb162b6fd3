// Recursive mutexes and counting semaphores over host primitives.
#include <cassert>

#include "platform/os/os_local.h"

void OSInitMutex(OSMutex* mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex->host, &attr);
    pthread_mutexattr_destroy(&attr);
    mutex->initialised = true;
}

void OSLockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSLockMutex on a mutex never given to OSInitMutex");
    os_SuspendPoint();
    pthread_mutex_lock(&mutex->host);
}

void OSUnlockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSUnlockMutex on a mutex never given to OSInitMutex");
    pthread_mutex_unlock(&mutex->host);
}

bool OSTryLockMutex(OSMutex* mutex) {
    assert(mutex->initialised && "OSTryLockMutex on a mutex never given to OSInitMutex");
    return pthread_mutex_trylock(&mutex->host) == 0;
}

void OSInitSemaphore(OSSemaphore* sem, int32_t count) {
    pthread_mutex_init(&sem->lock, nullptr);
    pthread_cond_init(&sem->cond, nullptr);
    sem->count = count;
    sem->initialised = true;
}

int32_t OSWaitSemaphore(OSSemaphore* sem) {
    assert(sem->initialised && "semaphore used before OSInitSemaphore");
    os_SuspendPoint();
    pthread_mutex_lock(&sem->lock);
    while (sem->count <= 0) pthread_cond_wait(&sem->cond, &sem->lock);
    const int32_t previous = sem->count--;
    pthread_mutex_unlock(&sem->lock);
    return previous;
}

int32_t OSTryWaitSemaphore(OSSemaphore* sem) {
    assert(sem->initialised && "semaphore used before OSInitSemaphore");
    pthread_mutex_lock(&sem->lock);
    const int32_t previous = sem->count;
    if (sem->count > 0) --sem->count;
    pthread_mutex_unlock(&sem->lock);
    return previous;
}

int32_t OSSignalSemaphore(OSSemaphore* sem) {
    assert(sem->initialised && "semaphore used before OSInitSemaphore");
    pthread_mutex_lock(&sem->lock);
    const int32_t previous = sem->count++;
    pthread_cond_signal(&sem->cond);
    pthread_mutex_unlock(&sem->lock);
    return previous;
}

int32_t OSGetSemaphoreCount(OSSemaphore* sem) {
    pthread_mutex_lock(&sem->lock);
    const int32_t count = sem->count;
    pthread_mutex_unlock(&sem->lock);
    return count;
}
