// Skinning: the skin block of a mesh record, the bone and deformation
// matrices, the stitch blending (once per skeleton per device frame) and the
// normals recomputed from the triangles. The bone group is the animation
// layer's, reached through GRO_g_ObjectAccess; without one a skinned mesh
// keeps its bind pose. Main thread, except GEO_SKN_Load (the loading thread).
#include <cmath>
#include <cstring>

#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"

namespace {

// Turns the skin lists of a mesh into matrices that carry its vertices from the bind pose to the
// current pose. Loading builds the whole skin aside and hands it to the mesh once complete. Later
// calls look up the bone group through the object, take one bone's matrix in object space and put
// the list's bind matrix in front of it. The display step blends up to three of these products per
// stitch into an array owned by the bone group, so meshes using the same group share it. Normals
// are rebuilt separately, from the vertex and index buffers alone.
constexpr uint32_t kIdentityBonesAreObjects = 0x01000000;
constexpr uint32_t kDrawMaskMirror = 0x8000;
// Fixed part of one list in the file, 72 bytes; the 4-byte weights that follow are counted
// separately.
constexpr uint32_t kSkinListBytes = 2 + 2 + 68;  // bone, weight count, bind matrix

void ClearedIdentity(MATH_tdst_Matrix_* m) {
    MATH_SetIdentityMatrix(m);
    m->lType &= ~MATH_Ci_Not33Identity;
}

// Accepts null because a load that stops halfway leaves empty slots in the table. The weights go
// first, since their pointer lives in the list.
void FreeList(GEO_tdst_PonderationList_* list) {
    if (list == nullptr) return;
    _MEM_Free(list->p_PdrtVrc_C);
    _MEM_Free(list);
}

// Null means "no skeleton" to the callers, whether the object is null, the access entry is unset
// or the object has no group.
GEO_tdst_BoneGroup_* BoneGroupOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && GRO_g_ObjectAccess.pfn_GetBoneGroup != nullptr
               ? GRO_g_ObjectAccess.pfn_GetBoneGroup(object)
               : nullptr;
}

uint32_t IdentityOf(const OBJ_tdst_GameObject_* object) {
    return object != nullptr && GRO_g_ObjectAccess.pfn_GetIdentityFlags != nullptr
               ? GRO_g_ObjectAccess.pfn_GetIdentityFlags(object)
               : 0;
}

// The matrix of bone b in object space; null when the result is the
// identity (out of range, or no matrix).
const MATH_tdst_Matrix_* BoneMatrix(OBJ_tdst_GameObject_* object, uint32_t b, MATH_tdst_Matrix_* scratch) {
    // The returned pointer may point into the group's own storage or at scratch, so the caller
    // must keep scratch alive as long as it uses the result and must not write through it.
    GEO_tdst_BoneGroup_* group = BoneGroupOf(object);
    if (group == nullptr || group->p_Bones == nullptr || group->l_NbBones <= 0 ||
        b >= static_cast<uint32_t>(group->l_NbBones))
        return nullptr;
    // p_Bones has two layouts: a plain array of matrices when this bit is clear, an array of
    // bone-object entries when it is set. Indexing with the wrong one reads at the wrong stride.
    if ((IdentityOf(object) & kIdentityBonesAreObjects) == 0)
        return &static_cast<const MATH_tdst_Matrix_*>(group->p_Bones)[b];
    const GEO_tdst_BoneObjectEntry_& entry = static_cast<const GEO_tdst_BoneObjectEntry_*>(group->p_Bones)[b];
    // An entry's stored matrix is used unless its deformation index is -1 or the bone object
    // itself carries the bit; those two cases are derived from the global matrices below.
    const bool computed = entry.l_DeformationIndex == -1 ||
                          (entry.pst_Bone != nullptr && (IdentityOf(entry.pst_Bone) & kIdentityBonesAreObjects) != 0);
    if (!computed) return entry.pst_Matrix;
    if (entry.pst_Bone == nullptr || GRO_g_ObjectAccess.pfn_GetGlobalMatrix == nullptr) return nullptr;
    MATH_tdst_Matrix_ inverse;
    // Bone global times inverse object global leaves the bone relative to the object, so moving
    // both together does not change the result.
    MATH_InvertMatrix(&inverse, GRO_g_ObjectAccess.pfn_GetGlobalMatrix(object));
    MATH_MulMatrixMatrix(scratch, GRO_g_ObjectAccess.pfn_GetGlobalMatrix(entry.pst_Bone), &inverse);
    return scratch;
}

