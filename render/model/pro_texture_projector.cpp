// The texture projector (graphic type 15) and its frame pass: the visible
// projectors and the objects that may receive projections are gathered while
// the world draws; afterwards each projector redraws its receivers with its
// own material, the texture coordinates generated from the positions
// through the projector's texture matrix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"
#include "render/model/mat.h"
#include "render/model/pro.h"
#include "engine/world/visibility/vis.h"
#include "engine/world/visibility/vis_node.h"
#include "engine/world/visibility/vis_services.h"

// Loads, copies and frees texture projectors, and draws their projections after the world has been
// walked. PRO_AddTextureProjector and PRO_AddGAOToDynamicObjectsList fill the frame lists, which
// stay filled until PRO_ClearTextureProjectorDynamicObjectsList empties them.
// PRO_RenderTextureProjectionAllVisibleProjectors then builds a texture matrix for each usable
// projector and draws its static receivers, from stored triangle lists or through its sector,
// followed by the listed dynamic objects. These draws meet in ProjectionDraw, which passes its
// settings through the current device and puts the layer flags back afterwards.
PRO_tdst_Hooks_ PRO_g_Hooks;

namespace {

constexpr uint32_t kVisibleStatus = 0x2;
constexpr uint32_t kTexCoordShift = 20;
// A four-bit field, bits 20 to 23 of the layer flags: the mask is 0x00F00000, and the projection
// value 12 sits in it as 0x00C00000.
constexpr uint32_t kTexCoordMask = 0xFu << kTexCoordShift;
constexpr uint32_t kTexCoordProjection = 12;

// The frame lists.
std::vector<OBJ_tdst_GameObject_*> g_VisibleTextureProjectorList;
// This list and the matrix list run in parallel: entry i of one belongs to entry i of the other,
// so both must be filled and cleared together. Neither owns what it points to, so the matrices
// have to stay alive until the pass has run. A null matrix means the object's own.
std::vector<OBJ_tdst_GameObject_*> g_DynamicObjectList;
std::vector<const MATH_tdst_Matrix_*> g_DynamicObjectMatrixList;

using M44 = float[4][4];

// The engine matrix's sixteen floats as a 4 x 4 with row vectors.
void ToArray(const MATH_tdst_Matrix_& m, M44 out) { std::memcpy(out, &m, sizeof(float) * 16); }
// The copy covers the sixteen floats only, so the type word is set separately. With 0 the scale
// bit is clear, and the floats are not taken for a matrix with scale.
void FromArray(const M44 in, MATH_tdst_Matrix_* m) {
    std::memcpy(m, in, sizeof(float) * 16);
    m->lType = 0;
}

// Computes into a local first, so out may be the same array as a or b. With row vectors the
// product applies a first and b second.
void Multiply(const M44 a, const M44 b, M44 out) {
    float r[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    std::memcpy(out, r, sizeof r);
}

// An object's global matrix as an affine 4 x 4: its axes (scaled when the
// matrix carries a scale), its translation.
void ObjectMatrix44(const MATH_tdst_Matrix_& m, M44 out) {
    // The scale fields count only when the type word says so; otherwise each axis keeps the length
    // it has. With Sx = 2, an x axis of (1, 0, 0) and a translation of (5, 0, 0), the local point
    // (1, 0, 0) lands on (7, 0, 0).
    const bool scaled = (m.lType & MATH_Ci_Scale) != 0;
    const float s[3] = {scaled ? m.Sx : 1.0f, scaled ? m.Sy : 1.0f, scaled ? m.Sz : 1.0f};
    const float axes[3][3] = {{m.Ix, m.Iy, m.Iz}, {m.Jx, m.Jy, m.Jz}, {m.Kx, m.Ky, m.Kz}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out[i][j] = axes[i][j] * s[i];
        out[i][3] = 0.0f;
    }
    out[3][0] = m.T.x;
    out[3][1] = m.T.y;
    out[3][2] = m.T.z;
    out[3][3] = 1.0f;
}

// The type check comes before the cast because a visual's object can be of another graphic type.
// Callers use the null result to tell that an object is no texture projector.
PRO_tdst_TextureProjector_* AsProjector(GRO_tdst_Struct_* s) {
    if (s == nullptr || GRO_ul_Struct_GetType(s) != GRO_Cul_TextureProjector) return nullptr;
    return reinterpret_cast<PRO_tdst_TextureProjector_*>(s);
}

// What the render model reads of a game object, through the world's access.
GRO_tdst_Visu_* Visu(OBJ_tdst_GameObject_* o) {
    return o != nullptr && GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(o) : nullptr;
}
// Without the access function no status bit is set. The frame pass then skips the projectors,
// since their visible bit reads as 0.
uint32_t Status(const OBJ_tdst_GameObject_* o) {
    return GRO_g_ObjectAccess.pfn_GetStatusFlags != nullptr ? GRO_g_ObjectAccess.pfn_GetStatusFlags(o) : 0;
}
// The object's own matrix (the draw pass may swap it for a while).
MATH_tdst_Matrix_* Global(const OBJ_tdst_GameObject_* o) {
    // The const is taken off because RenderDynamic writes another matrix into the object for the
    // length of a draw.
    return GRO_g_ObjectAccess.pfn_GetGlobalMatrix != nullptr
               ? const_cast<MATH_tdst_Matrix_*>(GRO_g_ObjectAccess.pfn_GetGlobalMatrix(o))
               : nullptr;
}

PRO_tdst_TextureProjector_* ProjectorOf(const OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visu = Visu(const_cast<OBJ_tdst_GameObject_*>(object));
    return visu != nullptr ? AsProjector(visu->pst_Object) : nullptr;
}

// The record was built with placement new in engine memory, so it is taken down in three steps:
// the receiver records the vector only points to, then the destructor, which frees the vector's
// own storage, then the block itself.
void Destroy(PRO_tdst_TextureProjector_* p) {
    for (PRO_ReceiverInfo* r : p->receivers) delete r;
    p->~PRO_tdst_TextureProjector_();
    _MEM_Free(p);
}

bool Overlap(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
    return PRO_g_Hooks.COL_b_SingleBVOverlap == nullptr || PRO_g_Hooks.COL_b_SingleBVOverlap(a, b);
}

// The projection draw shared by the passes.
void ProjectionDraw(GDInterface* device, GRO_tdst_Struct_* material, OBJ_tdst_GameObject_* receiver,
                    const MATH_tdst_Matrix_& m) {
    // The matrix goes to the device before the material is checked, so it is replaced even when
    // nothing is drawn.
    device->st_ProjectedTextureMatrix = m;
    device->st_ProjectedTextureMatrix.lType = 0;
    if (material == nullptr || MAT_ul_Type(material) != GRO_Cul_MaterialMultiTexture) return;
    auto* mt = reinterpret_cast<MAT_tdst_MultiTexture_*>(material);
    MAT_tdst_MTLevel_* layer = mt->pst_FirstLevel;
    uint32_t saved = 0;
    // Only the first layer is switched to projected coordinates; its other bits stay. Flags of
    // 0x00300005 become 0x00C00005 for the draw.
    if (layer != nullptr) {
        saved = layer->ul_LayerFlags;
        layer->ul_LayerFlags = (saved & ~kTexCoordMask) | kTexCoordProjection << kTexCoordShift;
    }
    mt->ul_Flags &= ~MAT_Cul_Flag_Overlay;
    // The override makes the receiver draw with the projector's material in place of its own. It
    // is set back to null afterwards, not to an earlier value, so these draws cannot be nested
    // inside another override.
    device->pst_OverrideMaterial = material;
    device->SetUseMipmaps(0);
    GRO_Render(receiver);
    device->SetUseMipmaps(1);
    // The layer belongs to the material and not to this draw, so its flags must be put back or
    // later uses of the material would keep projected coordinates.
    if (layer != nullptr) layer->ul_LayerFlags = saved;
    device->pst_OverrideMaterial = nullptr;
}

// Without precomputed lists the projector's sector searches its static
// receivers through a camera that sees the projection's volume.
void RenderStaticBySector(const MATH_tdst_Matrix_* texture, OBJ_tdst_GameObject_* projectorObject) {
    const CAM_tdst_Camera_ camera = PRO_TextureProjectorSetUpViewFrustum(projectorObject);
    VIS_tdst_Camera_ culling{};
    CAM_ToVisibilityCamera(camera, &culling);
    VisibilityManagement::NodeSector* sector =
        VisibilityManagement::VisibilityManager::sm_Instance.GetSectorOfObject(projectorObject);
    // Leaves before the culling variables are saved or changed, so there is nothing to restore. A
    // projector without a sector gets no static receivers this way.
    if (sector == nullptr) return;
    CullingVars saved;
    // The search culls with the projection's camera, so the variables in force are saved around
    // it. Without the restore, later culling would go on using the projector's view.
    OBJ_BackupCullingVars(saved);
    VisibilityManagement::VIS_UpdateCullingVars(&culling);
    sector->RenderProjectorOnStaticReceivers(texture, projectorObject, &culling, 1);
    OBJ_RestoreCullingVars(saved);
}

void RenderStatic(GDInterface* device, const MATH_tdst_Matrix_* texture, PRO_tdst_TextureProjector_* p,
                  GRO_tdst_Struct_* material, OBJ_tdst_GameObject_* projectorObject) {
    // The flag picks one of two sources for the static receivers; the stored records are not
    // looked at when it is 0.
    if (p->ul_Precomputed == 0) {
        RenderStaticBySector(texture, projectorObject);
        return;
    }
    M44 t;
    ToArray(*texture, t);
    for (PRO_ReceiverInfo* r : p->receivers) {
        OBJ_tdst_GameObject_* o = r->pst_Receiver;
        const MATH_tdst_Matrix_* global = Global(o);
        // Passes over records with nothing to draw: an empty list, a key that has not resolved to
        // an object, or an object without a matrix.
        if (r->ul_Skip != 0 || r->o_Triangles.mul_VertexCount == 0 || o == nullptr || global == nullptr) continue;
        if ((Status(o) & 0x4) != 0) continue;
        GRO_tdst_Visu_* visu = Visu(o);
        // The cast to a mesh holds only for the geometric type, so other visuals skip this step
        // and keep the list's format as it is.
        if (visu != nullptr && visu->pst_Object != nullptr &&
            GRO_ul_Struct_GetType(visu->pst_Object) == GRO_Cul_Geometric) {
            auto* mesh = reinterpret_cast<GEO_tdst_Object_*>(visu->pst_Object);
            r->o_Triangles.SyncVertexFormat(mesh->o_VertexBuffer);
        }
        // The stored list becomes the current index buffer for this draw, so the receiver is drawn
        // with the projector's triangles for it.
        device->po_CurrentIndexBuffer = &r->o_Triangles;
        M44 g, m;
        ObjectMatrix44(*global, g);
        // Receiver matrix first, texture matrix second: a vertex in the receiver's own frame goes
        // to the world and from there to texture coordinates.
        Multiply(g, t, m);
        MATH_tdst_Matrix_ uv;
        FromArray(m, &uv);
        ProjectionDraw(device, material, o, uv);
    }
    // The lists belong to the projector's records, so the device must not keep pointing at one
    // after the loop.
    device->po_CurrentIndexBuffer = nullptr;
}

void RenderDynamic(GDInterface* device, const MATH_tdst_Matrix_* texture, OBJ_tdst_GameObject_* projectorObject,
                   GRO_tdst_Struct_* material) {
    M44 t;
    ToArray(*texture, t);
    for (size_t i = 0; i < g_DynamicObjectList.size(); ++i) {
        OBJ_tdst_GameObject_* o = g_DynamicObjectList[i];
        const MATH_tdst_Matrix_* given = g_DynamicObjectMatrixList[i];
        MATH_tdst_Matrix_* global = Global(o);
        if (global == nullptr) continue;
        // The matrix is saved by value because the swap writes over the object's own. The overlap
        // test and the draw then both work with the object where it was listed.
        const MATH_tdst_Matrix_ saved = *global;
        if (given != nullptr) *global = *given;
        if (Overlap(projectorObject, o)) {
            // Clears any receiver list, so a dynamic object is not drawn with triangles that
            // belong to another.
            device->po_CurrentIndexBuffer = nullptr;
            M44 g, m;
            ObjectMatrix44(*global, g);
            Multiply(g, t, m);
            MATH_tdst_Matrix_ uv;
            FromArray(m, &uv);
            ProjectionDraw(device, material, o, uv);
        }
        // Outside the overlap test on purpose: an object that was swapped but not drawn needs its
        // own matrix back as well.
        if (given != nullptr) *global = saved;
    }
}

}  // namespace

// Must run before records of this type are created, copied or freed through the interface table,
// which reaches the functions below by these entries.
void PRO_TextureProjectorInit() {
    GRO_tdst_Interface_& e = GRO_gast_Interface[GRO_Cul_TextureProjector];
    e.CreateFromBuffer = &PRO_p_TextureProjector_CreateFromBuffer;
    e.Duplicate = &PRO_TextureProjector_Duplicate;
    e.Release = &PRO_TextureProjector_Free;
    e.GetTexturesUsed = &PRO_GetProjectionTextureUsed;
    e.HasSomethingToRender = &PRO_l_TextureProjector_HasSomethingToRender;
    e.Render = &PRO_TextureProjector_Render;
}

PRO_tdst_TextureProjector_* PRO_TextureProjectorCreate() {
    void* memory = _MEM_p_Alloc(sizeof(PRO_tdst_TextureProjector_), "PRO texture projector");
    if (memory == nullptr) return nullptr;
    // Placement new runs the member defaults and constructs the vector. Raw memory alone would not
    // do, as push_back and the destructor need a constructed vector.
    auto* p = new (memory) PRO_tdst_TextureProjector_();
    GRO_Struct_Init(&p->st_Id, GRO_Cul_TextureProjector);
    return p;
}

GRO_tdst_Struct_* PRO_p_TextureProjector_CreateFromBuffer(GRO_tdst_Struct_*, char** buffer, WOR_tdst_World_*,
                                                          uint32_t version) {
    const char* end = GEO_GetRecordEnd();
    if (buffer == nullptr || *buffer == nullptr || end == nullptr || *buffer > end) return nullptr;
    GEO_Reader r(*buffer, end, false);
    PRO_tdst_TextureProjector_* p = PRO_TextureProjectorCreate();
    if (p == nullptr) return nullptr;
    p->f_Far = r.F32();
    p->f_Near = r.F32();
    p->f_AngleH = r.F32();
    p->f_AngleV = r.F32();
    for (float& f : p->af_Parameters) f = r.F32();
    p->ul_Precomputed = r.U32();
    p->ul_Option = r.U32();
    (void)r.U32();
    const uint32_t count = r.U32();
    // Each record takes at least its two words.
    if (r.ok && static_cast<uint64_t>(count) * 8 > r.Left()) r.ok = false;
    // Keys are held back and filed at the end. Each stored record adds one entry here and one to
    // the receivers, so the same index pairs them.
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        const uint32_t skip = r.U32();
        const uint32_t key = r.U32();
        // A record left out has still had its two words read, which keeps the cursor at the start
        // of the next one.
        if (!r.ok || skip != 0 || key == 0 || key == 0xFFFFFFFFu) continue;
        // Put in the vector before its list is read, so that Destroy also frees it when the list
        // turns out damaged. Being a separate allocation, it stays put when the vector grows,
        // which the reference to its pst_Receiver relies on.
        auto* info = new PRO_ReceiverInfo();
        p->receivers.push_back(info);
        if (version >= 2 && p->ul_Precomputed != 0) {
            // The loader advances the reader's own cursor, so the next record starts right after
            // the list.
            if (GEO_IndexBuffer_Load(&info->o_Triangles, &r.cur, end) != GEO_eLoad::Ok) r.ok = false;
        }
        keys.push_back(key);
    }
    if (!r.ok) {
        Destroy(p);
        return nullptr;
    }
    // Filed only once the whole record is read, so that no reference points
    // into a record that a damaged file throws away.
    for (size_t i = 0; i < keys.size(); ++i)
        (void)_LOA_MakeFileRef(keys[i], &p->receivers[i]->pst_Receiver, &OBJ_ul_GameObjectCallback, 1, nullptr);
    *buffer = r.cur;
    return &p->st_Id;
}

