// Lazily created singletons of the sound engine: the first user creates the
// instance in the sound memory; the engine's shutdown destroys it with
// DestroyInstance, after which the next user creates a fresh one. Two threads
// racing on the first use both build one and one of them is thrown away, so
// every caller sees the same instance.
#pragma once

#include <atomic>

#include "sound/base/snd_memory.h"

template <class T>
class CDynamicSingleton {
public:
    // Null when the sound memory has no room.
    static T* Instance() {
        T* current = instance.load(std::memory_order_acquire);
        if (current != nullptr) return current;
        T* made = VuskExt::Memory::New<T>();
        if (made == nullptr) return nullptr;
        if (instance.compare_exchange_strong(current, made, std::memory_order_acq_rel)) return made;
        VuskExt::Memory::Delete(made);
        return current;
    }
    // The instance, or null when none exists; creates nothing.
    static T* Peek() { return instance.load(std::memory_order_acquire); }
    static void DestroyInstance() { VuskExt::Memory::Delete(instance.exchange(nullptr, std::memory_order_acq_rel)); }

private:
    static inline std::atomic<T*> instance{nullptr};
};
