// A video player: a playlist of files of the video directory played one
// after the other (optionally looping), decoded on the manager's update
// thread into two frame buffers the GX device reads as textures, and drawn
// as a quad over the 3-D scene. A player may follow the position of a sound.
// BIKPlayer holds the playlist and state logic, BIKPlayerRevo the kit
// handle, the textures and the drawing.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/video/bink.h"

class BIKManager;
struct BINKTEXTURESET;
struct MATH_tdst_Vector_;
class MDF_BinkTex;

enum BIK_Render_Pri : int32_t { BIK_Render_None = 0, BIK_Render_Foreground = 1 };

constexpr int32_t BIK_Cl_MaxTracks = 19;
constexpr uint32_t BIK_Cul_TrackNameSize = 20;  // 19 characters kept
constexpr uint32_t BIK_Cul_OpenNameSize = 32;   // 31 characters kept
constexpr uint32_t BIK_Cul_OpenFlags = BINKALPHA | BINKNOFRAMEBUFFERS;
constexpr uint32_t BIK_Cul_OpenRetryMs = 51;
constexpr uint32_t BIK_Cul_QuickGotoFrames = 20;
// Open results.
constexpr int32_t BIK_Cl_Opened = 2;
constexpr int32_t BIK_Cl_OpenFailed = -1;

class BIKPlayer {
public:
    BIKPlayer(BIKManager* manager, bool preload);
    virtual ~BIKPlayer() = default;
    BIKPlayer(const BIKPlayer&) = delete;
    BIKPlayer& operator=(const BIKPlayer&) = delete;

    // ---- virtual operations, in slot order ----
    virtual int32_t Reload() { return -1; }
    virtual int32_t Open(const char* name, int32_t preload) = 0;
    virtual void Close() = 0;
    virtual int32_t Update();
    virtual void Render() = 0;
    virtual int32_t Render2Texture() = 0;
    virtual void Render2() {}
    virtual void SetUpperLeft(MATH_tdst_Vector_* corner) = 0;
    virtual void SetBottomRight(MATH_tdst_Vector_* corner) = 0;
    virtual void OwnTextures() = 0;
    virtual void Play(int32_t restart);
    virtual void Stop();
    virtual int32_t Pause();
    virtual void decompressFrame(int32_t ignored, int32_t noSkip) = 0;

    void AddVideoTrack(const char* name);
    int32_t OpenVideoTrack(int32_t index);
    void HandleOpenFileRequest();
    void SetPriority(BIK_Render_Pri priority) { m_Priority = priority; }
    void SynchronizeWithAudio(int32_t audioObject, float offset);
    void UpdateAudioSync();
    int32_t renderUpdate();
    int32_t CurrentTrackEnded() const;
    int32_t PlayListIsFinished() const;
    void ForcePause(int32_t on);
    void Suspend(int32_t suspend, int32_t reload);
    void Reset(int32_t preload);

    // Read without the lock by the main thread's loops; a frame that fails
    // to decode on the update thread ends the player.
    std::atomic<int32_t> m_Alive{1};
    BIKManager* m_Manager;
    char m_OpenFileName[BIK_Cul_OpenNameSize] = {};
    BINK* m_Bink = nullptr;
    BINKTEXTURESET* m_TextureSet = nullptr;
    char m_TrackNames[BIK_Cl_MaxTracks + 1][BIK_Cul_TrackNameSize] = {};
    int32_t m_CurrentTrack = -1;
    int32_t m_TrackCount = 0;
    int32_t m_Preload;
    int32_t m_TrackOpen = 0;
    int32_t m_OpenRequested = 0;
    float m_UpperLeft[3] = {0, 0, 0};
    float m_BottomRight[3] = {1, 1, 0};
    std::atomic<int32_t> m_Playing{1};
    int32_t m_Paused = 0;
    int32_t m_Loop = 0;
    int32_t m_Suspended = 0;
    int32_t m_FrameDecoded = 0;
    BIK_Render_Pri m_Priority = BIK_Render_None;
    float m_Alpha = 1.0f;
    std::atomic<int32_t> m_SyncSoundId{-1};
    float m_SyncOffset = 0.0f;
    std::atomic<int32_t> m_SyncTargetFrame{-1};
    MDF_BinkTex* m_TextureTarget = nullptr;
    int32_t m_WaitingForGpu = 0;
    int32_t m_NextBuffer = 0;
    void* m_SavedPlanes[8] = {};
    // The open of the current track failed for good (a missing or unreadable
    // file): said once, never retried.
    int32_t m_OpenFailed = 0;
    // A frame of the open track did not decode: said, and the player ended.
    int32_t m_FrameFailed = 0;
};

class BIKPlayerRevo : public BIKPlayer {
public:
    BIKPlayerRevo(BIKManager* manager, bool preload) : BIKPlayer(manager, preload) {}
    ~BIKPlayerRevo() override;

    int32_t Reload() override;
    int32_t Open(const char* name, int32_t preload) override;
    void Close() override;
    void Render() override;
    int32_t Render2Texture() override;
    void SetUpperLeft(MATH_tdst_Vector_* corner) override;
    void SetBottomRight(MATH_tdst_Vector_* corner) override;
    void OwnTextures() override;
    void Play(int32_t restart) override;
    void Stop() override;
    int32_t Pause() override;
    void decompressFrame(int32_t ignored, int32_t noSkip) override;

    int32_t open(int32_t preload);
    int32_t Rad3dLock(void*, unsigned*, unsigned*, unsigned*, unsigned*, unsigned*, unsigned*, int32_t) {
        return 0;
    }
    void Rad3dUnlock() {}
    BINKTEXTURESET* CreateTextures(BINK* bink, uint32_t width, uint32_t height, int32_t alpha);
    int32_t waitForBinkTextures();

private:
    // Decodes the handle's frame; false once one fails, the player ended.
    bool DecodeOrEnd();
    void SavePlanes();
    void RestorePlanes();
    bool BuildPath(char* path, uint32_t size) const;
};

void DeleteTextures(BINKTEXTURESET** set);