// Copies the settings that come from the file. The receiver records are left out, so with
// ul_Precomputed set the copy has no static receivers to loop over, and the half extents and the
// eye point start at their defaults.
GRO_tdst_Struct_* PRO_TextureProjector_Duplicate(GRO_tdst_Struct_* s, const char*, uint32_t) {
    PRO_tdst_TextureProjector_* from = AsProjector(s);
    if (from == nullptr) return nullptr;
    PRO_tdst_TextureProjector_* p = PRO_TextureProjectorCreate();
    if (p == nullptr) return nullptr;
    p->ul_Precomputed = from->ul_Precomputed;
    p->ul_Option = from->ul_Option;
    p->f_Far = from->f_Far;
    p->f_Near = from->f_Near;
    p->f_AngleH = from->f_AngleH;
    p->f_AngleV = from->f_AngleV;
    std::memcpy(p->af_Parameters, from->af_Parameters, sizeof p->af_Parameters);
    return &p->st_Id;
}

void PRO_TextureProjector_Free(GRO_tdst_Struct_* s) {
    PRO_tdst_TextureProjector_* p = AsProjector(s);
    if (p == nullptr) return;
    // Any count above 1 drops by one and the record lives on; at 1 or 0 it is destroyed. The
    // bigfile manager is told first, while the address still belongs to this record.
    if (p->st_Id.ul_NbReferences > 1) {
        --p->st_Id.ul_NbReferences;
        return;
    }
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr)
        manager->DeleteAddress(reinterpret_cast<uintptr_t>(p));
    Destroy(p);
}

