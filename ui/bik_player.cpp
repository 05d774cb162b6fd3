#include "ui/bik_player.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/base/log.h"
#include "engine/base/math/mth.h"
#include "engine/base/mem.h"
#include "engine/base/smallfile.h"
#include "engine/modifiers/mdf_flashtex.h"
#include "platform/gx/gx.h"
#include "platform/vi/vi.h"
#include "render/gx/gxi_bink.h"
#include "render/gx/gxi_hwstates.h"
#include "render/gx/gxi_init.h"
#include "render/model/gdi.h"
#include "ui/bik_manager.h"

namespace {

GXI_HW_States g_BinkHWstates;

void _print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LOG_vMsg(4, 1, format, args);
    va_end(args);
}

// The screen in pixels of the display device (the frame buffer's without one).
void ScreenSize(float* width, float* height) {
    const GDInterface* display = GDInterface::GetCurrent();
    *width = display != nullptr && display->l_ScreenWidth > 0 ? static_cast<float>(display->l_ScreenWidth)
                                                               : static_cast<float>(GDI_Cl_FrameBufferWidth);
    *height = display != nullptr && display->l_ScreenHeight > 0 ? static_cast<float>(display->l_ScreenHeight)
                                                                : static_cast<float>(GDI_Cl_ScreenHeight);
}

