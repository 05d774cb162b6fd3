// Per-object sound properties, roll-off records and the extra pitch.
#include "engine/audio/audio_special.h"

#include <new>

#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"

// Answers the sound engine's questions about an object's sounds from four tables keyed by the
// object's address, which the setters fill and the Remove and Reset methods empty. The tables do
// not own the objects, so entries must go before an address is used again, or the next object
// there inherits them. Without the instance the setters do nothing and the queries act as if no
// entry existed. Roll-off records need no instance; the caller holds them by pointer. The extra
// pitch is one shared ramp that SetExtraPitch starts, UpdateExtraPitch advances and GetExtraPitch
// reads.
CSpecialAudioProperties* CSpecialAudioProperties::ms_Instance = nullptr;
CSpecialAudioProperties::stExtraPitch CSpecialAudioProperties::ms_stExtraPitch;

void CSpecialAudioProperties::Create() {
    // A second call keeps the existing instance and its tables, but the pitch ramp goes back to
    // rest at 1 either way.
    if (ms_Instance == nullptr) ms_Instance = new (std::nothrow) CSpecialAudioProperties;
    ms_stExtraPitch = stExtraPitch{};
}

void CSpecialAudioProperties::Destroy() {
    delete ms_Instance;
    ms_Instance = nullptr;
}

// The record is built by placement new in memory from _MEM_p_Alloc, so it must be released with
// _MEM_Free, never delete. A pointer already in *record is overwritten without being freed, and
// becomes null when the allocation fails.
void CSpecialAudioProperties::CreateSoundRolloff(SSoundRolloff** record) {
    if (record == nullptr) return;
    void* memory = _MEM_p_Alloc(sizeof(SSoundRolloff), "sound rolloff");
    *record = memory != nullptr ? new (memory) SSoundRolloff : nullptr;
}

// The cursor is a copy, so the caller's own does not move and has to be advanced by the returned
// count.
uint32_t CSpecialAudioProperties::LoadSoundRolloff(SSoundRolloff** record, char* cursor, uint32_t available) {
    if (record == nullptr) return available + 1;
    *record = nullptr;
    // With 8 bytes left the result is 9, more than there are, which marks the refusal. *record is
    // already null by then, so a refused load leaves no stale pointer.
    if (cursor == nullptr || available < AUDIO_Cul_SoundRolloffBytes) return available + 1;
    CreateSoundRolloff(record);
    if (*record == nullptr) return available + 1;
    (void)_LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    (*record)->ul_FirstValue = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    (*record)->ul_ObjectId = _LOA_ReadULong(&cursor, LOA_eBinFlags_Field);
    return AUDIO_Cul_SoundRolloffBytes;
}

void CSpecialAudioProperties::DuplicateSoundRolloff(const SSoundRolloff* source, SSoundRolloff** record) {
    // A null source leaves *record untouched. Otherwise the copy gets memory of its own, so both
    // records have to be freed.
    if (source == nullptr || record == nullptr) return;
    CreateSoundRolloff(record);
    if (*record != nullptr) **record = *source;
}

void CSpecialAudioProperties::FreeSoundRolloff(SSoundRolloff** record) {
    if (record == nullptr || *record == nullptr) return;
    _MEM_Free(*record);
    *record = nullptr;
}

float CSpecialAudioProperties::GetExtraPitch() {
    const stExtraPitch& p = ms_stExtraPitch;
    // Linear in the progress: from 1 to 0.5 over 2 seconds, 0.5 seconds in, the progress is 0.25
    // and the pitch 0.875. At progress 1 this is the target itself.
    return p.f_Start + (p.f_Target - p.f_Start) * p.f_Progress;
}

void CSpecialAudioProperties::SetExtraPitch(float target, float duration) {
    if (ms_Instance == nullptr) return;
    // Read before the ramp is overwritten, so a change in the middle of a ramp goes on from the
    // pitch reached so far, without a jump.
    const float current = GetExtraPitch();
    ms_stExtraPitch = {0.0f, current, target, duration};
}