// Answers yes but hands back no mesh, because the projector has no geometry of its own; what it
// shows is drawn later on its receivers.
int32_t PRO_l_TextureProjector_HasSomethingToRender(GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) {
    if (mesh != nullptr) *mesh = nullptr;
    return 1;
}

void PRO_TextureProjector_Render(OBJ_tdst_GameObject_*) {}

// The record names no textures itself, so those in use are the ones of the material on its visual.
void PRO_GetProjectionTextureUsed(GRO_tdst_Struct_*, char* used, GRO_tdst_Struct_* material) {
    if (material != nullptr) MAT_TestUsedForMat(material, used);
}

void PRO_TextureProjector_GetFourVertexByDistance(const PRO_tdst_TextureProjector_* p, float distance, float depth,
                                                  MATH_tdst_Vector_* p1, MATH_tdst_Vector_* p2,
                                                  MATH_tdst_Vector_* p3, MATH_tdst_Vector_* p4) {
    // The size follows the distance and the position follows the depth, so a caller can give them
    // different values. With a half extent of 0.364 (the tangent of 20 degrees) and a distance of
    // 10 the half width is 3.64.
    const float i = p->f_HalfExtentH * distance, k = p->f_HalfExtentV * distance, j = -depth;
    *p1 = {-i, j, -k};
    *p2 = {i, j, -k};
    *p3 = {i, j, k};
    *p4 = {-i, j, k};
}

