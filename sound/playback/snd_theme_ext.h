// The sound manager's theme extension: it starts the theme voice that plays
// a theme part with its transition and forwards the later operations on it,
// and keeps the queue of theme transition callbacks: the theme paths queue
// a callback when a transition is imminent or effective while the mix runs,
// and the renderer delivers the queue at the end of each mixing pass, so the
// game's callbacks never run inside a tool. Voice operations take the tool
// lock (through the sound manager); the queue relies on it being held.
#pragma once

#include <cstdint>

#include "sound/base/sndvorn.h"
#include "sound/playback/snd_sound_manager.h"

class ThemeExt {
public:
    using Callback = void (*)(void*);

    ThemeExt() = default;
    ThemeExt(const ThemeExt&) = delete;
    ThemeExt& operator=(const ThemeExt&) = delete;

    // The theme voice playing the part (the following part queued after it
    // when it resolves), or SND_C_InvalidVoice: a part that does not
    // resolve, a hardware sample as either part, or a voice that could not
    // start (it is then deleted). The owner is what the callbacks receive.
    void* PlayTransition(const _tduRefRes& theme, const _tduRefRes& part, const _tduRefRes& following,
                         _SoundParam* param, int32_t priority, int32_t quietVirtualisable, void* owner,
                         const VUSKFXCHAININFO& fx);
    // 0 when the voice refused; it is then deleted.
    int32_t SetParamTransition(void* voice, _SoundParam* param, const VUSKFXCHAININFO& fx);
    float GetPosTransition(void* voice) const;
    // The voice is deleted.
    void StopTransition(void* voice);
    void PauseTransition(void* voice) const;
    void ResumeTransition(void* voice) const;
    // Whether the voice's path accepts the part next.
    int32_t SetNextTransition(void* voice, const _tduRefRes& next) const;
    void EffectiveTransition(void* voice, const _tduRefRes& part) const;
    void SetImminentCallbackTransition(Callback callback) const;
    void SetEffectiveCallbackTransition(Callback callback) const;

    // False when the queue cannot grow; the request is then lost.
    bool AddCallBack(Callback callback, void* argument);
    // Under the tool lock: calls the queued requests oldest first until the
    // queue is empty, also those a callback queues meanwhile.
    void SendCallback();
    // Drops the queued requests for the argument (its owner is going).
    void RemoveCallbacks(void* argument);
    uint32_t GetNbQueuedCallbacks() const { return m_Queue.Size(); }

private:
    struct Request {
        Callback callback;
        void* argument;
    };
    SndVorn::SacVector<Request> m_Queue;
};

// The playback layer's one queue; null when the sound memory has no room.
ThemeExt* SND_fn_pGetThemeExt();
void SND_fn_vDestroyThemeExt();
