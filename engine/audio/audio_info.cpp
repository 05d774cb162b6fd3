// The audio layer's message groups and master-type fade times.
#include "engine/audio/audio_info.h"

namespace {

constexpr int32_t KAudioMessage_InfoArray[AUDIO_Cl_MessageCount] = {
    0, 1, 0, 0, 0, 0, 0, 0, 1, 5, 5, 0, 0, 0, 1, 1,  // 0 to 15
    2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 3, 3,     // 16 to 30
};

struct MasterTypeInfo {
    float pauseFadeOut;
    float resumeFadeIn;
    float stopFadeOut;
    float volumeInterp;
};

MasterTypeInfo KMasterType_Info_Array[AUDIO_Cl_MasterTypeCount] = {
    {0.2f, 0.2f, 0.0f, 0.0f}, {0.2f, 0.2f, 0.0f, 0.0f}, {0.2f, 0.2f, 0.0f, 0.5f}, {0.2f, 0.2f, 0.0f, 1.0f},
    {0.2f, 0.2f, 0.0f, 1.0f}, {0.2f, 0.2f, 0.0f, 1.0f}, {0.2f, 0.2f, 0.0f, 1.0f},
};

MasterTypeInfo* Info(int32_t masterType) {
    return CAudioInfo::IsMasterType(masterType) ? &KMasterType_Info_Array[masterType] : nullptr;
}

}  // namespace

int32_t CAudioInfo::GetMessageType(int32_t message) {
    return message >= 0 && message < AUDIO_Cl_MessageCount ? KAudioMessage_InfoArray[message] : AUDIO_Cl_GroupNone;
}

float CAudioInfo::GetMasterType_PauseFadeOutTime(int32_t t) { return Info(t) != nullptr ? Info(t)->pauseFadeOut : 0.0f; }
float CAudioInfo::GetMasterType_ResumeFadeInTime(int32_t t) { return Info(t) != nullptr ? Info(t)->resumeFadeIn : 0.0f; }
float CAudioInfo::GetMasterType_StopFadeOutTime(int32_t t) { return Info(t) != nullptr ? Info(t)->stopFadeOut : 0.0f; }
float CAudioInfo::GetMasterType_VolumeInterpTime(int32_t t) { return Info(t) != nullptr ? Info(t)->volumeInterp : 0.0f; }

void CAudioInfo::SetMasterType_PauseFadeOutTime(int32_t t, float seconds) {
    if (MasterTypeInfo* info = Info(t)) info->pauseFadeOut = seconds;
}

void CAudioInfo::SetMasterType_ResumeFadeInTime(int32_t t, float seconds) {
    if (MasterTypeInfo* info = Info(t)) info->resumeFadeIn = seconds;
}