void PRO_TextureProjectorUpdateBV(const OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* matrix) {
    const PRO_tdst_TextureProjector_* p = ProjectorOf(object);
    if (p == nullptr || object->pst_BV == nullptr || matrix == nullptr) return;
    float* bv = object->pst_BV;
    // The box starts inside out, with the minimum huge and the maximum hugely negative, so the
    // first point added sets both. Starting at zero would always take in the origin.
    for (int k = 0; k < 3; ++k) {
        bv[k] = 3.40282e38f;
        bv[3 + k] = -3.40282e38f;
    }
    MATH_tdst_Vector_ c[8];
    // Sized for the far distance but placed at far minus near, as the near quadrilateral below
    // sits at depth 0. With the default distances the box is 9.99 deep before the matrix is
    // applied.
    PRO_TextureProjector_GetFourVertexByDistance(p, p->f_Far, p->f_Far - p->f_Near, &c[0], &c[1], &c[2], &c[3]);
    PRO_TextureProjector_GetFourVertexByDistance(p, p->f_Near, 0.0f, &c[4], &c[5], &c[6], &c[7]);
    for (const MATH_tdst_Vector_& v : c) OBJ_BV_AddPointToAABBox(bv, matrix, &v, false);
    // Only the x bounds are adjusted, and only when exactly zero: a box from 0 to 4 is stored as
    // 0.0001 to 4. It has to come after the last point and before the copy is saved.
    if (bv[0] == 0.0f) bv[0] = 0.0001f;
    if (bv[3] == 0.0f) bv[3] = 0.0001f;
    OBJ_BV_CopyBoxToSave(bv);
}

