// The project description's reader and the project settings.
#include "sound/base/snd_project.h"

#include <cstring>
#include <new>

#include "sound/base/snd_datadir.h"
#include "sound/base/snd_error.h"
#include "sound/base/snd_memory.h"
#include "sound/base/snd_object_handles.h"
#include "sound/base/snd_package.h"
#include "sound/base/snd_singleton.h"
#include "sound/base/snd_string.h"

namespace {

// The hook table takes functions that return nothing here, so these wrappers drop the results.
void DesInitAtomic() { (void)SND_fn_bDesInitDataLoadSnd_Atomic(); }
void DesInitPackage() { (void)SND_fn_bDesInitDataLoadSnd_Package(); }
void ReloadAtomic() { (void)SND_fn_vReloadDataForLanguageChange_Atomic(); }
void ResetPackageHandles() {
    SND_PackageManager* manager = SND_PackageManager::Instance();
    if (manager != nullptr) manager->Handles().Reset();
}

}  // namespace

// The entries go by position, so their order must follow the fields of SND_tdstProjectDataHooks. A
// null entry means no hook: VuskProjectSettings tests each pointer it uses before the call.
const SND_tdstProjectDataHooks SND_C_DefaultProjectDataHooks = {
    nullptr,       nullptr,        &SND_fn_bInitDataLoadSnd_Atomic, &DesInitAtomic,
    &DesInitPackage, &ReloadAtomic, &SND_fn_vReloadDataForLanguageChange_Package,
    &ResetPackageHandles, &Vusk::SND_vClearObjectHandleRepository, nullptr};
SND_tdstProjectDataHooks SND_g_ProjectDataHooks = SND_C_DefaultProjectDataHooks;

