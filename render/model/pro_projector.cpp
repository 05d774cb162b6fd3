// The projector resource (graphic type 13): a frustum-shaped volume along
// its object's -y axis, loaded with its textures and receivers and measured
// (corners, centre, radius); never drawn through the mesh path.
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"
#include "render/model/mat.h"
#include "render/model/pro.h"
#include "render/model/tex_list.h"

namespace {

// Reads a projector record into engine memory, takes its textures and receiver references, and
// measures the volume it spans. PRO_ProjectorInit enters the functions in the type table, so it
// has to run before records of this type go through that table. Loading forces the angle-based
// mode and ends in CreateFreeShapeBoundingBoxForProjector, which gets its near and far
// quadrilaterals from PRO_Projector_GetFourVertexByDistance. Rendering only raises a request flag
// in the record, and the free function releases the textures and the memory once the last
// reference goes.
PRO_tdst_Projector_* AsProjector(GRO_tdst_Struct_* s) {
    if (s == nullptr || GRO_ul_Struct_GetType(s) != GRO_Cul_Projector) return nullptr;
    return reinterpret_cast<PRO_tdst_Projector_*>(s);
}

// The projector holds a reference on each texture it names, as a material
// layer does, and gives it back when freed: a listed entry nobody releases
// would keep its place in the list, and its heap, for ever.
int16_t TextureIndex(uint32_t key) { return MAT_w_TakeTexture(key); }

}  // namespace

void PRO_ProjectorInit() {
    GRO_tdst_Interface_& e = GRO_gast_Interface[GRO_Cul_Projector];
    e.CreateFromBuffer = &PRO_p_Projector_CreateFromBuffer;
    e.Release = &PRO_Projector_Free;
    e.GetTexturesUsed = &PRO_GetTexturesUsed;
    e.HasSomethingToRender = &PRO_l_Projector_HasSomethingToRender;
    e.Render = &PRO_Projector_Render;
}

void PRO_CloseModule() {}