void PRO_ComputeViewProjScaleOffsetMatrix(PRO_tdst_TextureProjector_* p, OBJ_tdst_GameObject_* object,
                                          MATH_tdst_Matrix_* viewProjection, MATH_tdst_Matrix_* texture) {
    // The matrix is used without a check, so the caller makes sure the object has one, as the
    // frame pass does.
    const MATH_tdst_Matrix_& g = *Global(object);
    const MATH_tdst_Vector_ x = {g.Ix, g.Iy, g.Iz}, y = {g.Jx, g.Jy, g.Jz}, z = {g.Kx, g.Ky, g.Kz};
    // The eye is moved by the near distance along the object's +y axis, while the projection
    // points along -y. It is also kept in the projector.
    const MATH_tdst_Vector_ e = {g.T.x + p->f_Near * y.x, g.T.y + p->f_Near * y.y, g.T.z + p->f_Near * y.z};
    p->st_Eye = e;
    const auto dot = [](const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // View space takes its columns from the x, z and y axes, so the third coordinate is the offset
    // from the eye along y. It is negative for points in front of the projector.
    const M44 v = {{x.x, z.x, y.x, 0}, {x.y, z.y, y.y, 0}, {x.z, z.z, y.z, 0}, {-dot(x, e), -dot(z, e), -dot(y, e), 1}};
    const float c = 1.0f / std::tan(p->f_AngleV * 0.0174533f / 2.0f);
    // Horizontal scale is the vertical one times the ratio of the angles: with 40 vertical and 80
    // horizontal the ratio is 0.5. A zero horizontal angle uses 1 and avoids the division.
    const float ratio = p->f_AngleH != 0.0f ? p->f_AngleV / p->f_AngleH : 1.0f;
    const float range = p->f_Far - p->f_Near;
    const M44 proj = {{c * ratio, 0, 0, 0},
                      {0, -c, 0, 0},
                      {0, 0, range != 0.0f ? (p->f_Far + p->f_Near) / range : 1.0f, 1},
                      {0, 0, -0.1f * p->f_Near, 0}};
    // Maps the range -1 to 1 onto 0 to 1 with the vertical direction flipped, and drops depth. The
    // offsets sit in the last row, so they are multiplied by w and survive the later divide. With
    // 90 degree angles, a point 2 along x and 4 in front gives x/w = -0.5 and u = 0.25.
    const M44 scale = {{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 0, 0}, {0.5f, 0.5f, 0, 1}};
    M44 vp, t;
    Multiply(v, proj, vp);
    Multiply(vp, scale, t);
    FromArray(vp, viewProjection);
    FromArray(t, texture);
}

// The same product the passes above form for their receivers, for callers that hold a receiver
// matrix and a texture matrix. The result is built in a local, so out may be one of the inputs.
void PRO_ComputeUVProjectionMatrix(const MATH_tdst_Matrix_* receiver, const MATH_tdst_Matrix_* texture,
                                   MATH_tdst_Matrix_* out) {
    M44 g, t, m;
    ObjectMatrix44(*receiver, g);
    ToArray(*texture, t);
    Multiply(g, t, m);
    FromArray(m, out);
}

// The material comes from the projector object's visual and the first parameter is not used. The
// device's current index buffer is left as the caller set it.
void PRO_RenderTextureProjectionOnGAO(GRO_tdst_Struct_*, OBJ_tdst_GameObject_* projectorObject,
                                      OBJ_tdst_GameObject_* receiver, const MATH_tdst_Matrix_* uv) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr || projectorObject == nullptr || receiver == nullptr || uv == nullptr) return;
    GRO_tdst_Visu_* visu = Visu(projectorObject);
    if (visu == nullptr) return;
    ProjectionDraw(device, visu->pst_Material, receiver, *uv);
}

