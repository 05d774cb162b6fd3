// The background world loader: in speed mode the super world owns one
// loader (gpLoader) whose thread "cLoader" loads world lists while the main
// thread keeps running frames. The two threads hand the processor back and
// forth through a synchroniser: at every buffer flip the main thread wakes
// the loader (WakeLoader); while the loader is inside its critical section
// (it changes world and object tables there) the main thread is parked until
// the loader yields, once per video retrace, or leaves the section. Outside
// the section the loader only reads files and builds private structures.
//
// Locks, outermost first: critical section 12 (one pass, held by the loader
// thread), the loader's own depth-counted critical section (the baton),
// critical section 1 (hierarchy tables), critical section 7 (the garbage
// collector's main array). The companions that defer frees and batch object
// work are in loader_helpers.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/thread/thread.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;

// Kinds of deferred frees.
enum cLoaderGCType : uint32_t {
    cLoaderGC_GraphicObject = 0,
    cLoaderGC_Unused = 1,
    cLoaderGC_PersonalityList = 2,
    cLoaderGC_SystemContext = 3,
    cLoaderGC_AudioState = 4,
    cLoaderGC_ScriptDestroyed = 5,
    cLoaderGC_Light = 6,
};

// The three-event baton of the two threads, kept as one mutex and condition
// so that each hand-over is a single checked transition. The loader thread
// is joined, never ended from inside (StopThread).
class SynchroXenon {
public:
    using Entry = void (*)(void* userData);

    SynchroXenon() = default;
    virtual ~SynchroXenon();
    SynchroXenon(const SynchroXenon&) = delete;
    SynchroXenon& operator=(const SynchroXenon&) = delete;

    // Starts the thread (affinity 0x20, priority 16, 131,072-byte stack,
    // named "cLoader"); the stack arguments are not used. False when the
    // thread cannot start.
    virtual bool StartThread(Entry entry, char* stack, unsigned long size, void* userData);
    // Whether the loader is parked or inside its critical section.
    virtual bool CheckSema();
    virtual void ForceSema();
    // Loader side: give the processor back and wait for the next slice
    // (not waiting when finishing). False when the thread must end.
    virtual bool WaitSema(bool finishing);
    // Destructor side: one last slice.
    virtual void SignalSema();
    // Main side: hand a slice to the loader.
    virtual void Start();
    // Main side: wait while the loader holds the baton.
    virtual void Sync();
    virtual bool InLoaderThread();
    // Asks the thread to end and joins it.
    virtual void StopThread();
    // Loader side: the main thread may go on (the loader left its section).
    virtual void WakeMainThread();
    virtual void LetThreadExit();

    // Loader side: wait until the main thread is parked, then hold the baton.
    void TakeBaton();
    // Loader side: let the parked main thread go on (yield or leave).
    void ReleaseBaton();
    bool ExitRequested();
    // Slices handed so far (tests).
    uint64_t SliceCount();
    // Whether the main thread is parked in Sync (the loader holds the baton).
    bool MainParked();
    // Main side, for deterministic runs: returns once the loader has used
    // its slice (it waits for the next one or for the baton) or ended.
    void WaitUntilLoaderYields();

    class XenonThread : public Vorn::Thread {
    public:
        void Run() override;
        Entry m_entry = nullptr;
        void* m_userData = nullptr;
    };

private:
    XenonThread* m_pThread = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    uint64_t m_slice = 0;        // slices handed by Start
    uint64_t m_sliceSeen = 0;    // the last slice the loader took
    bool m_wantsBaton = false;   // the loader is in, or entering, its critical section
    bool m_mainParked = false;   // the main thread waits in Sync for the baton
    bool m_parked = false;       // the loader waits for a slice
    bool m_waitingBaton = false; // the loader waits for the main thread to park
    bool m_exit = false;
    std::atomic<uint64_t> m_loaderTid{0};
};

class cLoader {
public:
    enum LoadingState : int32_t { Loaded = 0, Merged = 1, Kept = 2, ToPurge = 3 };
    enum State : int32_t { Running = 0, Idle = 1, FinishRequested = -1 };

    explicit cLoader(WOR_tdst_World_* superWorld);
    ~cLoader();
    cLoader(const cLoader&) = delete;
    cLoader& operator=(const cLoader&) = delete;

    // Main-thread side.
    void WakeLoader();
    void StartLoader();
    void SyncLoader();
    void FinishCurrentLoad();
    WOR_tdst_World_* SyncLoadWOL(uint32_t listKey, int keepGeneratedObjects, int noPrefetch);
    void ChangeWorld(uint32_t listKey, int listChanged);
    void AddToLoadedMap(uint32_t worldKey);
    WOR_tdst_World_* GetLastFetchedWorldPointer();

    // Loader-thread side.
    static void ThreadEntry(void* loader);
    void MainLoop();
    void LoadWOL();
    void ManageLists();
    int LoadWorlds();
    void UpdatePrefetchSet();
    void MergeLoadedWorlds();
    void MergeWorldTables(WOR_tdst_World_* world);
    static void MergePFTables(struct TAB_tdst_PFtable_* destination, struct TAB_tdst_PFtable_* source);
    void PurgeLoadedWorlds(int all);
    void PurgeUnUsedTextures();
    void WaitForData();
    void InitializeMergeWorld();
    void ClearMergeWorld();
    void FreeMergeWorld();
    WOR_tdst_World_* GetMergeWorld(WOR_tdst_World_* loaded, WOR_tdst_World_* super);

