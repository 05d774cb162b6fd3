/*
 * Keeps up to 25 players in a table without gaps and shares the work on them between an update
 * thread that decodes and the passes that draw. m_Lock keeps those passes and changes of the table
 * apart, while m_SuspendLock covers only the suspension fields; Update takes both, m_Lock first,
 * and a new caller must keep that order. SuspendPlayingVideo merely records a change, which the
 * next Update carries out on the players. A stopped player keeps its slot until Create reuses it
 * or Destroy frees it.
 */
#include "ui/bik_manager.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/modifiers/mdf_flashtex.h"
#include "ui/bik.h"
#include "ui/bik_player.h"

BIK_tdst_Hooks BIK_g_Hooks;
char LockingThread[25];

BIKManager::BIKManager(const BIKManagerConfig& config)
    : m_VideoDirectory{}, m_Players{}, m_PlayerCount(0), m_Quit(0), m_RenderedToTexture(0),
      m_SuspendLock{}, m_SuspendCounter(0), m_SuspensionChanged(0), m_Suspended(0), m_ReloadOnResume(0),
      m_Lock{}, m_Thread{}, m_ThreadStarted(false), m_Stack{} {
    if (config.setUpKit) BIKCInit();
    // Both mutexes have to be ready before the thread starts, as Update locks them.
    OSInitMutex(&m_Lock);
    OSInitMutex(&m_SuspendLock);
    if (config.startThread) {
        m_ThreadStarted = OSCreateThread(&m_Thread, BIKManagerUpdateThread, this, m_Stack + sizeof m_Stack,
                                         sizeof m_Stack, BIK_Cl_UpdateThreadPriority, 0);
        if (m_ThreadStarted) OSResumeThread(&m_Thread);
    }
    std::snprintf(m_VideoDirectory, sizeof m_VideoDirectory, "%s", "/videos");
}

BIKManager::~BIKManager() {
    // Must precede the wait: Update returns 0 only once this is set, and that ends the thread. The
    // join comes before the players go, as the thread uses them and a stack inside this object.
    m_Quit.store(1);
    if (m_ThreadStarted) {
        while (!OSIsThreadTerminated(&m_Thread)) {
            OSResumeThread(&m_Thread);
            OSYieldThread();
        }
        OSJoinThread(&m_Thread, nullptr);
    }
    while (m_PlayerCount > 0) Destroy(0);
}

// The lock must nest for the thread that holds it: Destroy calls the player's Close, which takes
// it again.
void BIKManager::enterCriticalSection(const char* caller) {
    while (!OSTryLockMutex(&m_Lock)) OSSleepMilliseconds(BIK_Cul_LockRetryMs);
    // The name is kept for a debugger only; a long one is cut on purpose.
    const std::size_t n = strnlen(caller, sizeof LockingThread - 1);
    // Written only with the lock held. 24 characters fit, so "BIKPlayer::HandleOpenFileRequest()"
    // is kept as "BIKPlayer::HandleOpenFil".
    std::memcpy(LockingThread, caller, n);
    LockingThread[n] = '\0';
}

void BIKManager::leaveCriticalSection() { OSUnlockMutex(&m_Lock); }

BIKPlayerRevo* BIKManager::PlayerOf(int32_t handle) const {
    if (handle < 0 || static_cast<uint32_t>(handle) >= m_PlayerCount) return nullptr;
    return m_Players[handle];
}

int32_t BIKManager::Create(int32_t preload) {
    if (m_PlayerCount >= BIK_Cul_MaxPlayers) {
        // A dead player's slot may still be free for the taking below.
        bool anyDead = false;
        for (uint32_t i = 0; i < m_PlayerCount; ++i) anyDead = anyDead || !m_Players[i]->m_Alive;
        if (!anyDead) return -1;
    }
    BIKPlayerRevo* player = nullptr;
    for (uint32_t attempt = 0; attempt < BIK_Cul_CreateAttempts && player == nullptr; ++attempt)
        player = new (std::nothrow) BIKPlayerRevo(this, preload != 0);
    if (player == nullptr) return -1;
    enterCriticalSection("Create");
    uint32_t slot = m_PlayerCount;
    // The first dead player's slot is reused: with slot 1 dead out of three, the new player gets 1
    // and the count stays 3; with all alive it gets 3 and the count becomes 4.
    for (uint32_t i = 0; i < m_PlayerCount; ++i) {
        if (!m_Players[i]->m_Alive) {
            m_Players[i]->Close();
            delete m_Players[i];
            slot = i;
            break;
        }
    }
    if (slot == m_PlayerCount) ++m_PlayerCount;
    m_Players[slot] = player;
    leaveCriticalSection();
    return static_cast<int32_t>(slot);
}

int32_t BIKManager::Destroy(uint32_t slot) {
    if (slot >= m_PlayerCount) return -1;
    enterCriticalSection("Destroy");
    m_Players[slot]->Close();
    delete m_Players[slot];
    const uint32_t last = m_PlayerCount - 1;
    // The last player fills the gap, so its handle changes: destroying slot 1 of four makes handle
    // 3 into handle 1.
    m_Players[slot] = m_Players[last];
    m_Players[last] = nullptr;
    m_PlayerCount = last;
    leaveCriticalSection();
    return -1;
}

void BIKManager::Reset() {
    while (m_PlayerCount > 0) Destroy(0);
}