// A projector the frame draws twice (its node's list and another pass's)
// must project once: its shadow would otherwise darken the floor twice.
void PRO_AddTextureProjector(OBJ_tdst_GameObject_* object) {
    if (std::find(g_VisibleTextureProjectorList.begin(), g_VisibleTextureProjectorList.end(), object) !=
        g_VisibleTextureProjectorList.end())
        return;
    // Null is not turned away here; the frame pass drops it, since ProjectorOf finds no projector
    // for it.
    g_VisibleTextureProjectorList.push_back(object);
}

// There is no check for duplicates, unlike for projectors: an object may be listed again with
// another matrix, and each entry is drawn.
void PRO_AddGAOToDynamicObjectsList(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* matrix) {
    if (object == nullptr || (Status(object) & (0x4 | 0x00200000)) != 0) return;
    // A visual whose draw mask takes projections (as the world's
    // OBJ_CanReceiveTextureProjection decides).
    GRO_tdst_Visu_* visu = Visu(object);
    if (visu == nullptr || visu->pst_Object == nullptr || (visu->ul_DrawMask & 0x40000) == 0) return;
    // The two pushes belong together, even for a null matrix, or the indices of the lists would
    // drift apart.
    g_DynamicObjectList.push_back(object);
    g_DynamicObjectMatrixList.push_back(matrix);
}

