// The package manager's instance and its loading thread: asynchronous loads
// are queued on the command side (under the pending lock) and read on the
// thread "Vusk::HLPLoadingManager", which calls each requester back from
// there. At shutdown the thread stops between two loads, and loads that have
// not started are dropped without a callback.
#include "sound/base/snd_package.h"

namespace {

// Null until the first Instance call and again after DestroyInstance; a later Instance call builds
// a new manager.
std::atomic<SND_PackageManager*> g_pInstance{nullptr};
// Read when the manager is constructed and again for each asynchronous request. Clearing it later
// does not stop a running thread, but makes LoadPackageAsyncImpl refuse new requests.
std::atomic<bool> g_bUseASyncLoadingThread{true};

SndVorn::BlockingLock& InstanceLock() {
    static SndVorn::BlockingLock lock;
    return lock;
}

}  // namespace

// --- the thread base ------------------------------------------------------------------
// A thread that runs keeps its priority and stack; a stack size of 0 keeps
// the one the thread has.
bool VuskThread::StartThread(int32_t priority, uint32_t stackSize) {
    if (GetState() != kStateStopped) return false;
    SetName(m_pName);
    SetPriority(priority);
    // Has to be compared before SetStackSize changes the size the thread has.
    const bool newStack = stackSize != 0 && stackSize != GetStackSize();
    if (stackSize != 0) SetStackSize(stackSize);
    return InternalStart(newStack);
}

void VuskThread::WaitForThreadToStop() {
    if (GetHandle() != 0) (void)BlockUntilStopped(0xFFFFFFFFu);
}

void VuskThread::Run() {
    // The stop is tested only between two Execute calls, so an Execute that sleeps has to be woken
    // by whoever asks for the stop; StopThread does that through m_WorkEvent.
    PreExecute();
    while (!m_StopEvent.TryWait()) Execute();
    PostExecute();
}

// --- the instance ---------------------------------------------------------------------
SND_PackageManager* SND_PackageManager::Instance() {
    // The usual call takes no lock: acquire pairs with the release store below, so a thread that
    // sees the pointer also sees the constructed object.
    SND_PackageManager* current = g_pInstance.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(InstanceLock());
    // Another thread may have built the manager while this one waited for the lock.
    current = g_pInstance.load(std::memory_order_acquire);
    if (current == nullptr) {
        current = VuskExt::Memory::New<SND_PackageManager>();
        g_pInstance.store(current, std::memory_order_release);
    }
    return current;
}

SND_PackageManager* SND_PackageManager::Peek() { return g_pInstance.load(std::memory_order_acquire); }

void SND_PackageManager::DestroyInstance() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(InstanceLock());
    // The pointer is cleared before the destructor runs, so Peek gives null while the old manager
    // shuts down.
    VuskExt::Memory::Delete(g_pInstance.exchange(nullptr, std::memory_order_acq_rel));
}

void SND_PackageManager::SetUseASyncLoadingThread(bool use) { g_bUseASyncLoadingThread.store(use); }
bool SND_PackageManager::UseASyncLoadingThread() { return g_bUseASyncLoadingThread.load(); }

SND_PackageManager::SND_PackageManager() : VuskThread(Vusk::PACKAGE_LOADING_THREAD_NAME) { (void)Initialize(); }

SND_PackageManager::~SND_PackageManager() {
    // The thread uses the queue, the package maps and the handles, so it must have ended before
    // they are taken apart.
    if (m_lStarted != 0 && GetHandle() != 0) {
        StopThread();
        ClearPendingLoadPackages();
    }
    m_lStarted = 0;
    ClearPendingLoadPackages();
    for (auto& entry : m_LoadedPackages) DestroyRecord(entry.second);
}

int32_t SND_PackageManager::Initialize() {
    // A result of 1 means ready, also when the thread is turned off; a failed start leaves 0, and
    // then a later call tries again.
    if (m_lStarted != 0) return m_lStarted;
    m_lStarted = 1;
    if (UseASyncLoadingThread()) {
        m_lStarted = StartThread(Vusk::PACKAGE_LOADING_THREAD_PRIO, Vusk::PACKAGE_LOADING_THREAD_STACK) ? 1 : 0;
    }
    return m_lStarted;
}

// --- the asynchronous side ---------------------------------------------------------------
int32_t SND_PackageManager::LoadPackageAsyncImpl(void* handle, const char* name, SND_tdfnPackageLoadCallback callback) {
    // Without a loading thread nothing would take the request from the queue. The handle is
    // destroyed here, so the caller must not use it after this 1.
    if (!UseASyncLoadingThread() || GetHandle() == 0) {
        m_Handles.DestroyPackageHandle(handle);
        return 1;
    }
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
    LoadedPackage* package = nullptr;
    void* existing = GetExistingPackageHandle(name, &package);
    if (existing != SND_C_InvalidPackageHandle && package != nullptr) {
        ++package->lRefCount;
        // On the command side, which holds the public-interface lock already.
        if (callback != nullptr) callback(existing, SND_PACKAGE_ALREADY_LOADED);
        return 0;
    }
    const sndCString key(name);
    // Requests for a name that is still pending share the first one's handle. With two requests
    // for one package, the first record loads it with lRefCount 1; the second then finds it loaded
    // and raises the count to 2.
    auto pending = m_PendingNames.Find(key);
    if (pending != m_PendingNames.end()) {
        handle = pending->second;
    } else {
        (void)m_PendingNames.Insert(key, handle);
    }
    auto* record = VuskExt::Memory::New<PendingLoadPackage>(PendingLoadPackage{handle, key, callback});
    if (record == nullptr) return 1;
    // This takes m_PendingLock inside m_MainLock, so no code may take the two the other way round.
    AddPendingLoadPackage(record);
    return 0;
}

