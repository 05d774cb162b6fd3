// Shape and skeleton-information files and the road that loads an
// object's animation state: the four keys the object file left in the
// record (default animation, shape, skeleton model, skeleton information)
// are loaded through key references right after the object. Counts are
// checked against the bytes present; a refused file keeps nothing. Main
// thread or the loader thread.
#include <cstring>

#include "engine/anim/ani_local.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "engine/world/wor.h"

/*
 * Shape file                          Skeleton-information file
 *   u8  count (first 64 kept)           u16 version (loader byte order)
 *   count x { u8 bone (< 64),           u8  count (above 64 taken as 64)
 *             u8 AI canal,              count x u8 mirror bone
 *             u8 visual }               count x u8 bone LOD (version >= 2)
 */

int32_t EDI_gb_LoadSkeleton = 0;

namespace {

constexpr uint32_t kShapeEntryBytes = 3;

// The fill is a byte pattern, so 0xFF makes a 16-bit field 0xFFFF, not 255. No constructor runs,
// so T must be plain data. Null when memory runs out.
template <typename T>
T* AllocFilled(const char* tag, int fill) {
    void* p = _MEM_p_Alloc(sizeof(T), tag);
    if (p != nullptr) std::memset(p, fill, sizeof(T));
    return static_cast<T*>(p);
}

// Gives null with a length of 0 when there is no manager or archive. The parsers copy what they
// keep, so no record points into these bytes.
const uint8_t* ReadFile(uint32_t key, uint32_t* length) {
    BFManager* manager = BFManager::GetInstance();
    BFArchive* archive = manager != nullptr ? manager->GetDefaultBF() : nullptr;
    *length = 0;
    const char* data = archive != nullptr ? archive->ReadFileTmp(key, length, 1, 0) : nullptr;
    return reinterpret_cast<const uint8_t*>(data);
}

// Called just before a record's memory is freed, so that the manager is told while the address
// still belongs to that record.
void DropAddress(void* p) {
    if (BFManager* manager = BFManager::GetInstance()) manager->DeleteAddress(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

const char* ANI_LoadResultText(ANI_tden_LoadResult_ result) {
    switch (result) {
        case ANI_e_LoadOk: return "ok";
        case ANI_e_LoadNoFile: return "no file";
        case ANI_e_LoadTruncated: return "entries run past the end of the file";
        case ANI_e_LoadBadBone: return "a shape entry names a bone of 64 or more";
        case ANI_e_LoadNoMemory: return "out of memory";
    }
    return "unknown";
}

// Checks the size and every kept entry first and allocates last, so a refusal has nothing to undo.
// The result is two tables indexed by bone, in which a bone the file does not name keeps 0xFF. A
// count of 0 is accepted and gives a shape with every bone at 0xFF.
ANI_tdst_Shape_* ANI_pst_Shape_Load(const uint8_t* data, uint32_t length, ANI_tden_LoadResult_* result) {
    ANI_tden_LoadResult_ ignored;
    // A caller that wants no reason gets a local to write into, so the exits below need no null
    // test.
    if (result == nullptr) result = &ignored;
    if (data == nullptr || length == 0) {
        *result = ANI_e_LoadNoFile;
        return nullptr;
    }
    const uint32_t count = data[0];
    const uint32_t kept = count < ANI_C_MaxBones ? count : ANI_C_MaxBones;
    // Only the kept entries must be present: a count of 2 needs 1 + 2 * 3 = 7 bytes, a count of 70
    // keeps 64 and needs 193.
    if (1 + static_cast<uint64_t>(kept) * kShapeEntryBytes > length) {
        *result = ANI_e_LoadTruncated;
        return nullptr;
    }
    for (uint32_t i = 0; i < kept; ++i) {
        // The bone number becomes the index into both tables below, so one entry of 64 or more
        // refuses the whole shape.
        if (data[1 + i * kShapeEntryBytes] >= ANI_C_MaxBones) {
            *result = ANI_e_LoadBadBone;
            return nullptr;
        }
    }
    auto* shape = AllocFilled<ANI_tdst_Shape_>("ANI::Shape", 0xFF);
    if (shape == nullptr) {
        *result = ANI_e_LoadNoMemory;
        return nullptr;
    }
    // The 0xFF fill left 0xFFFF here. A fresh shape has no user yet; ANI_pst_Load counts the first
    // one.
    shape->uw_RefCount = 0;
    shape->uw_Count = static_cast<uint16_t>(kept);
    for (uint32_t i = 0; i < kept; ++i) {
        const uint8_t* e = data + 1 + i * kShapeEntryBytes;
        // If two entries name the same bone, the later one wins.
        shape->auc_AICanal[e[0]] = e[1];
        shape->auc_Visu[e[0]] = e[2];
    }
    *result = ANI_e_LoadOk;
    return shape;
}

// Same order as the shape: sizes first, allocation last. The record starts with defaults for all
// bones, and the file's tables then overwrite the first entries, so a short or older file still
// gives complete tables.
ANI_tdst_SkeletonInfoRecord_* ANI_pst_SkeletonInfo_Load(const uint8_t* data, uint32_t length,
                                                        ANI_tden_LoadResult_* result) {
    ANI_tden_LoadResult_ ignored;
    if (result == nullptr) result = &ignored;
    if (data == nullptr || length == 0) {
        *result = ANI_e_LoadNoFile;
        return nullptr;
    }
    // The version takes two bytes and the count one; both are read before the size of the tables
    // can be known.
    if (length < 3) {
        *result = ANI_e_LoadTruncated;
        return nullptr;
    }
    char* cursor = const_cast<char*>(reinterpret_cast<const char*>(data));
    const uint16_t version = _LOA_ReadUShort(&cursor, LOA_eBinFlags_Field);
    uint32_t count = data[2];
    if (count > ANI_C_MaxBones) count = ANI_C_MaxBones;
    const uint32_t tables = version >= 2 ? 2 : 1;
    // With 20 bones, version 1 needs 3 + 20 = 23 bytes and version 2 needs 3 + 40 = 43.
    if (3 + static_cast<uint64_t>(count) * tables > length) {
        *result = ANI_e_LoadTruncated;
        return nullptr;
    }
    auto* info = AllocFilled<ANI_tdst_SkeletonInfoRecord_>("ANI::SkeletonInfo", 0);
    if (info == nullptr) {
        *result = ANI_e_LoadNoMemory;
        return nullptr;
    }
    // Defaults for the bones past the count: mirror 255, LOD 1. They must be set before the copies
    // below, which replace only the first entries. A version 1 file keeps LOD 1 for all bones.
    std::memset(info->auc_MirrorBone, 255, sizeof(info->auc_MirrorBone));
    std::memset(info->auc_BoneLOD, 1, sizeof(info->auc_BoneLOD));
    std::memcpy(info->auc_MirrorBone, data + 3, count);
    if (version >= 2) {
        std::memcpy(info->auc_BoneLOD, data + 3 + count, count);
        // Stays 0, from the zeroed allocation, for files below version 2, which bring no LOD
        // table.
        info->uc_LODLimit = 255;
    }
    // The full table size, not the file's count: the entries past that count hold the defaults.
    info->st_Info.ul_NbBones = ANI_C_MaxBones;
    // Both pointers lead into this same record, so a bytewise copy of it would still point at the
    // original's tables.
    info->st_Info.puc_BoneLOD = info->auc_BoneLOD;
    info->st_Info.puc_MirrorBone = info->auc_MirrorBone;
    *result = ANI_e_LoadOk;
    return info;
}

namespace {

// Reads the key's file with a parser; a refusal is logged with its reason.
template <typename T>
uintptr_t LoadByKey(uint32_t key, T* (*parse)(const uint8_t*, uint32_t, ANI_tden_LoadResult_*), const char* what) {
    uint32_t length = 0;
    const uint8_t* data = ReadFile(key, &length);
    ANI_tden_LoadResult_ result;
    // A file that could not be read arrives as null data and the parser itself reports it as "no
    // file", so one path logs every refusal. The callback then returns 0.
    T* record = parse(data, length, &result);
    if (record == nullptr) LOG_Msg(0, 2, "ANI: %s %x: %s\n", what, key, ANI_LoadResultText(result));
    return reinterpret_cast<uintptr_t>(record);
}

}  // namespace

uintptr_t ANI_ul_ShapeCallback(uint32_t key) { return LoadByKey(key, &ANI_pst_Shape_Load, "shape"); }

uintptr_t ANI_ul_SkeletonInfoCallback(uint32_t key) {
    return LoadByKey(key, &ANI_pst_SkeletonInfo_Load, "skeleton information");
}

// Gives up one use and clears the caller's pointer in either case. Counts of 0 and 1 both free the
// shape, so one that was loaded but never used goes at once; with 3 users the count goes 3, 2, 1
// and the third call frees.
void ANI_FreeShape(ANI_tdst_Shape_** shape) {
    if (shape == nullptr || *shape == nullptr) return;
    ANI_tdst_Shape_* s = *shape;
    *shape = nullptr;
    if (s->uw_RefCount > 1) {
        --s->uw_RefCount;
        return;
    }
    DropAddress(s);
    _MEM_Free(s);
}

void ANI_FreeSkeletonInfo(ANI_tdst_SkeletonInfo_** info) {
    if (info == nullptr || *info == nullptr) return;
    // Objects hold the address of st_Info, not of the record. This cast back is right only while
    // st_Info is the record's first member.
    auto* s = reinterpret_cast<ANI_tdst_SkeletonInfoRecord_*>(*info);
    *info = nullptr;
    if (s->ul_RefCount > 1) {
        --s->ul_RefCount;
        return;
    }
    DropAddress(s);
    _MEM_Free(s);
}

// Loads a record's keys once. The object's own world is preferred, then the world being loaded,
// then the current one.
void ANI_ResolveRefs(OBJ_tdst_GameObject_* obj) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr || (rec->uc_RecordFlags & ANI_C_RecordResolved)) return;
    WOR_tdst_World_* world = obj->pst_World;
    if (world == nullptr) world = WOR_gpst_WorldToLoadIn != nullptr ? WOR_gpst_WorldToLoadIn : WOR_gpst_CurrentWorld;
    ANI_pst_Load(rec->aul_Words[9], rec->aul_Words[8], rec->aul_Words[1], rec->aul_Words[2], obj, world);
    // Set whatever the load gave, so a key that failed is not tried again on the next call.
    rec->uc_RecordFlags |= ANI_C_RecordResolved;
}

// The order matters: the skeleton must exist before the bone LODs, the additional matrices and the
// modifiers that depend on it. Each key is optional, and one that fails leaves its part of the
// record as it was.
void ANI_pst_Load(uint32_t animKey, uint32_t shapeKey, uint32_t modelKey, uint32_t infoKey, OBJ_tdst_GameObject_* obj,
                  WOR_tdst_World_* world) {
    ANI_st_GameObjectAnim* rec = ANI_pst_Record(obj);
    if (rec == nullptr) return;
    auto valid = [](uint32_t key) { return key != 0 && key != 0xFFFFFFFFu; };
    rec->pst_SavedSkeletonModel = nullptr;
    rec->pst_SavedSkeletonGroup = nullptr;
    rec->pst_SavedSkeletonInfo = nullptr;
    ANI_tdst_Shape_* shape = nullptr;
    OBJ_tdst_Group_* model = nullptr;
    ANI_tdst_SkeletonInfoRecord_* info = nullptr;
    // These references write into locals, which may be read only after LOA_Resolve has run and
    // must live until then.
    if (valid(shapeKey)) _LOA_MakeFileRef(shapeKey, &shape, &ANI_ul_ShapeCallback, LOA_C_ReportMissing, nullptr);
    if (valid(modelKey)) _LOA_MakeFileRef(modelKey, &model, &GRP_ul_LoadGrpCallback, LOA_C_ReportMissing, nullptr);
    if (valid(infoKey)) _LOA_MakeFileRef(infoKey, &info, &ANI_ul_SkeletonInfoCallback, LOA_C_ReportMissing, nullptr);
    // Raised for this resolve only; the track list further down is resolved with the flag back at
    // 0.
    EDI_gb_LoadSkeleton = 1;
    LOA_Resolve();
    EDI_gb_LoadSkeleton = 0;
    if (model != nullptr) {
        // The model is shared between objects, so this object gets its own duplicate of the bones
        // to animate. A use is counted on both groups.
        OBJ_tdst_Group_* group = GRP_pst_CreateNewGroup();
        if (group != nullptr) {
            ANI_AttachSkeletonModelToWorld(model, world);
            GRP_DuplicateGroupObjects(world, model, group);
            ++model->l_NbUsers;
            ++group->l_NbUsers;
            rec->pst_SkeletonModel = model;
            rec->pst_SkeletonGroup = group;
            rec->pst_Skeleton = group->pst_AllObjects;
        }
    }
    if (info != nullptr) {
        // Pairs with ANI_FreeSkeletonInfo, which takes this use back.
        ++info->ul_RefCount;
        rec->pst_SkeletonInfo = &info->st_Info;
    }
    if (shape != nullptr) {
        ++shape->uw_RefCount;
        // The current and the default shape are the same record here, under a single counted use.
        rec->pst_CurrentShape = shape;
        rec->pst_DefaultShape = shape;
        ANI_ApplyShape(obj);
    }
    ANI_UpdateBonesFromStoredVisu(rec);
    if (info != nullptr && rec->pst_Skeleton != nullptr) ANI_SkeletonInfo_ComputeBoneLODs(info);
    // The default animation is for objects without an action kit. It needs a second resolve, and
    // the lead is stored and marked playing only once its list has arrived.
    if (valid(animKey) && rec->pst_ActionKit == nullptr) {
        EVE_tdst_ListTracks_* list = nullptr;
        _LOA_MakeFileRef(animKey, &list, &EVE_ul_CallbackLoadListTracks, LOA_C_ReportMissing, nullptr);
        LOA_Resolve();
        if (list != nullptr) {
            EVE_ResolveListTrackRef(list, 1);
            ANI_tdst_Anim_* lead = ANI_AllocAnim(obj);
            if (lead != nullptr) {
                AMIX_Slot_SetTrackList(lead->st_Mixer.pst_Slots[0], list);
                // As when its object joins a world: the slot counts a use of
                // its list (another object may share it) and the mixer starts
                // at its frequency of 30.
                AMIX_InitSlots(&lead->st_Mixer);
                rec->pst_LeadAnim = lead;
                rec->uc_State = ANI_C_StatePlaying;
            }
        }
    }
    // The object needs one additional matrix per skeleton element. An existing set is kept only if
    // it holds matrices rather than pointers and is large enough: for 40 elements a set of 48
    // stays, one of 32 is replaced.
    if (rec->pst_Skeleton != nullptr) {
        const uint32_t n = rec->pst_Skeleton->ul_NbElems;
        OBJ_tdst_AddMatrix_* giz = obj->pst_Base->pst_AddMatrix;
        const bool enough = (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_AdditionalMatrix) && giz != nullptr &&
                            (obj->ul_IdentityFlags & OBJ_C_IdentityFlag_AddMatArePointer) == 0 && giz->l_Number >= n;
        if (!enough) OBJ_GameObject_AllocateGizmo(obj, n, false);
    }
    // The reference matrix starts where the object stands, so root motion is measured from there.
    OBJ_SetFlashMatrix(obj, obj->pst_GlobalMatrix);
    if (rec->pst_SkeletonGroup != nullptr) {
        ANI_InitSkeleton(rec->pst_SkeletonGroup, obj);
        UpdateModifiersGroup(obj, rec->pst_SkeletonGroup);
    }
}