bool Mirrored(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || GRO_g_ObjectAccess.pfn_GetVisu == nullptr) return false;
    const GRO_tdst_Visu_* visu = GRO_g_ObjectAccess.pfn_GetVisu(object);
    return visu != nullptr && (visu->ul_DrawMask & kDrawMaskMirror) != 0;
}

// Bind matrix times bone matrix; a mirrored visual negates the bind
// matrix's first column for the product.
void Deformation(MATH_tdst_Matrix_* result, OBJ_tdst_GameObject_* object, const GEO_tdst_PonderationList_& list,
                 bool mirrored) {
    MATH_tdst_Matrix_ scratch;
    const MATH_tdst_Matrix_* bone = BoneMatrix(object, list.uw_IndexOfMatrix, &scratch);
    // Without a bone matrix the bind matrix is dropped too: the whole product becomes the
    // identity, not the bind matrix alone.
    if (bone == nullptr) {
        ClearedIdentity(result);
        return;
    }
    // Works on a copy, because the list is shared by every object showing this mesh and the sign
    // change below must not stay in it.
    MATH_tdst_Matrix_ bind = list.st_FlashedMatrix;
    if (mirrored) {
        bind.Ix = -bind.Ix, bind.Jx = -bind.Jx, bind.Kx = -bind.Kx;
        // The translation changes sign with the column so that the complete x is reflected: a
        // rotated x of 2 with T.x of 3 gives -5, where negating the column alone would give 1.
        bind.T.x = -bind.T.x;
    }
    MATH_MulMatrixMatrix(result, &bind, bone);
}

}  // namespace

// Returns the number of bytes consumed, or -1 on failure; on failure the mesh keeps the skin it
// had.
int32_t GEO_SKN_Load(char* buffer, const char* end, GEO_tdst_Object_* mesh, bool binary) {
    GEO_Reader r(buffer, end, binary);
    const uint16_t header = r.U16();
    const uint16_t lists = r.U16();
    // Checks the fixed parts of all lists before anything is allocated: 10 lists need at least 720
    // bytes left. The weights are checked list by list further down.
    if (!r.Has(static_cast<uint64_t>(lists) * kSkinListBytes)) return -1;
    auto* skin = static_cast<GEO_tdst_ObjectPonderation_*>(_MEM_p_AllocAlign(sizeof(GEO_tdst_ObjectPonderation_), 16, "GEO_Skin"));
    if (skin == nullptr) return -1;
    // The stitch count and pointer stay zero after a load; this function does not fill them.
    std::memset(skin, 0, sizeof *skin);
    skin->uw_Header = header;
    skin->pp_PdrtLst = static_cast<GEO_tdst_PonderationList_**>(
        _MEM_p_AllocAlign((lists != 0 ? lists : 1u) * static_cast<uint32_t>(sizeof(void*)), 16, "GEO_SkinLists"));
    if (skin->pp_PdrtLst == nullptr) {
        _MEM_Free(skin);
        return -1;
    }
    // The null slots, together with the count set next, let the destroy call clean up after a load
    // that stops at any list.
    std::memset(skin->pp_PdrtLst, 0, (lists != 0 ? lists : 1u) * sizeof(void*));
    skin->NumberPdrtLists = lists;
    bool ok = true;
    // The file's first list is the last slot.
    for (int32_t slot = static_cast<int32_t>(lists) - 1; slot >= 0 && ok; --slot) {
        auto* list = static_cast<GEO_tdst_PonderationList_*>(
            _MEM_p_AllocAlign(sizeof(GEO_tdst_PonderationList_), 16, "GEO_SkinList"));
        if (list == nullptr) {
            ok = false;
            break;
        }
        std::memset(list, 0, sizeof *list);
        // Stored in the table before the reads and checks that can fail, so the cleanup reaches
        // this list.
        skin->pp_PdrtLst[slot] = list;
        list->uw_IndexOfMatrix = r.U16();
        list->us_NbOfPonderatedVertices = r.U16();
        // Matrix plus weights: 100 vertices need 68 + 400 = 468 bytes.
        if (!r.Has(68 + static_cast<uint64_t>(list->us_NbOfPonderatedVertices) * 4)) {
            ok = false;
            break;
        }
        _LOA_ReadMatrix(&r.cur, &list->st_FlashedMatrix, LOA_eBinFlags_Field);
        // Four zero words follow the weights, so 10 vertices take 14 words, or 56 bytes.
        const uint32_t words = list->us_NbOfPonderatedVertices + 4u;
        list->p_PdrtVrc_C = static_cast<uint32_t*>(_MEM_p_AllocAlign(words * 4u, 16, "GEO_SkinWeights"));
        if (list->p_PdrtVrc_C == nullptr) {
            ok = false;
            break;
        }
        for (uint32_t w = 0; w < words; ++w) list->p_PdrtVrc_C[w] = w < list->us_NbOfPonderatedVertices ? r.U32() : 0;
    }
    if (!ok || !r.ok) {
        GEO_SKN_DestroyObjPonderation(skin);
        return -1;
    }
    // The old skin is released only now that the new one is complete.
    GEO_SKN_DestroyObjPonderation(mesh->p_SKN_Objectponderation);
    mesh->p_SKN_Objectponderation = skin;
    return static_cast<int32_t>(r.cur - buffer);
}

