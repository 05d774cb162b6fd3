// Stored bone visuals: the per-object visuals (vertex colours and the
// object's own words) an animated object's file saves for its bones, handed
// to the bones once its skeleton and shape are in place. The object file
// reader fills the record's array; loading calls the restore once, release
// frees what is left. Main thread or the loader.
#include <cstdio>
#include <cstring>

#include "engine/anim/ani_local.h"
#include "engine/base/bigfile/big.h"
#include "engine/base/log.h"
#include "engine/base/mem.h"
#include "render/model/gro.h"

namespace {

constexpr uint32_t kLogCategory = 0x400;
constexpr int32_t kLogWarning = 2;
constexpr uint32_t kNoKey = 0xFFFFFFFFu;  // what the address record answers for an unknown address

// The name the vertex-count message gives a bone: the key it was loaded
// from, else its place in the skeleton.
void BoneName(OBJ_tdst_GameObject_* bone, uint32_t index, char (&out)[32]) {
    BFManager* manager = BFManager::GetInstance();
    const uint32_t key =
        manager != nullptr ? manager->SearchKeyFromAddress(reinterpret_cast<uintptr_t>(bone)) : kNoKey;
    if (key != kNoKey) {
        std::snprintf(out, sizeof out, "%08x", key);
    } else {
        std::snprintf(out, sizeof out, "bone %u", index);
    }
}

// A stored visual whose colours were saved for another vertex count gets
// one colour per vertex of its mesh: the saved colours that fit are kept,
// the others start at zero, and its vertex buffer is made again to match.
void FitColoursToMesh(GRO_tdst_Visu_* visual, OBJ_tdst_GameObject_* bone, uint32_t index) {
    if (visual->ul_NbColors == 0 || visual->pst_Object == nullptr || OBJ_g_Services.GRO_l_GetKind == nullptr ||
        OBJ_g_Services.GEO_ul_GetVertexCount == nullptr ||
        OBJ_g_Services.GRO_l_GetKind(visual->pst_Object) != GRO_C_Geometry)
        return;
    const uint32_t vertices = OBJ_g_Services.GEO_ul_GetVertexCount(visual->pst_Object);
    if (vertices == visual->ul_NbColors) return;
    char name[32];
    BoneName(bone, index, name);
    LOG_Msg(kLogCategory, kLogWarning,
            "Object %s has changed vertex count, stored visu has been updated, please save\n", name);
    auto* colours = static_cast<uint32_t*>(vertices != 0 ? _MEM_p_Alloc(vertices * 4u, "ANI::StoredColours") : nullptr);
    if (colours != nullptr) {
        std::memset(colours, 0, vertices * 4u);
        const uint32_t kept = vertices < visual->ul_NbColors ? vertices : visual->ul_NbColors;
        std::memcpy(colours, GRO_pul_VisuColors(visual), kept * 4u);
    }
    _MEM_Free(visual->p_Content);
    visual->p_Content = colours;
    visual->ul_NbColors = colours != nullptr ? vertices : 0;
    (void)GRO_CreateVisuColors(visual, GRO_pul_VisuColors(visual), visual->ul_NbColors);
}

}  // namespace

void ANI_FreeStoredVisu(GRO_tdst_Visu_*& visual) {
    if (visual == nullptr) return;
    // The reader counted a use of the stored visual's texture, and one of
    // its mesh and material as each was found: a mesh no bone shows goes
    // with the last visual that names it.
    OBJ_GameObject_FreeVisual(visual);
    visual = nullptr;
}

void ANI_FreeStoredVisuArray(ANI_st_GameObjectAnim* rec) {
    if (rec->dpst_CanalVisu != nullptr)
        for (uint32_t i = 0; i < rec->ul_NbCanalVisu; ++i) ANI_FreeStoredVisu(rec->dpst_CanalVisu[i]);
    _MEM_Free(rec->dpst_CanalVisu);
    rec->dpst_CanalVisu = nullptr;
    rec->ul_NbCanalVisu = 0;
}

void ANI_UpdateBonesFromStoredVisu(ANI_st_GameObjectAnim* rec) {
    if (rec == nullptr) return;
    rec->uc_StoredVisuFlags &= static_cast<uint8_t>(~ANI_C_StoredVisuPending);
    TAB_tdst_PFtable_* skeleton = rec->pst_Skeleton;
    for (uint32_t j = 0; rec->dpst_CanalVisu != nullptr && j < rec->ul_NbCanalVisu; ++j) {
        GRO_tdst_Visu_*& stored = rec->dpst_CanalVisu[j];
        if (stored == nullptr) continue;
        OBJ_tdst_GameObject_* bone = nullptr;
        if (skeleton != nullptr && skeleton->p_Table != nullptr && j < skeleton->ul_NbElems) {
            bone = static_cast<OBJ_tdst_GameObject_*>(skeleton->p_Table[j].p_Pointer);
            if (TAB_b_IsAHole(bone)) bone = nullptr;
        }
        GRO_tdst_Visu_* own = bone != nullptr && bone->pst_Base != nullptr &&
                                      (bone->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0
                                  ? bone->pst_Base->pst_Visu
                                  : nullptr;
        // Saved for a bone that is gone or that now shows other data.
        if (own == nullptr || own->pst_Object != stored->pst_Object || own->pst_Material != stored->pst_Material) {
            ANI_FreeStoredVisu(stored);
            continue;
        }
        // The stored visual takes the bone's place with the counts it took
        // on the same mesh and material; the bone's visual gives back its
        // own, and its texture use, and hands over the generator's buffers.
        if (stored->pst_ParticleBuffers == nullptr) {
            stored->pst_ParticleBuffers = own->pst_ParticleBuffers;
            own->pst_ParticleBuffers = nullptr;
        }
        OBJ_GameObject_FreeVisual(own);
        bone->pst_Base->pst_Visu = stored;
        if (stored->p_Data1 != nullptr) rec->p_VisuData1 = stored->p_Data1;
        if (stored->p_Data2 != nullptr) rec->p_VisuData2 = stored->p_Data2;
        FitColoursToMesh(stored, bone, j);
        stored = nullptr;
    }
    _MEM_Free(rec->dpst_CanalVisu);
    rec->dpst_CanalVisu = nullptr;
    rec->ul_NbCanalVisu = 0;
}