// The render pass does not clear the lists, so this has to be called between frames. Otherwise old
// objects and matrices would be visited again.
void PRO_ClearTextureProjectorDynamicObjectsList() {
    g_VisibleTextureProjectorList.clear();
    g_DynamicObjectList.clear();
    g_DynamicObjectMatrixList.clear();
}

size_t PRO_VisibleProjectorCount() { return g_VisibleTextureProjectorList.size(); }
size_t PRO_DynamicObjectCount() { return g_DynamicObjectList.size(); }

void PRO_RenderTextureProjectionAllVisibleProjectors() {
    GDInterface* device = GDInterface::GetCurrent();
    // With no dynamic object listed the whole pass is left out, static receivers included.
    if (device == nullptr || g_DynamicObjectList.empty()) return;
    const uint32_t savedFlags = device->ul_CurrentObjectFlags;
    // Drops the bits 0x00150E04 from the current flags and adds the projection bit for the whole
    // pass; the saved value comes back at the end.
    device->ul_CurrentObjectFlags = (savedFlags & 0xFFEAF1FBu) | GDI_Cul_OF_Projection;
    for (OBJ_tdst_GameObject_* object : g_VisibleTextureProjectorList) {
        PRO_tdst_TextureProjector_* p = ProjectorOf(object);
        if (p == nullptr || (Status(object) & kVisibleStatus) == 0) continue;
        // The visual cannot be null here, because ProjectorOf has just found the projector through
        // it.
        GRO_tdst_Struct_* material = Visu(object)->pst_Material;
        if (material == nullptr || Global(object) == nullptr) continue;
        MATH_tdst_Matrix_ viewProjection, texture;
        PRO_ComputeViewProjScaleOffsetMatrix(p, object, &viewProjection, &texture);
        // Valid only while this projector's receivers are drawn. Both are cleared below, so that
        // nothing drawn later finds a projector still set.
        device->pst_CurrentTextureProjector = p;
        device->pst_CurrentProjectorObject = object;
        RenderStatic(device, &texture, p, material, object);
        RenderDynamic(device, &texture, object, material);
        device->pst_CurrentTextureProjector = nullptr;
        device->pst_CurrentProjectorObject = nullptr;
    }
    device->ul_CurrentObjectFlags = savedFlags;
}

