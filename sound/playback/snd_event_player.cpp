// The event player. Each sample a request names plays through the sound
// manager (a manager voice, its path and the virtual player); the player only
// keeps the handles, starts looping samples over when they end, and asks the
// manager to place its voices once a frame and right after a request, so a
// sound starts in the frame it was asked for. Resource records are read
// under the data lock; the manager takes the tool lock itself.
#include "sound/playback/snd_event_player.h"

#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_package.h"
#include "sound/playback/snd_renderer_hooks.h"
#include "sound/playback/snd_sound_manager.h"
#include "sound/playback/snd_sound_param.h"
#include "sound/playback/snd_music_resource.h"
#include "sound/playback/snd_theme_ext.h"
#include "sound/playback/snd_theme_manager.h"
#include "sound/playback/snd_theme_transition.h"

namespace {

using Vusk::Private::ObjManager;

constexpr uint32_t kMixRate = 32000;
constexpr uint32_t kMaxVoices = 32;
constexpr uint32_t kEventSample = 1;
constexpr uint32_t kEventMulti = 12;
constexpr uint32_t kMultiDepth = 4;

// The channel the music's themes play on.
constexpr int32_t kMusicChannel = 0;

struct PlayerVoice {
    bool used = false;
    uint32_t resourceId = 0;
    bool loop = false;
    bool theme = false;  // the handle is a theme of the theme manager
    void* handle = nullptr;
};

struct Player {
    VUSKFXCHAININFO fx;  // the samples of events carry no effects of their own
    PlayerVoice voices[kMaxVoices];
    bool paused = false;
};
Player* g_player = nullptr;

// What the tools ask of the loaded objects, answered by the atomic objects
// and the packages.
bool FileName(uint32_t id, int32_t streamed, int32_t, sndCString& name) {
    return SND_GetAtomicObjectFileName(id, streamed != 0, false, &name) == 1;
}
bool IsLazy() { return SND_IsAtomicLazy(); }
uint32_t Encoding(const SndResourceRef& resource, uint32_t track) {
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    if (mem != nullptr && mem->ulKind == SND_RESOURCE_MULTITRACK)
        return track < mem->stMultiTrack.GetNbTracks() ? mem->GetTracks()[track].ulEncoding : 0;
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE ? mem->stSample.ulZip : 0;
}

void Release(PlayerVoice& v) {
    if (v.handle != nullptr && v.theme) SND_fn_vStopTheme(v.handle);
    else if (v.handle != nullptr) SndManager::Instance()->Stop(v.handle);
    v = PlayerVoice{};
}

int32_t PlayResource(uint32_t resourceId) {
    for (PlayerVoice& v : g_player->voices) {
        if (v.used) continue;
        _tduRefRes reference{0};
        bool theme = false;
        {
            VuskDataAutoLock data;
            const Vusk::Private::ObjectInfoHandle handle = ObjManager()->GetObjectHandleNoCreate(resourceId);
            const auto* mem = static_cast<const _tdstBlockResourceMem*>(handle.GetObjectInternal());
            if (mem == nullptr) return 0;
            v.loop = mem->ulKind == SND_RESOURCE_SAMPLE && mem->stSample.ulLoop != 0;
            theme = mem->ulKind == SND_RESOURCE_THEME;
            reference.ulIndex = handle.GetInternalIndex();
        }
        // A sound of no position at full volume, centred, at its own pitch;
        // a theme on the music's channel from its first part.
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.ulStartingPart = CTheme::kNoStartingPart;
        void* handle = theme ? SND_fn_lPlayTheme(kMusicChannel, reference, &param, 0, 0, g_player->fx)
                             : SndManager::Instance()->Play(reference, &param, 0, 0, g_player->fx);
        if (theme && handle == SND_C_NoTheme) handle = SND_C_InvalidVoice;
        if (handle == SND_C_InvalidVoice) {
            v = PlayerVoice{};
            return 0;
        }
        v.used = true;
        v.resourceId = resourceId;
        v.theme = theme;
        v.handle = handle;
        return 1;
    }
    return 0;
}

int32_t PlayEvent(uint32_t eventId, uint32_t depth) {
    uint32_t kind = 0, resourceId = 0;
    uint32_t children[16] = {};
    uint32_t childCount = 0;
    {
        VuskDataAutoLock data;
        const Vusk::Private::ObjectInfoHandle handle = ObjManager()->GetObjectHandleNoCreate(eventId);
        const auto* event = static_cast<const SND_tdstBlockEvent*>(handle.GetObjectInternal());
        if (event == nullptr) return 0;
        kind = event->aulWords[1];
        if (kind == kEventSample) {
            resourceId = Vusk::Private::ObjectIndexView{event->aulWords[2]}.GetObjectId();
        } else if (kind == kEventMulti && depth < kMultiDepth && event->aulWords[2] != SND_C_EventNoArray) {
            // The loader made the array's ids references (table indexes).
            const uint8_t* at = reinterpret_cast<const uint8_t*>(event) + SND_C_EventRecordBytes + event->aulWords[2];
            for (uint32_t i = 0; i < event->aulWords[3] && childCount < 16; ++i) {
                uint32_t index;
                std::memcpy(&index, at + 4 * i, 4);
                children[childCount++] = Vusk::Private::ObjectIndexView{index}.GetObjectId();
            }
        }
    }
    if (kind == kEventSample) return resourceId != SND_C_NullObjectId ? PlayResource(resourceId) : 0;
    int32_t started = 0;
    for (uint32_t i = 0; i < childCount; ++i) started += PlayEvent(children[i], depth + 1);
    return started;
}

}  // namespace

