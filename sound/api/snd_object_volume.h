// The volumes of sound object types and of single game objects within a
// type, each with an optional fade, and the table of registered types that
// holds them. Runs where commands execute (the main thread in the
// synchronous mode), without a lock of its own; what it publishes goes to the
// repositories, which other threads read. Volumes are 16.16 dB, fade
// durations 16.16 seconds.
#pragma once

#include <cstdint>

#include "sound/api/snd_api.h"
#include "sound/api/snd_node_list.h"
#include "sound/base/snd_fastmap.h"
#include "sound/base/snd_timer.h"
#include "sound/dsp/snd_effect.h"

namespace Vusk::Private {

// A 16.16 dB volume as the repositories keep it.
inline float SND_fn_fRealToDecibels(SndReal volume) { return static_cast<float>(volume) / 65536.0f; }

// A volume that may be fading, with its two cached reads. The timer is
// SND_C_InvalidTimer while no fade runs.
class FadedVolume {
public:
    // dirty: both reads recompute before they answer; else both answer 0 dB.
    explicit FadedVolume(bool dirty) : m_abDirty{dirty, dirty} {}
    FadedVolume(const FadedVolume&) = delete;
    FadedVolume& operator=(const FadedVolume&) = delete;
    ~FadedVolume();

    // The cached value, recomputed when dirty.
    SndReal Get(_SND_tdeVolumeValueType type);
    // A read of the current volume ends an expired fade.
    SndReal Compute(_SND_tdeVolumeValueType type);
    // Starts or retargets the volume. False only when a fade's timer cannot
    // be made: the level then jumps to its target.
    bool Set(SndReal volume, float durationSeconds, int32_t fadeType);
    void SetDirty() { m_abDirty[0] = m_abDirty[1] = true; }
    bool IsFading() const { return m_hTimer != SND_C_InvalidTimer && m_hTimer != nullptr; }
    SndReal Final() const { return m_rFinal; }

private:
    void EndFade();

    SndTimerHandle m_hTimer = SND_C_InvalidTimer;
    SndReal m_rStart = 0;
    SndReal m_rFinal = 0;
    SndReal m_rDuration = 0;
    int32_t m_eFadeType = 0;
    SndReal m_arCached[2] = {0, 0};
    bool m_abDirty[2];
};

class ObjectVolume;
// The type's records of its game objects, appended at the tail.
using ObjectVolumeList = NodeList<ObjectVolume>;

// The volume of one game object within one type; exists while the object's
// level differs from 0 dB or it has live associations.
class ObjectVolume {
public:
    ObjectVolume(void* gameObject, void* objectType);
    SndReal GetVolume(_SND_tdeVolumeValueType type) { return m_Volume.Get(type); }
    SndReal ComputeVolume(_SND_tdeVolumeValueType type) { return m_Volume.Compute(type); }
    void SetVolume(SndReal volume, float durationSeconds, int32_t fadeType);

    ObjectVolume* pNext = nullptr;
    ObjectVolume* pPrevious = nullptr;
    ObjectVolumeList* pOwner = nullptr;
    void* m_pGameObject;
    void* m_pObjectType;
    bool m_bDeletionAllowed = false;
    int32_t m_lAssoCount = 0;
    FadedVolume m_Volume{false};
};

using SND_tdfnRetInfoSoundObject = void (*)(void* soundObject, char* text, int32_t size);
using SND_tdfnRetSoundWiimoteSpeaker = void (*)(void* soundObject, void* userData, int32_t soundId,
                                                uint32_t& speakerMask);
constexpr uintptr_t kNoVolumeLine = static_cast<uintptr_t>(-2);

// What the engine keeps per registered sound object type.
class CTypeObjectInfos {
public:
    explicit CTypeObjectInfos(void* objectType);
    ~CTypeObjectInfos();
    CTypeObjectInfos(const CTypeObjectInfos&) = delete;
    CTypeObjectInfos& operator=(const CTypeObjectInfos&) = delete;

    SndReal GetTypeVolume(_SND_tdeVolumeValueType type) { return m_Volume.Get(type); }
    SndReal ComputeVolume(_SND_tdeVolumeValueType type) { return m_Volume.Compute(type); }
    void SetTypeVolume(SndReal volume, float durationSeconds, int32_t fadeType);

    ObjectVolume* GetObjectVolumeContainer(void* gameObject);
    // 0 for an object without a record.
    SndReal GetObjectVolume(void* gameObject, _SND_tdeVolumeValueType type);
    void SetObjectVolume(void* gameObject, SndReal volume, float durationSeconds, int32_t fadeType);
    void SetAllObjectVolume(SndReal volume, float durationSeconds, int32_t fadeType);
    void SetAllObjectVolumeButOne(void* gameObject, SndReal volume, float durationSeconds, int32_t fadeType);
    void IncrementObjectVolumeContainerAssoRef(void* gameObject);
    void DecrementObjectVolumeContainerAssoRef(void* gameObject);
    void EnableObjectVolumeContainerDeletion(void* gameObject);
    void EnableAllObjectVolumesDeletion();
    void DeleteObjectVolumeContainer(void* gameObject);
    void SetDirty();

    void* m_pObjectType;
    void* m_pVolumeLine = reinterpret_cast<void*>(kNoVolumeLine);
    SND_tdfnRetInfoSoundObject m_pfnInfo = nullptr;
    SND_tdfnRetSoundWiimoteSpeaker m_pfnWiimoteSpeaker = nullptr;
    ObjectVolumeList m_Objects;
    FadedVolume m_Volume{true};
    // The effects applied to every sound of the type.
    VUSKFXCHAININFO m_FxChain;
};

// The registered types, in registration order; never shrinks before the
// engine's end. Lookups go through a one-entry cache.
using TypeObjectSoundInfosMap = VuskFastMap<void*, CTypeObjectInfos*>;
extern TypeObjectSoundInfosMap g_typeObjectSoundInfosMap;
// The type's record, or null for a type that was never registered.
CTypeObjectInfos* FindTypeObjectInfos(void* objectType);
// The type's effect chain. An absent type is entered in the table without a
// record, as registration would find it, and has no chain: null.
VUSKFXCHAININFO* GetVuskFXChainInfo(void* objectType);

// Deletes the record when no association holds it and its level is back to
// 0 dB or deletion was allowed.
void DeleteVolumeStructure(ObjectVolume& record);
void GarbageCollectVolumeChangedObject();
// Once a sound frame: every type's and object's current and final volume to
// the repositories.
void UdpateObjectAndTypeVolumes();

}  // namespace Vusk::Private
