// The loader thread and its baton with the main thread (see loader.h): the
// synchroniser, the yield points, the loader's critical section, creation
// and shutdown. The loader's passes are in loader_pass.cpp.
#include <thread>

#include "engine/base/bigfile/big.h"
#include "engine/base/cs.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/loader.h"
#include "engine/world/wor.h"
#include "engine/world/wor_load.h"
#include "foundation/thread/system_time.h"
#include "platform/vi/vi.h"

// Runs world loading on a second thread and settles when that thread and the main thread may run
// together. The main thread calls StartLoader, which hands over a slice, then SyncLoader, which
// parks it only while the loader wants the baton. MainLoop sleeps in WaitSema between slices and
// runs a pass when the requested list key differs from the current one. Slices, parking and exit
// share one mutex and condition variable, so a woken thread tests the state again before it goes
// on. The destructor must end the current pass and join the thread before it frees the loader's
// data.
cLoader* gpLoader = nullptr;
uint32_t gulLoadingCpt = 0;
int WOR_gb_FirstTrameAfterLoad = 0;
uint32_t (*WOR_gpfn_VBlankCounter)() = &VIGetRetraceCount;

namespace {

constexpr int32_t kLoaderPriority = 16;
constexpr uint32_t kLoaderAffinity = 0x20;
constexpr uint32_t kLoaderStackBytes = 131072;
constexpr const char* kLoaderName = "cLoader";

}  // namespace

// ---------------------------------------------------------------------------
// SynchroXenon
// ---------------------------------------------------------------------------

void SynchroXenon::XenonThread::Run() {
    SetName(kLoaderName);
    if (m_entry != nullptr) m_entry(m_userData);
}

SynchroXenon::~SynchroXenon() { StopThread(); }

bool SynchroXenon::StartThread(Entry entry, char*, unsigned long, void* userData) {
    if (m_pThread != nullptr) return false;
    m_pThread = new XenonThread();
    if (m_pThread == nullptr) return false;
    m_pThread->SetAffinity(kLoaderAffinity);
    m_pThread->SetPriority(kLoaderPriority);
    m_pThread->SetStackSize(kLoaderStackBytes);
    // Entry and argument are set before InternalStart, because Run reads them on the new thread.
    m_pThread->m_entry = entry;
    m_pThread->m_userData = userData;
    if (!m_pThread->InternalStart(true)) {
        LOG_Msg(0, 2, "cLoader: the loader thread cannot start\n");
        delete m_pThread;
        m_pThread = nullptr;
        return false;
    }
    return true;
}

bool SynchroXenon::CheckSema() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parked || m_wantsBaton;
}

void SynchroXenon::ForceSema() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wantsBaton = true;
}

// One yield has up to three steps: release a parked main thread, sleep until Start raises m_slice,
// then, if the loader is still in its critical section, sleep again until the main thread has
// parked in Sync. The release comes before the exit test, so the main thread is let go even when
// the loader is about to end.
bool SynchroXenon::WaitSema(bool finishing) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_loaderTid = Vorn::System::GetTID();
    if (m_wantsBaton && m_mainParked) {
        // Holding the baton: the main thread goes on for one frame.
        m_mainParked = false;
        m_cond.notify_all();
    }
    if (finishing || m_exit) return !m_exit;
    m_parked = true;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return m_exit || m_slice != m_sliceSeen; });
    // Slices handed over while the loader was busy merge into one: with m_sliceSeen at 2 and
    // m_slice at 5, the wait returns at once and the next one sleeps until 6.
    m_sliceSeen = m_slice;
    m_parked = false;
    if (!m_exit && m_wantsBaton) {
        // Inside the critical section the loader runs only while the main
        // thread is parked.
        m_waitingBaton = true;
        m_cond.notify_all();
        m_cond.wait(lock, [&] { return m_exit || m_mainParked; });
        m_waitingBaton = false;
    }
    return !m_exit;
}

// Uses up no slice: the loader is already running and only waits for the main thread to reach
// Sync. m_wantsBaton must be set before the wait, since Sync returns without parking when it is
// false.
void SynchroXenon::TakeBaton() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wantsBaton = true;
    m_waitingBaton = true;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return m_exit || m_mainParked; });
    m_waitingBaton = false;
}

void SynchroXenon::WaitUntilLoaderYields() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pThread == nullptr) return;
    m_cond.wait(lock, [&] {
        return m_exit || (m_parked && m_slice == m_sliceSeen) || (m_waitingBaton && !m_mainParked) ||
               m_pThread->GetState() != Vorn::ThreadBase::kStateRunning;
    });
}

// Both flags are cleared under one lock: the wait in Sync ends on m_mainParked, and later calls to
// Sync pass straight through because m_wantsBaton is false.
void SynchroXenon::ReleaseBaton() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wantsBaton = false;
    m_mainParked = false;
    m_cond.notify_all();
}