// The caller's pointer is left dangling and must be overwritten, as GEO_SKN_Load does.
// NumberPdrtLists must match the size of the table.
void GEO_SKN_DestroyObjPonderation(GEO_tdst_ObjectPonderation_* skin) {
    if (skin == nullptr) return;
    if (skin->pp_PdrtLst != nullptr)
        for (int32_t i = static_cast<int32_t>(skin->NumberPdrtLists) - 1; i >= 0; --i) FreeList(skin->pp_PdrtLst[i]);
    _MEM_Free(skin->pp_PdrtLst);
    _MEM_Free(skin->pst_Stitches);
    _MEM_Free(skin);
}

// Capacity is reset with the pointer so that the next blend allocates again. The frame stamp is
// untouched: if the group was already blended this frame, it has no stitch matrices until the
// frame counter changes.
void GEO_BoneGroup_FreeStitches(GEO_tdst_BoneGroup_* group) {
    if (group == nullptr) return;
    _MEM_Free(group->dst_StitchMatrices);
    group->dst_StitchMatrices = nullptr;
    group->uw_StitchCapacity = 0;
}

// Takes the index of a skin list, not of a bone. The result is written in every case, with the
// identity for a missing skin or list.
void GEO_SKN_GetBoneMatrix(MATH_tdst_Matrix_* result, OBJ_tdst_GameObject_* object, GEO_tdst_Object_* mesh,
                           uint32_t list) {
    const GEO_tdst_ObjectPonderation_* skin = mesh != nullptr ? mesh->p_SKN_Objectponderation : nullptr;
    if (skin == nullptr || list >= skin->NumberPdrtLists || skin->pp_PdrtLst[list] == nullptr) {
        ClearedIdentity(result);
        return;
    }
    Deformation(result, object, *skin->pp_PdrtLst[list], Mirrored(object));
}

// Takes a bone index and gives the bone's matrix without the bind matrix. On false the result is
// untouched, and false also covers a bone that simply has no matrix.
bool GEO_SKN_GetBoneMatrixByIndex(MATH_tdst_Matrix_* result, OBJ_tdst_GameObject_* object, uint32_t bone) {
    MATH_tdst_Matrix_ scratch;
    const MATH_tdst_Matrix_* m = result != nullptr ? BoneMatrix(object, bone, &scratch) : nullptr;
    if (m == nullptr) return false;
    *result = *m;
    return true;
}

