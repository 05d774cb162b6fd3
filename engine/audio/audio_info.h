// The engine audio layer's constant tables: the group of every audio
// message, the fade times of the seven master types (the two that scripts
// change are writable) and the priority, master type, fades and stoppable
// flag of every audio type. Every accessor checks its index. Main thread.
#pragma once

#include <cstdint>

constexpr int32_t AUDIO_Cl_MessageCount = 31;  // messages 0 to 30
constexpr int32_t AUDIO_Cl_MasterTypeCount = 7;  // master types 0 to 6
constexpr int32_t AUDIO_Cl_AudioTypeCount = 32;  // audio types 1 to 31; 0 is none
constexpr int32_t AUDIO_Cl_NoMasterType = -1;
// Message groups.
constexpr int32_t AUDIO_Cl_GroupNone = 0;
constexpr int32_t AUDIO_Cl_GroupEvent = 1;
constexpr int32_t AUDIO_Cl_GroupGameObject = 2;
constexpr int32_t AUDIO_Cl_GroupMasterType = 3;
constexpr int32_t AUDIO_Cl_GroupGlobal = 4;
constexpr int32_t AUDIO_Cl_GroupState = 5;

class CAudioInfo {
public:
    // The message's group; AUDIO_Cl_GroupNone for a number outside 0 to 30.
    static int32_t GetMessageType(int32_t message);
    static bool IsMasterType(int32_t masterType) { return masterType >= 0 && masterType < AUDIO_Cl_MasterTypeCount; }
    // Seconds. A master type outside 0 to 6 reads 0 and stores nothing.
    static float GetMasterType_PauseFadeOutTime(int32_t masterType);
    static float GetMasterType_ResumeFadeInTime(int32_t masterType);
    static float GetMasterType_StopFadeOutTime(int32_t masterType);
    static float GetMasterType_VolumeInterpTime(int32_t masterType);
    static void SetMasterType_PauseFadeOutTime(int32_t masterType, float seconds);
    static void SetMasterType_ResumeFadeInTime(int32_t masterType, float seconds);

    // A type outside 0 to 31 reads as type 0: priority 0, no master type,
    // no fades, stoppable.
    static int32_t GetAudioType_Priority(int32_t audioType);
    static int32_t GetAudioType_MasterType(int32_t audioType);
    static float GetAudioType_FadeIn(int32_t audioType);
    static float GetAudioType_FadeOut(int32_t audioType);
    static bool IsAudioType_Stopable(int32_t audioType);
};