bool BIKManager::IsSuspended() const {
    auto* self = const_cast<BIKManager*>(this);
    OSLockMutex(&self->m_SuspendLock);
    const bool suspended = m_Suspended != 0;
    OSUnlockMutex(&self->m_SuspendLock);
    return suspended;
}

int32_t BIKManager::Update() {
    if (m_PlayerCount == 0) return m_Quit.load() ? 0 : 1;
    enterCriticalSection("Update");
    OSLockMutex(&m_SuspendLock);
    const bool changed = m_SuspensionChanged != 0;
    const int32_t suspended = m_Suspended;
    const int32_t reload = m_ReloadOnResume;
    // The request is copied and cleared here but carried out after the unlock, so that a caller of
    // SuspendPlayingVideo does not wait while a reload opens its file. A later change sets the
    // flag again for the next Update.
    if (changed) {
        m_SuspensionChanged = 0;
        m_ReloadOnResume = 0;
    }
    OSUnlockMutex(&m_SuspendLock);
    if (changed) {
        for (uint32_t i = 0; i < m_PlayerCount; ++i)
            if (m_Players[i]->m_Playing) m_Players[i]->Suspend(suspended, reload);
    }
    const bool menuOpen = BIK_g_Hooks.pfn_IsHomeMenuOpen != nullptr && BIK_g_Hooks.pfn_IsHomeMenuOpen();
    const bool forcePaused = BIK_g_Hooks.pfn_IsEngineForcePaused != nullptr && BIK_g_Hooks.pfn_IsEngineForcePaused();
    // Also holds back a video started during a suspension, which Suspend never paused.
    if (!suspended && !menuOpen && !forcePaused) {
        for (uint32_t i = 0; i < m_PlayerCount; ++i) m_Players[i]->Update();
    }
    leaveCriticalSection();
    return m_Quit.load() ? 0 : 1;
}

void* BIKManagerUpdateThread(void* param) {
    auto* manager = static_cast<BIKManager*>(param);
    while (manager->Update() != 0) OSSleepMilliseconds(BIK_Cul_UpdatePeriodMs);
    return nullptr;
}

void BIKManager::RenderForeground() {
    enterCriticalSection("RenderForeground");
    for (uint32_t i = 0; i < m_PlayerCount; ++i) {
        BIKPlayerRevo* player = m_Players[i];
        if (player->m_Priority == BIK_Render_None) continue;
        // Opening reads a whole file and may wait for the disc, so the lock is let go around it.
        // The caller must not hold it already, and no other thread may destroy this player
        // meanwhile.
        leaveCriticalSection();
        player->HandleOpenFileRequest();
        enterCriticalSection("RenderForeground");
        player->Render();
    }
    leaveCriticalSection();
}

int32_t BIKManager::Render2Texture() {
    enterCriticalSection("Render2Texture");
    int32_t result = 0;
    // The newest video texture on the objects is the target: the first
    // playing player that draws takes it, the others have none. It is handed
    // out afresh each pass, so a destroyed modifier is never drawn into.
    MDF_BinkTex* target = MDF_pst_FirstBinkTex();
    for (uint32_t i = 0; i < m_PlayerCount; ++i) {
        BIKPlayerRevo* player = m_Players[i];
        player->m_TextureTarget = player->m_Playing ? target : nullptr;
        if (!player->m_Playing) continue;
        const int32_t drawn = player->Render2Texture();
        player->m_TextureTarget = nullptr;
        if (drawn != 0) {
            result = drawn;
            target = nullptr;
        }
    }
    m_RenderedToTexture = result;
    leaveCriticalSection();
    return result;
}

void BIKManager::SuspendPlayingVideo(int32_t suspend, int32_t reload) {
    OSLockMutex(&m_SuspendLock);
    // Kept until Update takes the next change and used only if that is a resume, so ask for it
    // with the resume.
    if (reload) m_ReloadOnResume = 1;
    if (suspend) {
        // Only the first suspension and the last resume count as changes: two suspensions and one
        // resume take the counter through 1, 2, 1 and set the flag once.
        if (m_SuspendCounter++ == 0) m_SuspensionChanged = 1;
    } else if (m_SuspendCounter > 0) {
        // A resume without a suspension is ignored rather than leaving the
        // count below zero, where the next suspension would not count.
        if (--m_SuspendCounter == 0) m_SuspensionChanged = 1;
    }
    // The state follows the count, not the last call: a resume that leaves
    // one suspension standing keeps the videos suspended even while an
    // earlier change waits for the update thread.
    if (m_SuspensionChanged) m_Suspended = m_SuspendCounter > 0 ? 1 : 0;
    OSUnlockMutex(&m_SuspendLock);
}

void BIKManager::UpdateAudioSync() {
    if (BIK_g_Hooks.pfn_IsHomeMenuOpen != nullptr && BIK_g_Hooks.pfn_IsHomeMenuOpen()) return;
    for (uint32_t i = 0; i < m_PlayerCount; ++i) m_Players[i]->UpdateAudioSync();
}

void BIKManager::PauseAll(int32_t* playing) {
    for (uint32_t i = 0; i < m_PlayerCount; ++i) {
        if (playing != nullptr) playing[i] = 0;
        if (m_Players[i]->m_Playing) {
            // Pause toggles, so a second PauseAll sets the videos going again. Players that are
            // not playing are passed over, as Pause would start them from the beginning.
            m_Players[i]->Pause();
            if (playing != nullptr) playing[i] = 1;
        }
    }
}
