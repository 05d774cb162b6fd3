// The script library's audio functions over the engine's audio layer.
#include "script/library/ai_audio.h"

#include "engine/audio/audio_bank.h"
#include "engine/audio/audio_info.h"
#include "engine/audio/audio_game_values.h"
#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_microphone.h"
#include "engine/audio/audio_mixer.h"
#include "engine/audio/audio_special.h"
#include "engine/modifiers/mdf_soundbank.h"
#include "platform/os/os.h"

namespace {

// Exclusive bound, so 3 is the last speaker. The log text in the speaker function spells the range
// out and has to change with it.
constexpr int32_t kSpeakerCount = 4;

bool Active() { return CAudioManager::IsActive(); }

// The check also does the reporting: the caller passes its script name for the log line and then
// simply returns on false. Callers that need an active layer test that first, so a bad type logs
// nothing while sound is off.
bool MasterType(int32_t type, const char* function) {
    if (CAudioInfo::IsMasterType(type)) return true;
    OSReport("%s: master type %d is not one of 0 to 6; nothing done\n", function, int(type));
    return false;
}

// Walks from the object to its sound-bank modifier, to the bank, to the entry, and gives null as
// soon as one link is absent. The entry is the bank's own, not a copy. A negative index turns into
// a huge unsigned one (-1 becomes 4294967295), and judging it is left to the bank's lookup.
const SSoundEvent* BankEvent(OBJ_tdst_GameObject_* bankObject, int index) {
    if (bankObject == nullptr) return nullptr;
    // The cast is unchecked and relies on the lookup having asked for exactly this modifier type.
    auto* modifier = static_cast<MDF_SoundBank*>(MDF_pst_GetByType(bankObject, MDF_C_Modifier_SoundBank, 0, 0));
    if (modifier == nullptr || modifier->pst_AudioBank == nullptr) return nullptr;
    const SSoundEvent* event = modifier->pst_AudioBank->pst_GetSoundEventFromIndex(static_cast<uint32_t>(index));
    // An entry may exist and still name no sound. Folding that case into null leaves callers a
    // single test.
    return event != nullptr && event->ul_SoundId != K_SoundEventId_None ? event : nullptr;
}

}  // namespace

int AI_EvalFunc_AUDIO_AnimSendMessage_C(OBJ_tdst_GameObject_* object, eAudioManager_Message message, eAudioType type,
                                        unsigned long soundId) {
    // The refusal is -1 here, whereas the global form below returns 0, so callers cannot share one
    // failure test.
    if (!Active()) return -1;
    return CAudioManager::SendMessage(static_cast<int32_t>(message), static_cast<uint32_t>(soundId), object,
                                      static_cast<int32_t>(type), nullptr);
}

int AI_EvalFunc_AUDIO_SendMessage_C(int message, int type, int soundId, OBJ_tdst_GameObject_* object, int integer,
                                    float value) {
    // The message's group decides which parameter block goes with it, because the manager receives
    // only a pointer and the block's type has to fit the message. Each block is a local of its
    // case and ends when the call returns.
    switch (CAudioInfo::GetMessageType(message)) {
        case AUDIO_Cl_GroupEvent: {
            SParams_Event params(integer, value);
            return CAudioManager::SendMessage(message, static_cast<uint32_t>(soundId), object, type, &params);
        }
        case AUDIO_Cl_GroupGlobal: {
            SParams_Global params(value);
            return CAudioManager::SendMessage(message, static_cast<uint32_t>(soundId), object, type, &params);
        }
        default: return 0;
    }
}

int AI_EvalFunc_AUDIO_SendGlobalMessage_C(eAudioManager_Message message, float value) {
    const auto m = static_cast<int32_t>(message);
    // Pause all, resume all and stop all are the only messages let through; a play message, for
    // instance, returns 0 without reaching the manager. The accepted ones go out with no sound id,
    // no object and type 0, since they address no single sound.
    if (!Active() || (m != AUDIO_Cl_MsgPauseAll && m != AUDIO_Cl_MsgResumeAll && m != AUDIO_Cl_MsgStopAll)) return 0;
    SParams_Global params(value);
    return CAudioManager::SendMessage(m, K_SoundEventId_None, nullptr, 0, &params);
}