bool SND_fn_bStartEventPlayer() {
    if (g_player != nullptr) return true;
    SND_g_ToolObjectHooks = SND_tdstToolObjectHooks{&FileName, &IsLazy, &SND_GetStreamedPackageFileOffset, &Encoding};
    Player* player = VuskExt::Memory::New<Player>();
    SndManager* manager = SndManager::Instance();
    if (player == nullptr || manager == nullptr ||
        manager->Init(_SND_tdstToolFormat{SND_TOOL_SAMPLE_PCM16, 1, 2, kMixRate}, nullptr) != 1) {
        SndManager::DestroyInstance();
        if (player != nullptr) VuskExt::Memory::Delete(player);
        SND_g_ToolObjectHooks = {};
        return false;
    }
    g_player = player;
    SND_fn_vInstallMusicLoaders();
    SND_fn_vInitTheme();
    SND_fn_eInitSxdMic();
    SND_fn_vInstallRendererHooks();
    SND_fn_vInstallSoundManagerHooks();
    return true;
}

bool SND_fn_bIsEventPlayerStarted() { return g_player != nullptr; }

void SND_fn_vStopAllEvents() {
    if (g_player == nullptr) return;
    for (PlayerVoice& v : g_player->voices) {
        if (v.used) Release(v);
    }
}

void SND_fn_vPauseAllEvents(bool pause) {
    if (g_player == nullptr || g_player->paused == pause) return;
    g_player->paused = pause;
    // The manager holds each voice where it is, audible or parked, and lets
    // it go on from there.
    SndManager* manager = SndManager::Instance();
    for (PlayerVoice& v : g_player->voices) {
        if (!v.used || v.handle == nullptr) continue;
        if (v.theme) pause ? SND_fn_vPauseTheme(v.handle) : SND_fn_vResumeTheme(v.handle);
        else if (pause) manager->Pause(v.handle);
        else manager->Resume(v.handle);
    }
}

void SND_fn_vStopEventPlayer() {
    if (g_player == nullptr) return;
    SND_fn_vStopAllEvents();
    SND_fn_vDesInitTheme();
    SND_fn_vStopAllTransitionsSnd();
    SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_THEME] = nullptr;
    SND_g_ResourceLoaders.LoadKind[SND_RESOURCE_MULTITRACK] = nullptr;
    SND_fn_vRemoveSoundManagerHooks();
    SND_fn_vRemoveRendererHooks();
    // Both live in the sound memory, which may end after this.
    SND_fn_vDestroyThemeExt();
    SND_fn_eInitSxdMic();
    SndManager::DestroyInstance();
    VuskExt::Memory::Delete(g_player);
    g_player = nullptr;
    SND_g_ToolObjectHooks = {};
}

int32_t SND_fn_lPlayEvent(uint32_t eventId) {
    if (g_player == nullptr) return 0;
    const int32_t started = PlayEvent(eventId, 0);
    if (started > 0) SndManager::Instance()->Synchro();
    return started;
}

void SND_fn_vUpdateEventPlayer() {
    // A held voice has not ended; a held looping one must not start over.
    if (g_player == nullptr || g_player->paused) return;
    SndManager* manager = SndManager::Instance();
    manager->Synchro();
    SND_fn_vSynchroTheme();
    bool restarted = false;
    const CWaveMarkerParams noMarkers;
    for (PlayerVoice& v : g_player->voices) {
        if (!v.used) continue;
        if (v.theme ? SND_fn_bTestIsPlayingTheme(v.handle, noMarkers) != 0 : manager->TestIsPlaying(v.handle, nullptr) != 0)
            continue;
        const uint32_t id = v.resourceId;
        const bool loop = v.loop;
        v = PlayerVoice{};
        if (loop) restarted |= PlayResource(id) != 0;
    }
    if (restarted) manager->Synchro();
}

uint32_t SND_fn_ulGetEventVoiceCount() {
    if (g_player == nullptr) return 0;
    uint32_t n = 0;
    for (const PlayerVoice& v : g_player->voices) n += v.used ? 1 : 0;
    return n;
}
