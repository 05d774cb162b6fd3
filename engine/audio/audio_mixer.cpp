// The audio mixer's levels, gates, ramps and presets, and the audio layer's
// services that wait for the audio objects and reached markers.
#include "engine/audio/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/audio/audio_manager.h"
#include "engine/audio/audio_vusk.h"
#include "engine/base/timemanager.h"

// Turns script gains, presets and ramps into one dB value per master type and sends it to that
// type's volume line. Levels, lines, gates and presets are static, while the ramps and the applied
// preset values belong to the instance, so direct settings work without a mixer but ramps do not.
// LoadPreset goes through InterpolateVolume, which either sets the engine level at once or starts
// a ramp that Update advances each frame. Both ways end in UpdateVolume, which sends the sum on.
// Gates take another path, straight to the master audio types.
CAudioMixer* CAudioMixer::ms_Instance = nullptr;
void* CAudioMixer::ms_pVolumeLines[AUDIO_Cl_MasterTypeCount] = {};
float CAudioMixer::ms_fAIVolumes[AUDIO_Cl_MasterTypeCount] = {};
float CAudioMixer::ms_fEngineVolumes[AUDIO_Cl_MasterTypeCount] = {};
int32_t CAudioMixer::ms_iMasterTypeGatesOn[AUDIO_Cl_MasterTypeCount] = {};
std::vector<std::vector<float>>* CAudioMixer::ms_pVolumePresetsVector = nullptr;

namespace {

size_t Index(int32_t masterType) { return static_cast<size_t>(masterType); }

}  // namespace

void SVolumeInterpolation::Request(float target, float change, float duration) {
    // Has to come first, as it reads the old total and applied amounts that the lines below
    // overwrite. With an old ramp of -10 dB of which -4 is applied, -6 is still open, so a
    // requested change of -26 becomes -26 + 6 = -20.
    m_fTotalChange = m_bActive != 0 ? change - (m_fTotalChange - m_fApplied) : change;
    m_bActive = 1;
    m_fElapsed = 0.0f;
    m_fApplied = 0.0f;
    m_fDuration = duration;
    m_fTarget = target;
}

void CAudioMixer::CreateInstance() {
    // Without this return a second call would make a second set of lines and reopen closed gates.
    if (ms_Instance != nullptr) return;
    ms_Instance = new CAudioMixer;
    ms_Instance->Initialize();
}

void CAudioMixer::DeleteInstance() {
    delete ms_Instance;
    ms_Instance = nullptr;
}

void CAudioMixer::Initialize() {
    m_iLastPreset = -1;
    CreateAllVolumeLines();
    if (ms_pVolumePresetsVector == nullptr) ms_pVolumePresetsVector = new std::vector<std::vector<float>>;
    for (int32_t type = 0; type < AUDIO_Cl_MasterTypeCount; ++type) {
        m_afAppliedPresetValues[type] = 0.0f;
        // A repeated Initialize keeps the ramps already allocated instead of leaking them.
        if (m_apInterpolations[type] == nullptr) m_apInterpolations[type] = new SVolumeInterpolation;
        // The master audio types come after the mixer, so this only records
        // the gate as open.
        SetMasterTypeGate(type, true);
    }
}

// Ramps, presets and gate states go with the mixer, while the script and engine levels stay for
// the next one. Presets must be created again after a restart.
CAudioMixer::~CAudioMixer() {
    for (SVolumeInterpolation*& ramp : m_apInterpolations) {
        delete ramp;
        ramp = nullptr;
    }
    for (int32_t& gate : ms_iMasterTypeGatesOn) gate = 0;
    delete ms_pVolumePresetsVector;
    ms_pVolumePresetsVector = nullptr;
    // The lines die with the sound engine; none outlives this mixer's start.
    for (void*& line : ms_pVolumeLines) line = nullptr;
}

void CAudioMixer::CreateAllVolumeLines() {
    for (int32_t type = 0; type < AUDIO_Cl_MasterTypeCount; ++type) {
        ms_pVolumeLines[type] = CVuskInterface::CreateVolumeLine();
        UpdateVolume(type);
    }
}

void* CAudioMixer::GetVolumeLine(int32_t masterType) {
    return CAudioInfo::IsMasterType(masterType) ? ms_pVolumeLines[masterType] : nullptr;
}

float CAudioMixer::ClipVolume(float dB) { return std::clamp(dB, ms_kfMinVolume, ms_kfMaxVolume); }