void SynchroXenon::WakeMainThread() { ReleaseBaton(); }

void SynchroXenon::SignalSema() {
    Start();
    Sync();
}

void SynchroXenon::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_slice;
    m_cond.notify_all();
}

// Costs the main thread no wait unless the loader wants the baton. If the loader has yielded
// inside its section and used its slice, Sync hands it another, otherwise both threads would sleep
// on each other.
void SynchroXenon::Sync() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_wantsBaton || m_exit) return;
    // A loader waiting for its slice gets it: the main thread parks now.
    if (m_parked && m_slice == m_sliceSeen) ++m_slice;
    m_mainParked = true;
    m_cond.notify_all();
    m_cond.wait(lock, [&] { return m_exit || !m_mainParked; });
    m_mainParked = false;
}

bool SynchroXenon::InLoaderThread() {
    return m_pThread != nullptr && m_loaderTid.load() == Vorn::System::GetTID();
}

void SynchroXenon::LetThreadExit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The waits in this class all test m_exit, so one notification ends them whichever thread is
    // asleep.
    m_exit = true;
    m_cond.notify_all();
}

bool SynchroXenon::ExitRequested() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exit;
}

bool SynchroXenon::MainParked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mainParked;
}

uint64_t SynchroXenon::SliceCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slice;
}

void SynchroXenon::StopThread() {
    if (m_pThread == nullptr) return;
    LetThreadExit();
    // The thread ends by itself and is joined before anything it uses goes.
    (void)m_pThread->BlockUntilStopped(Vorn::Event::kInfinite);
    delete m_pThread;
    m_pThread = nullptr;
}

// ---------------------------------------------------------------------------
// cLoader: creation, shutdown and the baton
// ---------------------------------------------------------------------------

void StartStreamingThread(WOR_tdst_World_* superWorld) {
    if (gpLoader != nullptr) return;
    gpLoader = new cLoader(superWorld);
    // The key references yield to the frame after each file they load.
    BIG_g_Hooks.pfn_LoaderYield = &WOR_LoaderCheckUsedTime;
}

cLoader::cLoader(WOR_tdst_World_* superWorld) : m_pSuperWorld(superWorld) {
    m_pInUse = new std::set<uint32_t>();
    m_pWanted = new std::set<uint32_t>();
    InitializeMergeWorld();
    m_iState = Idle;
    m_pSynchro = new SynchroXenon();
    // The new thread runs MainLoop, which blocks in WaitSema until a slice is handed over.
    m_bThreadStarted = m_pSynchro->StartThread(&cLoader::ThreadEntry, nullptr, 0, this);
    // Without a thread, yields and the baton are switched off, and FinishCurrentLoad runs the pass
    // on its caller.
    if (!m_bThreadStarted) m_bThreaded = 0;
    InitializeHelpers();
}

cLoader::~cLoader() {
    if (BIG_g_Hooks.pfn_LoaderYield == &WOR_LoaderCheckUsedTime) BIG_g_Hooks.pfn_LoaderYield = nullptr;
    // Disabling first makes FinishCurrentLoad wait for a running pass without letting a new
    // request start another.
    m_bEnabled = 0;
    FinishCurrentLoad();
    m_bThreaded = 0;
    if (m_pSynchro != nullptr) {
        m_pSynchro->StopThread();
        delete m_pSynchro;
        // With no synchroniser the critical section calls return early, so the purge below runs
        // without a baton.
        m_pSynchro = nullptr;
    }
    delete m_pInUse;
    m_pInUse = nullptr;
    delete m_pWanted;
    m_pWanted = nullptr;
    PurgeLoadedWorlds(1);
    FreeMergeWorld();
    ShutdownHelpers();
}

void cLoader::ThreadEntry(void* loader) { static_cast<cLoader*>(loader)->MainLoop(); }

bool cLoader::InLoaderThread() { return m_ulThreadId.load() != 0 && m_ulThreadId.load() == Vorn::System::GetTID(); }

bool cLoader::HoldsBaton() const {
    return m_iCriticalDepth.load() != 0 && m_bFinishing.load() == 0 && m_bThreaded.load() != 0;
}

// Yields at most once per retrace: with 100 stored, a counter of 100 returns at once and 101 waits
// for the next slice.
void cLoader::CheckUsedTime() {
    if (!InLoaderThread() || m_bThreaded.load() == 0 || m_bFinishing.load() != 0) return;
    const uint32_t retrace = WOR_gpfn_VBlankCounter();
    if (retrace == m_ulLastRetrace) return;
    ++m_ulWaits;
    (void)m_pSynchro->WaitSema(false);
    // Read again after the wait, because retraces passed meanwhile: waking at 103 stores 103, not
    // 101, and the loader gets the rest of that frame.
    m_ulLastRetrace = WOR_gpfn_VBlankCounter();
}