void CSpecialAudioProperties::UpdateExtraPitch(float frameSeconds) {
    if (ms_Instance == nullptr) return;
    stExtraPitch& p = ms_stExtraPitch;
    // A duration of 0 or less skips the division and falls through to the end of the ramp.
    if (p.f_Duration > 0.0f) {
        p.f_Progress += frameSeconds / p.f_Duration;
        if (p.f_Progress < 1.0f) return;
    }
    // Held at exactly 1, since a long frame can overshoot and would carry the pitch past the
    // target.
    p.f_Progress = 1.0f;
    p.f_Duration = 0.0f;
}

bool CSpecialAudioProperties::bGetObjectMultiLayerValue(const OBJ_tdst_GameObject_* object, uint32_t parameter,
                                                        float* value) {
    if (ms_Instance == nullptr) return false;
    const auto entry = ms_Instance->m_MultilayerValues.find(object);
    if (entry == ms_Instance->m_MultilayerValues.end()) return false;
    const auto found = entry->second.find(parameter);
    // Once an object has one parameter set, a query for another still returns true, with 0 as its
    // value. The lookups use find, so a query never adds an entry.
    if (value != nullptr) *value = found != entry->second.end() ? found->second : 0.0f;
    return true;
}

bool CSpecialAudioProperties::bGetObjectMultiLayerFlag(const OBJ_tdst_GameObject_* object, uint32_t parameter,
                                                       bool* flag) {
    if (ms_Instance == nullptr) return false;
    const auto entry = ms_Instance->m_MultilayerValues.find(object);
    if (entry == ms_Instance->m_MultilayerValues.end()) return false;
    const auto found = entry->second.find(parameter);
    // Flags share the table of the values: anything but 0, such as 0.5, counts as set, and a
    // missing parameter as not set.
    if (flag != nullptr) *flag = found != entry->second.end() && found->second != 0.0f;
    return true;
}

bool CSpecialAudioProperties::bGetSoundObstructionValueForObject(const OBJ_tdst_GameObject_* object, float* value) {
    if (ms_Instance == nullptr) return false;
    const auto entry = ms_Instance->m_ObstructionValues.find(object);
    if (entry == ms_Instance->m_ObstructionValues.end()) return false;
    if (value != nullptr) *value = entry->second;
    return true;
}

bool CSpecialAudioProperties::bGetSoundExtraCoeffValues(const OBJ_tdst_GameObject_* object, uint32_t sound,
                                                        float* first, float* second, float* third) {
    if (ms_Instance == nullptr) return false;
    const auto entry = ms_Instance->m_ExtraCoeffs.find(object);
    if (entry == ms_Instance->m_ExtraCoeffs.end()) return false;
    const stSoundExtraCoeffValues* chosen = nullptr;
    // An exact match ends the search, while entries for every sound only replace one another as
    // candidates. With entries for any, 7 and any in that order, sound 7 gets the second and sound
    // 9 the third.
    for (const stSoundExtraCoeffValues& e : entry->second) {
        if (e.ul_SoundKey == sound) {
            chosen = &e;
            break;
        }
        if (e.ul_SoundKey == AUDIO_Cul_AnySound) chosen = &e;
    }
    if (chosen == nullptr) return false;
    // The coefficients are stored in reverse, so the first comes from index 2.
    // AddSoundExtraCoeffValues must keep the same order.
    if (first != nullptr) *first = chosen->af_Coeffs[2];
    if (second != nullptr) *second = chosen->af_Coeffs[1];
    if (third != nullptr) *third = chosen->af_Coeffs[0];
    return true;
}

