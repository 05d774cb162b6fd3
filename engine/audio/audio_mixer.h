// The audio layer's mixer settings, listener and audio objects as the
// script library drives them. The settings are kept here; the sound
// engine does not hear the script volumes, presets or listener yet (not
// built yet), and no audio objects exist yet. Main thread.
#pragma once

#include <cstdint>

#include "engine/audio/audio_objects.h"

struct OBJ_tdst_GameObject_;


class CAudioMixer {
public:
    // The script part of a master type's volume; a type outside 0 to 6 is
    // ignored (and reads 1).
    static void SetAIVolume(int32_t masterType, float volume);
    static float GetAIVolume(int32_t masterType);
    // Replaces the presets with `count` presets of full volume.
    static void CreatePresets(int32_t count);
    static int32_t GetPresetCount();
    // Ignored for a preset or master type out of range.
    static void SetVolumePresetValue(uint32_t preset, int32_t masterType, float volume);
    // Applies the preset to the 7 master types' script volumes.
    static void LoadPreset(uint32_t preset);
    // 0: audio objects are not built yet.
    static int32_t ChangeVolumeOfEvent(CAudioObject* object, float volume, float time);
    // Full volumes, no presets (the layer's start and the tests).
    static void Reset();
};

class CMicrophone {
public:
    static void SetMicrophoneMode(int32_t mode);
    static void SetPosition(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* reference, float distance);
    static void SetOrientation(OBJ_tdst_GameObject_* object);

    struct State {
        int32_t mode = 0;
        OBJ_tdst_GameObject_* object = nullptr;
        OBJ_tdst_GameObject_* reference = nullptr;
        float distance = 0.0f;
        OBJ_tdst_GameObject_* orientation = nullptr;
        int32_t positions = 0;  // SetPosition calls since the last Reset
    };
    static const State& GetState();
    static void Reset();
};
