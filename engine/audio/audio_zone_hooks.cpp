// The modifiers' audio table filled from this layer (audio_zone_hooks.h).
#include "engine/audio/audio_zone_hooks.h"

#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_hull.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_microphone.h"
#include "engine/modifiers/mdf_audio.h"

void AUDIO_ZoneHooks_Install(bool remove) {
    MDF_tdst_AudioHooks_& h = MDF_g_AudioHooks;
    if (remove) {
        h = {};
        return;
    }
    h.CAudioManager_IsActive = &CAudioManager::IsActive;
    h.CAudioManager_SendMessage = &CAudioManager::SendMessage;
    h.CAudioManager_SetReverbType = [](uint32_t type) { CAudioManager::SetReverbType(static_cast<int32_t>(type)); };
    h.CMicrophone_GetPosition = [](MATH_tdst_Vector_* out) {
        if (CMicrophone::m_Instance != nullptr) CMicrophone::m_Instance->GetPosition(out);
        else *out = {};
    };
    // The zones follow the listener's second object: the actor it listens
    // around (the first main actor unless the scripts chose another).
    h.CMicrophone_GetReferenceObject = []() -> OBJ_tdst_GameObject_* {
        return CMicrophone::m_Instance != nullptr ? CMicrophone::m_Instance->GetSecondObject() : nullptr;
    };
    h.CAudioConvexHullBuilder_BuildConvexHull = &CAudioConvexHullBuilder::BuildConvexHull;
    h.CAudioConvexHullBuilder_IsVertexInsideHull = &CAudioConvexHullBuilder::IsVertexInsideHull;
    h.SND_ul_CallbackLoadAudioBank = &SND_ul_CallbackLoadAudioBank;
    h.CAudioBank_AddRef = [](CAudioBank* bank) { bank->AddRef(); };
    h.CAudioBank_RemoveRef = [](CAudioBank* bank) { bank->RemoveRef(); };
}
