/*
 * Resolves integer video handles to players of the current manager and forwards requests to them,
 * so callers hold no player pointer. A test's manager comes before the program's, and without
 * either the calls have no effect. Creation only records which file to open; the manager's
 * foreground pass opens it later, so that pass has to run before a video can appear. The logo loop
 * drives the same passes itself until its player has died or the program is ending.
 */
#include "ui/bik.h"

#include <cstdio>

#include "engine/base/math/mth.h"
#include "engine/base/mem.h"
#include "platform/sc/sc.h"
#include "platform/vi/vi.h"
#include "platform/video/bink.h"
#include "render/gx/gx_interface.h"
#include "render/gx/gxi_hwstates.h"
#include "ui/bik_manager.h"
#include "ui/bik_player.h"

namespace {

// Not owned here: BIK_ShutDown deletes only the program's manager, so whoever sets this one must
// free it.
BIKManager* g_TestManager = nullptr;

BIKManager* g_ProgramManager = nullptr;

BIKManager* Manager() { return g_TestManager != nullptr ? g_TestManager : g_ProgramManager; }

BIKPlayerRevo* Player(int32_t slot) {
    BIKManager* manager = Manager();
    return manager != nullptr ? manager->PlayerOf(slot) : nullptr;
}

void* BINK_TESK_CALLBACK_Alloc(unsigned long bytes) {
    // The kit's size type may be 64 bits wide while the engine takes 32: without the test a
    // request of 0x100000010 bytes would be cut to 16.
    return bytes > UINT32_MAX ? nullptr : _MEM_p_Alloc(static_cast<uint32_t>(bytes), "Bink");
}
void BINK_TESK_CALLBACK_Free(void* block) { _MEM_Free(block); }

using BINK_WII_Aram = BINKAXMEMORY;
void* BINK_WII_aram_malloc(unsigned int bytes) { return _MEM_p_Alloc2(bytes, nullptr); }
void BINK_WII_aram_free(void* block) { _MEM_Free(block); }
const BINK_WII_Aram g_Aram = {BINK_WII_aram_malloc, BINK_WII_aram_free};

// The display device's count of black flips, when the device is the GX one.
void SetDeviceBlackFrames(int32_t flips) {
    if (auto* gx = dynamic_cast<GXInterface*>(GDInterface::GetCurrent())) gx->l_FadeInCounter = flips;
}

}  // namespace

BIKManager* BIK_Manager() { return Manager(); }

void BIK_StartUp(bool updateThread) {
    BIKManagerConfig config;
    config.startThread = updateThread;
    // A second call keeps the existing manager and its threading: asking for no thread after a
    // start with one changes nothing.
    if (g_ProgramManager == nullptr) g_ProgramManager = new BIKManager(config);
}

void BIK_UpdateEachFrame() {
    BIKManager* manager = Manager();
    if (manager != nullptr && !manager->HasUpdateThread()) (void)manager->Update();
}

void BIK_ShutDown() {
    delete g_ProgramManager;
    g_ProgramManager = nullptr;
}

void BIK_SetManager(BIKManager* manager) { g_TestManager = manager; }

void BIKCInit() {
    RADSetMemory(BINK_TESK_CALLBACK_Alloc, BINK_TESK_CALLBACK_Free);
    BinkSetSoundSystem(BinkOpenAX, reinterpret_cast<uintptr_t>(&g_Aram));
}

int32_t BIKInit() { return 1; }

namespace {

// A new player with its corners and, when a file is named, that file as its
// only track, asked to open. Set up under the lock: the update thread may
// already look at the new slot.
int32_t CreateWith(const char* file, MATH_tdst_Vector_* upperLeft, MATH_tdst_Vector_* bottomRight,
                   int32_t preload) {
    BIKManager* manager = Manager();
    if (manager == nullptr) return -1;
    const int32_t slot = manager->Create(preload);
    BIKPlayerRevo* player = Player(slot);
    if (player == nullptr) return -1;
    manager->enterCriticalSection("Create");
    if (file != nullptr) {
        player->AddVideoTrack(file);
        // Only a request: RenderForeground's pass reads the file, so a valid slot does not yet
        // mean that the file exists.
        player->OpenVideoTrack(0);
    }
    // Fractions become pixels here, with the screen size of this moment: (0.5, 0.5) on 640 by 480
    // is stored as (320, 240). A null corner changes nothing.
    player->SetUpperLeft(upperLeft);
    player->SetBottomRight(bottomRight);
    manager->leaveCriticalSection();
    return slot;
}

}  // namespace

int32_t BIKCreatePlayer(MATH_tdst_Vector_* upperLeft, MATH_tdst_Vector_* bottomRight, int32_t preload) {
    return CreateWith(nullptr, upperLeft, bottomRight, preload);
}

int32_t BIKCreate(const char* file, MATH_tdst_Vector_* upperLeft, MATH_tdst_Vector_* bottomRight, int32_t preload) {
    return CreateWith(file, upperLeft, bottomRight, preload);
}

