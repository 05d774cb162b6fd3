// The audio layer's message groups and master-type fade times.
#include "engine/audio/audio_info.h"

namespace {

// Answers lookups from three tables indexed directly by id: a message's group, a master type's
// fade times, and an audio type's priority, master type, fades and stop flag. An id out of range
// gets a neutral answer instead of a read past the table: no group, 0 seconds or the kNone row.
// Row order is therefore the meaning of each table, and an inserted row shifts every later id.
// Only the pause and resume times can be changed, for all users of that master type at once.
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

// Not constant like the other tables, because the setters write into it. Master type 2 alone has a
// volume interpolation time of 0.5.
MasterTypeInfo KMasterType_Info_Array[AUDIO_Cl_MasterTypeCount] = {
    {0.2f, 0.2f, 0.0f, 0.0f}, {0.2f, 0.2f, 0.0f, 0.0f}, {0.2f, 0.2f, 0.0f, 0.5f}, {0.2f, 0.2f, 0.0f, 1.0f},
    {0.2f, 0.2f, 0.0f, 1.0f}, {0.2f, 0.2f, 0.0f, 1.0f}, {0.2f, 0.2f, 0.0f, 1.0f},
};

struct AudioTypeInfo {
    int32_t priority;  // 0 to 3, higher wins
    int32_t masterType;
    float fadeIn;
    float fadeOut;
    bool stoppable;
};

// Serves both as the filler for unused ids and as the answer for ids out of range: lowest
// priority, no master type, stoppable.
constexpr AudioTypeInfo kNone{0, AUDIO_Cl_NoMasterType, 0.0f, 0.0f, true};
// Sets both fades to 0, so every row built here starts and ends without one.
constexpr AudioTypeInfo Type(int32_t priority, int32_t master, bool stoppable) {
    return {priority, master, 0.0f, 0.0f, stoppable};
}
// Id 13, the default type of a bank's event, reads priority 2, master type 1, stoppable; id 14
// differs only in not being stoppable.
constexpr AudioTypeInfo KAudioType_Info_Array[AUDIO_Cl_AudioTypeCount] = {
    kNone,            Type(1, 6, true),  Type(1, 6, false), kNone,            // 0 to 3
    Type(3, 0, true), Type(3, 0, false), kNone,            Type(3, 0, true),  // 4 to 7
    Type(3, 0, false), kNone,           kNone,             kNone,             // 8 to 11
    kNone,            Type(2, 1, true),  Type(2, 1, false), Type(2, 4, true),  // 12 to 15
    Type(2, 4, false), kNone,           kNone,             kNone,             // 16 to 19
    kNone,            Type(2, 2, true),  Type(1, 5, true),  Type(2, 2, false), // 20 to 23
    Type(1, 5, false), kNone,           Type(2, 3, false), Type(2, 3, false), // 24 to 27
    Type(2, 3, false), Type(2, 3, true), Type(2, 3, true),  Type(2, 3, true),  // 28 to 31
};

const AudioTypeInfo& AudioType(int32_t audioType) {
    // Returning a reference is sound because the table and kNone both live as long as the program.
    return audioType >= 0 && audioType < AUDIO_Cl_AudioTypeCount ? KAudioType_Info_Array[audioType] : kNone;
}

MasterTypeInfo* Info(int32_t masterType) {
    // The one guard on the index: null makes the getters answer 0 and the setters do nothing.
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
    // The new time stays until the next call; nothing here restores the table's first value.
    if (MasterTypeInfo* info = Info(t)) info->pauseFadeOut = seconds;
}

void CAudioInfo::SetMasterType_ResumeFadeInTime(int32_t t, float seconds) {
    if (MasterTypeInfo* info = Info(t)) info->resumeFadeIn = seconds;
}

int32_t CAudioInfo::GetAudioType_Priority(int32_t t) { return AudioType(t).priority; }
int32_t CAudioInfo::GetAudioType_MasterType(int32_t t) { return AudioType(t).masterType; }
float CAudioInfo::GetAudioType_FadeIn(int32_t t) { return AudioType(t).fadeIn; }
float CAudioInfo::GetAudioType_FadeOut(int32_t t) { return AudioType(t).fadeOut; }
// An unknown audio type answers true, from kNone.
bool CAudioInfo::IsAudioType_Stopable(int32_t t) { return AudioType(t).stoppable; }
