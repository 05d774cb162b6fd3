// The per-object sound properties the sound engine pulls through the
// adapter's callbacks (which remotes' speakers play an object's sound, its
// multilayer parameters, obstruction and extra coefficients), the sound
// roll-off record an object may carry, and the global extra pitch that
// follows the script time factor. One instance, made with the program's
// services and gone with them; main thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct OBJ_tdst_GameObject_;

// An object's roll-off record: the engine gives the object id as the sound's
// roll-off id; nothing reads the first value.
struct SSoundRolloff {
    uint32_t ul_FirstValue = 0;
    uint32_t ul_ObjectId = 0xFFFFFFFF;
};

// Its form in an object's file: a skipped word, the first value, the id.
constexpr uint32_t AUDIO_Cul_SoundRolloffBytes = 12;

// All bits set: an extra-coefficient entry for every sound of the object.
constexpr uint32_t AUDIO_Cul_AnySound = 0xFFFFFFFF;
constexpr int32_t AUDIO_Cl_RemoteCount = 4;

class CSpecialAudioProperties {
public:
    struct stSoundExtraCoeffValues {
        uint32_t ul_SoundKey;
        float af_Coeffs[3];  // third, second, first
    };
    struct stSoundWiimoteConfig {
        uint32_t ul_SoundKey;
        bool ab_Remote[AUDIO_Cl_RemoteCount];
    };
    struct stExtraPitch {
        float f_Progress = 1.0f;
        float f_Start = 1.0f;
        float f_Target = 1.0f;
        float f_Duration = 1.0f;
    };

    // The instance, with empty tables and the extra pitch back at 1.
    static void Create();
    static void Destroy();
    static CSpecialAudioProperties* ms_Instance;
    static stExtraPitch ms_stExtraPitch;

    // Roll-off records, through the address of the object's pointer.
    static void CreateSoundRolloff(SSoundRolloff** record);
    // A new record read from the file at the cursor; the bytes read (12), or
    // more than available (the object loader's refusal) when the file ends
    // first.
    static uint32_t LoadSoundRolloff(SSoundRolloff** record, char* cursor, uint32_t available);
    static void DuplicateSoundRolloff(const SSoundRolloff* source, SSoundRolloff** record);
    static void FreeSoundRolloff(SSoundRolloff** record);

    // Nothing before the instance exists. The ramp runs from the current
    // pitch to the target over the duration (0: at the next update).
    static void SetExtraPitch(float target, float duration);
    // Once a frame, with the frame's real time in seconds.
    static void UpdateExtraPitch(float frameSeconds);
    static float GetExtraPitch();

    // The adapter's queries: false when the object has no entry.
    static bool bGetObjectMultiLayerValue(const OBJ_tdst_GameObject_* object, uint32_t parameter, float* value);
    static bool bGetObjectMultiLayerFlag(const OBJ_tdst_GameObject_* object, uint32_t parameter, bool* flag);
    static bool bGetSoundObstructionValueForObject(const OBJ_tdst_GameObject_* object, float* value);
    // The entry for the sound, else the object's last entry for every sound.
    static bool bGetSoundExtraCoeffValues(const OBJ_tdst_GameObject_* object, uint32_t sound, float* first,
                                          float* second, float* third);
    // All four remotes when the object has no entry for the sound.
    static void GetWiimoteSpeakerConfigForSound(const OBJ_tdst_GameObject_* object, uint32_t sound,
                                                bool remotes[AUDIO_Cl_RemoteCount]);

    // The sound of the object plays on that remote's speaker alone (0 to 3;
    // any other remote changes nothing).
    static void SendSoundToWiimoteSpeaker(OBJ_tdst_GameObject_* object, int32_t sound, int32_t remote);
    static void ResetWiimoteSpeakerConfigsForActor(const OBJ_tdst_GameObject_* object);
    // The values the game sets for the sounds of an object (nothing in the
    // engine sets them; the game logic and tests do).
    static void SetObjectMultiLayerValue(const OBJ_tdst_GameObject_* object, uint32_t parameter, float value);
    static void SetSoundObstructionValueForObject(const OBJ_tdst_GameObject_* object, float value);
    static void AddSoundExtraCoeffValues(const OBJ_tdst_GameObject_* object, uint32_t sound, float first,
                                         float second, float third);
    static void RemoveMultiLayerValuesForObject(const OBJ_tdst_GameObject_* object);
    static void RemoveSoundObstructionValueForObject(const OBJ_tdst_GameObject_* object);
    static void RemoveExtraCoeffValuesForObject(const OBJ_tdst_GameObject_* object);

private:
    stSoundWiimoteConfig& roGetOrCreateSoundWiimoteConfig(const OBJ_tdst_GameObject_* object, uint32_t sound);

    std::map<const OBJ_tdst_GameObject_*, std::map<uint32_t, float>> m_MultilayerValues;
    std::map<const OBJ_tdst_GameObject_*, float> m_ObstructionValues;
    std::map<const OBJ_tdst_GameObject_*, std::vector<stSoundExtraCoeffValues>> m_ExtraCoeffs;
    std::map<const OBJ_tdst_GameObject_*, std::vector<stSoundWiimoteConfig>> m_WiimoteConfigs;
};
