// The play layer's transitions over theme paths joined to the main adder.
#include "sound/playback/snd_theme_transition.h"

#include "sound/base/snd_timer.h"
#include "sound/playback/snd_multitrack_path.h"
#include "sound/playback/snd_theme_ext.h"
#include "sound/playback/snd_theme_path.h"

namespace {

constexpr uint32_t kMaxTransitions = 8;

struct Transition {
    ThemePath* pPath = nullptr;
    int32_t alChild[16] = {};
    uint32_t ulOutputs = 0;
    _tduRefRes stPart{0};
    bool bPaused = false;
    void* pOwner = nullptr;
};
Transition* g_apTransitions[kMaxTransitions] = {};

using ToolLock = VuskToolAutoLock;

Transition* Find(void* handle) {
    for (Transition* t : g_apTransitions) {
        if (t != nullptr && t == handle) return t;
    }
    return nullptr;
}

SndResourceRef Ref(_tduRefRes reference) {
    VuskDataAutoLock lock;
    return SndResourceRef(Vusk::Private::ObjectInfoHandle(reference.ulIndex));
}

// A part a transition plays: a software sample, a multitrack or a silence;
// its output count (one per track of a 3-D multitrack).
bool Playable(const SndResourceRef& part, uint32_t* outputs) {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = part.GetNativePtr();
    if (mem == nullptr) return false;
    *outputs = 1;
    switch (mem->ulKind) {
        case SND_RESOURCE_SAMPLE: return mem->stSample.ulSoftware != 0;
        case SND_RESOURCE_SILENCE: return true;
        case SND_RESOURCE_MULTITRACK:
            if (SND_fn_bIsMultitrack3DResource(*mem)) *outputs = mem->stMultiTrack.GetNbTracks();
            return true;
        default: return false;
    }
}

void Disconnect(Transition* t) {
    SndManager* manager = SndManager::HasInstance() ? SndManager::Instance() : nullptr;
    TAdder* mixer = manager != nullptr ? manager->GetMainMixer() : nullptr;
    for (uint32_t o = 0; o < t->ulOutputs; ++o) {
        if (mixer != nullptr && t->alChild[o] != -1) (void)mixer->RemoveChild(t->alChild[o]);
        t->alChild[o] = -1;
    }
}

void Destroy(Transition* t) {
    Disconnect(t);
    if (ThemeExt* ext = SND_fn_pGetThemeExt()) ext->RemoveCallbacks(t->pOwner);
    SND_DeletePath(t->pPath);
    for (Transition*& slot : g_apTransitions) {
        if (slot == t) slot = nullptr;
    }
    VuskExt::Memory::Delete(t);
}

}  // namespace

void* SND_fn_lPlayTransitionSnd(_tduRefRes, _tduRefRes part, _tduRefRes following, _SoundParam* param, int32_t,
                                int32_t, void* owner, const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    SndManager* manager = SndManager::Instance();
    TAdder* mixer = manager != nullptr ? manager->GetMainMixer() : nullptr;
    const SndResourceRef first = Ref(part);
    uint32_t outputs = 0;
    if (mixer == nullptr || param == nullptr || !Playable(first, &outputs)) return SND_C_NoTransition;
    Transition** slot = nullptr;
    for (Transition*& s : g_apTransitions) {
        if (s == nullptr) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) return SND_C_NoTransition;
    auto* t = VuskExt::Memory::New<Transition>();
    if (t == nullptr) return SND_C_NoTransition;
    t->ulOutputs = outputs;
    t->stPart = part;
    t->pOwner = owner;
    for (int32_t& child : t->alChild) child = -1;
    _SND_tdstToolFormat formats[16];
    _SoundParam params[16];
    VUSKFXCHAININFO chains[16];
    for (uint32_t o = 0; o < outputs; ++o) {
        formats[o] = mixer->OutputFormat();
        params[o] = *param;
        (void)chains[o].CopyFrom(fx);
    }
    const bool made = ThemePath::Create_ThemePath(&t->pPath, formats, first, Ref(following), params, chains, outputs) == 0;
    for (VUSKFXCHAININFO& chain : chains) chain.Clear();
    if (!made) {
        VuskExt::Memory::Delete(t);
        return SND_C_NoTransition;
    }
    t->pPath->SetCallbackParameter(owner);
    *slot = t;
    for (uint32_t o = 0; o < outputs; ++o) {
        t->alChild[o] = mixer->AddChild(t->pPath->GetLastTool(o));
        if (t->alChild[o] == -1) {
            Destroy(t);
            return SND_C_NoTransition;
        }
    }
    return t;
}

