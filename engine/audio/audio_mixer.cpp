// The script-facing settings of the audio layer: script volumes and their
// presets and the listener.
#include "engine/audio/audio_mixer.h"

#include <cstddef>
#include <vector>

#include "engine/audio/audio_info.h"
#include "engine/audio/audio_manager.h"

namespace {

struct MixerState {
    float aiVolume[AUDIO_Cl_MasterTypeCount] = {1, 1, 1, 1, 1, 1, 1};
    std::vector<std::vector<float>> presets;
};
MixerState g_mixer;
CMicrophone::State g_microphone;

}  // namespace

void CAudioMixer::SetAIVolume(int32_t masterType, float volume) {
    if (CAudioInfo::IsMasterType(masterType)) g_mixer.aiVolume[masterType] = volume;
}

float CAudioMixer::GetAIVolume(int32_t masterType) {
    return CAudioInfo::IsMasterType(masterType) ? g_mixer.aiVolume[masterType] : 1.0f;
}

void CAudioMixer::CreatePresets(int32_t count) {
    g_mixer.presets.assign(count > 0 ? static_cast<size_t>(count) : 0,
                           std::vector<float>(AUDIO_Cl_MasterTypeCount, 1.0f));
}

int32_t CAudioMixer::GetPresetCount() { return static_cast<int32_t>(g_mixer.presets.size()); }

void CAudioMixer::SetVolumePresetValue(uint32_t preset, int32_t masterType, float volume) {
    if (preset < g_mixer.presets.size() && CAudioInfo::IsMasterType(masterType)) {
        g_mixer.presets[preset][static_cast<size_t>(masterType)] = volume;
    }
}

void CAudioMixer::LoadPreset(uint32_t preset) {
    if (preset >= g_mixer.presets.size()) return;
    for (int32_t t = 0; t < AUDIO_Cl_MasterTypeCount; ++t) g_mixer.aiVolume[t] = g_mixer.presets[preset][size_t(t)];
}

// Not built yet: no audio objects.
int32_t CAudioMixer::ChangeVolumeOfEvent(CAudioObject*, float, float) { return 0; }

void CAudioMixer::Reset() { g_mixer = MixerState{}; }

void CMicrophone::SetMicrophoneMode(int32_t mode) { g_microphone.mode = mode; }

void CMicrophone::SetPosition(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* reference, float distance) {
    g_microphone.object = object;
    g_microphone.reference = reference;
    g_microphone.distance = distance;
    ++g_microphone.positions;
}

void CMicrophone::SetOrientation(OBJ_tdst_GameObject_* object) { g_microphone.orientation = object; }

const CMicrophone::State& CMicrophone::GetState() { return g_microphone; }

void CMicrophone::Reset() { g_microphone = State{}; }
