// Not built yet: the audio manager's calls as empty bodies, audio off.
#include "engine/audio/audio_manager.h"

CAudioManager* CAudioManager::ms_pInstance = nullptr;
uint8_t CAudioManager::ms_bSoundEnabled = 1;
uint8_t CAudioManager::ms_bVerbose = 0;
uint8_t CAudioManager::ms_bVerboseAllSamples = 0;
uint8_t CAudioManager::ms_bAtomicLoading = 0;

// Only stores the two flags.
void CAudioManager::SetVerbose(bool verbose, bool verboseAllSamples) {
    ms_bVerbose = verbose ? 1 : 0;
    ms_bVerboseAllSamples = verboseAllSamples ? 1 : 0;
}
void CAudioManager::SetAtomicLoading(bool atomic) { ms_bAtomicLoading = atomic ? 1 : 0; }
// Not built yet.
bool CAudioManager::IsActive() { return false; }
// Not built yet.
void CAudioManager::SendMessage(int32_t, uint32_t, const OBJ_tdst_GameObject_*, int32_t, void*) {}
// Not built yet.
void CAudioManager::Update(int32_t) {}
// Not built yet.
void CAudioManager::UpdateSoundEngine() {}
// Not built yet.
void CAudioManager::Start() {}
// Not built yet.
void CAudioManager::Load() {}
// Not built yet.
void CAudioManager::Stop() {}
// Not built yet.
void CSpecialAudioProperties::SetExtraPitch(float, float) {}
