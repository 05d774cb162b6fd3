// The video manager: 25 player slots, the update thread that decodes their
// frames, and the per-frame passes of the main thread (foreground drawing,
// drawing into textures, following sounds). A slot index is a video handle.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/os.h"

class BIKPlayerRevo;

constexpr uint32_t BIK_Cul_MaxPlayers = 25;
constexpr int32_t BIK_Cl_UpdateThreadPriority = 15;
constexpr uint32_t BIK_Cul_UpdateStackBytes = 64 * 1024;
constexpr uint32_t BIK_Cul_UpdatePeriodMs = 16;
constexpr uint32_t BIK_Cul_LockRetryMs = 25;
constexpr uint32_t BIK_Cul_CreateAttempts = 10;

// The calls the manager and its players make of the program above them;
// the program fills them at start-up. Null members count as "no": no menu,
// no forced pause, no disc error, no sound position.
struct BIK_tdst_Hooks {
    bool (*pfn_IsHomeMenuOpen)() = nullptr;
    bool (*pfn_IsEngineForcePaused)() = nullptr;
    // Returns once no disc error is pending.
    void (*pfn_WaitMediaError)() = nullptr;
    // The playing position in seconds of the audio object's sound; negative
    // when it plays nothing.
    float (*pfn_GetSoundProgress)(int32_t audioObject) = nullptr;
    // One turn of the logo loop after the foreground pass: frame time, input,
    // the HOME button's small update, and the flip that waits for the retrace.
    void (*pfn_IntroFrame)() = nullptr;
    // True once the program is ending: the logo stops (a paused player never
    // ends by itself).
    bool (*pfn_IsExitingApplication)() = nullptr;
    // Sets the display device's count of flips before the picture returns.
    void (*pfn_SetBlackFrames)(int32_t flips) = nullptr;
};
extern BIK_tdst_Hooks BIK_g_Hooks;

struct BIKManagerConfig {
    bool startThread = true;  // tests run Update by hand instead
    bool setUpKit = true;     // give the kit the engine's memory (BIKCInit)
};

// The name of the operation that last took the manager's lock (diagnosis).
extern char LockingThread[25];

class BIKManager {
public:
    explicit BIKManager(const BIKManagerConfig& config = {});
    ~BIKManager();
    BIKManager(const BIKManager&) = delete;
    BIKManager& operator=(const BIKManager&) = delete;

    int32_t Create(int32_t preload);
    int32_t Destroy(uint32_t slot);
    void Reset();
    int32_t Update();
    bool HasUpdateThread() const { return m_ThreadStarted; }
    void RenderForeground();
    int32_t Render2Texture();
    void SuspendPlayingVideo(int32_t suspend, int32_t reload);
    void UpdateAudioSync();
    void PauseAll(int32_t* playing);
    void enterCriticalSection(const char* caller);
    void leaveCriticalSection();

    // The player of a handle in use, or null (for -1, a slot out of range
    // or one not in use): handles never index the table unchecked.
    BIKPlayerRevo* PlayerOf(int32_t handle) const;
    uint32_t Count() const { return m_PlayerCount; }
    bool IsSuspended() const;
    const char* VideoDirectory() const { return m_VideoDirectory; }

    char m_VideoDirectory[256];
    BIKPlayerRevo* m_Players[BIK_Cul_MaxPlayers];
    std::atomic<uint32_t> m_PlayerCount;  // read without the lock by Update
    std::atomic<int32_t> m_Quit;
    int32_t m_RenderedToTexture;

private:
    friend void* BIKManagerUpdateThread(void*);
    // The suspension fields are written by the main thread, the HOME menu
    // and the disc-error thread and read by the update thread: one lock of
    // their own keeps the counter and its flags consistent.
    OSMutex m_SuspendLock;
    int32_t m_SuspendCounter;
    uint8_t m_SuspensionChanged;
    uint8_t m_Suspended;
    int32_t m_ReloadOnResume;
    OSMutex m_Lock;
    OSThread m_Thread;
    bool m_ThreadStarted;
    alignas(32) uint8_t m_Stack[BIK_Cul_UpdateStackBytes];
};

void* BIKManagerUpdateThread(void*);
