// The script library's world functions over the hooks the program fills
// (ai_world.h). Main thread.
#include "script/library/ai_world.h"

#include "platform/os/os.h"

AI_tdst_WorldHooks_ AI_g_WorldHooks{};

namespace {
int32_t s_loadCount = 0;
constexpr uint32_t kNoKey = 0xFFFFFFFFu;
}  // namespace

int32_t AI_WOR_i_LoadCount() { return s_loadCount; }
void AI_WOR_ResetLoadCount() { s_loadCount = 0; }

int WOR_LoadListEx(unsigned long key, unsigned long arg, int keepClips) {
    if (AI_g_WorldHooks.pfn_AddWorldList == nullptr) {
        OSReport("WORLoadList: no world to load list %x into\n", static_cast<unsigned>(key));
        return 0;
    }
    if (keepClips == 0 && AI_g_WorldHooks.pfn_ClearClips != nullptr) AI_g_WorldHooks.pfn_ClearClips(0);
    // The script section takes no real lock on its own thread: the load
    // runs inside it without leaving it.
    AI_g_WorldHooks.pfn_AddWorldList(static_cast<uint32_t>(key), static_cast<uint32_t>(arg), keepClips);
    return 0;
}

int AI_EvalFunc_WORLoadList_C(int key) {
    ++s_loadCount;
    OSReport("[WORLoad] key: %x - mapcount: %d\n", static_cast<unsigned>(key), static_cast<int>(s_loadCount));
    return WOR_LoadListEx(static_cast<uint32_t>(key), kNoKey, 0);
}

void AI_EvalFunc_WORActive_C(int index) {
    if (AI_g_WorldHooks.pfn_ActivateWorld != nullptr) AI_g_WorldHooks.pfn_ActivateWorld(index);
}

int AI_EvalFunc_WORGetStartWolKey_C() {
    return static_cast<int>(AI_g_WorldHooks.pfn_GetStartWolKey != nullptr
                                ? AI_g_WorldHooks.pfn_GetStartWolKey()
                                : kNoKey);
}

int AI_EvalFunc_WORGetCurrentWOLKey_C() {
    return static_cast<int>(AI_g_WorldHooks.pfn_GetCurrentWolKey != nullptr ? AI_g_WorldHooks.pfn_GetCurrentWolKey()
                                                                             : kNoKey);
}