    // Both sides: a yield point, and the baton.
    void CheckUsedTime();
    void BeginCriticalSection();
    void EndCriticalSection();
    bool InLoaderThread();

    // Deferred work and object queues (loader_helpers.cpp).
    int AddToGarbageCollect(cLoaderGCType kind, void* object);
    void DoGarbageCollect();
    bool HasEntriesToGarbageCollect();
    int DestroyWorldObjects(WOR_tdst_World_* world);
    void NotifyRemove(OBJ_tdst_GameObject_* object);
    void QueueWorldForDeactivate(WOR_tdst_World_* world);
    void DeactivateQueuedObjects();
    void QueueObjectForDetach(OBJ_tdst_GameObject_* object);
    void DetachQueuedObjects(WOR_tdst_World_* world);
    static void InitializeHelpers();
    static void ShutdownHelpers();

    // Fields, in the record's order.
    std::atomic<uint32_t> m_ulCurrentListKey{0};
    std::atomic<uint32_t> m_ulMergedListKey{0};
    std::atomic<uint32_t> m_ulRequestedListKey{0};
    uint32_t m_ulLastWorldKey = 0;
    uint32_t m_ulSwitchedListKey = 0xFFFFFFFFu;
    std::set<uint32_t> m_oWorldsToLoad;
    std::set<uint32_t>* m_pInUse = nullptr;
    std::set<uint32_t>* m_pWanted = nullptr;
    WOR_tdst_World_* m_pSuperWorld = nullptr;
    SynchroXenon* m_pSynchro = nullptr;
    std::atomic<int32_t> m_iState{Idle};
    std::atomic<uint32_t> m_bThreaded{1};
    std::atomic<uint32_t> m_bFinishing{0};
    uint32_t m_ulLastRetrace = 0;
    std::atomic<uint32_t> m_bEnabled{1};
    std::set<uint32_t> m_oPrefetchKeys;
    uint32_t m_bKeepGeneratedObjects = 0;
    uint32_t m_bUpdatePrefetchSet = 0;
    std::atomic<uint64_t> m_ulThreadId{0};
    std::atomic<int32_t> m_iCriticalDepth{0};
    WOR_tdst_World_* m_pMergeWorld = nullptr;
    uint32_t m_ulSavedBackgroundColor = 0;
    std::map<uint32_t, int32_t> m_oLoadingStates;

    // Counters of the last pass (waits at a retrace, waits for data).
    std::atomic<uint32_t> m_ulWaits{0};
    std::atomic<uint32_t> m_ulDataWaits{0};

private:
    bool HoldsBaton() const;
    void RemoveAndDestroy(uint32_t key);
    bool m_bThreadStarted = false;
};

extern cLoader* gpLoader;
// Load passes done (direct road and loader).
extern uint32_t gulLoadingCpt;
// Set by a list switch; the first frame after a load reads it.
extern int WOR_gb_FirstTrameAfterLoad;
// The retrace counter the loader compares at each yield point (the video
// layer's retrace count by default).
extern uint32_t (*WOR_gpfn_VBlankCounter)();

// Creates the loader for the super world (speed mode).
void StartStreamingThread(WOR_tdst_World_* superWorld);

// Scope object: the loader's critical section when a loader exists.
class cLoaderAutoCriticalSection {
public:
    cLoaderAutoCriticalSection();
    ~cLoaderAutoCriticalSection();
    cLoaderAutoCriticalSection(const cLoaderAutoCriticalSection&) = delete;
    cLoaderAutoCriticalSection& operator=(const cLoaderAutoCriticalSection&) = delete;

private:
    cLoader* m_pLoader;
};

// A yield of the loader when one exists (no-op off the loader thread).
void WOR_LoaderCheckUsedTime();
// The detach queue, also used by the direct road without a loader.
void WOR_QueueObjectForDetach(OBJ_tdst_GameObject_* object);
void WOR_DetachQueuedObjects(WOR_tdst_World_* world);

// The group removal list: members of the groups of removed objects, removed
// with them. It grows past its first 256 entries instead of writing past
// its end.
class RObjList {
public:
    static constexpr uint32_t kInitialEntries = 256;
    struct Entry {
        OBJ_tdst_GameObject_* pst_Object;
        int32_t i_RefCount;
        uint32_t ul_Index;
    };
    RObjList();
    void AddObject(OBJ_tdst_GameObject_* object);
    void SubObject(OBJ_tdst_GameObject_* object);
    void FreeObjects();
    void ParseGroups(OBJ_tdst_GameObject_* object);
    uint32_t Count() const { return m_ulCount; }
    const Entry* Entries() const { return m_pEntries; }

private:
    bool Grow();
    Entry m_astFirst[kInitialEntries];
    Entry* m_pEntries;
    uint32_t m_ulCapacity;
    uint32_t m_ulCount;
    bool m_bFreeing;
};
extern RObjList GroupObjList;
