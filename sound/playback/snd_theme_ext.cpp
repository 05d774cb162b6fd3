#include "sound/playback/snd_theme_ext.h"

#include "sound/base/snd_singleton.h"
#include "sound/base/snd_timer.h"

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
        Request request = m_Queue[0];
        m_Queue.Erase(0);
        request.callback(request.argument);
    }
    QuitCriticalSectionTool_();
}

void ThemeExt::RemoveCallbacks(void* argument) {
    EnterCriticalSectionTool_();
    for (uint32_t i = m_Queue.Size(); i-- > 0;) {
        if (m_Queue[i].argument == argument) m_Queue.Erase(i);
    }
    QuitCriticalSectionTool_();
}

ThemeExt* SND_fn_pGetThemeExt() { return CDynamicSingleton<ThemeExt>::Instance(); }
void SND_fn_vDestroyThemeExt() { CDynamicSingleton<ThemeExt>::DestroyInstance(); }