int32_t SND_fn_bSetParamTransitionSnd(void* handle, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    ToolLock lock;
    Transition* t = Find(handle);
    if (t == nullptr || param == nullptr) return 0;
    for (uint32_t o = 0; o < t->ulOutputs; ++o) {
        t->pPath->SetPublicSndParam(param, o);
        t->pPath->SetUserEffectParams(fx, o);
    }
    return 1;
}

int32_t SND_fn_bSetNextTransitionSnd(void* handle, _tduRefRes part) {
    ToolLock lock;
    Transition* t = Find(handle);
    const SndResourceRef next = Ref(part);
    uint32_t outputs = 0;
    if (t == nullptr || !Playable(next, &outputs) || outputs != t->ulOutputs) return 0;
    return t->pPath->SetNextTransition(next) ? 1 : 0;
}

void SND_EffectiveTransition(void* handle, _tduRefRes part) {
    ToolLock lock;
    if (Transition* t = Find(handle)) t->stPart = part;
}

void SND_fn_vStopTransitionSnd(void* handle) {
    ToolLock lock;
    if (Transition* t = Find(handle)) Destroy(t);
}

void SND_fn_vPauseTransitionSnd(void* handle) {
    ToolLock lock;
    if (Transition* t = Find(handle)) {
        t->bPaused = true;
        t->pPath->Pause();
    }
}

void SND_fn_vResumeTransitionSnd(void* handle) {
    ToolLock lock;
    if (Transition* t = Find(handle)) {
        t->bPaused = false;
        t->pPath->Resume();
    }
}

float SND_fn_fGetPosTransitionSnd(void* handle) {
    ToolLock lock;
    Transition* t = Find(handle);
    return t != nullptr ? t->pPath->GetPos() : -1.0f;
}

// Wave markers of theme parts: not built yet (no marker is reported).
int32_t SND_fn_bGetWaveMarkerOccurenceListTransitionSnd(void*, const CWaveMarkerParams&) { return 0; }
// Not built yet.
int32_t SND_fn_vGetWaveMarkerOccurenceListSnd(void*, const CWaveMarkerParams&) { return 0; }

void SND_fn_vStartIndexFadeSnd(SndReal volume, SndReal time, int32_t type, int32_t track, uint32_t multitrack) {
    ToolLock lock;
    for (Transition* t : g_apTransitions) {
        if (t != nullptr) t->pPath->IndexedFadeTrack(volume, time, type, track, multitrack);
    }
}

void SND_fn_vSetImminentCallbackTransitionSnd(void (*callback)(void*)) {
    ToolLock lock;
    ThemePath::SetImminentTransitionCallback(callback);
}

void SND_fn_vSetEffectiveCallbackTransitionSnd(void (*callback)(void*)) {
    ToolLock lock;
    ThemePath::SetEffectiveTransitionCallback(callback);
}

void SND_fn_vStopAllTransitionsSnd() {
    ToolLock lock;
    for (Transition* t : g_apTransitions) {
        if (t != nullptr) Destroy(t);
    }
}

ThemePath* SND_fn_pGetTransitionPath(void* handle) {
    Transition* t = Find(handle);
    return t != nullptr ? t->pPath : nullptr;
}