void SND_PackageManager::AddPendingLoadPackage(PendingLoadPackage* record) {
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_PendingLock);
        if (!m_PendingQueue.PushBack(record)) {
            VuskExt::Memory::Delete(record);
            return;
        }
    }
    m_WorkEvent.SetDone();
}

SND_PackageManager::PendingLoadPackage* SND_PackageManager::GetNextPendingLoadPackage() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_PendingLock);
    if (m_PendingQueue.Empty()) return nullptr;
    // First in, first out. The record now belongs to the caller; PerformPendingLoad deletes it
    // after the callback.
    PendingLoadPackage* record = m_PendingQueue[0];
    m_PendingQueue.Erase(0);
    return record;
}

void SND_PackageManager::ClearPendingLoadPackages() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_PendingLock);
    for (PendingLoadPackage* record : m_PendingQueue) VuskExt::Memory::Delete(record);
    m_PendingQueue.Clear();
}

uint32_t SND_PackageManager::GetPendingCount() {
    SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_PendingLock);
    return m_PendingQueue.Size();
}

void SND_PackageManager::Execute() {
    // One wake may stand for several records, so the loop below goes on until the queue is empty;
    // a wake without any record returns to Run.
    m_WorkEvent.WaitUntilDone();
    // The stop is looked at between two loads, so that a shutdown does not
    // wait for every queued package to be read.
    while (!IsStopRequested()) {
        PendingLoadPackage* record = GetNextPendingLoadPackage();
        if (record == nullptr) break;
        PerformPendingLoad(record);
    }
}

void SND_PackageManager::PerformPendingLoad(PendingLoadPackage* record) {
    bool counted = false;
    {
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
        LoadedPackage* package = nullptr;
        const void* existing = GetExistingPackageHandle(record->name, &package);
        if (existing != SND_C_InvalidPackageHandle && package != nullptr) {
            ++package->lRefCount;
            counted = true;
        }
    }
    // The callback runs without the main lock: it may call the public
    // interface, whose lock comes before the main lock.
    if (counted) {
        if (record->callback != nullptr) record->callback(record->handle, SND_PACKAGE_ALREADY_LOADED);
        VuskExt::Memory::Delete(record);
        return;
    }
    // The files are read without holding m_MainLock across the reads, so that requests on the
    // command side need not wait for a whole package.
    LoadedPackage* package = VuskExt::Memory::New<LoadedPackage>();
    bool loaded = package != nullptr;
    if (loaded) {
        package->name = record->name;
        package->lRefCount = 1;
        loaded = LoadPackage(record->name, false, package->objects, package->streamed, true) != 0;
        if (loaded) {
            loaded = LoadPackage(record->name, true, package->localisedObjects, package->localisedStreamed, true) != 0;
            // A failed LoadPackage has emptied its own two lists already, so only those of the
            // first half are left to undo.
            if (!loaded) UnloadPackage(package->objects, package->streamed, true);
        }
    }
    {
        // The package enters the maps and its name leaves m_PendingNames under one lock, so
        // LoadPackageAsyncImpl cannot look in between and find neither.
        SndVorn::AutoLock<SndVorn::BlockingLock> lock(m_MainLock);
        if (loaded) UpdatePackageMaps(record->handle, package);
        m_PendingNames.Erase(record->name);
        if (loaded) (void)m_Handles.SetIsLoaded(record->handle);
    }
    if (!loaded) DestroyRecord(package);
    if (record->callback != nullptr) {
        record->callback(record->handle, loaded ? SND_PACKAGE_LOADED : SND_PACKAGE_LOAD_FAILED);
    }
    VuskExt::Memory::Delete(record);
}

void SND_PackageManager::StopThread() {
    // The order matters: if the event came first, the thread could wake, see no stop and go back
    // to waiting. A load under way is finished before the wait ends.
    SignalStop();
    m_WorkEvent.SetDone();
    WaitForThreadToStop();
}

// --- functions without the public-interface lock ------------------------------------------
void SND_fn_vSetUseASyncLoadingThread(bool use) { SND_PackageManager::SetUseASyncLoadingThread(use); }

void SND_fn_vSetHLPStackingViolationWarning(bool on) {
    Vusk::VuskRepository* repository = Vusk::TheRepository();
    if (repository != nullptr) (void)repository->m_lPackageStackingWarning.exchange(on ? 1 : 0);
}

bool SND_fn_bDesInitDataLoadSnd_Package() {
    SND_PackageManager* manager = SND_PackageManager::Instance();
    // Packages go first, while the atomic side that holds their objects is still up.
    if (manager != nullptr) manager->UnloadLoadedPackages();
    return SND_fn_bDesInitDataLoadSnd_Atomic();
}

void SND_fn_vReloadDataForLanguageChange_Package() {
    SND_PackageManager* manager = SND_PackageManager::Instance();
    if (manager != nullptr) manager->ReloadPackagesForLanguageChange();
}
