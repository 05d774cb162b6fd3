// The modifiers' audio table filled from this layer (audio_zone_hooks.h).
#include "engine/audio/audio_zone_hooks.h"

#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_hull.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_mixer.h"
#include "engine/modifiers/mdf_audio.h"

void AUDIO_ZoneHooks_Install(bool remove) {
    MDF_tdst_AudioHooks_& h = MDF_g_AudioHooks;
    if (remove) {
        h = {};
        return;
    }
    h.CAudioManager_IsActive = &CAudioManager::IsActive;
    h.CAudioManager_SendMessage = &CAudioManager::SendMessage;
    // Not built yet: the manager's reverb type (CAudioManager::SetReverbType)
    // and the listener's position (CMicrophone::GetPosition); until they
    // are, a reverb zone sets nothing and the listener sits at the origin.
    h.CAudioManager_SetReverbType = nullptr;
    h.CMicrophone_GetPosition = nullptr;
    h.CMicrophone_GetReferenceObject = [] { return CMicrophone::GetState().reference; };
    h.CAudioConvexHullBuilder_BuildConvexHull = &CAudioConvexHullBuilder::BuildConvexHull;
    h.CAudioConvexHullBuilder_IsVertexInsideHull = &CAudioConvexHullBuilder::IsVertexInsideHull;
    h.SND_ul_CallbackLoadAudioBank = &SND_ul_CallbackLoadAudioBank;
    h.CAudioBank_AddRef = [](CAudioBank* bank) { bank->AddRef(); };
    h.CAudioBank_RemoveRef = [](CAudioBank* bank) { bank->RemoveRef(); };
}