GRO_tdst_Struct_* PRO_p_Projector_CreateFromBuffer(GRO_tdst_Struct_*, char** buffer, WOR_tdst_World_*,
                                                   uint32_t version) {
    const char* end = GEO_GetRecordEnd();
    if (buffer == nullptr || *buffer == nullptr || end == nullptr || *buffer > end) return nullptr;
    // Reading goes through a local cursor bounded by the record's end. The caller's cursor moves
    // only on success, so a null result leaves it where it was.
    GEO_Reader r(*buffer, end, false);
    // The reads below follow the file order, and the version decides which of them take place.
    // Moving or dropping one shifts every field after it.
    const bool v1 = version >= 1, v2 = version >= 2;
    PRO_tdst_Projector_ p{};
    p.ul_Mode = v1 ? r.U32() : 0;
    p.f_Far = r.F32();
    p.f_Near = r.F32();
    p.f_AngleH = r.F32();
    p.f_AngleV = r.F32();
    if (v1) {
        for (float& f : p.af_Extents) f = r.F32();
        p.af_One[0] = r.F32();
        p.af_One[1] = r.F32();
        for (int i = 0; i < 6; ++i) p.aul_Options[i] = r.U32();
        p.f_HalfDefault = r.F32();
        p.f_Half = r.F32();
    } else {
        p.af_One[0] = p.af_One[1] = 1.0f;
        for (int i = 0; i < 6; ++i) p.aul_Options[i] = 1;
        p.f_HalfDefault = p.f_Half = 0.5f;
    }
    p.f_FileFloat = r.F32();
    uint32_t textureKeys[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    if (v1) {
        textureKeys[0] = r.U32();
        textureKeys[1] = r.U32();
        p.aul_Options[6] = r.U32();
    }
    p.aul_Words[0] = r.U32();
    std::vector<uint32_t> keys;
    if (v2) {
        p.aul_Words[1] = r.U32();
        (void)r.U32();
        p.ul_ReceiverCount = r.U32();
        // A receiver takes at least one word, so the count is checked against the bytes left
        // before it sizes anything: a count of 26 with 100 bytes left needs 104 and fails the
        // record.
        if (r.ok && static_cast<uint64_t>(p.ul_ReceiverCount) * 4 > r.Left()) r.ok = false;
        for (uint32_t i = 0; i < p.ul_ReceiverCount && r.ok; ++i) {
            if (r.U32() != 0) continue;  // a receiver without its key word
            const uint32_t key = r.U32();
            if (r.ok && key != 0 && key != 0xFFFFFFFFu) keys.push_back(key);
        }
    }
    // Up to here only locals were filled, so a failed read has no texture, reference or engine
    // memory to give back.
    if (!r.ok) return nullptr;

    auto* out = static_cast<PRO_tdst_Projector_*>(_MEM_p_Alloc(sizeof(PRO_tdst_Projector_), "PRO projector"));
    if (out == nullptr) return nullptr;
    *out = p;
    GRO_Struct_Init(&out->st_Id, GRO_Cul_Projector);
    out->st_Id.ul_NbReferences = 0;
    out->aw_Textures[0] = TextureIndex(textureKeys[0]);
    out->aw_Textures[1] = TextureIndex(textureKeys[1]);
    out->pst_Receivers = nullptr;
    out->ul_ReceiverEntries = 0;
    // Room is made for the count as read. The kept keys can be fewer, since skipped receivers add
    // none, but never more, so the entries below always fit.
    if (out->ul_ReceiverCount != 0) {
        out->pst_Receivers = static_cast<PRO_tdst_ProjectorReceiver_*>(
            _MEM_p_Alloc(out->ul_ReceiverCount * static_cast<uint32_t>(sizeof(PRO_tdst_ProjectorReceiver_)), "PRO receivers"));
    }
    if (out->pst_Receivers != nullptr) {
        // Each reference is given the address of an entry's pointer, so the array must already be
        // in its final place and must not be moved afterwards.
        for (uint32_t key : keys) {
            PRO_tdst_ProjectorReceiver_& entry = out->pst_Receivers[out->ul_ReceiverEntries++];
            entry = PRO_tdst_ProjectorReceiver_{};
            (void)_LOA_MakeFileRef(key, &entry.pst_Object, &OBJ_ul_GameObjectCallback, 1, nullptr);
        }
    }
    // Whatever the file held, the volume is the angle-based one.
    out->ul_Mode = 0;
    // These settings replace what was read above. The reads are still needed to keep the cursor in
    // step with the file.
    out->aul_Options[0] = 1;
    for (int i = 1; i < 6; ++i) out->aul_Options[i] = 0;
    out->aul_Options[6] = 1;
    out->af_One[0] = out->af_One[1] = 1.0f;
    out->f_Half = 0.5f;
    out->ul_RenderRequest = 0;
    // Comes after ul_Mode is set to 0, because the mode decides whether the tangents are computed
    // and which corner formula is used.
    CreateFreeShapeBoundingBoxForProjector(out);
    *buffer = r.cur;
    return &out->st_Id;
}

void PRO_Projector_Free(GRO_tdst_Struct_* s) {
    PRO_tdst_Projector_* p = AsProjector(s);
    if (p == nullptr) return;
    // A count above 1 only drops by one. Both 1 and 0 free the record, and 0 is the count it has
    // straight after loading.
    if (p->st_Id.ul_NbReferences > 1) {
        --p->st_Id.ul_NbReferences;
        return;
    }
    if (BFManager* manager = BFManager::GetInstance(); manager != nullptr)
        manager->DeleteAddress(reinterpret_cast<uintptr_t>(p));
    for (int16_t texture : p->aw_Textures) {
        if (texture >= 0) TEX_List_DestroyTexture(texture);
    }
    _MEM_Free(p->pst_Receivers);
    _MEM_Free(p);
}

int32_t PRO_l_Projector_HasSomethingToRender(GRO_tdst_Visu_*, GEO_tdst_Object_**) { return 0; }

void PRO_Projector_Render(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visu = object != nullptr && GRO_g_ObjectAccess.pfn_GetVisu != nullptr
                               ? GRO_g_ObjectAccess.pfn_GetVisu(object)
                               : nullptr;
    if (visu == nullptr) return;
    PRO_tdst_Projector_* p = AsProjector(visu->pst_Object);
    // The flag goes from 0 to 1 and any other value is left as it is.
    if (p != nullptr && p->ul_RenderRequest == 0) p->ul_RenderRequest = 1;
}

void PRO_GetTexturesUsed(GRO_tdst_Struct_*, char*, GRO_tdst_Struct_*) {}

void PRO_Projector_GetFourVertexByDistance(const PRO_tdst_Projector_* p, float scale, float distance,
                                           MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, MATH_tdst_Vector_* c,
                                           MATH_tdst_Vector_* d) {
    // Half width and half height. Fixed mode halves the stored extents and ignores the scale;
    // angle mode multiplies the tangents by it, so a 90 degree angle at scale 9 gives 9. The
    // distance only places the quadrilateral along y.
    const float hw = p->ul_Mode != 0 ? p->af_Extents[0] / 2 : p->f_TanH * scale;
    const float hh = p->ul_Mode != 0 ? p->af_Extents[1] / 2 : p->f_TanV * scale;
    const float y = -distance;
    *a = {-hw, y, -hh};
    *b = {hw, y, -hh};
    *c = {hw, y, hh};
    *d = {-hw, y, hh};
}

void CreateFreeShapeBoundingBoxForProjector(PRO_tdst_Projector_* p) {
    std::memset(p->aaf_Corners, 0, sizeof p->aaf_Corners);
    std::memset(p->af_Centre, 0, sizeof p->af_Centre);
    p->f_Radius = 0.0f;
    if (p->ul_Mode == 0) {
        // 0.008726646 is pi / 360: it halves the full angle and turns degrees into radians in one
        // step, so 90 gives the tangent of 45 degrees, 1.
        p->f_TanH = std::tan(p->f_AngleH * 0.008726646f);
        p->f_TanV = std::tan(p->f_AngleV * 0.008726646f);
    }
    const bool fixed = p->ul_Mode != 0;
    MATH_tdst_Vector_ v[8];
    // In angle mode the near quadrilateral has the size for the near distance but lies at y = 0.
    // With near 1, far 10 and 90 degree angles its corners are at +-1, and the far ones at +-9 on
    // y = -10.
    PRO_Projector_GetFourVertexByDistance(p, p->f_Near, fixed ? p->f_Near : 0.0f, &v[0], &v[1], &v[2], &v[3]);
    PRO_Projector_GetFourVertexByDistance(p, fixed ? p->f_Far : p->f_Far - p->f_Near, p->f_Far, &v[4], &v[5], &v[6],
                                          &v[7]);
    // Seeded with the first corner, so the box covers only real corners and does not take in the
    // origin by accident.
    float lo[3] = {v[0].x, v[0].y, v[0].z}, hi[3] = {v[0].x, v[0].y, v[0].z};
    for (int i = 0; i < 8; ++i) {
        const float c[3] = {v[i].x, v[i].y, v[i].z};
        for (int k = 0; k < 3; ++k) {
            p->aaf_Corners[i][k] = c[k];
            lo[k] = std::fmin(lo[k], c[k]);
            hi[k] = std::fmax(hi[k], c[k]);
        }
    }
    float d2 = 0.0f;
    for (int k = 0; k < 3; ++k) {
        // The sphere is built around the box. For the same example the box is 18 by 10 by 18, the
        // centre (0, -5, 0) and the radius half of sqrt(748), about 13.7.
        p->af_Centre[k] = (lo[k] + hi[k]) * 0.5f;
        d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
    }
    p->f_Radius = std::sqrt(d2) * 0.5f;
}
