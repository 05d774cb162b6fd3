// The theme extension: the theme voices it starts and drives, and the
// queue of theme transition callbacks.
#include "sound/playback/snd_theme_ext.h"

#include "sound/base/snd_singleton.h"
#include "sound/base/snd_timer.h"
#include "sound/playback/snd_theme_path.h"
#include "sound/playback/snd_theme_voice.h"

// Starts theme voices, forwards operations to them and holds a first-in, first-out queue of
// transition callbacks. The queue is changed only inside the tool critical section, and
// SendCallback runs the callbacks while still inside it, so that section has to allow re-entry by
// the same thread. Voice handles are the pointers PlayTransition returned, turned back into theme
// voices where theme-specific work is needed. Resource references are taken and dropped under the
// data lock, which is taken after the tool lock.
bool ThemeExt::AddCallBack(Callback callback, void* argument) {
    if (callback == nullptr) return false;
    EnterCriticalSectionTool_();
    bool added = m_Queue.PushBack(Request{callback, argument});
    QuitCriticalSectionTool_();
    return added;
}

void ThemeExt::SendCallback() {
    EnterCriticalSectionTool_();
    while (m_Queue.Size() > 0) {
        // The request is copied and erased before the call, since the callback may itself add or
        // remove requests and so shift the queue.
        Request request = m_Queue[0];
        m_Queue.Erase(0);
        request.callback(request.argument);
    }
    QuitCriticalSectionTool_();
}

void ThemeExt::RemoveCallbacks(void* argument) {
    EnterCriticalSectionTool_();
    // Runs backwards so that an erase moves only entries already checked: with arguments A, B, A,
    // removing A erases index 2, then index 0. An empty queue ends the loop at once.
    for (uint32_t i = m_Queue.Size(); i-- > 0;) {
        if (m_Queue[i].argument == argument) m_Queue.Erase(i);
    }
    QuitCriticalSectionTool_();
}

// --- the theme voices -------------------------------------------------------------------

namespace {

// The reference outlives the lock taken here, so the caller has to drop it under the data lock
// again.
SndResourceRef ThemeExtRef(const _tduRefRes& reference) {
    VuskDataAutoLock lock;
    return SndResourceRef(Vusk::Private::ObjectInfoHandle(reference.ulIndex));
}

// False for a part that does not resolve, so a missing following part does not stop
// PlayTransition.
bool ThemeExtIsHardwareSample(const SndResourceRef& part) {
    VuskDataAutoLock lock;
    const _tdstBlockResourceMem* mem = part.GetNativePtr();
    return mem != nullptr && mem->ulKind == SND_RESOURCE_SAMPLE && mem->stSample.ulSoftware == 0;
}

bool ThemeExtResolves(const SndResourceRef& part) {
    VuskDataAutoLock lock;
    return part.GetNativePtr() != nullptr;
}

// The void pointer must have been made from a ManagerVoice pointer, because the static_cast
// adjusts nothing. The dynamic_cast then yields null for a voice of another type.
ManagerThemeVoice* ThemeExtVoice(void* voice) {
    if (voice == nullptr || voice == SND_C_InvalidVoice) return nullptr;
    return dynamic_cast<ManagerThemeVoice*>(static_cast<ManagerVoice*>(voice));
}

}  // namespace

void* ThemeExt::PlayTransition(const _tduRefRes& theme, const _tduRefRes& part, const _tduRefRes& following,
                               _SoundParam* param, int32_t priority, int32_t quietVirtualisable, void* owner,
                               const VUSKFXCHAININFO& fx) {
    VuskToolAutoLock lock;
    if (param == nullptr) return SND_C_InvalidVoice;
    SndResourceRef first = ThemeExtRef(part), second = ThemeExtRef(following), themeRef = ThemeExtRef(theme);
    void* result = SND_C_InvalidVoice;
    if (ThemeExtResolves(first) && ThemeExtResolves(themeRef) && !ThemeExtIsHardwareSample(first) &&
        !ThemeExtIsHardwareSample(second)) {
        ManagerVoice* voice = ManagerVoice::CreateManagerVoice(themeRef, *param, fx, priority, quietVirtualisable);
        ManagerThemeVoice* themeVoice = voice != nullptr ? ThemeExtVoice(voice) : nullptr;
        if (themeVoice != nullptr && themeVoice->PlayTransition(first, second, param, owner, fx)) {
            // The ManagerVoice pointer is returned, not the ManagerThemeVoice one, since
            // ThemeExtVoice casts the handle back from exactly that type.
            result = voice;
        } else {
            ManagerVoice::DeleteManagerVoice(voice);
        }
    }
    VuskDataAutoLock data;
    // Emptied by hand while the data lock is held: the lock is declared last and so is released
    // before the references are destroyed, which then have nothing left to drop.
    first = second = themeRef = SndResourceRef();
    return result;
}

int32_t ThemeExt::SetParamTransition(void* voice, _SoundParam* param, const VUSKFXCHAININFO& fx) {
    return SndManager::Instance()->SetParam(voice, param, fx);
}
float ThemeExt::GetPosTransition(void* voice) const { return SndManager::Instance()->GetPos(voice); }
void ThemeExt::StopTransition(void* voice) { SndManager::Instance()->Stop(voice); }
void ThemeExt::PauseTransition(void* voice) const { SndManager::Instance()->Pause(voice); }
void ThemeExt::ResumeTransition(void* voice) const { SndManager::Instance()->Resume(voice); }

int32_t ThemeExt::SetNextTransition(void* voice, const _tduRefRes& next) const {
    VuskToolAutoLock lock;
    ManagerThemeVoice* themeVoice = ThemeExtVoice(voice);
    SndResourceRef part = ThemeExtRef(next);
    const int32_t accepted = themeVoice != nullptr && themeVoice->SetNextTransition(part) ? 1 : 0;
    VuskDataAutoLock data;
    // Dropped under the data lock, for the same reason as in PlayTransition.
    part = SndResourceRef();
    return accepted;
}

void ThemeExt::EffectiveTransition(void* voice, const _tduRefRes& part) const {
    VuskToolAutoLock lock;
    ManagerThemeVoice* themeVoice = ThemeExtVoice(voice);
    if (themeVoice == nullptr) return;
    SndResourceRef reference = ThemeExtRef(part);
    themeVoice->EffectiveTransition(reference);
    VuskDataAutoLock data;
    reference = SndResourceRef();
}

void ThemeExt::SetImminentCallbackTransition(Callback callback) const {
    // The callback is set on the ThemePath class, not on one voice, so it replaces the previous
    // one for the whole class.
    VuskToolAutoLock lock;
    ThemePath::SetImminentTransitionCallback(callback);
}

void ThemeExt::SetEffectiveCallbackTransition(Callback callback) const {
    VuskToolAutoLock lock;
    ThemePath::SetEffectiveTransitionCallback(callback);
}

ThemeExt* SND_fn_pGetThemeExt() { return CDynamicSingleton<ThemeExt>::Instance(); }
void SND_fn_vDestroyThemeExt() { CDynamicSingleton<ThemeExt>::DestroyInstance(); }