class Locked {
public:
    Locked(BIKManager* manager, const char* name) : m_Manager(manager) { manager->enterCriticalSection(name); }
    ~Locked() { m_Manager->leaveCriticalSection(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    BIKManager* m_Manager;
};

}  // namespace

// ---- BIKPlayer --------------------------------------------------------------

BIKPlayer::BIKPlayer(BIKManager* manager, bool preload) : m_Manager(manager), m_Preload(preload ? 1 : 0) {}

void BIKPlayer::AddVideoTrack(const char* name) {
    if (name == nullptr || m_TrackCount >= BIK_Cl_MaxTracks) return;
    // A script's name is cut to the field rather than written past it.
    std::snprintf(m_TrackNames[m_TrackCount], BIK_Cul_TrackNameSize, "%s", name);
    ++m_TrackCount;
}

int32_t BIKPlayer::OpenVideoTrack(int32_t index) {
    m_CurrentTrack = index;
    m_TrackOpen = 0;
    m_OpenRequested = 1;
    m_OpenFailed = 0;
    return 1;
}

// Runs on the main thread without the manager's lock, since opening reads
// the whole file; every field the update thread reads is changed under it.
void BIKPlayer::HandleOpenFileRequest() {
    if (!m_OpenRequested) return;
    const int32_t track = m_CurrentTrack;
    if (track < 0 || track >= m_TrackCount) {
        m_OpenRequested = 0;
        return;
    }
    const int32_t result = Open(m_TrackNames[track], m_Preload);
    {
        Locked lock(m_Manager, "BIKPlayer::HandleOpenFileRequest()");
        m_CurrentTrack = track;
        m_OpenRequested = 0;
        m_TrackOpen = result == BIK_Cl_Opened ? 1 : 0;
        m_OpenFailed = result == BIK_Cl_Opened ? 0 : 1;
    }
    if (result != BIK_Cl_Opened) {
        // The file is missing or unreadable: said once by Open, and the
        // player ends instead of asking again at every pass.
        Stop();
        return;
    }
    Reset(m_Preload);
}

void BIKPlayer::SynchronizeWithAudio(int32_t audioObject, float offset) {
    m_SyncOffset = offset;
    m_SyncSoundId.store(audioObject);
}

// The handle is read under the manager's lock (the update thread's reload on
// a resume replaces it); the sound is asked without it.
void BIKPlayer::UpdateAudioSync() {
    int32_t target = -1;
    const int32_t sound = m_SyncSoundId.load();
    bool open = false;
    uint32_t fps = 0;
    {
        Locked lock(m_Manager, "BIKPlayer::UpdateAudioSync()");
        if (m_TrackOpen && m_Bink != nullptr) {
            open = true;
            fps = m_Bink->FrameRateDiv != 0 ? m_Bink->FrameRate / m_Bink->FrameRateDiv : 0;
        }
    }
    if (open && sound != -1 && BIK_g_Hooks.pfn_GetSoundProgress != nullptr) {
        const float position = BIK_g_Hooks.pfn_GetSoundProgress(sound);
        if (position >= 0.0f) {
            const float frame = (position + m_SyncOffset) * static_cast<float>(fps);
            target = frame >= static_cast<float>(INT32_MAX) ? INT32_MAX : frame <= 0.0f ? 0 : static_cast<int32_t>(frame);
        }
    }
    m_SyncTargetFrame.store(target);
}

int32_t BIKPlayer::Update() {
    if (m_CurrentTrack < 0 || !m_TrackOpen || m_Paused || !m_Playing || m_Bink == nullptr) return 0;
    if (m_SyncTargetFrame.load() < 0 && BinkWait(m_Bink) != 0) return 1;
    decompressFrame(0, 0);
    m_FrameDecoded = 1;
    return 1;
}

// Ended once the last frame has been decoded, so that it is drawn too.
int32_t BIKPlayer::CurrentTrackEnded() const {
    return m_TrackOpen && m_Bink != nullptr && m_Bink->LastFrameNum != ~0u && m_Bink->LastFrameNum >= m_Bink->Frames
               ? 1
               : 0;
}

int32_t BIKPlayer::PlayListIsFinished() const {
    return CurrentTrackEnded() && m_CurrentTrack == m_TrackCount - 1 ? 1 : 0;
}

int32_t BIKPlayer::renderUpdate() {
    if (!m_TrackOpen || !m_Playing) return 0;
    if (!CurrentTrackEnded()) return 1;
    if (m_CurrentTrack < m_TrackCount - 1) {
        OpenVideoTrack(m_CurrentTrack + 1);
    } else if (m_Loop) {
        if (m_TrackCount == 1) {
            BinkGoto(m_Bink, 0, 0);
        } else {
            OpenVideoTrack(0);
        }
    } else {
        Stop();
        m_Playing = 0;
    }
    return 1;
}

void BIKPlayer::Play(int32_t restart) {
    Locked lock(m_Manager, "BIKPlayer::Play()");
    m_Playing = 1;
    m_Paused = 0;
    if (restart && m_Bink != nullptr) {
        BinkGoto(m_Bink, 1, 0);
        m_Bink->LastFrameNum = ~0u;
        m_FrameDecoded = 0;
    }
    if (m_Bink != nullptr) BinkPause(m_Bink, 0);
}

void BIKPlayer::Stop() {
    Locked lock(m_Manager, "BIKPlayer::Stop()");
    if (m_Bink != nullptr) BinkSetVolume(m_Bink, 0, 0);
    m_Playing = 0;
    m_Paused = 1;
    m_Alive = 0;
}

// Under the lock: the update thread's suspension pauses and reloads the
// handle too.
int32_t BIKPlayer::Pause() {
    Locked lock(m_Manager, "BIKPlayer::Pause()");
    if (m_Playing) {
        ForcePause(m_Paused ? 0 : 1);
    } else {
        Play(1);
    }
    return m_Paused;
}

void BIKPlayer::ForcePause(int32_t on) {
    m_Paused = on;
    if (m_Bink != nullptr) BinkPause(m_Bink, on);
}

void BIKPlayer::Suspend(int32_t suspend, int32_t reload) {
    if (suspend) {
        if (!m_Paused && m_Playing) {
            ForcePause(1);
            m_Suspended = 1;
        }
    } else if (m_Suspended) {
        if (reload && m_Bink != nullptr) Reload();
        ForcePause(0);
        m_Suspended = 0;
    }
}

void BIKPlayer::Reset(int32_t preload) {
    {
        Locked lock(m_Manager, "BIKPlayer::Reset()");
        m_Paused = 1;
        if (!preload) Play(1);
    }
    m_SyncTargetFrame.store(-1);
}

// ---- BIKPlayerRevo ----------------------------------------------------------

BIKPlayerRevo::~BIKPlayerRevo() { Close(); }

bool BIKPlayerRevo::BuildPath(char* path, uint32_t size) const {
    const int n = std::snprintf(path, size, "%s/%s", m_Manager->VideoDirectory(), m_OpenFileName);
    return n > 0 && static_cast<uint32_t>(n) < size;
}

// The name is changed under the lock (the update thread's reload reads it),
// the file opened without it.
int32_t BIKPlayerRevo::Open(const char* name, int32_t preload) {
    {
        Locked lock(m_Manager, "BIKPlayerRevo::Open()");
        std::snprintf(m_OpenFileName, sizeof m_OpenFileName, "%s", name != nullptr ? name : "");
    }
    return open(preload);
}

// The file is read and its textures made outside the manager's lock (the
// update thread goes on decoding the other players meanwhile); the handle
// is published under it. The disc-error gate is waited at without the lock
// too: the power request's pause of the videos takes it, and a request
// carried out on another thread while this one waits would wait for ever.
int32_t BIKPlayerRevo::open(int32_t preload) {
    {
        Locked lock(m_Manager, "BIKPlayerRevo::open()");
        if (m_Bink != nullptr) Close();
    }
    char path[256];
    if (!BuildPath(path, sizeof path)) {
        _print("BIKPlayerRevo::open: the path of %s is too long\n", m_OpenFileName);
        return BIK_Cl_OpenFailed;
    }
    _print("BIKPlayerRevo::open %s (%s) \n", path, preload ? "RAM" : "DISK");
    if (GC_fTouch(path) == 0) {
        _print("BIKPlayerRevo::open %s: no such video\n", path);
        return BIK_Cl_OpenFailed;
    }
    _print("BIKPlayerRevo::open %s GC_fTouch ok \n", path);
    BINK* bink = BinkOpen(path, BIK_Cul_OpenFlags);
    _print("BIKPlayerRevo::open BinkOpen done .%s \n", path);
    if (bink == nullptr) {
        // A disc error may have failed the read: once it is resolved, one
        // more try; a file that still does not open is unreadable.
        if (BIK_g_Hooks.pfn_WaitMediaError != nullptr) BIK_g_Hooks.pfn_WaitMediaError();
        bink = BinkOpen(path, BIK_Cul_OpenFlags);
        if (bink == nullptr) {
            // The file is there but is no video the kit can play: said
            // whether or not the run is verbose, as the video is skipped.
            LOG_Msg(4, 2, "Video: %s: %s; it cannot be played and is skipped\n", path, BinkGetError());
            return BIK_Cl_OpenFailed;
        }
    }
    BINKTEXTURESET* set = CreateTextures(bink, bink->Width, bink->Height, (bink->OpenFlags & BINKALPHA) != 0);
    if (set == nullptr) {
        _print("BIKPlayerRevo::open %s: no memory for the frame textures\n", path);
        BinkClose(bink);
        return BIK_Cl_OpenFailed;
    }
    BinkRegisterFrameBuffers(bink, &set->bink_buffers);
    Locked lock(m_Manager, "BIKPlayerRevo::open()");
    if (preload) {
        m_Loop = 1;
        m_Playing = 0;
    }
    m_Bink = bink;
    m_TextureSet = set;
    m_WaitingForGpu = 0;
    m_FrameFailed = 0;
    return BIK_Cl_Opened;
}

void BIKPlayerRevo::Close() {
    Locked lock(m_Manager, "BIKPlayerRevo::Close()");
    DeleteTextures(&m_TextureSet);
    if (m_Bink != nullptr) BinkClose(m_Bink);
    m_Bink = nullptr;
    m_CurrentTrack = -1;
    m_TrackOpen = 0;
}

int32_t BIKPlayerRevo::Reload() {
    if (m_Bink == nullptr) return -1;
    const uint32_t frame = m_Bink->FrameNum;
    BinkClose(m_Bink);
    m_Bink = nullptr;
    char path[256];
    if (!BuildPath(path, sizeof path)) return -1;
    m_Bink = BinkOpen(path, BIK_Cul_OpenFlags);
    if (m_Bink == nullptr) {
        _print("BIKPlayerRevo::Reload %s: %s\n", path, BinkGetError());
        return -1;
    }
    if (m_TextureSet != nullptr) BinkRegisterFrameBuffers(m_Bink, &m_TextureSet->bink_buffers);
    BinkGoto(m_Bink, frame, frame > BIK_Cul_QuickGotoFrames ? BINKGOTOQUICK : 0);
    return BIK_Cl_Opened;
}

BINKTEXTURESET* BIKPlayerRevo::CreateTextures(BINK* bink, uint32_t width, uint32_t height, int32_t) {
    auto* set = static_cast<BINKTEXTURESET*>(_MEM_p_Alloc(sizeof(BINKTEXTURESET), "BinkTextures"));
    if (set == nullptr) return nullptr;
    std::memset(static_cast<void*>(set), 0, sizeof *set);
    VISetBlack(0);
    BinkGetFrameBuffersInfo(bink, &set->bink_buffers);
    set->width = width;
    set->height = height;
    set->totalsize = Create_Bink_textures(set);
    if (set->totalsize == 0) {
        _MEM_Free(set);
        return nullptr;
    }
    return set;
}

void BIKPlayerRevo::OwnTextures() {
    if (m_Bink == nullptr) return;
    m_TextureSet = CreateTextures(m_Bink, m_Bink->Width, m_Bink->Height, (m_Bink->OpenFlags & BINKALPHA) != 0);
    if (m_TextureSet != nullptr) BinkRegisterFrameBuffers(m_Bink, &m_TextureSet->bink_buffers);
}

void DeleteTextures(BINKTEXTURESET** set) {
    if (set == nullptr || *set == nullptr) return;
    Free_Bink_textures(*set);
    _MEM_Free(*set);
    *set = nullptr;
}

void BIKPlayerRevo::SavePlanes() {
    for (int32_t i = 0; i < BINKMAXFRAMEBUFFERS; ++i) {
        const BINKFRAMEPLANESET& planes = m_TextureSet->bink_buffers.Frames[i];
        m_SavedPlanes[i * 4 + 0] = planes.YPlane.Buffer;
        m_SavedPlanes[i * 4 + 1] = planes.cRPlane.Buffer;
        m_SavedPlanes[i * 4 + 2] = planes.cBPlane.Buffer;
        m_SavedPlanes[i * 4 + 3] = planes.APlane.Buffer;
    }
}

void BIKPlayerRevo::RestorePlanes() {
    for (int32_t i = 0; i < BINKMAXFRAMEBUFFERS; ++i) {
        BINKFRAMEPLANESET& planes = m_TextureSet->bink_buffers.Frames[i];
        if (m_SavedPlanes[i * 4 + 0] == nullptr) continue;  // never saved
        planes.YPlane.Buffer = m_SavedPlanes[i * 4 + 0];
        planes.cRPlane.Buffer = m_SavedPlanes[i * 4 + 1];
        planes.cBPlane.Buffer = m_SavedPlanes[i * 4 + 2];
        planes.APlane.Buffer = m_SavedPlanes[i * 4 + 3];
    }
}

void BIKPlayerRevo::Play(int32_t restart) {
    {
        Locked lock(m_Manager, "BIKPlayerRevo::Play()");
        if (m_TextureSet != nullptr) {
            if (restart) {
                m_WaitingForGpu = 0;
                m_NextBuffer = 0;
                for (int32_t& drawing : m_TextureSet->drawing) drawing = 0;
            } else {
                RestorePlanes();
            }
        }
    }
    BIKPlayer::Play(restart);
}

void BIKPlayerRevo::Stop() {
    {
        Locked lock(m_Manager, "BIKPlayerRevo::Stop()");
        if (m_TextureSet != nullptr) SavePlanes();
    }
    BIKPlayer::Stop();
}

int32_t BIKPlayerRevo::Pause() {
    {
        Locked lock(m_Manager, "BIKPlayerRevo::Pause()");
        if (m_TextureSet != nullptr) {
            if (!m_Paused) SavePlanes();
            else if (m_Playing) RestorePlanes();
        }
    }
    return BIKPlayer::Pause();
}

void BIKPlayerRevo::SetUpperLeft(MATH_tdst_Vector_* corner) {
    if (corner == nullptr) return;
    float w = 0, h = 0;
    ScreenSize(&w, &h);
    m_UpperLeft[0] = corner->x * w;
    m_UpperLeft[1] = corner->y * h;
    m_UpperLeft[2] = corner->z;
}

void BIKPlayerRevo::SetBottomRight(MATH_tdst_Vector_* corner) {
    if (corner == nullptr) return;
    float w = 0, h = 0;
    ScreenSize(&w, &h);
    m_BottomRight[0] = corner->x * w;
    m_BottomRight[1] = corner->y * h;
    m_BottomRight[2] = corner->z;
}

int32_t BIKPlayerRevo::waitForBinkTextures() {
    BINKFRAMEBUFFERS& fb = m_TextureSet->bink_buffers;
    if (!m_WaitingForGpu) m_NextBuffer = (fb.FrameNum + 1) % std::max(1, fb.TotalFrames);
    if (m_TextureSet->drawing[m_NextBuffer]) {
        const uint16_t token = GXReadDrawSync();
        if (token == GXI_Cuw_BinkDrawToken + m_NextBuffer) {
            m_WaitingForGpu = 1;
            return 1;
        }
        m_TextureSet->drawing[m_NextBuffer] = 0;
    }
    m_WaitingForGpu = 0;
    return 0;
}

// A frame the kit cannot decode (a file damaged past its good start) would
// never let the track reach its last frame, and the player would play on for
// ever: the video ends there, said once whether or not the run is verbose,
// as a file that does not open is. False when it ended.
bool BIKPlayerRevo::DecodeOrEnd() {
    if (BinkDoFrame(m_Bink) == 0) return true;
    if (!m_FrameFailed) {
        m_FrameFailed = 1;
        char path[256];
        if (!BuildPath(path, sizeof path)) std::snprintf(path, sizeof path, "%s", m_OpenFileName);
        LOG_Msg(4, 2, "Video: %s: frame %u of %u cannot be decoded; the video ends there\n", path,
                m_Bink->FrameNum, m_Bink->Frames);
    }
    Stop();
    return false;
}

void BIKPlayerRevo::decompressFrame(int32_t, int32_t noSkip) {
    if (m_Bink == nullptr || m_TextureSet == nullptr) return;
    if (waitForBinkTextures()) return;
    const int32_t target = m_SyncTargetFrame.load();
    if (m_SyncSoundId.load() != -1 && target >= 0) {
        if (static_cast<uint32_t>(target) < m_Bink->FrameNum) return;
        // A target past the end counts as the last frame, so the catch-up
        // ends after at most a track's worth of frames.
        const uint32_t goal = std::min(static_cast<uint32_t>(target), m_Bink->Frames);
        if (!DecodeOrEnd()) return;
        while (m_Bink->FrameNum < goal) {
            BinkNextFrame(m_Bink);
            if (!DecodeOrEnd()) return;
        }
        SyncBinkTextures(m_TextureSet);
        BinkNextFrame(m_Bink);
        return;
    }
    if (!DecodeOrEnd()) return;
    if (!noSkip && BinkShouldSkip(m_Bink)) {
        BinkNextFrame(m_Bink);
        if (!DecodeOrEnd()) return;
    }
    SyncBinkTextures(m_TextureSet);
    BinkNextFrame(m_Bink);
}

void BIKPlayerRevo::Render() {
    if (!m_Playing || !m_TrackOpen || m_TextureSet == nullptr) return;
    if (!m_FrameDecoded) {
        decompressFrame(0, 0);
        m_FrameDecoded = 1;
        if (!m_Playing) return;  // its first frame did not decode: nothing to draw
    }
    g_BinkHWstates = g_GXI_HW_States;
    // The host's render modes draw whole frames, never fields.
    if (g_pst_mode != nullptr) GXSetViewport(0, 0, g_pst_mode->fbWidth, g_pst_mode->efbHeight, 0, 1);
    GXInvalidateVtxCache();
    GXInvalidateTexAll();
    Draw_Bink_Tex_InScene(m_TextureSet, m_UpperLeft[0], m_UpperLeft[1], m_UpperLeft[2], m_BottomRight[0],
                          m_BottomRight[1], m_BottomRight[2], m_Alpha);
    GXI_BinkRestoreHRS(&g_BinkHWstates);
    renderUpdate();
}

int32_t BIKPlayerRevo::Render2Texture() {
    if (m_TextureTarget == nullptr || !m_TrackOpen || m_TextureSet == nullptr) return 0;
    if (!m_FrameDecoded) {
        decompressFrame(0, 0);
        m_FrameDecoded = 1;
        if (!m_Playing) return 0;
    }
    g_BinkHWstates = g_GXI_HW_States;
    m_TextureTarget->BeforeDisplay();
    if (g_pst_mode != nullptr) GXSetViewport(0, 0, g_pst_mode->fbWidth, g_pst_mode->efbHeight, 0, 1);
    GXInvalidateVtxCache();
    GXInvalidateTexAll();
    // The corners swapped: the copy into the texture reads the frame
    // buffer's rows the other way up.
    Draw_Bink_Tex_InScene(m_TextureSet, m_BottomRight[0], m_BottomRight[1], m_BottomRight[2], m_UpperLeft[0],
                          m_UpperLeft[1], m_UpperLeft[2], m_Alpha);
    m_TextureTarget->AfterDisplay();
    GXI_BinkRestoreHRS(&g_BinkHWstates);
    renderUpdate();
    return 1;
}
