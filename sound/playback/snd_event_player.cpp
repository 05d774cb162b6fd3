// The event player. Graph changes take the tool lock, since the output stream
// thread pulls the adder under it; resource records are read under the data
// lock.
#include "sound/playback/snd_event_player.h"

#include <cstring>

#include "sound/base/snd_atomic.h"
#include "sound/base/snd_dataload.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_tool_decoder.h"
#include "sound/dsp/snd_tool_mixer.h"
#include "sound/dsp/snd_tool_pitch.h"
#include "sound/dsp/snd_tool_source.h"
#include "sound/dsp/snd_tool_volume.h"
#include "sound/dsp/snd_udi.h"
#include "sound/playback/snd_renderer_hooks.h"
#include "sound/playback/snd_sound_param.h"
#include "sound/playback/snd_theme_ext.h"

namespace {

using Vusk::Private::ObjManager;

constexpr uint32_t kMixRate = 32000;
constexpr uint32_t kMaxVoices = 32;
constexpr uint32_t kEventSample = 1;
constexpr uint32_t kEventMulti = 12;
constexpr uint32_t kMultiDepth = 4;

_SND_tdstToolFormat Pcm(uint32_t channels, uint32_t rate) { return {SND_TOOL_SAMPLE_PCM16, 1, channels, rate}; }

// One playing sample: a software graph joined to the adder, or a sample voice.
struct PlayerVoice {
    bool used = false;
    uint32_t resourceId = 0;
    bool loop = false;
    SndResourceRef resource;
    CSource* source = nullptr;
    TDecoder* decoder = nullptr;
    TPitchShifter* pitch = nullptr;
    TVolPan* volume = nullptr;
    int32_t childId = -1;
    int32_t hwIndex = -1;
};

struct Player {
    DUdi* renderer = nullptr;
    TAdder* adder = nullptr;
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
uint32_t Encoding(const SndResourceRef& resource, uint32_t) {
    const _tdstBlockResourceMem* mem = resource.GetNativePtr();
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE ? mem->stSample.ulZip : 0;
}

void DestroyGraph(PlayerVoice& v) {
    if (v.childId >= 0 && g_player->adder != nullptr) g_player->adder->RemoveChild(v.childId);
    v.childId = -1;
    TVolPan::Destroy_TVolPan(&v.volume);
    TPitchShifter::Destroy_TPitchShifter(&v.pitch);
    TDecoder::Destroy_TDecoder(&v.decoder);
    CSource::Destroy_Source(&v.source);
}

void Release(PlayerVoice& v) {
    EnterCriticalSectionTool_();
    DestroyGraph(v);
    if (v.hwIndex >= 0) {
        void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(v.hwIndex));
        g_player->renderer->Stop(&handle);
    }
    QuitCriticalSectionTool_();
    v = PlayerVoice{};
}

// The source format of a software sample (the bytes to play, from memory or
// from its stream with the preloaded head).
_SND_tdstToolSourceFormat SourceFormat(const SND_tdstSampleMem& s) {
    _SND_tdstToolSourceFormat f{};
    f.ulDataRate = s.ulDataRate;
    f.ulByteCount = s.ulFirstBytes + (s.ulLoop != 0 ? s.ulLoopBytes : 0);
    if (s.ulStreamed != 0) {
        f.ulStreamed = 1;
        f.hStream = s.hData;
        f.ulStreamingOffset = SND_C_AtomicHeaderBytes;
        if (s.ulHead != 0) {
            f.hData = s.hHead;
            f.hHead = s.hHead;
            f.ulHeadSize = s.ulHeadBytes;
        }
    } else {
        f.hData = s.hData;
    }
    return f;
}

// Builds source, decoder, pitch shifter and volume for a software sample and
// joins them to the adder. Tool lock held.
bool StartSoftware(PlayerVoice& v, const SND_tdstSampleMem& s) {
    const _SND_tdstToolFormat own = Pcm(s.ulChannels, s.ulSampleRate);
    if (CSource::Create_Source(&v.source, SourceFormat(s), v.resource) != 0) return false;
    if (TDecoder::Create_TDecoder(&v.decoder, own, 0, v.resource) != 0 || v.decoder->AddChild(v.source) == -1)
        return false;
    if (TPitchShifter::Create_TPitchShifter(&v.pitch, Pcm(s.ulChannels, kMixRate)) != 0 ||
        v.pitch->AddChild(v.decoder) == -1)
        return false;
    if (TVolPan::Create_TVolPan(&v.volume, Pcm(2, kMixRate)) != 0 || v.volume->AddChild(v.pitch) == -1) return false;
    v.childId = g_player->adder->AddChild(v.volume);
    return v.childId != -1;
}

bool Start(PlayerVoice& v) {
    VuskDataAutoLock data;
    const _tdstBlockResourceMem* mem = v.resource.GetNativePtr();
    if (mem == nullptr || mem->ulKind != SND_RESOURCE_SAMPLE) return false;
    const SND_tdstSampleMem& s = mem->stSample;
    v.loop = s.ulLoop != 0;
    if (s.ulSoftware == 0) {
        // A sound of no position at full volume, centred, at its own pitch.
        _SoundParam param = SND_fn_stDefaultSoundParam();
        SND_tdstHwVoiceParam hw = SND_fn_stDefaultHwParam();
        SND_fn_vSndParToHwParam(&param, g_player->renderer->GetPositionFormatForRenderer(), &hw);
        v.hwIndex = g_player->renderer->PlayHwSample(*mem, hw);
        return v.hwIndex >= 0;
    }
    EnterCriticalSectionTool_();
    const bool started = StartSoftware(v, s);
    if (!started) DestroyGraph(v);
    QuitCriticalSectionTool_();
    return started;
}

int32_t PlayResource(uint32_t resourceId) {
    for (PlayerVoice& v : g_player->voices) {
        if (v.used) continue;
        v.used = true;
        v.resourceId = resourceId;
        v.resource = SndResourceRef(ObjManager()->GetObjectHandle(resourceId));
        if (Start(v)) return 1;
        Release(v);
        return 0;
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

bool Ended(PlayerVoice& v) {
    if (v.hwIndex >= 0) {
        void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(v.hwIndex));
        return !g_player->renderer->TestIsPlaying(&handle);
    }
    EnterCriticalSectionTool_();
    const bool done = v.decoder == nullptr || v.decoder->IsDone();
    QuitCriticalSectionTool_();
    return done;
}

}  // namespace

bool SND_fn_bStartEventPlayer() {
    if (g_player != nullptr) return true;
    SND_g_ToolObjectHooks = SND_tdstToolObjectHooks{&FileName, &IsLazy, &SND_GetStreamedPackageFileOffset, &Encoding};
    Player* player = VuskExt::Memory::New<Player>();
    if (player == nullptr) return false;
    CAudioRenderer* renderer = nullptr;
    if (Create_DUdi(&renderer, Pcm(2, kMixRate), nullptr) != 1) {
        VuskExt::Memory::Delete(player);
        return false;
    }
    player->renderer = static_cast<DUdi*>(renderer);
    if (TAdder::Create_TAdder(&player->adder, Pcm(2, kMixRate)) != 0 || renderer->AddChild(player->adder) == -1) {
        TAdder::Destroy_TAdder(&player->adder);
        Destroy_DUdi(&renderer);
        VuskExt::Memory::Delete(player);
        return false;
    }
    g_player = player;
    SND_fn_eInitSxdMic();
    SND_fn_vInstallRendererHooks();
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
    for (PlayerVoice& v : g_player->voices) {
        if (!v.used) continue;
        if (v.hwIndex >= 0) {
            void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(v.hwIndex));
            if (pause) g_player->renderer->Pause(handle);
            else g_player->renderer->Resume(handle);
            continue;
        }
        // The pitch shifter answers PAUSED without pulling its decoder, so
        // the source keeps its place and the adder mixes nothing of it.
        EnterCriticalSectionTool_();
        if (v.pitch != nullptr) {
            if (pause) v.pitch->Pause();
            else v.pitch->Resume();
        }
        QuitCriticalSectionTool_();
    }
}

