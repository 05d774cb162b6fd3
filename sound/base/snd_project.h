// The sound project: its description as stored (244 big-endian bytes, then a
// blob of five record tables), the record that the object manager keeps for
// it, and the project-wide settings built from that record.
#pragma once

#include <cstdint>

#include "sound/base/snd_fastmap.h"
#include "sound/base/snd_objects.h"
#include "sound/base/snd_repository.h"

// The stored layout.
constexpr uint32_t SND_C_ProjectDescBytes = 244;
constexpr uint32_t SND_C_ProjectLoadingModeBytes = 128;
constexpr uint32_t SND_C_ProjectVersion = 0x00220000u;  // 34.0
constexpr uint32_t SND_C_ProjectOffsetBlob = 148;
constexpr uint32_t SND_C_ProjectOffsetTables = 172;  // five (offset, count) pairs
constexpr uint32_t SND_C_ProjectTableCount = 5;
enum SND_tdeProjectTable : uint32_t {
    SND_PROJECT_TABLE_REVERB = 0,
    SND_PROJECT_TABLE_OCCLUSION = 1,
    SND_PROJECT_TABLE_MTT_CHANNEL = 2,
    SND_PROJECT_TABLE_SOUND_TEXTURE = 3,
    SND_PROJECT_TABLE_MULTILAYER = 4,
};
// Stored bytes per record, by table.
inline constexpr uint32_t SND_C_ProjectRecordBytes[SND_C_ProjectTableCount] = {28, 36, 4, 16, 12};

// The records, in this machine's byte order.
struct _tdstReverbPreset {
    uint32_t ulId;
    uint32_t ulReverbTime, ulPreDelay, ulColoration, ulDamping, ulMix, ulCrosstalk;  // 16.16
};
struct _tdstOcclusionPreset {
    uint32_t ulId;
    uint32_t ulSoftwareFilter;
    float fAttenuation, fHwVoiceVolume, fHwVoiceCutoff, fBandCentre, fBandWidth, fBandVolume;
    uint32_t ulFlags;
};
struct _tdstMTTChannelRecord {
    uint32_t ulId;
};
struct _tdstSoundTextureRecord {
    uint32_t ulId;
    uint32_t ulResourceId;
    float fReadRate;
    float fContactDuration;
};
struct _tdstMultilayerParameter {
    uint32_t ulId;
    float fDefault;
    uint32_t ulReserved;
};
struct _tdstObstructionPreset {
    uint32_t ulSoftwareFilter = 0;
    float fCutoffFullObstruction = 120.0f;
    float fCutoffNoObstruction = 20000.0f;
};

// The loaded project record. Tables point into the record's own storage; a
// table with no records is null.
struct _tdstProjectDesc {
    uint32_t ulVersion;
    char szLoadingMode[SND_C_ProjectLoadingModeBytes];
    uint32_t ulLocalised;
    int32_t lMaxStreams;
    int32_t lPrefetchLength;  // 16.16 seconds
    _tdstObstructionPreset stObstruction;
    const _tdstReverbPreset* pReverb;
    uint32_t ulReverbCount;
    const _tdstOcclusionPreset* pOcclusion;
    uint32_t ulOcclusionCount;
    const _tdstMTTChannelRecord* pMTTChannel;
    uint32_t ulMTTChannelCount;
    const _tdstSoundTextureRecord* pSoundTexture;
    uint32_t ulSoundTextureCount;
    const _tdstMultilayerParameter* pMultilayer;
    uint32_t ulMultilayerCount;
};

// Reads a stored project (description and blob) into a record in the sound
// memory; the user data names the project class. Null, with a report, when
// the bytes are too short, the blob lies outside them or a table's records
// leave the blob.
void* SND_pLoadProjectRecord(const void* data, uint32_t size, uint32_t* userData);
void SND_vFreeProjectRecord(void* record);

// What the project settings ask of the layers above and beside them, filled
// by those layers when they start. A null entry has nothing to do and
// succeeds.
struct SND_tdstProjectDataHooks {
    // The sound manager's acceptance of the project's configuration.
    bool (*PostInitEngineConf)();
    void (*PostDesInitEngineConf)();
    // The loading modes' start, end and language-change reload.
    bool (*InitDataLoadAtomic)();
    void (*DesInitDataLoadAtomic)();
    void (*DesInitDataLoadPackage)();
    void (*ReloadForLanguageChangeAtomic)();
    void (*ReloadForLanguageChangePackage)();
    // At the project's end: the package handles, the public object handles
    // and the global effect.
    void (*ResetPackageHandleRepository)();
    void (*ClearObjectHandleRepository)();
    void (*ResetEffect)();
};
extern SND_tdstProjectDataHooks SND_g_ProjectDataHooks;
// The hooks this folder fills itself: the loading modes and the package
// handles; the others wait for the layers above.
extern const SND_tdstProjectDataHooks SND_C_DefaultProjectDataHooks;

struct SND_tdstSoundTexture {
    _tdstSoundTextureRecord stRecord;
    Vusk::Private::ObjectHandle<_tdstBlockResourceMem> hResource;  // keeps the entry, does not load
};

class VuskProjectSettings {
public:
    VuskProjectSettings();
    ~VuskProjectSettings();
    VuskProjectSettings(const VuskProjectSettings&) = delete;
    VuskProjectSettings& operator=(const VuskProjectSettings&) = delete;

    int32_t Initialize(const Vusk::Private::ObjectInfoHandle& project);
    static bool IsInitialized();
    static int32_t GetLoadingMode();
    static bool IsValid(const _tdstProjectDesc& description);

    int32_t GetStreamingPrefetchBufferLength() const { return m_lPrefetchLength; }
    int32_t GetMaxStreamCount() const { return m_lMaxStreams; }
    const _tdstObstructionPreset& GetObstructionPreset() const { return m_stObstruction; }
    const _tdstReverbPreset* GetReverbPreset(uint32_t id) { return m_Reverb.Find(id); }
    const _tdstOcclusionPreset* GetOcclusionPreset(uint32_t id) { return m_Occlusion.Find(id); }
    Vusk::_tdstMTTrackVolume* GetMultitrackChannelVolume(uint32_t id) { return m_MTTChannel.Find(id); }
    const SND_tdstSoundTexture* GetSoundTexture(uint32_t id) { return m_SoundTexture.Find(id); }
    const _tdstMultilayerParameter* GetMultilayerParameter(uint32_t id) { return m_Multilayer.Find(id); }
    VuskFastMap<uint32_t, Vusk::_tdstMTTrackVolume>& GetMultitrackChannelVolumeMap() { return m_MTTChannel; }
    VuskFastMap<uint32_t, _tdstMultilayerParameter>& GetMultilayerParemeterMap() { return m_Multilayer; }
    void FreeMemory();

private:
    bool BuildTables(const _tdstProjectDesc& description);

    int32_t m_lPrefetchLength = 0;
    int32_t m_lMaxStreams = 0;
    VuskFastMap<uint32_t, _tdstReverbPreset> m_Reverb{0};
    _tdstObstructionPreset m_stObstruction;
    VuskFastMap<uint32_t, _tdstOcclusionPreset> m_Occlusion{0};
    VuskFastMap<uint32_t, Vusk::_tdstMTTrackVolume> m_MTTChannel{0};
    VuskFastMap<uint32_t, SND_tdstSoundTexture> m_SoundTexture{0};
    VuskFastMap<uint32_t, _tdstMultilayerParameter> m_Multilayer{0};
};

// The settings singleton, created on first use (null when the sound memory
// has no room), and its end.
VuskProjectSettings* TheProjectSettings();
void SND_vDestroyProjectSettings();
