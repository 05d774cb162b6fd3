// Project data loading and the event binder.
#include "sound/base/snd_dataload.h"

#include <cstring>

#include "sound/base/snd_project.h"
#include "sound/base/snd_repository.h"

namespace Vusk::Private {

// Sets up and tears down the data of a sound project, answers queries on its state and binds event
// records to objects. Start-up initialises the settings from the project object, then creates a
// repository entry for each multitrack channel in them. At the end
// SND_fn_vPrepareDesInitDataLoadSnd has to run before SND_fn_bDesInitDataLoadSndImpl, because it
// reads the loading mode from the settings that the latter destroys. Handle clean-up, the effect
// reset and reloads go out through SND_g_ProjectDataHooks, whose entries may be null.
int32_t SND_fn_lInitDataLoadSndImpl(uint32_t projectId) {
    ObjectInfoHandle project = SND_GetAtomicObjectImpl(projectId);
    VuskProjectSettings* settings = TheProjectSettings();
    if (settings == nullptr || settings->Initialize(project) < 0) return 1;
    VuskRepository* repository = TheRepository();
    if (repository == nullptr) return 1;
    auto& channels = settings->GetMultitrackChannelVolumeMap();
    for (auto* entry = channels.Begin(); entry != channels.End(); ++entry) {
        repository->m_MTTChannels.CreateEntry(entry->key);
    }
    return 0;
}

void SND_fn_vPrepareDesInitDataLoadSnd() {
    VuskProjectSettings* settings = TheProjectSettings();
    if (settings != nullptr && settings->GetLoadingMode() == SND_C_LoadingModePackage &&
        SND_g_ProjectDataHooks.ResetPackageHandleRepository != nullptr) {
        SND_g_ProjectDataHooks.ResetPackageHandleRepository();
    }
}

int32_t SND_fn_bDesInitDataLoadSndImpl() {
    if (SND_g_ProjectDataHooks.ClearObjectHandleRepository != nullptr) SND_g_ProjectDataHooks.ClearObjectHandleRepository();
    if (SND_g_ProjectDataHooks.ResetEffect != nullptr) SND_g_ProjectDataHooks.ResetEffect();
    // Comes last, so both hooks above run while the settings still exist.
    SND_vDestroyProjectSettings();
    return 0;
}

bool SND_fn_bIsProjectInitialisedImpl() {
    VuskRepository* repository = TheRepository();
    return repository != nullptr && repository->m_lProjectInitialised.load() != 0;
}

bool SND_fn_bIsProjectLocalisedImpl() {
    // The first test is false for a null repository, so the pointer on the right is used without a
    // check of its own.
    return SND_fn_bIsProjectInitialisedImpl() && TheRepository()->m_lProjectLocalised.load() != 0;
}

}  // namespace Vusk::Private

int32_t SND_GetProjectLoadingModeInternal() {
    Vusk::VuskRepository* repository = Vusk::TheRepository();
    return repository != nullptr ? repository->m_lProjectLoadingMode.load() : Vusk::SND_C_LoadingModeNone;
}

void SND_fn_vReloadDataForLanguageChange() {
    // Nothing is reloaded unless the project is both initialised and localised; after that the
    // loading mode picks the hook.
    if (!Vusk::Private::SND_fn_bIsProjectLocalisedImpl()) return;
    switch (SND_GetProjectLoadingModeInternal()) {
        case Vusk::SND_C_LoadingModeAtomic:
            if (SND_g_ProjectDataHooks.ReloadForLanguageChangeAtomic != nullptr) {
                SND_g_ProjectDataHooks.ReloadForLanguageChangeAtomic();
            }
            break;
        case Vusk::SND_C_LoadingModePackage:
            if (SND_g_ProjectDataHooks.ReloadForLanguageChangePackage != nullptr) {
                SND_g_ProjectDataHooks.ReloadForLanguageChangePackage();
            }
            break;
        default:
            break;
    }
}

namespace {

// One reference on the id's entry (created empty when unknown); 0 for the
// null id. The index is the union-friendly handle kept in the record.
uint32_t TakeReference(uint32_t id) {
    Vusk::Private::ObjectManager* manager = Vusk::Private::ObjManager();
    if (id == SND_C_NullObjectId || manager == nullptr) return 0;
    const Vusk::Private::ObjectInfoHandle handle = manager->GetObjectHandle(id);
    // This reference is not given back here: the returned index stands for it in the record.
    handle.IncRefCount();
    return handle.GetInternalIndex();
}

constexpr uint32_t kBoundWord = 52 / 4;

}  // namespace

// Rewrites the record in place and does not look at the bound flag first. Bind a record only once:
// a second call would take the stored indices for object ids.
bool SND_fn_bInitBinEvent(SND_tdstBlockEvent* event, void* variableData, uint32_t variableSize) {
    if (event == nullptr) return false;
    uint32_t* w = event->aulWords;
    // Takes byte offsets into the record, so ref(28) replaces w[7].
    auto ref = [&](uint32_t byte) { w[byte / 4] = TakeReference(w[byte / 4]); };
    // The array word becomes an offset checked against the variable data.
    auto array = [&](uint32_t wordByte, uint32_t countByte, uint64_t elementBytes) {
        const uint32_t count = w[countByte / 4];
        if (count == 0 || variableData == nullptr) {
            // The count is left as it is and may be non-zero when there is no variable data, so
            // readers must test this marker and not the count.
            w[wordByte / 4] = SND_C_EventNoArray;
            return true;
        }
        // The sum needs 64 bits: offset 0xFFFFFFF0 with 2 elements of 12 bytes would wrap to 8 in
        // 32 bits and pass the check.
        return uint64_t{w[wordByte / 4]} + uint64_t{count} * elementBytes <= variableSize;
    };
    // Held until the function returns, over all the lookups and reference counts below.
    VuskDataAutoLock lock;
    switch (w[1]) {
        case 1:
            ref(8);
            ref(28);
            break;
        case 2:
            ref(8);
            break;
        // These kinds have no ids to replace but are still marked bound.
        case 3:
        case 8:
        case 10:
            break;
        case 4:
            ref(8);
            ref(12);
            break;
        case 5:
        case 6:
        case 7:
        case 9:
            ref(8);
            ref(24);
            break;
        case 11:
            // Checked before ref(16), so a refused event has taken no reference. The ids inside
            // the array are left as they are.
            if (!array(20, 24, 12)) {  // event id, a word not read, value
                w[kBoundWord] = 0;
                return false;
            }
            ref(16);
            break;
        case 12: {
            if (!array(8, 12, 4)) {
                w[kBoundWord] = 0;
                return false;
            }
            if (w[8 / 4] != SND_C_EventNoArray) {
                // The ids may sit unaligned in the variable data.
                auto* ids = static_cast<uint8_t*>(variableData) + w[8 / 4];
                // The ids are replaced inside the caller's variable data, which afterwards holds
                // indices, with 0 for a null id. The range check above covers each of these 4-byte
                // accesses.
                for (uint32_t i = 0; i < w[12 / 4]; ++i) {
                    uint32_t id;
                    std::memcpy(&id, ids + 4 * i, 4);
                    id = TakeReference(id);
                    std::memcpy(ids + 4 * i, &id, 4);
                }
            }
            break;
        }
        default:
            w[kBoundWord] = 0;
            return false;
    }
    w[kBoundWord] = 1;
    return true;
}