// Gain 0.5 gives about -6 dB and gain 1 gives 0 dB; gain 2 would give about +6 dB and is clipped
// to 0, so a script can lower a master type but not boost it.
void CAudioMixer::SetAIVolume(int32_t masterType, float gain) {
    if (!CAudioInfo::IsMasterType(masterType)) return;
    // log10 of 0 is minus infinity, which the clip turns into the floor; a
    // negative gain is silence as well.
    ms_fAIVolumes[masterType] = gain > 0.0f ? ClipVolume(20.0f * std::log10(gain)) : ms_kfMinVolume;
    UpdateVolume(masterType);
}

float CAudioMixer::GetAIVolume(int32_t masterType) {
    return CAudioInfo::IsMasterType(masterType) ? ms_fAIVolumes[masterType] : 0.0f;
}

float CAudioMixer::GetEngineVolume(int32_t masterType) {
    return CAudioInfo::IsMasterType(masterType) ? ms_fEngineVolumes[masterType] : 0.0f;
}

void CAudioMixer::UpdateVolume(int32_t masterType) {
    // Before the mixer makes its lines the sound engine may not be started:
    // the levels are kept and reach the line when it is made.
    if (!CAudioInfo::IsMasterType(masterType) || ms_pVolumeLines[masterType] == nullptr) return;
    // Adding dB multiplies gains: an engine level of -6 and a script level of -6 give -12 dB,
    // about a quarter of the amplitude.
    CVuskInterface::SetVolumeLineValue(ms_pVolumeLines[masterType],
                                       ms_fEngineVolumes[masterType] + ms_fAIVolumes[masterType]);
}

// Acts on the audio types and not on the volume line, so the stored script and engine levels do
// not change and their getters do not report this level.
void CAudioMixer::SetVolumeOfType(int32_t masterType, float dB) {
    if (!CAudioInfo::IsMasterType(masterType)) return;
    const float level = ClipVolume(dB);
    // A null handle is the sound engine's default type, which every sound
    // without a master type plays on: a gate must never close it.
    for (const bool stoppable : {true, false}) {
        void* type = CAudioManager::GetMasterAudioType(masterType, stoppable);
        if (type != nullptr) CVuskInterface::SetVolumeOfType(type, level);
    }
}

void CAudioMixer::SetMasterTypeGate(int32_t masterType, bool on) {
    if (!CAudioInfo::IsMasterType(masterType)) return;
    // The gate and SetVolumeOfType set the same volume, so opening a gate puts the types at 0 dB
    // whatever level they were given before.
    SetVolumeOfType(masterType, on ? ms_kfMaxVolume : ms_kfMinVolume);
    ms_iMasterTypeGatesOn[masterType] = on ? 1 : 0;
}

bool CAudioMixer::IsMasterTypeGateOn(int32_t masterType) {
    return CAudioInfo::IsMasterType(masterType) && ms_iMasterTypeGatesOn[masterType] != 0;
}

void CAudioMixer::InterpolateVolume(int32_t masterType, float target, float duration) {
    if (!CAudioInfo::IsMasterType(masterType)) return;
    // Only a duration above 0 becomes a ramp, which keeps UpdateVolumeInterpolation from dividing
    // by zero. The request alone does not move the level; the first step comes with the next
    // Update.
    if (duration > 0.0f) {
        if (ms_Instance == nullptr) return;
        ms_Instance->m_apInterpolations[masterType]->Request(target, target - ms_fEngineVolumes[masterType],
                                                              duration);
        return;
    }
    ms_fEngineVolumes[masterType] = ClipVolume(target);
    UpdateVolume(masterType);
}

void CAudioMixer::Update(float) {
    for (int32_t type = 0; type < AUDIO_Cl_MasterTypeCount; ++type) UpdateVolumeInterpolation(type);
}

void CAudioMixer::UpdateVolumeInterpolation(int32_t masterType) {
    if (ms_Instance == nullptr || !CAudioInfo::IsMasterType(masterType)) return;
    SVolumeInterpolation& ramp = *ms_Instance->m_apInterpolations[masterType];
    if (ramp.m_bActive == 0) return;
    const CTimeManager* clock = CTimeManager::GetInstance();
    // Without a clock the frame time is 0, so the ramp waits where it is.
    const float dt = clock != nullptr ? clock->GetDT() : 0.0f;
    // The change is spread evenly over time: -12 dB over 2 s with a frame of 0.5 s gives -3 dB a
    // frame.
    const float step = dt * ramp.m_fTotalChange / ramp.m_fDuration;
    ramp.m_fElapsed += dt;
    ramp.m_fApplied += step;
    float& level = ms_fEngineVolumes[masterType];
    // Reaching the duration exactly still takes a normal step. In the example above the fourth
    // frame ends at 2.0 s with the ramp still active, and the fifth lands on the target and ends
    // it.
    if (ramp.m_fElapsed <= ramp.m_fDuration) {
        level = ClipVolume(level + step);
    } else {
        // The last step lands on the target itself, whatever the sum of the
        // steps rounded to.
        level = ClipVolume(ramp.m_fTarget);
        ramp.m_bActive = 0;
    }
    UpdateVolume(masterType);
}

