// The seven master types' managers, which decide whether an event of their
// master type may play now and count nested pauses, and the stack of audio
// states scripts push and pop. Made by the audio manager's start and gone
// with its stop. Main thread.
#pragma once

#include <cstdint>

#include "engine/audio/audio_objects.h"

struct OBJ_tdst_GameObject_;

enum eRequestStatus : int32_t {
    AUDIO_Request_Refused = 0,
    AUDIO_Request_PlayNow = 1,
    AUDIO_Request_WaitStream = 2,
    AUDIO_Request_WaitSharedStream = 3,
    AUDIO_Request_WaitResume = 4,
    AUDIO_Request_SourceUnknown = 5,
};

using eAudioManager_State = int32_t;

// The script message a play request of the master type posts (number 210).
constexpr int32_t AUDIO_Cl_MasterTypeRequestMessage = 210;

class CMasterTypeManager {
public:
    CMasterTypeManager() { CMasterTypeManager::Initialize(); }
    virtual void Initialize();
    virtual void Update(float frameSeconds) = 0;
    virtual eRequestStatus EvaluatePlayRequest(uint32_t eventId, int32_t audioType,
                                               const OBJ_tdst_GameObject_* object, eEventSource source) = 0;
    virtual int32_t IsStreamSharingAllowed() { return 0; }
    virtual void EnterState(eAudioManager_State state) = 0;
    virtual void ExitState() = 0;
    virtual ~CMasterTypeManager() = default;

    void SetEnabled(int32_t enabled) { m_bEnabled = enabled; }
    int32_t IsEnabled() const { return m_bEnabled; }
    void SetState(eAudioManager_State state) { m_eState = state; }
    eAudioManager_State GetState() const { return m_eState; }
    int32_t GetPauseCount() const { return m_iPauseCount; }
    void AddPause(int32_t delta) { m_iPauseCount += delta; }
    // Posts the script message to every receiver, delivered at its next tick.
    static void AI_Message_NotifyMasterTypeRequest(int32_t number, uint32_t eventId);

protected:
    int32_t m_iKind = 0;
    int32_t m_bEnabled = 1;
    eAudioManager_State m_eState = 0;
    int32_t m_iPauseCount = 0;
};

// One song at a time: a new song replaces the current one only with at
// least its priority.
class CMusicManager : public CMasterTypeManager {
public:
    CMusicManager() { CMusicManager::Initialize(); }
    void Initialize() override;
    void Update(float) override {}
    eRequestStatus EvaluatePlayRequest(uint32_t eventId, int32_t audioType, const OBJ_tdst_GameObject_* object,
                                       eEventSource source) override;
    int32_t IsStreamSharingAllowed() override { return 1; }
    void EnterState(eAudioManager_State state) override { SetState(state); }
    void ExitState() override {}
};

// Effects, voice and ambiance play whenever their manager is enabled.
class CEnabledManager : public CMasterTypeManager {
public:
    void Update(float) override {}
    eRequestStatus EvaluatePlayRequest(uint32_t, int32_t, const OBJ_tdst_GameObject_*, eEventSource) override {
        return IsEnabled() != 0 ? AUDIO_Request_PlayNow : AUDIO_Request_Refused;
    }
    void EnterState(eAudioManager_State state) override { SetState(state); }
    void ExitState() override {}
};

class CFXManager : public CEnabledManager {
public:
    CFXManager() { CFXManager::Initialize(); }
    void Initialize() override;
};

class CVoiceManager : public CEnabledManager {
public:
    CVoiceManager() { CVoiceManager::Initialize(); }
    void Initialize() override;
};

class CAmbianceManager : public CEnabledManager {
public:
    CAmbianceManager() { CAmbianceManager::Initialize(); }
    void Initialize() override;
};

// At most 8 states; state 0 when the stack is empty.
class CAudioStateStack {
public:
    static eAudioManager_State GetCurrentState();
    // 0 when full (nothing changes).
    static int32_t PushState(eAudioManager_State state);
    // 0 when empty.
    static int32_t PopState();
    static void ClearStates();
    static int32_t GetLevel() { return ms_iCurrentLevel; }

    static constexpr int32_t kMaxStates = 8;

private:
    static eAudioManager_State ms_eStateStack[kMaxStates];
    static int32_t ms_iCurrentLevel;
};