int32_t BIKSetPriority(int32_t slot, int32_t priority) {
    if (BIKPlayerRevo* player = Player(slot)) player->SetPriority(static_cast<BIK_Render_Pri>(priority));
    return 0;
}

void BIKSetAlpha(int32_t slot, float alpha) {
    if (BIKPlayerRevo* player = Player(slot)) player->m_Alpha = alpha;
}

int32_t BIKStop(int32_t slot) {
    // Also marks the player dead, so the next Create may reuse the slot and this handle then names
    // another video.
    if (BIKPlayerRevo* player = Player(slot)) player->Stop();
    return 0;
}

int32_t BIKIsPlaying(int32_t slot) {
    const BIKPlayerRevo* player = Player(slot);
    // A paused or suspended video still counts as playing, since pausing leaves m_Playing set.
    return player != nullptr ? player->m_Playing.load() : 0;
}

void BIKSyncVideoWithAudio(int32_t slot, int32_t audioObject, float offset) {
    // The offset is in seconds, added to the sound's position: at 2.0 s with offset 0.5 and 30
    // frames a second the target is frame 75.
    if (BIKPlayerRevo* player = Player(slot)) player->SynchronizeWithAudio(audioObject, offset);
}

// Without a manager (a program part started without videos) there is no
// player to act on.
void BIKSuspendPlayingVideo(int32_t suspend, int32_t reload) {
    if (BIKManager* manager = Manager()) manager->SuspendPlayingVideo(suspend, reload);
}
void BIKPauseAll(int32_t* playing) {
    if (BIKManager* manager = Manager()) manager->PauseAll(playing);
}
void BIKDestroyAll() {
    if (BIKManager* manager = Manager()) manager->Reset();
}
void BIKRenderForeground() {
    if (BIKManager* manager = Manager()) manager->RenderForeground();
}
bool BIKRender2Texture() {
    BIKManager* manager = Manager();
    return manager != nullptr && manager->Render2Texture() != 0;
}
bool BIKHasRendered() {
    const BIKManager* manager = Manager();
    return manager != nullptr && manager->m_RenderedToTexture != 0;
}
void BIKUpdateAudioSync() {
    if (BIKManager* manager = Manager()) manager->UpdateAudioSync();
}
void BIKRunLoadingVideo() {}
bool RANK_IsBusyForHBM() { return false; }

// Formats other than the two PAL ones take the NTSC file. The longest name, KorLogoNTSC16x9.bik,
// needs 20 bytes with its terminator; a smaller buffer gets it cut.
void BIK_GetLogoName(char* name, uint32_t size) {
    const uint32_t format = VIGetTvFormat();
    const char* tv = format == VI_PAL || format == VI_EURGB60 ? "PAL" : "NTSC";
    const char* aspect = SCGetAspectRatio() == SC_ASPECT_RATIO_16x9 ? "16x9" : "4x3";
    std::snprintf(name, size, "KorLogo%s%s.bik", tv, aspect);
}

void BIKRunVideoIntro() {
    if (g_GXI_HW_States.ul_CullMode != GX_CULL_NONE) {
        g_GXI_HW_States.ul_CullMode = GX_CULL_NONE;
        GXSetCullMode(GX_CULL_NONE);
    }
    MATH_tdst_Vector_ upperLeft{0, 0, 0};
    MATH_tdst_Vector_ bottomRight{1, 1, 0};
    BIKManager* manager = Manager();
    if (manager == nullptr) return;
    // Preload has to be 0: with 1, opening would set m_Loop again and leave the video waiting for
    // a Play that this loop never calls.
    const int32_t slot = BIKCreatePlayer(&upperLeft, &bottomRight, 0);
    BIKPlayerRevo* player = Player(slot);
    if (player == nullptr) return;
    char name[BIK_Cul_TrackNameSize];
    BIK_GetLogoName(name, sizeof name);
    manager->enterCriticalSection("Create");
    player->AddVideoTrack(name);
    player->SetPriority(BIK_Render_Foreground);
    // With looping on, renderUpdate would rewind the only track at its end and m_Alive would never
    // clear.
    player->m_Loop = 0;
    player->OpenVideoTrack(0);
    manager->leaveCriticalSection();
    // A logo that cannot be opened stops its player, so the loop ends too.
    while (player->m_Alive) {
        if (BIK_g_Hooks.pfn_WaitMediaError != nullptr) BIK_g_Hooks.pfn_WaitMediaError();
        BIK_UpdateEachFrame();
        manager->RenderForeground();
        if (BIK_g_Hooks.pfn_IntroFrame != nullptr) BIK_g_Hooks.pfn_IntroFrame();
        if (BIK_g_Hooks.pfn_IsExitingApplication != nullptr && BIK_g_Hooks.pfn_IsExitingApplication()) break;
    }
    // Blanking takes hold only after the flush and the next retrace, so the three calls belong
    // together in this order.
    VISetBlack(1);
    VIFlush();
    VIWaitForRetrace();
    if (BIK_g_Hooks.pfn_SetBlackFrames != nullptr) BIK_g_Hooks.pfn_SetBlackFrames(3);
    else SetDeviceBlackFrames(3);
}