int AI_EvalFunc_AUDIO_IsPlaying_C(int audioObject) { return CAudioManager::IsAudioObjectPlaying(audioObject) ? 1 : 0; }

void AI_EvalFunc_AUDIO_SetAudioTypeVolume_C(int masterType, float volume) {
    if (Active() && MasterType(masterType, "AUDIO_SetAudioTypeVolume")) CAudioMixer::SetAIVolume(masterType, volume);
}

void AI_EvalFunc_AUDIO_CreateVolumePresets_C(int count) {
    if (Active()) CAudioMixer::CreatePresets(count);
}

void AI_EvalFunc_AUDIO_SetVolumePresetValue_C(unsigned int preset, int masterType, float volume) {
    if (!Active() || !MasterType(masterType, "AUDIO_SetVolumePresetValue")) return;
    // The index is unsigned, so one comparison covers both ends: -1 from a script arrives as
    // 4294967295 and is refused. With three presets made, 0 to 2 pass; with none made, every index
    // is refused, so the presets must be created before they are filled.
    if (preset >= static_cast<unsigned>(CAudioMixer::GetPresetCount())) {
        OSReport("AUDIO_SetVolumePresetValue: no preset %u (%d made); nothing done\n", preset,
                 int(CAudioMixer::GetPresetCount()));
        return;
    }
    CAudioMixer::SetVolumePresetValue(preset, masterType, volume);
}

void AI_EvalFunc_AUDIO_LoadVolumePreset_C(unsigned int preset) {
    if (!Active()) return;
    // Same bound as when filling a preset, so loading before any were created only logs.
    if (preset >= static_cast<unsigned>(CAudioMixer::GetPresetCount())) {
        OSReport("AUDIO_LoadVolumePreset: no preset %u (%d made); nothing done\n", preset,
                 int(CAudioMixer::GetPresetCount()));
        return;
    }
    CAudioMixer::LoadPreset(preset);
}

int AI_EvalFunc_AUDIO_ChangeVolumeOfEvent_C(int audioObject, float volume, float time) {
    if (!Active()) return 0;
    // Scripts hold a global id rather than a pointer. It is looked up again on every call, so an
    // id that is no longer found ends in 0 instead of a stale object.
    CAudioObject* object = CAudioObjectManager::FindObjectWithGlobalId(audioObject);
    return object != nullptr ? CAudioMixer::ChangeVolumeOfEvent(object, volume, time) : 0;
}

void AI_EvalFunc_AUDIO_SetMicrophoneMode_C(int mode, OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* reference,
                                           float distance) {
    CMicrophone* micro = CMicrophone::m_Instance;
    if (!Active() || micro == nullptr) return;
    // The mode is stored first and for every value, including those that place no listener below.
    // The position then follows from the mode.
    micro->SetMicrophoneMode(static_cast<eMicrophoneMode>(mode));
    if (mode == e_MicrophoneBetweenTwoObjects || mode == e_MicrophoneTowardsMainActors) {
        micro->SetPosition(object, reference, distance);
    } else if (mode == e_MicrophoneOnOneObject) {
        // The reference and distance arguments are dropped in this mode, whatever the script
        // passed.
        micro->SetPosition(object, nullptr, 0.0f);
    }
}

void AI_EvalFunc_AUDIO_SetMicroOrientation_C(OBJ_tdst_GameObject_* object) {
    if (Active() && CMicrophone::m_Instance != nullptr) CMicrophone::m_Instance->SetOrientation(object);
}

void AI_EvalFunc_AUDIO_SetMicroGameCutMode_C(int on) { CAudioManager::SetMicroGameCutMode(on != 0); }

int AI_EvalFunc_AUDIO_SetMasterTypeFadeDurations_C(int masterType, float pauseFadeOut, float resumeFadeIn) {
    // There is no active test, so the durations can be set while sound is off. Checking the type
    // before either store means both fades change or neither does.
    if (!MasterType(masterType, "AUDIO_SetMasterTypeFadeDurations")) return 0;
    CAudioInfo::SetMasterType_PauseFadeOutTime(masterType, pauseFadeOut);
    CAudioInfo::SetMasterType_ResumeFadeInTime(masterType, resumeFadeIn);
    return 1;
}

