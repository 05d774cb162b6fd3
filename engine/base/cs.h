// The engine's twenty named critical sections. Every shared structure is
// guarded by its section in all code that touches it; sections 1 (object
// and world tables), 2 (the bigfile manager's key <-> address record, used
// from any thread), 10 (the interface's clips, which the loader thread
// clears at a world-list load while the main thread ticks and draws them)
// and 12 (one loading pass) hold a real lock, the others
// are entered and left like them and do nothing. Every section may be
// entered again by the thread holding it; each Enter is matched by exactly
// one Leave on the same thread. Initialize and Shutdown run on the main
// thread; between them any thread may enter.
#pragma once

#include <cassert>
#include <cstdint>

#include "foundation/thread/sync.h"

class CriticalSections {
public:
    enum CriticalSectionType : int32_t {
        ScriptRuntime = 0,   // script runs, callbacks, messages; object deletion
        ObjectTables = 1,    // object and world tables (a real lock)
        KeyToAddress = 2,    // the bigfile manager's key <-> address maps (a real lock)
        LoaderHandles = 3,   // the loader's handle manager
        Section4 = 4,
        AlphaOccluders = 5,
        Visibility = 6,      // entered again from inside itself
        LoaderGarbage = 7,
        Section8 = 8,
        Section9 = 9,
        UserInterface = 10,
        Timers = 11,         // the timer lists
        LoadingPass = 12,    // one pass of the background loader (a real lock)
        SoundEvents = 13,
        Spatial = 14,
        BeamsAndSoftBodies = 15,
        Section16 = 16,
        Section17 = 17,
        Section18 = 18,
        Section19 = 19,
        Count = 20,
    };

    // One section: its lock, or null.
    class LockWrapper {
    public:
        enum LockType : int32_t { None = 0, Blocking = 1 };

        // Blocking: a Vorn::BlockingLock from the default allocator.
        explicit LockWrapper(LockType lockType);
        ~LockWrapper();
        LockWrapper(const LockWrapper&) = delete;
        LockWrapper& operator=(const LockWrapper&) = delete;

        Vorn::BlockingLock* m_pLock;
        LockType m_eType;
    };

    // Scoped: enters in the constructor, leaves the same section at the end.
    class AutoSection {
    public:
        explicit AutoSection(CriticalSectionType type);
        ~AutoSection();
        AutoSection(const AutoSection&) = delete;
        AutoSection& operator=(const AutoSection&) = delete;

    private:
        CriticalSectionType m_eType;
    };

    // Creates the twenty sections: 1, 2 and 12 with a blocking lock.
    static void Initialize();
    // Frees every section and its lock.
    static void Shutdown();
    static bool IsInitialized() { return s_astAllCriticalSections[0] != nullptr; }

    // One table read and one test for a section without a lock.
    static void Enter(CriticalSectionType type) {
        LockWrapper* section = Section(type);
        if (section->m_pLock != nullptr) section->m_pLock->Lock();
    }
    static void Leave(CriticalSectionType type) {
        LockWrapper* section = Section(type);
        if (section->m_pLock != nullptr) section->m_pLock->Unlock();
    }

    static LockWrapper* s_astAllCriticalSections[Count];

private:
    static LockWrapper* Section(CriticalSectionType type) {
        assert(type >= 0 && type < Count && "CriticalSections: no such section");
        LockWrapper* section = s_astAllCriticalSections[type];
        assert(section != nullptr && "CriticalSections: entered before Initialize or after Shutdown");
        return section;
    }
};

inline CriticalSections::AutoSection::AutoSection(CriticalSectionType type) : m_eType(type) {
    Enter(type);
}
inline CriticalSections::AutoSection::~AutoSection() { Leave(m_eType); }
