// The engine's audio manager as the program calls it: it starts the sound
// engine over the disc's sound folder and plays the events that messages
// name. The audio objects, banks, mixer types and microphone are not built
// yet.
#pragma once

#include <cstdint>

struct OBJ_tdst_GameObject_;

constexpr uint32_t K_SoundEventId_None = 0xFFFFFFFF;
constexpr int32_t AUDIO_Cl_TypeAll = 13;
// Event messages.
constexpr int32_t AUDIO_Cl_MsgPlay = 1;
// Global messages.
constexpr int32_t AUDIO_Cl_MsgPauseAll = 26;
constexpr int32_t AUDIO_Cl_MsgResumeAll = 27;
constexpr int32_t AUDIO_Cl_MsgStopAll = 28;

class CAudioManager {
public:
    static CAudioManager* ms_pInstance;
    static uint8_t ms_bSoundEnabled;
    static uint8_t ms_bVerbose;
    static uint8_t ms_bVerboseAllSamples;
    static uint8_t ms_bAtomicLoading;

    static void SetVerbose(bool verbose, bool verboseAllSamples);
    static void SetAtomicLoading(bool atomic);
    static bool IsActive();
    // The number of sounds started for a play, 1 for a global message done,
    // 0 when refused.
    static int32_t SendMessage(int32_t message, uint32_t eventId, const OBJ_tdst_GameObject_* object,
                            int32_t audioType, void* data);
    static void Update(int32_t unused);
    static void UpdateSoundEngine();
    static void Start();
    static void Load();
    static void Stop();
};

class CSpecialAudioProperties {
public:
    static void SetExtraPitch(float pitch, float unused);
};