char* AI_EvalFunc_AUDIO_GetReachedMarker_C(OBJ_tdst_GameObject_* object) {
    return CAudioManager::GetNextReachedMarkerNameForObject(object);
}

float AI_EvalFunc_AUDIO_GetNextMarkerOccurrenceTime_C(OBJ_tdst_GameObject_* object) {
    return CAudioManager::GetNextReachedMarkerDelayToFollowingMarkerForObject(object);
}

// The manager's result is dropped, so a script cannot learn from this call whether the package
// loaded.
void AI_EvalFunc_AUDIO_LoadMusicPackage_C(int songKey) {
    (void)CAudioManager::LoadMusicPackage(static_cast<uint32_t>(songKey));
}

// Two objects take part: `bankObject` only supplies the entry, while `object` is the one the
// message is sent for. The audio type comes from the entry, not from the script. An inactive layer
// is not tested here, so -1 from this function itself means that no usable event was found.
int AI_EvalFunc_AUDIO_SendSoundBankEventEx_C(OBJ_tdst_GameObject_* object, int index,
                                             OBJ_tdst_GameObject_* bankObject) {
    const SSoundEvent* event = BankEvent(bankObject, index);
    if (event == nullptr) return -1;
    return CAudioManager::SendMessage(AUDIO_Cl_MsgPlay, event->ul_SoundId, object, event->i_AudioType, nullptr);
}

// The object serves as its own bank carrier, so it needs a sound-bank modifier itself.
int AI_EvalFunc_AUDIO_SendSoundBankEvent_C(OBJ_tdst_GameObject_* object, int index) {
    return AI_EvalFunc_AUDIO_SendSoundBankEventEx_C(object, index, object);
}

unsigned AI_EvalFunc_AUDIO_GetSoundBankEventId_C(OBJ_tdst_GameObject_* object, int index) {
    const SSoundEvent* event = BankEvent(object, index);
    return event != nullptr ? event->ul_SoundId : K_SoundEventId_None;
}

void AI_EvalFunc_AUDIO_SendSoundToWiimoteSpeaker_C(OBJ_tdst_GameObject_* object, int sound, int speaker) {
    // The speaker is signed, so both ends need a test: -1 and 4 are refused, 0 and 3 pass.
    if (speaker < 0 || speaker >= kSpeakerCount) {
        OSReport("AUDIO_SendSoundToWiimoteSpeaker: speaker %d is not one of 0 to 3; nothing done\n", speaker);
        return;
    }
    CSpecialAudioProperties::SendSoundToWiimoteSpeaker(object, sound, speaker);
}

void AI_EvalFunc_AUDIO_SetSwitchValue_C(int switchId, int value) {
    // Only the id is made unsigned; the value stays signed so that -1 arrives as the clearing
    // value.
    AUDIO_SetSwitchValue(static_cast<uint32_t>(switchId), value);
}

int AI_EvalFunc_AUDIO_SoundToInt_C(unsigned long sound) { return static_cast<int>(sound); }
// Going through 32 bits first undoes the conversion above: id 4294967295 becomes -1 as an int and
// returns as 4294967295. A direct cast of -1 would set the upper half too where unsigned long has
// 64 bits.
unsigned long AI_EvalFunc_AUDIO_IntToSound_C(int value) { return static_cast<unsigned long>(static_cast<uint32_t>(value)); }
int AI_EvalFunc_AUDIO_SoundTypeToInt_C(eAudioType type) { return static_cast<int>(type); }

void AI_EvalFunc_MSGSendSoundAndMessage_C(OBJ_tdst_GameObject_*, eAudioType, unsigned long, int, int) {}
void AI_EvalFunc_VUSK_EventSoundMessage_C(OBJ_tdst_GameObject_*, eAudioManager_Message, unsigned long) {}