void cLoader::BeginCriticalSection() {
    if (m_pSynchro == nullptr || !InLoaderThread()) return;
    // Only the outermost entry takes the baton; nested sections just raise the depth.
    if (m_iCriticalDepth.fetch_add(1) == 0 && m_bThreaded.load() != 0 && m_bFinishing.load() == 0) {
        m_pSynchro->TakeBaton();
        // Waiting for the main thread may have crossed a retrace, in which case the loader yields
        // before it starts work.
        CheckUsedTime();
    }
}

void cLoader::EndCriticalSection() {
    if (m_pSynchro == nullptr || !InLoaderThread()) return;
    if (m_iCriticalDepth.fetch_sub(1) == 1) m_pSynchro->ReleaseBaton();
}

void cLoader::StartLoader() {
    int32_t state = m_iState.load();
    // With nothing to load, a leftover FinishRequested goes back to Idle and no slice is spent.
    if (state != Running && m_ulRequestedListKey.load() == m_ulCurrentListKey.load()) {
        // Only from the state read: a pass that started meanwhile keeps Running.
        (void)m_iState.compare_exchange_strong(state, Idle);
        return;
    }
    if (m_pSynchro != nullptr) m_pSynchro->Start();
}

void cLoader::SyncLoader() {
    if (m_iState.load() != Running && m_ulRequestedListKey.load() == m_ulCurrentListKey.load()) return;
    if (m_pSynchro != nullptr) m_pSynchro->Sync();
}

void cLoader::WakeLoader() {
    StartLoader();
    SyncLoader();
}

// Blocks the caller until the requested list is loaded, or until the running pass ends when
// loading is disabled. m_bFinishing stops the loader from yielding at retraces, so the pass runs
// through.
void cLoader::FinishCurrentLoad() {
    if (m_iState.load() == Idle) m_iState = FinishRequested;
    m_bFinishing = 1;
    if (!m_bThreadStarted) {
        // No thread: the pass runs here.
        CriticalSections::AutoSection section(CriticalSections::LoadingPass);
        if (m_bEnabled.load() != 0 && m_ulRequestedListKey.load() != m_ulCurrentListKey.load()) LoadWOL();
        m_iState = Idle;
        m_bFinishing = 0;
        return;
    }
    StartLoader();
    // Wait until the loader has taken the request and ended its pass: a
    // pass holds section 12 from its start to its end. While the loader
    // holds the baton the main thread stays parked in Sync.
    for (;;) {
        // Repeated on each turn, because the loader may be asleep waiting for a slice or may need
        // the main thread parked to enter its section.
        m_pSynchro->Start();
        m_pSynchro->Sync();
        // Entering the section waits out a pass in progress, so the state and keys are not read
        // halfway through one.
        CriticalSections::Enter(CriticalSections::LoadingPass);
        const bool done = m_iState.load() != Running &&
                          (m_bEnabled.load() == 0 || m_ulRequestedListKey.load() == m_ulCurrentListKey.load());
        CriticalSections::Leave(CriticalSections::LoadingPass);
        if (done) break;
        std::this_thread::yield();
    }
    m_bFinishing = 0;
}

void cLoader::MainLoop() {
    m_ulThreadId = Vorn::System::GetTID();
    for (;;) {
        // While finishing, WaitSema does not sleep, so a request is taken up without waiting for a
        // slice.
        if (!m_pSynchro->WaitSema(m_bFinishing.load() != 0)) return;
        CriticalSections::Enter(CriticalSections::LoadingPass);
        if (m_bEnabled.load() != 0 && m_ulRequestedListKey.load() != m_ulCurrentListKey.load()) {
            LoadWOL();
            TAB_TablesManager_Call();
            if (WOR_g_Services.ENG_TablesCalledByLoader != nullptr) WOR_g_Services.ENG_TablesCalledByLoader();
            m_iState = Idle;
            m_bFinishing = 0;
        }
        CriticalSections::Leave(CriticalSections::LoadingPass);
        // The loop spins while finishing; this gives the main thread a chance to enter the section
        // and see the result.
        if (m_bFinishing.load() != 0) std::this_thread::yield();
    }
}

// ---------------------------------------------------------------------------
// Scope object and yields for callers outside the loader
// ---------------------------------------------------------------------------

cLoaderAutoCriticalSection::cLoaderAutoCriticalSection() : m_pLoader(gpLoader) {
    // The pointer was stored on entry, so the destructor leaves the same loader even if gpLoader
    // has changed.
    if (m_pLoader != nullptr) m_pLoader->BeginCriticalSection();
}

cLoaderAutoCriticalSection::~cLoaderAutoCriticalSection() {
    if (m_pLoader != nullptr) m_pLoader->EndCriticalSection();
}

void WOR_LoaderCheckUsedTime() {
    if (gpLoader != nullptr) gpLoader->CheckUsedTime();
}