// The caller provides one matrix per bone of the group and fills in defaults beforehand, since
// slots that no list reaches are not written. Lists run from last to first, so if two share a slot
// the lower-numbered one stays.
void GEO_SKN_ComputeAllDeformationMatrix(OBJ_tdst_GameObject_* object, GEO_tdst_Object_* mesh,
                                         MATH_tdst_Matrix_* result) {
    const GEO_tdst_ObjectPonderation_* skin = mesh != nullptr ? mesh->p_SKN_Objectponderation : nullptr;
    GEO_tdst_BoneGroup_* group = BoneGroupOf(object);
    if (skin == nullptr || result == nullptr || group == nullptr) return;
    const bool objects = (IdentityOf(object) & kIdentityBonesAreObjects) != 0;
    const bool mirrored = Mirrored(object);
    for (int32_t i = static_cast<int32_t>(skin->NumberPdrtLists) - 1; i >= 0; --i) {
        const GEO_tdst_PonderationList_* list = skin->pp_PdrtLst[i];
        if (list == nullptr || list->us_NbOfPonderatedVertices == 0) continue;
        // The result has one slot per bone: a bone past the group has none.
        if (list->uw_IndexOfMatrix >= static_cast<uint32_t>(group->l_NbBones)) continue;
        uint32_t slot = list->uw_IndexOfMatrix;
        // With bone objects the slot comes from the entry: bone 5 with deformation index 2 writes
        // result[2]. A negative index has no slot and is skipped.
        if (objects) {
            const int32_t index =
                static_cast<const GEO_tdst_BoneObjectEntry_*>(group->p_Bones)[list->uw_IndexOfMatrix].l_DeformationIndex;
            if (index < 0 || index >= group->l_NbBones) continue;
            slot = static_cast<uint32_t>(index);
        }
        Deformation(&result[slot], object, *list, mirrored);
    }
}

void GEO_SKN_Compute4Display(OBJ_tdst_GameObject_* object, GEO_tdst_Object_* mesh) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || mesh == nullptr) return;
    GEO_tdst_BoneGroup_* group = BoneGroupOf(object);
    const GEO_tdst_ObjectPonderation_* skin = mesh->p_SKN_Objectponderation;
    // The stamp belongs to the group, so a second mesh on the same group in the same frame reuses
    // the matrices already blended.
    if (group != nullptr && skin != nullptr && group->ul_LastBlendFrame != device->ul_FrameCounter) {
        group->ul_LastBlendFrame = device->ul_FrameCounter;
        const uint32_t stitches = skin->uw_NbStitches < GEO_Cuw_MaxStitches ? skin->uw_NbStitches : GEO_Cuw_MaxStitches;
        if (stitches > group->uw_StitchCapacity) {
            void* grown = _MEM_p_Realloc(group->dst_StitchMatrices, stitches * static_cast<uint32_t>(sizeof(MATH_tdst_Matrix_)));
            if (grown == nullptr && group->dst_StitchMatrices == nullptr)
                grown = _MEM_p_AllocAlign(stitches * static_cast<uint32_t>(sizeof(MATH_tdst_Matrix_)), 16, "GEO_StitchMatrices");
            if (grown != nullptr) {
                group->dst_StitchMatrices = static_cast<MATH_tdst_Matrix_*>(grown);
                group->uw_StitchCapacity = static_cast<uint16_t>(stitches);
            }
        }
        // If growing failed, the old array and capacity still stand and only the stitches that fit
        // are blended: 30 out of 40 for a capacity of 30.
        const uint32_t blended = stitches < group->uw_StitchCapacity ? stitches : group->uw_StitchCapacity;
        for (uint32_t s = 0; s < blended; ++s) {
            MATH_tdst_Matrix_& out = group->dst_StitchMatrices[s];
            const int32_t type = (out.lType & ~MATH_Ci_Not33Identity) | MATH_Ci_Translation | MATH_Ci_Rotation;
            float* f = &out.Ix;
            for (int k = 0; k < 16; ++k) f[k] = 0.0f;
            out.w = 1.0f;
            out.lType = type;
            const GEO_tdst_Stitch_& stitch = skin->pst_Stitches[s];
            for (int k = 0; k < 3; ++k) {
                const float weight = stitch.af_Weight[k];
                // Ends at the first weight that is not positive, so weights must be packed to the
                // front: 0.7, 0, 0.3 uses just the 0.7. Nothing is rescaled to a sum of 1.
                if (!(weight > 0.0f)) break;
                MATH_tdst_Matrix_ m;
                // aul_List holds skin list indices. One out of range adds a weighted identity
                // rather than nothing.
                GEO_SKN_GetBoneMatrix(&m, object, mesh, stitch.aul_List[k]);
                const float* a = &m.Ix;
                for (int c = 0; c < 16; ++c) f[c] += weight * a[c];
            }
        }
    }
    // Outside the frame test, so it runs for each mesh, including those that reuse the blend.
    device->BeforeStitching(object);
}

