// The master-type managers' play policies and the audio state stack.
#include "engine/audio/audio_master_types.h"

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_manager.h"

// Answers whether a play request may start and keeps the nested audio states. A music request is
// weighed against the song now playing, and an accepted one fades that song out and posts the
// script message; the other managers here only reset themselves and set their kind. The stack's
// level is the number of states pushed, so the current state sits one below it. Push and pop leave
// the old state through CAudioManager before they enter the next.
eAudioManager_State CAudioStateStack::ms_eStateStack[CAudioStateStack::kMaxStates] = {};
int32_t CAudioStateStack::ms_iCurrentLevel = 0;

namespace {

constexpr int32_t kMusic = 0, kFX = 1, kVoice = 2, kAmbiance = 3;
constexpr float kSongChangeFade = 2.0f;

}  // namespace

void CMasterTypeManager::Initialize() {
    m_bEnabled = 1;
    m_eState = 0;
    m_iPauseCount = 0;
}

void CMasterTypeManager::AI_Message_NotifyMasterTypeRequest(int32_t number, uint32_t eventId) {
    if (AUDIO_g_ManagerHooks.PostMasterTypeRequest != nullptr)
        AUDIO_g_ManagerHooks.PostMasterTypeRequest(number, eventId);
}

void CMusicManager::Initialize() {
    CMasterTypeManager::Initialize();
    m_iKind = kMusic;
}

void CFXManager::Initialize() {
    CMasterTypeManager::Initialize();
    m_iKind = kFX;
}

void CVoiceManager::Initialize() {
    CMasterTypeManager::Initialize();
    m_iKind = kVoice;
}

void CAmbianceManager::Initialize() {
    CMasterTypeManager::Initialize();
    m_iKind = kAmbiance;
}

eRequestStatus CMusicManager::EvaluatePlayRequest(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_*,
                                                  eEventSource) {
    if (IsEnabled() == 0) return AUDIO_Request_Refused;
    CAudioObject* song = CAudioObjectManager::FindObjectOfMasterType(kMusic, AUDIO_Status_Playing, -1);
    // A song already asked to stop is passed over: it can neither refuse the new one nor be
    // stopped twice.
    if (song != nullptr && !song->IsStopRequested()) {
        if (song->GetSoundEditorId() == eventId) return AUDIO_Request_Refused;
        // Equal priority passes: 5 against a playing 5 fades the old song out over 2 seconds, 4
        // against 5 is refused.
        if (CAudioInfo::GetAudioType_Priority(song->GetAudioType()) > CAudioInfo::GetAudioType_Priority(audioType))
            return AUDIO_Request_Refused;
        CAudioManager::StopEvent(song, kSongChangeFade);
    }
    AI_Message_NotifyMasterTypeRequest(AUDIO_Cl_MasterTypeRequestMessage, eventId);
    return AUDIO_Request_PlayNow;
}

// --- audio states ---

eAudioManager_State CAudioStateStack::GetCurrentState() {
    return ms_iCurrentLevel > 0 ? ms_eStateStack[ms_iCurrentLevel - 1] : 0;
}

int32_t CAudioStateStack::PushState(eAudioManager_State state) {
    // Tested before ExitState, so a refused push leaves the current state entered.
    if (ms_iCurrentLevel >= kMaxStates) return 0;
    CAudioManager::ExitState();
    CAudioManager::EnterState(state);
    ms_eStateStack[ms_iCurrentLevel++] = state;
    return 1;
}

int32_t CAudioStateStack::PopState() {
    if (ms_iCurrentLevel <= 0) return 0;
    CAudioManager::ExitState();
    // The level must drop before GetCurrentState is asked. With 3 and 5 pushed, this clears the 5
    // and the next line enters 3; another pop enters 0.
    ms_eStateStack[--ms_iCurrentLevel] = 0;
    CAudioManager::EnterState(GetCurrentState());
    return 1;
}

void CAudioStateStack::ClearStates() {
    for (eAudioManager_State& state : ms_eStateStack) state = 0;
    ms_iCurrentLevel = 0;
}