CAM_tdst_Camera_ PRO_TextureProjectorSetUpViewFrustum(const OBJ_tdst_GameObject_* object) {
    CAM_tdst_Camera_ camera{};
    CAM_Engine_Init(&camera);
    const PRO_tdst_TextureProjector_* p = ProjectorOf(object);
    const MATH_tdst_Matrix_* global = Global(object);
    // Without a projector or a matrix the caller gets the camera as CAM_Engine_Init left it.
    if (p == nullptr || global == nullptr) return camera;
    camera.st_Matrix = *global;
    // The same eye point as PRO_ComputeViewProjScaleOffsetMatrix uses. The translation type is
    // updated after this change and before the inverse is taken from the matrix.
    camera.st_Matrix.T = {global->T.x + p->f_Near * global->Jx, global->T.y + p->f_Near * global->Jy,
                          global->T.z + p->f_Near * global->Jz};
    MATH_UpdateTranslationType(&camera.st_Matrix);
    MATH_InvertMatrix(&camera.st_InverseMatrix, &camera.st_Matrix);
    camera.f_NearPlane = p->f_Near;
    camera.f_FarPlane = p->f_Far;
    constexpr float kDegrees = 0.0174533f;
    const float a = p->f_AngleH * kDegrees * 0.5f, b = p->f_AngleV * kDegrees * 0.5f;
    // Side planes in the camera's frame: up and down limit x by the horizontal half angle, left
    // and right limit y by the vertical one. For 40 degrees the up normal is (-0.940, 0, 0.342),
    // at right angles to a line leaning 20 degrees from the z axis.
    camera.st_NormPlaneUp = {-std::cos(a), 0.0f, std::sin(a)};
    camera.st_NormPlaneDown = {std::cos(a), 0.0f, std::sin(a)};
    camera.st_NormPlaneLeft = {0.0f, std::cos(b), std::sin(b)};
    camera.st_NormPlaneRight = {0.0f, -std::cos(b), std::sin(b)};
    return camera;
}

int PRO_TextureProjector_IsGOCulled(OBJ_tdst_GameObject_* projector, OBJ_tdst_GameObject_* receiver,
                                    const VIS_tdst_Camera_* camera) {
    if (receiver == nullptr || receiver->pst_BV == nullptr || OBJ_HasNoBV(receiver) || camera == nullptr) return 0;
    const PRO_tdst_TextureProjector_* p = ProjectorOf(projector);
    const MATH_tdst_Matrix_* global = Global(receiver);
    if (p == nullptr || global == nullptr) return 0;
    const MATH_tdst_Vector_& eye = camera->st_Matrix.T;
    const float reach = p->f_Far;
    const float* bv = receiver->pst_BV;
    const PRO_tdst_Hooks_& h = PRO_g_Hooks;
    bool within = true;
    // The bounding volume's type decides how its floats are read, so each case builds its own
    // shape before the test against the reach sphere.
    switch (OBJ_BV_GetType(bv)) {
        case OBJ_C_BV_AABBox: {
            // The box is only shifted by the receiver's position, not turned: a minimum x of -1
            // with the object at 10 becomes 9.
            const MATH_tdst_Vector_ min{bv[0] + global->T.x, bv[1] + global->T.y, bv[2] + global->T.z};
            const MATH_tdst_Vector_ max{bv[3] + global->T.x, bv[4] + global->T.y, bv[5] + global->T.z};
            within = h.INT_SphereBox == nullptr || h.INT_SphereBox(&eye, reach, &min, &max);
            break;
        }
        case OBJ_C_BV_Sphere: {
            const MATH_tdst_Vector_ local{bv[0], bv[1], bv[2]};
            MATH_tdst_Vector_ centre;
            // The sphere's centre is a local point, so it goes through the receiver's matrix,
            // without scale; the radius bv[3] is used as stored.
            MATH_TransformVertexNoScale(&centre, global, &local);
            within = h.INT_SphereSphere == nullptr || h.INT_SphereSphere(&eye, reach, &centre, bv[3]);
            break;
        }
        default: {
            // Any other type is read as a cylinder: centre, then radius in bv[3] and half height
            // in bv[4]. Here too only the position is added.
            const MATH_tdst_Vector_ centre{bv[0] + global->T.x, bv[1] + global->T.y, bv[2] + global->T.z};
            within = h.INT_CylinderSphere == nullptr || h.INT_CylinderSphere(&centre, bv[3], bv[4], &eye, reach);
            break;
        }
    }
    if (!within) return 1;
    // The reach test above applies whatever the camera's flags are; this second test runs only
    // when bit 0x1 is set and the receiver is within reach.
    if ((camera->ul_Flags & 0x1) != 0 && OBJ_CullingObject(receiver, camera) != 0) return 1;
    return 0;
}
