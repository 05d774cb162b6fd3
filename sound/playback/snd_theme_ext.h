// The queue of theme transition callbacks: the theme paths queue a callback
// when a transition is imminent or effective while the mix runs, and the
// renderer delivers the queue at the end of each mixing pass, so the game's
// callbacks never run inside a tool.
#pragma once

#include <cstdint>

#include "sound/base/sndvorn.h"

class ThemeExt {
public:
    using Callback = void (*)(void*);

    ThemeExt() = default;
    ThemeExt(const ThemeExt&) = delete;
    ThemeExt& operator=(const ThemeExt&) = delete;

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