void SND_fn_vStopEventPlayer() {
    if (g_player == nullptr) return;
    SND_fn_vStopAllEvents();
    SND_fn_vRemoveRendererHooks();
    // Both live in the sound memory, which may end after this.
    SND_fn_vDestroyThemeExt();
    SND_fn_eInitSxdMic();
    g_player->renderer->RemoveChild(0);
    TAdder::Destroy_TAdder(&g_player->adder);
    CAudioRenderer* renderer = g_player->renderer;
    Destroy_DUdi(&renderer);
    VuskExt::Memory::Delete(g_player);
    g_player = nullptr;
    SND_g_ToolObjectHooks = {};
}

int32_t SND_fn_lPlayEvent(uint32_t eventId) {
    if (g_player == nullptr) return 0;
    return PlayEvent(eventId, 0);
}

void SND_fn_vUpdateEventPlayer() {
    // A held voice has not ended; a held looping one must not start over.
    if (g_player == nullptr || g_player->paused) return;
    for (PlayerVoice& v : g_player->voices) {
        if (!v.used || !Ended(v)) continue;
        const uint32_t id = v.resourceId;
        const bool loop = v.loop;
        Release(v);
        if (loop) (void)PlayResource(id);
    }
}

uint32_t SND_fn_ulGetEventVoiceCount() {
    if (g_player == nullptr) return 0;
    uint32_t n = 0;
    for (const PlayerVoice& v : g_player->voices) n += v.used ? 1 : 0;
    return n;
}
