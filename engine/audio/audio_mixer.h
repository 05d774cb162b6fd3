// The audio mixer: the loudness of each of the seven master types. A master
// type's sound-engine volume line carries the sum of two levels in dB, the
// script level (set as a linear gain) and the engine level (moved by
// presets, ramps and direct settings); its gate sets its two master audio
// types to full or to silence. The mixer is made after the sound engine
// starts (its volume lines are the engine's) and before the master audio
// types, which take their lines from it. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio/audio_info.h"

#include "engine/audio/audio_objects.h"

struct OBJ_tdst_GameObject_;


// A ramp of a master type's engine level; built all zero.
struct SVolumeInterpolation {
    int32_t m_bActive = 0;
    float m_fElapsed = 0.0f;      // seconds
    float m_fTotalChange = 0.0f;  // dB
    float m_fDuration = 0.0f;     // seconds
    float m_fApplied = 0.0f;      // dB applied so far
    float m_fTarget = 0.0f;       // dB
    // A ramp requested while one runs keeps the old ramp's share not yet
    // applied out of its own change; it still ends on its own target.
    void Request(float target, float change, float duration);
};

class CAudioMixer {
public:
    static constexpr float ms_kfMinVolume = -96.0f;
    static constexpr float ms_kfMaxVolume = 0.0f;

    static CAudioMixer* ms_Instance;
    // Made and initialised once, after the sound engine started; the script
    // and engine levels outlive the instance.
    static void CreateInstance();
    static void DeleteInstance();
    void Initialize();
    ~CAudioMixer();

    static void CreateAllVolumeLines();
    // Null outside 0 to 6 or before the lines are made.
    static void* GetVolumeLine(int32_t masterType);
    static float ClipVolume(float dB);

    // A master type outside 0 to 6 is ignored by every setter and reads 0.
    // The script level is 20 log10(gain), clipped (gain 0 is -96 dB).
    static void SetAIVolume(int32_t masterType, float gain);
    static float GetAIVolume(int32_t masterType);
    static float GetEngineVolume(int32_t masterType);
    // The line's value, engine level plus script level; the sum is not
    // clipped here (the sound engine ignores a value outside its range).
    static void UpdateVolume(int32_t masterType);
    // The clipped level on the master type's stoppable and other master
    // audio types.
    static void SetVolumeOfType(int32_t masterType, float dB);
    static void SetMasterTypeGate(int32_t masterType, bool on);
    static bool IsMasterTypeGateOn(int32_t masterType);

    // The engine level, ramped over a duration above 0, else at once. No
    // ramp without the instance.
    static void InterpolateVolume(int32_t masterType, float target, float duration);
    // Once a frame; the ramps step by the engine clock's frame time, the
    // argument is not read.
    static void Update(float unused);
    static void UpdateVolumeInterpolation(int32_t masterType);
    static const SVolumeInterpolation* GetInterpolation(int32_t masterType);

    // Presets: seven levels in dB each, made once (a second call keeps
    // them); nothing before the mixer exists.
    static void CreatePresets(int32_t count);
    static int32_t GetPresetCount();
    static void SetVolumePresetValue(uint32_t preset, int32_t masterType, float dB);
    // 0 dB for a preset or master type that does not exist.
    static float GetVolumePresetValue(uint32_t preset, int32_t masterType);
    // Ramps each master type by the difference from the last preset loaded,
    // over that type's volume interpolation time.
    static void LoadPreset(uint32_t preset);
    static int32_t GetLastPreset();

    // Changes the volume of the object's request, when it has one.
    static int32_t ChangeVolumeOfEvent(CAudioObject* object, float volume, float time);

private:
    int32_t m_iLastPreset = -1;
    SVolumeInterpolation* m_apInterpolations[AUDIO_Cl_MasterTypeCount] = {};
    float m_afAppliedPresetValues[AUDIO_Cl_MasterTypeCount] = {};

    static void* ms_pVolumeLines[AUDIO_Cl_MasterTypeCount];
    static float ms_fAIVolumes[AUDIO_Cl_MasterTypeCount];
    static float ms_fEngineVolumes[AUDIO_Cl_MasterTypeCount];
    static int32_t ms_iMasterTypeGatesOn[AUDIO_Cl_MasterTypeCount];
    static std::vector<std::vector<float>>* ms_pVolumePresetsVector;
};