void GEO_SKN_ComputeNormals(GEO_tdst_Object_* mesh) {
    if (mesh == nullptr || GRO_ul_Struct_GetType(&mesh->st_Id) == GRO_Cul_SubGeometry) return;
    GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    if (!vb.HasStream(GEO_VertexBuffer::Stream_Normals) || !vb.HasStream(GEO_VertexBuffer::Stream_Positions)) return;
    const GDInterface* device = GDInterface::GetCurrent();
    // Reads the device's combined mask, which GRO_Render sets per object and where this bit is on
    // if either the device or the visual has it. Mirrored looks at the visual alone.
    const bool mirror = device != nullptr && (device->ul_CurrentDrawMask & kDrawMaskMirror) != 0;
    const uint32_t normals = vb.GetNumNormal(), positions = vb.GetNumPosition();
    vb.Lock();
    const float zero[3] = {0, 0, 0};
    // The normals serve as accumulators below, so they must start from zero.
    for (uint32_t i = 0; i < normals; ++i) vb.SetNormal(i, zero);
    for (int32_t e = 0; e < mesh->l_NbElements; ++e) {
        const GEO_IndexBuffer& ib = mesh->dst_Element[e].o_IndexBuffer;
        if (ib.mp_Data == nullptr || !ib.HasSlot(GEO_IndexBuffer::Slot_Position) || !ib.HasNormalIndices()) continue;
        // Stripped elements contribute no triangles, and leftover vertices are ignored: 8 vertices
        // give 2 triangles.
        const uint32_t triangles = ib.ml_Strip != 0 ? 0 : ib.mul_VertexCount / 3;
        for (uint32_t t = 0; t < triangles; ++t) {
            float p[3][3];
            uint32_t n[3];
            bool fits = true;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t pi = ib.GetPositionIndex(3 * t + k);
                n[k] = ib.GetIndex(GEO_IndexBuffer::Slot_Normal, 3 * t + k);
                fits = fits && pi < positions && n[k] < normals;
                if (fits) vb.GetPositionCmpr(pi, p[k]);
            }
            // One bad index drops the whole triangle before anything is added to its normals.
            if (!fits) continue;
            float a[3] = {p[0][0] - p[1][0], p[0][1] - p[1][1], p[0][2] - p[1][2]};
            float b[3] = {p[0][0] - p[2][0], p[0][1] - p[2][1], p[0][2] - p[2][2]};
            if (mirror) a[0] = -a[0], b[0] = -b[0];
            // The cross product is not normalised, so larger triangles weigh more. Corners
            // (0,0,0), (1,0,0), (0,1,0) give (0,0,1), or (0,0,-1) when mirrored.
            const float face[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
            for (uint32_t k = 0; k < 3; ++k) {
                float sum[3];
                // Sums go by normal index, not position, so corners that share a position but not
                // a normal stay unsmoothed.
                vb.GetNormalCmpr(n[k], sum);
                for (int c = 0; c < 3; ++c) sum[c] += face[c];
                vb.SetNormal(n[k], sum);
            }
        }
    }
    for (uint32_t i = 0; i < normals; ++i) {
        float v[3];
        vb.GetNormalCmpr(i, v);
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A normal that no triangle reached, or whose faces cancel out, stays zero instead of
        // being divided by zero.
        if (length == 0.0f) continue;
        for (float& c : v) c /= length;
        vb.SetNormal(i, v);
    }
    vb.Unlock();
}