void CSpecialAudioProperties::GetWiimoteSpeakerConfigForSound(const OBJ_tdst_GameObject_* object, uint32_t sound,
                                                              bool remotes[AUDIO_Cl_RemoteCount]) {
    // Filled before any lookup, so each early return leaves all the remotes on.
    for (int32_t i = 0; i < AUDIO_Cl_RemoteCount; ++i) remotes[i] = true;
    if (ms_Instance == nullptr) return;
    const auto entry = ms_Instance->m_WiimoteConfigs.find(object);
    if (entry == ms_Instance->m_WiimoteConfigs.end()) return;
    for (const stSoundWiimoteConfig& c : entry->second) {
        // Only an exact key matches; AUDIO_Cul_AnySound has no special meaning in this table.
        if (c.ul_SoundKey != sound) continue;
        for (int32_t i = 0; i < AUDIO_Cl_RemoteCount; ++i) remotes[i] = c.ab_Remote[i];
        return;
    }
}

CSpecialAudioProperties::stSoundWiimoteConfig& CSpecialAudioProperties::roGetOrCreateSoundWiimoteConfig(
    const OBJ_tdst_GameObject_* object, uint32_t sound) {
    std::vector<stSoundWiimoteConfig>& configs = m_WiimoteConfigs[object];
    for (stSoundWiimoteConfig& c : configs) {
        if (c.ul_SoundKey == sound) return c;
    }
    // New entries start with all remotes on, the same answer as having no entry. The returned
    // reference holds only until the list next grows or is erased.
    configs.push_back({sound, {true, true, true, true}});
    return configs.back();
}

void CSpecialAudioProperties::SendSoundToWiimoteSpeaker(OBJ_tdst_GameObject_* object, int32_t sound, int32_t remote) {
    if (ms_Instance == nullptr || remote < 0 || remote >= AUDIO_Cl_RemoteCount) return;
    stSoundWiimoteConfig& c = ms_Instance->roGetOrCreateSoundWiimoteConfig(object, static_cast<uint32_t>(sound));
    // Clearing first makes a later call replace the earlier choice: remote 2 leaves false, false,
    // true, false.
    for (bool& b : c.ab_Remote) b = false;
    c.ab_Remote[remote] = true;
}

void CSpecialAudioProperties::ResetWiimoteSpeakerConfigsForActor(const OBJ_tdst_GameObject_* object) {
    if (ms_Instance != nullptr) ms_Instance->m_WiimoteConfigs.erase(object);
}

void CSpecialAudioProperties::SetObjectMultiLayerValue(const OBJ_tdst_GameObject_* object, uint32_t parameter,
                                                       float value) {
    if (ms_Instance != nullptr) ms_Instance->m_MultilayerValues[object][parameter] = value;
}

void CSpecialAudioProperties::SetSoundObstructionValueForObject(const OBJ_tdst_GameObject_* object, float value) {
    if (ms_Instance != nullptr) ms_Instance->m_ObstructionValues[object] = value;
}

void CSpecialAudioProperties::AddSoundExtraCoeffValues(const OBJ_tdst_GameObject_* object, uint32_t sound,
                                                       float first, float second, float third) {
    // Appends without replacing: for a repeated sound the first entry added stays in force, for
    // AUDIO_Cul_AnySound the last.
    if (ms_Instance != nullptr) ms_Instance->m_ExtraCoeffs[object].push_back({sound, {third, second, first}});
}

void CSpecialAudioProperties::RemoveMultiLayerValuesForObject(const OBJ_tdst_GameObject_* object) {
    if (ms_Instance != nullptr) ms_Instance->m_MultilayerValues.erase(object);
}

void CSpecialAudioProperties::RemoveSoundObstructionValueForObject(const OBJ_tdst_GameObject_* object) {
    if (ms_Instance != nullptr) ms_Instance->m_ObstructionValues.erase(object);
}

void CSpecialAudioProperties::RemoveExtraCoeffValuesForObject(const OBJ_tdst_GameObject_* object) {
    if (ms_Instance != nullptr) ms_Instance->m_ExtraCoeffs.erase(object);
}