const SVolumeInterpolation* CAudioMixer::GetInterpolation(int32_t masterType) {
    if (ms_Instance == nullptr || !CAudioInfo::IsMasterType(masterType)) return nullptr;
    // The ramp belongs to the mixer, so the pointer is good only until DeleteInstance.
    return ms_Instance->m_apInterpolations[masterType];
}

void CAudioMixer::CreatePresets(int32_t count) {
    // A count of 0 or less leaves the list empty, so a later call can still make the presets.
    if (ms_pVolumePresetsVector == nullptr || !ms_pVolumePresetsVector->empty() || count <= 0) return;
    ms_pVolumePresetsVector->assign(static_cast<size_t>(count), std::vector<float>(AUDIO_Cl_MasterTypeCount, 0.0f));
}

int32_t CAudioMixer::GetPresetCount() {
    return ms_pVolumePresetsVector != nullptr ? static_cast<int32_t>(ms_pVolumePresetsVector->size()) : 0;
}

void CAudioMixer::SetVolumePresetValue(uint32_t preset, int32_t masterType, float dB) {
    // The count is 0 while there is no list, so this test also guards the dereference below. A
    // negative number passed as a preset becomes a huge unsigned one and is refused too.
    if (preset >= static_cast<uint32_t>(GetPresetCount()) || !CAudioInfo::IsMasterType(masterType)) return;
    (*ms_pVolumePresetsVector)[preset][Index(masterType)] = dB;
}

float CAudioMixer::GetVolumePresetValue(uint32_t preset, int32_t masterType) {
    if (preset >= static_cast<uint32_t>(GetPresetCount()) || !CAudioInfo::IsMasterType(masterType)) return 0.0f;
    return (*ms_pVolumePresetsVector)[preset][Index(masterType)];
}

void CAudioMixer::LoadPreset(uint32_t preset) {
    if (ms_Instance == nullptr) return;
    CAudioMixer& mixer = *ms_Instance;
    mixer.m_iLastPreset = static_cast<int32_t>(preset);
    for (int32_t type = 0; type < AUDIO_Cl_MasterTypeCount; ++type) {
        // A preset that does not exist reads 0 for each type, so loading it takes the last
        // preset's share back out.
        const float value = GetVolumePresetValue(preset, type);
        const SVolumeInterpolation& ramp = *mixer.m_apInterpolations[type];
        // While a ramp runs, the base is where it will end and not where it is now; otherwise
        // loading presets in quick succession would lose the part not yet applied.
        const float base = ramp.m_bActive != 0 ? ramp.m_fTarget : ms_fEngineVolumes[type];
        // Swaps the old preset's share for the new one and keeps the rest of the level. At -5 dB
        // with -3 from the last preset, a new value of -10 gives -5 - 10 + 3 = -12: the type's own
        // -2 plus the preset's -10.
        InterpolateVolume(type, base + value - mixer.m_afAppliedPresetValues[type],
                          CAudioInfo::GetMasterType_VolumeInterpTime(type));
        // Recorded at the request, not when the ramp ends; this agrees with the base above, which
        // counts a running ramp as finished.
        mixer.m_afAppliedPresetValues[type] = value;
    }
}

int32_t CAudioMixer::GetLastPreset() { return ms_Instance != nullptr ? ms_Instance->m_iLastPreset : -1; }


// The answer the scripts see is always 0; the change reaches the sound only
// while the object has a request.
int32_t CAudioMixer::ChangeVolumeOfEvent(CAudioObject* object, float volume, float time) {
    // A pending object has no request yet, so a change made while it waits is dropped and not kept
    // for its start.
    if (object != nullptr && object->GetSoundRequestId() != K_SoundRequestId_None)
        CVuskInterface::ChangeVolumeSoundRequest(object->GetSoundRequestId(), volume, time);
    return 0;
}