namespace {

// The project's words are stored highest byte first, unlike those of the package files: 12 34 56
// 78 gives 0x12345678.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
// 3F 80 00 00 gives 1.0. memcpy moves the bits without breaking the aliasing rules, as a pointer
// cast would.
float BeFloat(const uint8_t* p) {
    const uint32_t bits = Be32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void Refuse(const char* why) { VuskExt::Error::SND_fn_vDisplayError("SND_LoadProject", why); }

// Indexed by the SND_PROJECT_TABLE_ values, so the order must match them. These are the sizes in
// memory, which may differ from the file's record sizes in SND_C_ProjectRecordBytes.
constexpr uint32_t kNativeRecordBytes[SND_C_ProjectTableCount] = {
    sizeof(_tdstReverbPreset), sizeof(_tdstOcclusionPreset), sizeof(_tdstMTTChannelRecord),
    sizeof(_tdstSoundTextureRecord), sizeof(_tdstMultilayerParameter)};

void ReadRecord(uint32_t table, const uint8_t* in, uint8_t* out) {
    switch (table) {
        case SND_PROJECT_TABLE_REVERB: {
            auto* r = reinterpret_cast<_tdstReverbPreset*>(out);
            // Listed in the order of the file, so the struct's own field order does not matter.
            uint32_t* words[] = {&r->ulId,      &r->ulReverbTime, &r->ulPreDelay, &r->ulColoration,
                                 &r->ulDamping, &r->ulMix,        &r->ulCrosstalk};
            for (uint32_t i = 0; i < 7; ++i) *words[i] = Be32(in + 4 * i);
            break;
        }
        case SND_PROJECT_TABLE_OCCLUSION: {
            auto* r = reinterpret_cast<_tdstOcclusionPreset*>(out);
            r->ulId = Be32(in);
            r->ulSoftwareFilter = Be32(in + 4);
            float* floats[] = {&r->fAttenuation, &r->fHwVoiceVolume, &r->fHwVoiceCutoff,
                               &r->fBandCentre,  &r->fBandWidth,     &r->fBandVolume};
            // The six floats fill bytes 8 to 31 of the file's record; the flags follow at 32.
            for (uint32_t i = 0; i < 6; ++i) *floats[i] = BeFloat(in + 8 + 4 * i);
            r->ulFlags = Be32(in + 32);
            break;
        }
        case SND_PROJECT_TABLE_MTT_CHANNEL:
            reinterpret_cast<_tdstMTTChannelRecord*>(out)->ulId = Be32(in);
            break;
        case SND_PROJECT_TABLE_SOUND_TEXTURE: {
            auto* r = reinterpret_cast<_tdstSoundTextureRecord*>(out);
            r->ulId = Be32(in);
            r->ulResourceId = Be32(in + 4);
            r->fReadRate = BeFloat(in + 8);
            r->fContactDuration = BeFloat(in + 12);
            break;
        }
        // Stands for the multilayer table. A further table would land here unnoticed, so it needs
        // its own case both here and in SetTable.
        default: {
            auto* r = reinterpret_cast<_tdstMultilayerParameter*>(out);
            r->ulId = Be32(in);
            r->fDefault = BeFloat(in + 4);
            r->ulReserved = Be32(in + 8);
            break;
        }
    }
}

// Where each table's pointer and count live in the record.
void SetTable(_tdstProjectDesc& d, uint32_t table, const void* records, uint32_t count) {
    switch (table) {
        case SND_PROJECT_TABLE_REVERB:
            d.pReverb = static_cast<const _tdstReverbPreset*>(records);
            d.ulReverbCount = count;
            break;
        case SND_PROJECT_TABLE_OCCLUSION:
            d.pOcclusion = static_cast<const _tdstOcclusionPreset*>(records);
            d.ulOcclusionCount = count;
            break;
        case SND_PROJECT_TABLE_MTT_CHANNEL:
            d.pMTTChannel = static_cast<const _tdstMTTChannelRecord*>(records);
            d.ulMTTChannelCount = count;
            break;
        case SND_PROJECT_TABLE_SOUND_TEXTURE:
            d.pSoundTexture = static_cast<const _tdstSoundTextureRecord*>(records);
            d.ulSoundTextureCount = count;
            break;
        default:
            d.pMultilayer = static_cast<const _tdstMultilayerParameter*>(records);
            d.ulMultilayerCount = count;
            break;
    }
}

}  // namespace

void* SND_pLoadProjectRecord(const void* data, uint32_t size, uint32_t* userData) {
    // Works in two passes: the first checks each table and adds up the memory needed, the second
    // fills one block with the description in front and the native tables behind it. Nothing is
    // allocated until all checks have passed, so the refusals have nothing to free. The table
    // pointers lead into the same block and die with it in SND_vFreeProjectRecord.
    const auto* in = static_cast<const uint8_t*>(data);
    if (in == nullptr || size < SND_C_ProjectDescBytes) {
        Refuse("project description shorter than its 244 bytes");
        return nullptr;
    }
    // The table offsets and counts come from the file: each table must lie
    // inside the blob, and the blob inside the bytes read.
    const uint32_t blobOffset = Be32(in + SND_C_ProjectOffsetBlob);
    // An offset equal to size is accepted and means an empty blob, which suits only a project
    // whose tables are all empty.
    if (blobOffset < SND_C_ProjectDescBytes || blobOffset > size) {
        Refuse("project tables blob outside the project");
        return nullptr;
    }
    const uint8_t* blob = in + blobOffset;
    const uint64_t blobBytes = size - blobOffset;
    uint32_t offsets[SND_C_ProjectTableCount];
    uint32_t counts[SND_C_ProjectTableCount];
    uint64_t storage = sizeof(_tdstProjectDesc);
    for (uint32_t t = 0; t < SND_C_ProjectTableCount; ++t) {
        offsets[t] = Be32(in + SND_C_ProjectOffsetTables + 8 * t);
        counts[t] = Be32(in + SND_C_ProjectOffsetTables + 8 * t + 4);
        // The offset of an empty table is not looked at, so it may hold anything.
        if (counts[t] == 0) continue;
        // Computed in 64 bits, so a huge count cannot wrap. At offset 100, ten records of 28 bytes
        // end at 380: a blob of 380 bytes passes, one of 379 does not.
        if (uint64_t{offsets[t]} + uint64_t{counts[t]} * SND_C_ProjectRecordBytes[t] > blobBytes) {
            Refuse("project table leaves the tables blob");
            return nullptr;
        }
        storage += uint64_t{counts[t]} * kNativeRecordBytes[t];
    }
    // Keeps the 64-bit sum within the 32-bit size that Alloc is given below.
    if (storage > 0x7FFFFFFFu) {
        Refuse("project tables too large");
        return nullptr;
    }
    auto* record = static_cast<uint8_t*>(VuskExt::Memory::Alloc(static_cast<uint32_t>(storage), 8,
                                                                VuskExt::Memory::MEMORY_DEFAULT,
                                                                VuskExt::Memory::ALLOCATOR_DEFAULT));
    if (record == nullptr) return nullptr;
    // The braces initialise every field, so those not filled below hold no leftovers of the heap.
    auto* d = new (record) _tdstProjectDesc{};
    d->ulVersion = Be32(in);
    std::memcpy(d->szLoadingMode, in + 4, SND_C_ProjectLoadingModeBytes);
    d->szLoadingMode[SND_C_ProjectLoadingModeBytes - 1] = '\0';  // a name without its zero ends here
    d->ulLocalised = Be32(in + 132);
    d->lMaxStreams = static_cast<int32_t>(Be32(in + 140));
    d->lPrefetchLength = static_cast<int32_t>(Be32(in + 156));
    d->stObstruction.ulSoftwareFilter = Be32(in + 160);
    d->stObstruction.fCutoffFullObstruction = BeFloat(in + 164);
    d->stObstruction.fCutoffNoObstruction = BeFloat(in + 168);
    // The tables lie back to back without padding: with two reverb records, the occlusion table
    // starts 2 * sizeof(_tdstReverbPreset) bytes after the reverb table. A native record type with
    // a stricter alignment than the ones before it would break this.
    uint8_t* out = record + sizeof(_tdstProjectDesc);
    for (uint32_t t = 0; t < SND_C_ProjectTableCount; ++t) {
        if (counts[t] == 0) {
            SetTable(*d, t, nullptr, 0);
            continue;
        }
        SetTable(*d, t, out, counts[t]);
        for (uint32_t i = 0; i < counts[t]; ++i) {
            // The input moves by the file's record size and the output by the native one, so out
            // is advanced on its own.
            ReadRecord(t, blob + offsets[t] + i * SND_C_ProjectRecordBytes[t], out);
            out += kNativeRecordBytes[t];
        }
    }
    *userData = SND_C_ObjectClassProject;
    return record;
}

void SND_vFreeProjectRecord(void* record) {
    // The 8 repeats the one passed to Alloc in SND_pLoadProjectRecord; the two have to stay equal.
    VuskExt::Memory::Free(record, 8, VuskExt::Memory::MEMORY_DEFAULT, VuskExt::Memory::ALLOCATOR_DEFAULT);
}

// --- settings ------------------------------------------------------------------------
VuskProjectSettings::VuskProjectSettings() = default;

VuskProjectSettings::~VuskProjectSettings() {
    // The textures' resource references are dropped first, before a hook shuts the loading side
    // down. PostDesInitEngineConf is called even if Initialize never succeeded, the data hooks
    // only if it did.
    FreeMemory();
    if (SND_g_ProjectDataHooks.PostDesInitEngineConf != nullptr) SND_g_ProjectDataHooks.PostDesInitEngineConf();
    if (IsInitialized()) {
        const int32_t mode = GetLoadingMode();
        if (mode == Vusk::SND_C_LoadingModeAtomic && SND_g_ProjectDataHooks.DesInitDataLoadAtomic != nullptr) {
            SND_g_ProjectDataHooks.DesInitDataLoadAtomic();
        } else if (mode == Vusk::SND_C_LoadingModePackage && SND_g_ProjectDataHooks.DesInitDataLoadPackage != nullptr) {
            SND_g_ProjectDataHooks.DesInitDataLoadPackage();
        }
        // Cleared last, because GetLoadingMode answers SND_C_LoadingModeNone as soon as this flag
        // is 0.
        if (Vusk::VuskRepository* repository = Vusk::TheRepository()) repository->m_lProjectInitialised.exchange(0);
    }
}

bool VuskProjectSettings::IsInitialized() {
    Vusk::VuskRepository* repository = Vusk::TheRepository();
    // The state lives in the repository and not in this object; having no repository counts as not
    // initialised.
    return repository != nullptr && repository->m_lProjectInitialised.load() != 0;
}

int32_t VuskProjectSettings::GetLoadingMode() {
    if (!IsInitialized()) return Vusk::SND_C_LoadingModeNone;
    // The repository needs no null test here, as IsInitialized returns false without one.
    return Vusk::TheRepository()->m_lProjectLoadingMode.load();
}

bool VuskProjectSettings::IsValid(const _tdstProjectDesc& description) {
    if (description.ulVersion != SND_C_ProjectVersion) return false;
    // A localised project is refused while no language directory is set, so the language has to be
    // chosen before Initialize.
    return description.ulLocalised == 0 || SND_fn_csGetCurrentLangDirectory()[0] != '\0';
}

int32_t VuskProjectSettings::Initialize(const Vusk::Private::ObjectInfoHandle& projectHandle) {
    Vusk::VuskRepository* repository = Vusk::TheRepository();
    if (repository == nullptr) return SND_C_ResultOutOfMemory;
    if (IsInitialized()) return SND_C_ResultFail;
    const Vusk::Private::ObjectHandle<_tdstProjectDesc> project(projectHandle);
    const _tdstProjectDesc* description = project.GetNativePtr();
    // The class bits are the ones SND_pLoadProjectRecord stored. They are tested before IsValid
    // reads any field, since the handle's type alone does not prove what object lies behind it.
    if (!project || description == nullptr ||
        (project.GetUserData() & SND_C_ObjectClassMask) != SND_C_ObjectClassProject || !IsValid(*description)) {
        return SND_C_ResultInvalidArgument;
    }
    if (SND_fn_lStriCmp(description->szLoadingMode, "ATOMIC") == 0) {
        // In atomic mode the data loading starts here, ahead of BuildTables, which asks for the
        // textures' atomic objects. Package mode only notes the mode.
        if (SND_g_ProjectDataHooks.InitDataLoadAtomic != nullptr && !SND_g_ProjectDataHooks.InitDataLoadAtomic()) {
            return SND_C_ResultFail;
        }
        repository->m_lProjectLoadingMode.exchange(Vusk::SND_C_LoadingModeAtomic);
    } else if (SND_fn_lStriCmp(description->szLoadingMode, "PACKAGE") == 0) {
        repository->m_lProjectLoadingMode.exchange(Vusk::SND_C_LoadingModePackage);
    } else {
        return SND_C_ResultInvalidArgument;
    }
    repository->m_lProjectLocalised.exchange(description->ulLocalised != 0 ? 1 : 0);
    m_lPrefetchLength = description->lPrefetchLength;
    m_lMaxStreams = description->lMaxStreams;
    m_stObstruction = description->stObstruction;
    // The tables hold copies, so the settings do not need the description after this call. A
    // failure can leave some tables filled, hence FreeMemory.
    if (!BuildTables(*description)) {
        FreeMemory();
        return SND_C_ResultOutOfMemory;
    }
    // Set before the hook, so that PostInitEngineConf already sees an initialised project and can
    // ask for its mode; a refusal takes back the flag and the tables.
    repository->m_lProjectInitialised.exchange(1);
    const bool accepted =
        SND_g_ProjectDataHooks.PostInitEngineConf == nullptr || SND_g_ProjectDataHooks.PostInitEngineConf();
    if (accepted) return SND_C_ResultOk;
    repository->m_lProjectInitialised.exchange(0);
    FreeMemory();
    return SND_C_ResultFail;
}

namespace {
// An id seen again takes the later record.
template <class V>
bool Put(VuskFastMap<uint32_t, V>& map, uint32_t id, V value) {
    if (V* present = map.Find(id)) {
        *present = static_cast<V&&>(value);
        return true;
    }
    // Reached only for an id the map does not hold yet; null means the insertion failed, which
    // Initialize reports as out of memory.
    return map.InternalInsert(id, static_cast<V&&>(value)) != nullptr;
}
}  // namespace

bool VuskProjectSettings::BuildTables(const _tdstProjectDesc& d) {
    for (uint32_t i = 0; i < d.ulReverbCount; ++i) {
        if (!Put(m_Reverb, d.pReverb[i].ulId, d.pReverb[i])) return false;
    }
    for (uint32_t i = 0; i < d.ulOcclusionCount; ++i) {
        if (!Put(m_Occlusion, d.pOcclusion[i].ulId, d.pOcclusion[i])) return false;
    }
    for (uint32_t i = 0; i < d.ulMTTChannelCount; ++i) {
        // Only the id comes from the file; the channel's volume starts from its default.
        if (!Put(m_MTTChannel, d.pMTTChannel[i].ulId, Vusk::_tdstMTTrackVolume{})) return false;
    }
    for (uint32_t i = 0; i < d.ulSoundTextureCount; ++i) {
        // The resource is looked up once, here, and its handle stays with the texture until
        // FreeMemory.
        SND_tdstSoundTexture texture{d.pSoundTexture[i], Vusk::Private::ObjectHandle<_tdstBlockResourceMem>(
                                                            Vusk::Private::SND_GetAtomicObjectImpl(
                                                                d.pSoundTexture[i].ulResourceId))};
        if (!Put(m_SoundTexture, d.pSoundTexture[i].ulId, static_cast<SND_tdstSoundTexture&&>(texture))) return false;
    }
    for (uint32_t i = 0; i < d.ulMultilayerCount; ++i) {
        if (!Put(m_Multilayer, d.pMultilayer[i].ulId, d.pMultilayer[i])) return false;
    }
    return true;
}

void VuskProjectSettings::FreeMemory() {
    m_Reverb.Free();
    m_Occlusion.Free();
    m_MTTChannel.Free();
    m_SoundTexture.Free();  // each texture's resource reference goes with its record
    m_Multilayer.Free();
}

VuskProjectSettings* TheProjectSettings() { return CDynamicSingleton<VuskProjectSettings>::Instance(); }
void SND_vDestroyProjectSettings() { CDynamicSingleton<VuskProjectSettings>::DestroyInstance(); }
