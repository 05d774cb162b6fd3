// The event player. The resource of each event a request names plays
// through the play layer, whatever its kind; the player only keeps the play
// slots, tests them once a frame (which moves sequences on and lets ended
// voices go; looping resources loop on their voices' paths), and asks the
// manager to place its voices right after a request, so a sound starts in
// the frame it was asked for. Resource records are read
// under the data lock; the manager takes the tool lock itself.
#include "sound/playback/snd_event_player.h"

#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/playback/snd_play_layer.h"
#include "sound/playback/snd_theme.h"

namespace {

using Vusk::Private::ObjManager;

constexpr uint32_t kMaxVoices = 32;
constexpr uint32_t kEventSample = 1;
constexpr uint32_t kEventMulti = 12;
constexpr uint32_t kMultiDepth = 4;

// The channel the music's themes play on.
constexpr int32_t kMusicChannel = 0;

struct PlayerVoice {
    bool used = false;
    void* handle = nullptr;  // the play slot
};

struct Player {
    VUSKFXCHAININFO fx;  // the samples of events carry no effects of their own
    PlayerVoice voices[kMaxVoices];
    bool paused = false;
};
Player g_player;

int32_t PlayResource(uint32_t resourceId) {
    for (PlayerVoice& v : g_player.voices) {
        if (v.used) continue;
        _tduRefRes reference{0};
        bool theme = false;
        {
            VuskDataAutoLock data;
            const Vusk::Private::ObjectInfoHandle handle = ObjManager()->GetObjectHandleNoCreate(resourceId);
            const auto* mem = static_cast<const _tdstBlockResourceMem*>(handle.GetObjectInternal());
            if (mem == nullptr) return 0;
            theme = mem->ulKind == SND_RESOURCE_THEME;
            reference.ulIndex = handle.GetInternalIndex();
        }
        // A sound of no position at full volume, centred, at its own pitch;
        // a theme on the music's channel from its first part.
        _SoundParam param = SND_fn_stDefaultSoundParam();
        param.ulStartingPart = CTheme::kNoStartingPart;
        void* handle = SND_fn_lPlaySnd(reference, theme ? kMusicChannel : -1, &param, 0, 0, g_player.fx);
        if (handle == SND_C_InvalidVoice) {
            v = PlayerVoice{};
            return 0;
        }
        v.used = true;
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

// The play layer is what starts: the player itself keeps only handles.
bool SND_fn_bStartEventPlayer() {
    const _SND_tdstInitStruct init{0, 0, 1};
    return SND_fn_eInitSnd(&init) == 1;
}

bool SND_fn_bIsEventPlayerStarted() { return SND_fn_bIsSndPlayInitDone(); }

void SND_fn_vStopAllEvents() {
    for (PlayerVoice& v : g_player.voices) {
        if (v.used) SND_fn_vStopSnd(v.handle);
        v = PlayerVoice{};
    }
    g_player.paused = false;
}

void SND_fn_vPauseAllEvents(bool pause) {
    if (!SND_fn_bIsSndPlayInitDone() || g_player.paused == pause) return;
    g_player.paused = pause;
    // Each voice is held where it is, audible or parked, and goes on from
    // there.
    for (PlayerVoice& v : g_player.voices) {
        if (!v.used) continue;
        if (pause) SND_fn_vPauseSnd(v.handle);
        else SND_fn_vResumeSnd(v.handle);
    }
}

void SND_fn_vStopEventPlayer() { SND_fn_vDesInitSnd(); }

int32_t SND_fn_lPlayEvent(uint32_t eventId) {
    if (!SND_fn_bIsSndPlayInitDone()) return 0;
    const int32_t started = PlayEvent(eventId, 0);
    if (started > 0) SndManager::Instance()->Synchro();
    return started;
}

void SND_fn_vUpdateEventPlayer() {
    // A held voice has not ended.
    if (!SND_fn_bIsSndPlayInitDone() || g_player.paused) return;
    for (PlayerVoice& v : g_player.voices) {
        if (v.used && SND_fn_bTestIsPlayingSnd(v.handle, nullptr) == 0) v = PlayerVoice{};
    }
}

uint32_t SND_fn_ulGetEventVoiceCount() {
    uint32_t n = 0;
    for (const PlayerVoice& v : g_player.voices) n += v.used ? 1 : 0;
    return n;
}
