// Lights: colours, the record and its file form, selection, the light mix,
// sending to the device, and light occlusion.
#include "render/model/light.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/bigfile/big.h"
#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/mem.h"
#include "engine/world/wor.h"
#include "render/model/gdi.h"
#include "render/model/gdi_hooks.h"
#include "render/model/geo.h"
#include "render/model/geo_reader.h"
#include "render/model/mat.h"
#include "render/model/soft.h"

// Finds the lights that matter to an object, works out their colours for it and hands them to the
// display device. For an animated object LIGHT_SelectLightsForAnimObject settles the ambient
// colour first, then fills a mix of weighted lights kept from frame to frame;
// LIGHT_SendObjectToLight later turns that mix, or a plain list, into device lights. The ambient
// step leaves its verdict on directional lights in globals that selection and sending read, so the
// order of these calls matters. Light objects kept across frames are held by handles, which
// resolve to null once the object is gone. A grid of triangles supplies the colour of the surface
// an object stands over, and that tints both the ambient and the lights.
LIGHT_tdst_Current_ LIGHT_gst_Current{};
// Holds for the object being handled: LIGHT_GetAmbientForGAO sets it, SwitchedOff reads it during
// selection and sending, and LIGHT_ComputeVertexColor clears it.
bool LIGHT_gb_DontUseDirectionals = false;
// True while an object is between two ambients. Sending then fades directional lights by the
// factor below instead of leaving them out.
bool LIGHT_gb_UseAmbientSwitchBlend = false;
float LIGHT_gf_AmbientSwitchBlendFactor = 1.0f;
// Null until the world is connected; LIGHT_UpdateOcclusion then reports that it found nothing.
LIGHT_Partition* (*LIGHT_gpfn_PartitionOf)(OBJ_tdst_GameObject_* object) = nullptr;

namespace {

// The size of the arrays callers pass to LIGHT_SelectPotentialLights, which stops at this count.
// Lights offered after the 32nd accepted one are not considered.
constexpr uint32_t kMaxCandidates = 32;
uint32_t s_linearTable[256];
const uint32_t* s_currentTable = nullptr;

void UseLinearTable() {
    // The table starts as zeros, so its last entry tells whether it was filled. After that the
    // call only selects it.
    if (s_linearTable[255] != 255)
        for (uint32_t i = 0; i < 256; ++i) s_linearTable[i] = i;
    s_currentTable = s_linearTable;
}

// Every byte of the colour shifted right by k, no bit crossing a byte.
uint32_t ShiftChannels(uint32_t c, int k) { return (c >> k) & (0x01010101u * (0xFFu >> k)); }

// Turns a fraction into 0 to 255 without a float to integer conversion. At 49152 a float's lowest
// bit is worth 1/256, so after the addition the low byte of its bits holds x times 256, rounded:
// 0.5 gives 128 and 0.25 gives 64. At 1.0 the byte wraps to 0, which is why callers deal with
// values near 1 beforehand.
uint32_t WeightByte(float x) {
    const float sum = 49152.0f + x;
    uint32_t bits;
    std::memcpy(&bits, &sum, 4);
    return bits & 0xFF;
}

const MATH_tdst_Matrix_* MatrixOf(OBJ_tdst_GameObject_* object) {
    return GRO_g_ObjectAccess.pfn_GetGlobalMatrix != nullptr ? GRO_g_ObjectAccess.pfn_GetGlobalMatrix(object) : nullptr;
}

// An object without a matrix, or one asked about before the object access is connected, counts as
// standing at the origin.
MATH_tdst_Vector_ PositionOf(OBJ_tdst_GameObject_* object) {
    const MATH_tdst_Matrix_* m = MatrixOf(object);
    return m != nullptr ? m->T : MATH_tdst_Vector_{0.0f, 0.0f, 0.0f};
}

float Distance(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Adds the three low bytes and ignores the top one, so the result runs from 0 to 765.
uint32_t ColourSum(uint32_t c) { return (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF); }

// The lighting info of objects drawn without a visual record of their own.
GRO_tdst_Visu_::LightingInfo s_defaultInfo{};

// With directional lights switched off, directional lights and omni
// lights whose range the processor applies stay out, unless kept.
bool SwitchedOff(const LIGHT_tdst_Light_* light) {
    if (!LIGHT_gb_DontUseDirectionals || (light->ul_Flags & LIGHT_Cul_KeepWhenNoDirectionals) != 0) return false;
    const uint32_t type = light->ul_Flags & LIGHT_Cul_TypeMask;
    return type == LIGHT_Cul_Direct || (type == LIGHT_Cul_Omni && (light->ul_Flags & LIGHT_Cul_OmniRangeOnCPU) != 0);
}

GRO_tdst_Visu_* VisuOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(object)
                                                                          : nullptr;
}

ANI_st_GameObjectAnim* AnimRecordOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && GRO_g_ObjectAccess.pfn_GetAnimRecord != nullptr
               ? GRO_g_ObjectAccess.pfn_GetAnimRecord(object)
               : nullptr;
}

// The radius of the object's bounding volume as a sphere: a sphere's or
// cylinder's own, half a box's diagonal; 0 without a volume.
float VolumeRadius(OBJ_tdst_GameObject_* object) {
    const float* bv = GRO_g_ObjectAccess.pfn_GetBV != nullptr ? GRO_g_ObjectAccess.pfn_GetBV(object) : nullptr;
    if (bv == nullptr) return 0.0f;
    int32_t marker;
    // The sixth float doubles as a kind marker. Its bits are compared as an integer because -1 and
    // -2 are not numbers when read as floats, so no real box coordinate can be mistaken for them.
    std::memcpy(&marker, &bv[5], 4);
    if (marker == -1 || marker == -2) return bv[3];
    const float dx = bv[3] - bv[0], dy = bv[4] - bv[1], dz = bv[5] - bv[2];
    // A box of 2 by 3 by 6 has a diagonal of 7 and so a radius of 3.5.
    return 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The ambient light object that reaches an object, in order of preference:
// its sector's, its father's sector's, the display world's main light, the
// caller's reference; only one carrying a light counts.
OBJ_tdst_GameObject_* AmbientObjectOf(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* reference) {
    const auto carries = [](OBJ_tdst_GameObject_* o) { return o != nullptr && LIGHT_pst_OfObject(o) != nullptr; };
    // Both sector steps need this access; without it the search begins at the display world's main
    // light.
    if (GRO_g_ObjectAccess.pfn_GetSectorLight != nullptr) {
        OBJ_tdst_GameObject_* own = GRO_g_ObjectAccess.pfn_GetSectorLight(object, false);
        if (carries(own)) return own;
        OBJ_tdst_GameObject_* father =
            GRO_g_ObjectAccess.pfn_GetFather != nullptr ? GRO_g_ObjectAccess.pfn_GetFather(object) : nullptr;
        OBJ_tdst_GameObject_* fathers = father != nullptr ? GRO_g_ObjectAccess.pfn_GetSectorLight(father, true) : nullptr;
        if (carries(fathers)) return fathers;
    }
    const GDInterface* device = GDInterface::GetCurrent();
    if (device != nullptr && device->pst_World != nullptr && carries(device->pst_World->pst_MainLight))
        return device->pst_World->pst_MainLight;
    return carries(reference) ? reference : nullptr;
}

// A handle on a light object for a mix or a set; null when none is free.
LOA_tdst_Handle_* HoldLight(OBJ_tdst_GameObject_* light) { return LOA_g_HandleManager.GetHandleForPtr(light, 0); }
// Clears the caller's pointer as well, so releasing the same slot twice does nothing the second
// time.
void ReleaseLight(LOA_tdst_Handle_*& handle) {
    if (handle != nullptr) LOA_g_HandleManager.ReleaseHandle(handle);
    handle = nullptr;
}
OBJ_tdst_GameObject_* Resolve(const LOA_tdst_Handle_* handle) {
    return handle != nullptr ? LOA_g_HandleManager.GetGameObjectPtrFromHandle(handle, nullptr) : nullptr;
}

// Leaves the handle slots null. The fixed set relies on that: it puts lights in a mix without
// handles, and emptying such a mix later releases nothing for them.
void EmptyMix(LIGHT_tdst_LightMixInfo_* mix) {
    for (uint32_t i = 0; i < mix->uw_NbLights && i <= LIGHT_Cul_MaxLights; ++i) {
        ReleaseLight(mix->apst_Handles[i]);
        mix->apst_Lights[i] = nullptr;
    }
    mix->uw_NbLights = 0;
}

// The occlusion record kept with the object's visual: two words, then the
// colour.
uint32_t* OcclusionRecord(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visu = GRO_g_ObjectAccess.pfn_GetVisu != nullptr ? GRO_g_ObjectAccess.pfn_GetVisu(object) : nullptr;
    if (visu == nullptr) return nullptr;
    // The record is created the first time it is asked for and belongs to the visual, which frees
    // it in GRO_FreeVisu. Until a ray finds a surface it holds the default colour.
    if (visu->p_LightOcclusion == nullptr) {
        auto* record = static_cast<uint32_t*>(_MEM_p_Alloc(3 * sizeof(uint32_t), "LIGHT_Occlusion"));
        if (record == nullptr) return nullptr;
        record[0] = record[1] = 0;
        record[2] = LIGHT_Cul_DefaultOcclusion;
        visu->p_LightOcclusion = record;
    }
    return static_cast<uint32_t*>(visu->p_LightOcclusion);
}

bool Reaches(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* lightObject, const LIGHT_tdst_Light_* light,
             uint32_t excluded, const MATH_tdst_Vector_& point, float radius) {
    // The top byte of the flags is the light's group, and each bit of the mask shuts one group
    // out: group 2 is hidden by a mask with 4 set. Groups from 8 up cannot be excluded.
    const uint32_t group = light->ul_Flags >> 24;
    if (group < 8 && (excluded & (1u << group)) != 0) return false;
    (void)object;
    const MATH_tdst_Vector_ at = PositionOf(lightObject);
    switch (light->ul_Flags & LIGHT_Cul_TypeMask) {
    // Accepts omni lights well past their range: with a far distance of 5 and a radius of 1, up to
    // 11 units away. Beyond the far distance their influence is worked out as 0, so they are
    // candidates without weight.
    case LIGHT_Cul_Omni: return Distance(at, point) <= 2.0f * light->f_Far + radius;
    case LIGHT_Cul_Spot: {
        // The cone from the light along its reversed second axis.
        const MATH_tdst_Matrix_* m = MatrixOf(lightObject);
        // Without a matrix the cone has no direction to test, so the light is kept.
        if (m == nullptr) return true;
        const MATH_tdst_Vector_ axis{-m->Jx, -m->Jy, -m->Jz};
        const MATH_tdst_Vector_ d{point.x - at.x, point.y - at.y, point.z - at.z};
        const float along = d.x * axis.x + d.y * axis.y + d.z * axis.z;
        // Drops a sphere wholly behind the light or wholly past its far distance before the
        // costlier angle test.
        if (along < -radius || along > light->f_Far + radius) return false;
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The light lies inside the sphere, so some of it is lit whatever the angle. This also
        // keeps a zero length out of the divisions below.
        if (length <= radius) return true;
        // Rounding can push the ratio just outside -1 to 1, where the arc cosine has no value.
        const float angle = std::acos(std::fmin(1.0f, std::fmax(-1.0f, along / length)));
        // The cone is widened by the angle the sphere takes up seen from the light. A radius of 5
        // at distance 10 adds about 0.52 radians, so an opening of 0.2 accepts centres up to about
        // 0.72 off the axis.
        return angle <= light->f_BigAlpha + std::asin(std::fmin(1.0f, radius / length));
    }
    default: return true;
    }
}

// A fog zone's linked objects hold a handle each from their load on.
void ReleaseLinkHandles(LIGHT_tdst_FogLists_* lists) {
    // The bound matters after a refused load: the count read from the file is stored even when it
    // exceeds what the array holds.
    for (uint32_t i = 0; i < lists->ul_NbLinks && i < LIGHT_Cul_MaxFogEntries; ++i) {
        if (lists->ast_Links[i].pst_Handle != nullptr) LOA_g_HandleManager.ReleaseHandle(lists->ast_Links[i].pst_Handle);
        lists->ast_Links[i].pst_Handle = nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

uint32_t LIGHT_ul_Interpol2Colors(uint32_t a, uint32_t b, float x) {
    // The ends are returned exactly. They also keep 1.0 away from WeightByte, where it would wrap
    // to 0 and pick the wrong colour.
    if (x >= 0.98f) return b;
    if (x <= 0.02f) return a;
    const uint32_t w = WeightByte(x);
    uint32_t result = 0;
    // Blends four channels at once with shifts. Each weight bit from the highest down adds half, a
    // quarter and so on of either b or a. At 0.5 only the top bit is set, so black to 255 gives
    // 255 >> 1 = 127. The shares add up to 127/128 and are cut to whole numbers, so a channel
    // reaches at most 247 and cannot carry into its neighbour.
    for (int k = 1; k <= 7; ++k) result += ShiftChannels(((w >> (8 - k)) & 1) != 0 ? b : a, k);
    return result;
}

uint32_t LIGHT_ul_MulColor(uint32_t c, float x) {
    // Colours can be scaled before LIGHT_Init has run, so the table is selected here if needed.
    if (s_currentTable == nullptr) UseLinearTable();
    if (x >= 0.98f) return c;
    if (x <= 0.02f) return 0;
    const uint32_t t = s_currentTable[WeightByte(x)];
    uint32_t result = 0;
    // Only the five highest weight bits count, which makes steps of 1/32. For 0.75 the weight is
    // 192, so a channel of 200 becomes 100 + 50 = 150.
    for (int k = 1; k <= 5; ++k)
        if ((t >> (8 - k)) & 1) result += ShiftChannels(c, k);
    return result;
}

void LIGHT_AddColor(uint32_t* c, uint32_t d) {
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Both values are halved before adding, which drops their lowest bits: 101 and 50 give 2 *
        // (50 + 25) = 150. Sums over 255 are held there, so 200 and 100 give 255, and the top byte
        // is added the same way.
        uint32_t v = 2 * (((*c >> shift) & 0xFF) / 2 + ((d >> shift) & 0xFF) / 2);
        if (v > 255) v = 255;
        result |= v << shift;
    }
    *c = result;
}

void LIGHT_MulColorByColor(const uint32_t* colours, const uint32_t* factors, uint32_t factorStride, uint32_t count,
                           uint32_t* out) {
    // Dividing by 255 makes a factor of 255 neutral, while 128 times 128 gives 64. Each result is
    // complete before it is stored, so out may be the same array as colours.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8)
            result |= ((((colours[i] >> shift) & 0xFF) * ((*factors >> shift) & 0xFF)) / 255) << shift;
        out[i] = result;
        // The stride counts whole colour words, not bytes; 0 applies the same factor to the whole
        // array.
        factors += factorStride;
    }
}

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------

void LIGHT_Init() {
    // Has to come after GRO_Struct_InitInterfaces, which would otherwise write the default
    // operations back over these.
    GRO_tdst_Interface_& entry = GRO_gast_Interface[GRO_Cul_Light];
    entry.CreateDefault = [] { return &LIGHT_pst_Create()->st_Id; };
    entry.CreateFromBuffer = &LIGHT_p_CreateFromBuffer;
    // Copying through the table is refused with null; LIGHT_Duplicate makes copies, given the
    // object that carries the light.
    entry.Duplicate = [](GRO_tdst_Struct_*, const char*, uint32_t) -> GRO_tdst_Struct_* { return nullptr; };
    entry.Release = &LIGHT_Free;
    entry.HasSomethingToRender = [](GRO_tdst_Visu_*, GEO_tdst_Object_** mesh) -> int32_t {
        // A light has no mesh, so the caller's pointer is cleared even when the answer is no.
        if (mesh != nullptr) *mesh = nullptr;
        const GDInterface* device = GDInterface::GetCurrent();
        return device != nullptr && (device->ul_DisplayFlags & GDI_Cul_DF_DisplayLights) != 0 ? 1 : 0;
    };
    if (s_currentTable == nullptr) UseLinearTable();
}

LIGHT_tdst_Light_* LIGHT_pst_Create() {
    auto* light = static_cast<LIGHT_tdst_Light_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_Light_), "LIGHT"));
    if (light == nullptr) return nullptr;
    *light = LIGHT_tdst_Light_{};
    // Comes after the record is cleared, which would otherwise wipe the pointer to the type's
    // operations.
    GRO_Struct_Init(&light->st_Id, GRO_Cul_Light);
    light->ul_Flags = 0x200100;
    light->ul_Color = light->ul_Color2 = 0xFFFFFF;
    // These defaults give full strength up to 2 units and none past 5. Readers of older files also
    // rely on defaults for values their version does not carry, such as the second colour.
    light->f_Near = 2.0f;
    light->f_Far = 5.0f;
    light->f_LittleAlpha = 0.1f;
    light->f_BigAlpha = 0.2f;
    light->f_Multiplier = 1.0f;
    light->f_OcclusionBlend = 1.0f;
    return light;
}

GRO_tdst_Struct_* LIGHT_p_CreateFromBuffer(GRO_tdst_Struct_*, char** cursor, WOR_tdst_World_* world, uint32_t v) {
    WOR_gpst_WorldToLoadIn = world;
    // The reader keeps its own position and goes to not ok on failure. The caller's cursor moves
    // only at the very end, so a failed load leaves it where it was.
    GEO_Reader r(*cursor, GEO_GetRecordEnd(), LOA_IsBinaryData());
    LIGHT_tdst_Light_* light = LIGHT_pst_Create();
    if (light == nullptr) return nullptr;
    uint32_t flags = r.U32();
    // Comes before the version 3 mask on purpose of order: the bit added here is one the mask
    // keeps.
    if (v <= 1 && (flags & 0x8) != 0) flags |= 0x200000;
    if (v < 3) flags = (flags & 0xFFF7009Fu) | LIGHT_Cul_OldFile;
    light->ul_Flags = flags;
    light->ul_Color = r.U32();
    // Colours of versions before 4 are halved: a channel of 200 is loaded as 100.
    if (v < 4) light->ul_Color = LIGHT_ul_Interpol2Colors(0, light->ul_Color, 0.5f);
    if (v > 4) r.SkipNb(1);
    if (v > 9) light->ul_Color2 = r.U32();
    light->f_Near = r.F32();
    light->f_Far = r.F32();
    light->f_LittleAlpha = r.F32();
    light->f_BigAlpha = r.F32();
    if (v > 0) light->f_Multiplier = r.F32();
    light->f_OcclusionBlend = v >= 11 ? r.F32() : 1.0f;
    if (v < 6) r.SkipNb(1);
    const bool fog = (flags & LIGHT_Cul_TypeMask) == LIGHT_Cul_Fog;
    if (fog && v < 7) light->f_LittleAlpha = 1.0f;
    if (fog && v >= 8) {
        const uint32_t links = r.U32();
        // More entries than a zone holds are refused with the record.
        if (links > LIGHT_Cul_MaxFogEntries) r.ok = false;
        // Gathered in a local first, so a record that breaks off has no block to free, only
        // handles that may have to be given back.
        LIGHT_tdst_FogLists_ lists{};
        for (uint32_t i = 0; i < links && r.ok; ++i) {
            lists.ast_Links[i].ul_ObjectKey = r.U32();
            // Values in braces are evaluated from left to right, so the three reads follow the
            // order of the file. The same three reads as arguments of a call would have no fixed
            // order.
            lists.ast_Links[i].st_Vector = {r.F32(), r.F32(), r.F32()};
            r.SkipNb(1);
        }
        // Handles are taken in a second pass, once the links have been read whole. A record that
        // breaks off among them takes none.
        for (uint32_t i = 0; i < links && r.ok; ++i)
            lists.ast_Links[i].pst_Handle = LOA_g_HandleManager.GetHandleForKey(lists.ast_Links[i].ul_ObjectKey, 0);
        lists.ul_NbLinks = links;
        if (v >= 9 && r.ok) {
            const uint32_t boxes = r.U32();
            if (boxes > LIGHT_Cul_MaxFogEntries) r.ok = false;
            for (uint32_t i = 0; i < boxes && r.ok; ++i) {
                LIGHT_tdst_FogBox_& box = lists.ast_Boxes[i];
                box.st_Min = {r.F32(), r.F32(), r.F32()};
                box.st_Max = {r.F32(), r.F32(), r.F32()};
                // The matrix is read through the raw cursor, past the reader's own checks, so the
                // room for it is tested first.
                if (r.Has(68)) _LOA_ReadMatrix(&r.cur, &box.st_Matrix, LOA_eBinFlags_Field);
            }
            lists.ul_NbBoxes = r.ok ? boxes : 0;
        }
        // A zone without links and boxes gets no block, so code using the lists has to expect a
        // null pointer.
        if (r.ok && (lists.ul_NbLinks != 0 || lists.ul_NbBoxes != 0)) {
            light->pst_FogLists = static_cast<LIGHT_tdst_FogLists_*>(_MEM_p_Alloc(sizeof lists, "LIGHT_FogLists"));
            if (light->pst_FogLists != nullptr) {
                *light->pst_FogLists = lists;
                // The light being loaded is the first user; LIGHT_Duplicate adds one for each
                // copy.
                light->pst_FogLists->ul_NbUsers = 1;
            }
        }
        // Handles that found no owner are returned here, whether the read failed or the block
        // could not be allocated. Otherwise they now belong to the light's lists.
        if (light->pst_FogLists == nullptr) ReleaseLinkHandles(&lists);
    }
    if (!r.ok) {
        if (light->pst_FogLists != nullptr) ReleaseLinkHandles(light->pst_FogLists);
        _MEM_Free(light->pst_FogLists);
        _MEM_Free(light);
        return nullptr;
    }
    // Keeps a band between near and far over which the light can fall off. Near 4.5 with far 5
    // becomes 3.75; a near distance already below three quarters of far is kept.
    if ((flags & LIGHT_Cul_TypeMask) == LIGHT_Cul_Omni && light->f_Far - light->f_Near < 1.0f)
        light->f_Near = std::fmin(light->f_Near, 0.75f * light->f_Far);
    *cursor = r.cur;
    return &light->st_Id;
}

void LIGHT_Free(GRO_tdst_Struct_* resource) {
    if (resource == nullptr || GRO_ul_Struct_GetType(resource) != GRO_Cul_Light) return;
    auto* light = reinterpret_cast<LIGHT_tdst_Light_*>(resource);
    // With other holders left only the count falls, and the fog lists stay untouched for them.
    if (light->st_Id.ul_NbReferences > 1) {
        --light->st_Id.ul_NbReferences;
        return;
    }
    // The lists may be shared with copies of this light, so the link handles and the block go only
    // with the last user.
    if (light->pst_FogLists != nullptr && --light->pst_FogLists->ul_NbUsers == 0) {
        ReleaseLinkHandles(light->pst_FogLists);
        _MEM_Free(light->pst_FogLists);
    }
    light->pst_FogLists = nullptr;
    // The count is 1 or 0 by now, so this frees the block at once.
    GRO_ReleaseBlock(resource);
}

// The one place where an object's resource is turned into a light: null object, missing access, no
// resource or another kind of resource all give null, so callers need a single test.
LIGHT_tdst_Light_* LIGHT_pst_OfObject(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Struct_* light = object != nullptr && GRO_g_ObjectAccess.pfn_GetLight != nullptr
                                  ? GRO_g_ObjectAccess.pfn_GetLight(object)
                                  : nullptr;
    return light != nullptr && GRO_ul_Struct_GetType(light) == GRO_Cul_Light ? reinterpret_cast<LIGHT_tdst_Light_*>(light)
                                                                             : nullptr;
}

// Returns the linked object itself when its light has the wanted type, so the result can replace
// the link directly; null drops it.
OBJ_tdst_GameObject_* LIGHT_ValidateIsLightType(OBJ_tdst_GameObject_*, OBJ_tdst_GameObject_* linked, uint32_t type) {
    const LIGHT_tdst_Light_* light = LIGHT_pst_OfObject(linked);
    return light != nullptr && (light->ul_Flags & LIGHT_Cul_TypeMask) == type ? linked : nullptr;
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------

namespace {

// The light set an object carries: the fixed set computed where it stood,
// which its animation record holds once computed.
const LIGHT_tdst_LightSelection_* OwnLightSet(OBJ_tdst_GameObject_* object) {
    const ANI_st_GameObjectAnim* record = AnimRecordOf(object);
    const LIGHT_tdst_LightSelection_* set = record != nullptr ? record->pst_LightSelection : nullptr;
    return set != nullptr && set->b_Computed ? set : nullptr;
}

}  // namespace

uint32_t LIGHT_SelectPotentialLights(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object,
                                     OBJ_tdst_GameObject_** lights, float* influences, uint32_t excluded,
                                     const MATH_tdst_Vector_* point, float radius) {
    // Without a point the distances are measured from the object's origin.
    const MATH_tdst_Vector_ at = point != nullptr ? *point : PositionOf(object);
    // A normal-mapped object keeps to the lights of its own set, which need
    // not reach it; any other object looks through the list.
    const LIGHT_tdst_LightSelection_* set = OwnLightSet(object);
    if (set != nullptr && !OBJ_b_HasNormalMap(object)) set = nullptr;
    const uint32_t offered = set != nullptr ? std::min(set->ul_NbLights, LIGHT_Cul_MaxLights)
                                            : list != nullptr ? list->ul_Count : 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < offered && count < kMaxCandidates; ++i) {
        OBJ_tdst_GameObject_* lightObject = set != nullptr ? Resolve(set->apst_Handles[i]) : list->dpst_Light[i];
        const LIGHT_tdst_Light_* light = LIGHT_pst_OfObject(lightObject);
        // Covers lights freed since the set was made, whose handles resolve to null, as well as
        // listed objects that no longer carry a light.
        if (light == nullptr) continue;
        if (set == nullptr && (SwitchedOff(light) || !Reaches(object, lightObject, light, excluded, at, radius)))
            continue;
        const uint32_t type = light->ul_Flags & LIGHT_Cul_TypeMask;
        // Measured from the surface of the object's sphere, not its centre. An object the light
        // stands inside counts as distance 0.
        float d = Distance(at, PositionOf(lightObject)) - radius;
        if (d < 0.0f) d = 0.0f;
        float f = 1.0f;
        if (type == LIGHT_Cul_Omni || type == LIGHT_Cul_Spot) {
            // Full up to near, none past far, and linear between: with near 2 and far 5, a
            // distance of 3 gives 2/3. The division is reached only when the distance lies above
            // near and not above far, so far is then greater than near and the divisor is not 0.
            if (d > light->f_Far) f = 0.0f;
            else if (d > light->f_Near) f = (light->f_Far - d) / (light->f_Far - light->f_Near);
        }
        lights[count] = lightObject;
        // Brightness counts along with closeness: a white light at full strength scores 765, a dim
        // one nearby may score less than a bright one further off.
        influences[count] = f * static_cast<float>(ColourSum(light->ul_Color));
        ++count;
    }
    return count;
}

uint32_t LIGHT_SelectMostInfluencialLights(OBJ_tdst_GameObject_** candidates, float* influences, uint32_t count,
                                           OBJ_tdst_GameObject_** out, float* outInfluences, float* last) {
    // Takes the strongest remaining candidate once per round, so the result is sorted from
    // strongest to weakest. The influences array is used up on the way: picked entries become -2,
    // so a caller that needs the values has to read them before.
    uint32_t picked = 0;
    float lastInfluence = -1.0f;
    for (uint32_t round = 0; round < LIGHT_Cul_MaxLights; ++round) {
        int32_t best = -1;
        for (uint32_t i = 0; i < count; ++i) {
            const LIGHT_tdst_Light_* light = LIGHT_pst_OfObject(candidates[i]);
            // Lights of type 5 never take one of the places, whatever their influence.
            if (light == nullptr || (light->ul_Flags & LIGHT_Cul_TypeMask) == 5) continue;
            if (influences[i] > -1.0f && (best < 0 || influences[i] > influences[best])) best = static_cast<int32_t>(i);
        }
        if (best < 0) {
            // Candidates ran out before the places did. A caller asking for the last influence
            // gets -1 and can tell this from a full selection.
            lastInfluence = -1.0f;
            break;
        }
        out[picked] = candidates[best];
        if (outInfluences != nullptr) outInfluences[picked] = influences[best];
        lastInfluence = influences[best];
        ++picked;
        // Taken out of the running, the others keep their order (ties go
        // to the first found).
        influences[best] = -2.0f;
    }
    if (last != nullptr) *last = lastInfluence;
    return picked;
}

void LIGHT_GetLightListForGameObject(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object, LIGHT_tdst_List_* out) {
    OBJ_tdst_GameObject_* candidates[kMaxCandidates];
    float influences[kMaxCandidates];
    // The origin stands in if the volume's centre cannot be asked for.
    MATH_tdst_Vector_ centre = PositionOf(object);
    if (GRO_g_ObjectAccess.pfn_ComputeBVCenter != nullptr) GRO_g_ObjectAccess.pfn_ComputeBVCenter(object, &centre);
    const uint32_t count =
        LIGHT_SelectPotentialLights(list, object, candidates, influences, 0, &centre, VolumeRadius(object));
    const uint32_t room = out->ul_Capacity < LIGHT_Cul_MaxLights ? out->ul_Capacity : LIGHT_Cul_MaxLights;
    OBJ_tdst_GameObject_* chosen[LIGHT_Cul_MaxLights];
    const uint32_t n = LIGHT_SelectMostInfluencialLights(candidates, influences, count, chosen, nullptr, nullptr);
    // The old contents are replaced, not added to. The output's array must already exist with the
    // capacity it states; when there is less room than lights, the weakest are left off.
    out->ul_Count = 0;
    for (uint32_t i = 0; i < n && i < room; ++i) out->dpst_Light[out->ul_Count++] = chosen[i];
}

void LIGHT_LightMixUpdateMultipliers(LIGHT_tdst_LightMixInfo_* mix, const float* influences) {
    for (uint32_t i = 0; i < mix->uw_NbLights;) {
        switch (mix->auc_State[i]) {
        case LIGHT_Cuc_FadeIn:
            // A step of 0.05 a call takes a new light from nothing to full in 20 calls.
            mix->af_Weight[i] += 0.05f;
            // Twenty additions of 0.05 need not add up to exactly 1, so a value within 0.0001
            // counts as arrived and is set to 1.
            if (mix->af_Weight[i] >= 1.0f - 1e-4f) {
                mix->af_Weight[i] = 1.0f;
                mix->auc_State[i] = LIGHT_Cuc_Steady;
            }
            break;
        case LIGHT_Cuc_FadeOut: mix->af_Weight[i] -= 0.05f; break;
        default: mix->af_Weight[i] = 1.0f; break;
        }
        if (mix->af_Weight[i] <= 1e-4f || mix->apst_Lights[i] == nullptr || influences[i] <= 0.0f) {
            const uint16_t lastIndex = static_cast<uint16_t>(mix->uw_NbLights - 1);
            ReleaseLight(mix->apst_Handles[i]);
            mix->apst_Handles[i] = mix->apst_Handles[lastIndex];
            mix->apst_Handles[lastIndex] = nullptr;
            mix->apst_Lights[i] = mix->apst_Lights[lastIndex];
            mix->auc_State[i] = mix->auc_State[lastIndex];
            mix->af_Weight[i] = mix->af_Weight[lastIndex];
            mix->apst_Lights[lastIndex] = nullptr;
            --mix->uw_NbLights;
            continue;
        }
        ++i;
    }
}


void LIGHT_ComputeLightMix(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object, LIGHT_tdst_LightMixInfo_* mix,
                           uint32_t excluded) {
    OBJ_tdst_GameObject_* candidates[kMaxCandidates];
    float influences[kMaxCandidates];
    // Lights freed since the last frame resolve to none and leave the mix.
    for (uint32_t i = 0; i < mix->uw_NbLights; ++i) mix->apst_Lights[i] = Resolve(mix->apst_Handles[i]);
    // The mix measures from the object's origin with radius 0, unlike the fixed set, which uses
    // the bounding volume.
    const uint32_t count = LIGHT_SelectPotentialLights(list, object, candidates, influences, excluded, nullptr, 0.0f);
    float current[LIGHT_Cul_MaxLights + 1];
    // Influences are copied per mix entry before the selection below, which overwrites those it
    // picks with -2. A light that is no longer a candidate gets a large value, so that it fades
    // out over several frames instead of being cut for having no influence.
    for (uint32_t i = 0; i < mix->uw_NbLights; ++i) {
        current[i] = 1000000.0f;
        for (uint32_t c = 0; c < count; ++c)
            if (candidates[c] == mix->apst_Lights[i]) current[i] = influences[c];
    }
    OBJ_tdst_GameObject_* chosen[LIGHT_Cul_MaxLights];
    float chosenInfluence[LIGHT_Cul_MaxLights];
    const uint32_t n = LIGHT_SelectMostInfluencialLights(candidates, influences, count, chosen, chosenInfluence, nullptr);
    // Weights move according to the states of the previous update, and only then are the states
    // revised. A light that drops out now keeps its weight for this frame and begins to fade in
    // the next.
    LIGHT_LightMixUpdateMultipliers(mix, current);
    for (uint32_t i = 0; i < mix->uw_NbLights; ++i) {
        bool again = false;
        for (uint32_t c = 0; c < n; ++c) again = again || chosen[c] == mix->apst_Lights[i];
        // A light chosen again while fading out turns round at the weight it has reached, so there
        // is no jump.
        if (again && mix->auc_State[i] == LIGHT_Cuc_FadeOut) mix->auc_State[i] = LIGHT_Cuc_FadeIn;
        if (!again) mix->auc_State[i] = LIGHT_Cuc_FadeOut;
    }
    for (uint32_t c = 0; c < n; ++c) {
        bool known = false;
        for (uint32_t i = 0; i < mix->uw_NbLights; ++i) known = known || chosen[c] == mix->apst_Lights[i];
        // A chosen light waits outside while lights that are still fading out fill the mix. It
        // gets in on a later update, once a place is free.
        if (known || chosenInfluence[c] <= 0.0f || mix->uw_NbLights >= LIGHT_Cul_MaxLights) continue;
        LOA_tdst_Handle_* handle = HoldLight(chosen[c]);
        if (handle == nullptr) continue;  // no handle free: the light cannot be kept across frames
        const uint16_t i = mix->uw_NbLights++;
        mix->apst_Lights[i] = chosen[c];
        mix->apst_Handles[i] = handle;
        // On the very first fill lights start at full weight, so an object that has just appeared
        // is lit at once. Lights that join later start at 0 and fade in.
        const bool filled = (mix->uw_Flags & LIGHT_Cuw_MixFilled) != 0;
        mix->af_Weight[i] = filled ? 0.0f : 1.0f;
        mix->auc_State[i] = filled ? LIGHT_Cuc_FadeIn : LIGHT_Cuc_Steady;
    }
    mix->uw_Flags |= LIGHT_Cuw_MixFilled;
}

void LIGHT_GetDefaultLightVector(const MATH_tdst_Vector_& direction, MATH_tdst_Vector_* out, uint32_t* colour) {
    // A tiny value replaces 0 so that the division below stays defined.
    const float x = -direction.x == 0.0f ? 1e-7f : -direction.x, y = -direction.y;
    float heading = std::atan(y / x);
    // The arc tangent covers only half a turn; directions with negative x need the other half
    // added.
    if (x < 0.0f) heading += 3.14159265f;
    heading += 4.2f;
    // The vertical part is 0.64 against a horizontal length of 1, so the light stands 1 radian
    // from the z axis whatever the view. The z of the given direction plays no part.
    const float lift = std::cos(1.0f) / std::sin(1.0f);
    MATH_tdst_Vector_ v{std::cos(heading), std::sin(heading), lift};
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    *out = {v.x / length, v.y / length, v.z / length};
    *colour = 0x58585858u;
}

bool LIGHT_GetInfoFromAmbientGAO(OBJ_tdst_GameObject_* object, uint32_t* colour, float* multiplier,
                                 bool* noDirectionals, uint32_t flags) {
    const LIGHT_tdst_Light_* light = LIGHT_pst_OfObject(object);
    // On failure the three outputs keep what the caller put in them.
    if (light == nullptr) return false;
    *colour = light->ul_Color;
    *multiplier = light->f_OcclusionBlend;
    *noDirectionals = (flags & LIGHT_Cul_AmbientNoDirectionals) != 0;
    return true;
}

uint32_t LIGHT_GetAmbientForGAO(OBJ_tdst_GameObject_* object, GRO_tdst_Visu_::LightingInfo* info,
                                OBJ_tdst_GameObject_* reference, uint32_t flags, OBJ_tdst_GameObject_** source) {
    if (info == nullptr) info = &s_defaultInfo;
    LIGHT_gf_AmbientSwitchBlendFactor = 1.0f;
    OBJ_tdst_GameObject_* ambient = AmbientObjectOf(object, reference);
    uint32_t colour = 0;
    float weight = 1.0f;
    bool noDirectionals = false;
    if (ambient == nullptr || !LIGHT_GetInfoFromAmbientGAO(ambient, &colour, &weight, &noDirectionals, flags)) {
        // No ambient light reaches the object, so the last colour kept in its record serves again
        // at full weight.
        ambient = nullptr;
        colour = info->ul_Color;
        weight = 1.0f;
        noDirectionals = (info->uc_Flags & LIGHT_Cuc_AmbientNoDirectionals) != 0;
    }
    const MATH_tdst_Vector_ at = PositionOf(object);
    uint32_t shown = colour;
    if ((info->uc_Flags & LIGHT_Cuc_AmbientChanging) != 0) {
        // The change completes over the first 2 units the object moves.
        const float factor = 0.5f * std::fmin(Distance(at, info->st_ChangeStart), 2.0f);
        // An object that has moved 1 unit since the change began has a factor of 0.5. One that
        // stands still stays at 0 and keeps the old colour, since distance drives the change and
        // not time.
        LIGHT_gf_AmbientSwitchBlendFactor = factor;
        if (factor < 1.0f) {
            LIGHT_gb_UseAmbientSwitchBlend = true;
            shown = LIGHT_ul_Interpol2Colors(info->ul_PreviousColor, colour, factor);
        } else {
            LIGHT_gb_UseAmbientSwitchBlend = false;
            info->uc_Flags &= static_cast<uint8_t>(~LIGHT_Cuc_AmbientChanging);
            // The change is complete: the colour reached becomes the old colour for the next
            // change.
            info->ul_PreviousColor = colour;
            if (noDirectionals) info->uc_Flags |= LIGHT_Cuc_AmbientChangeSwitch;
            else info->uc_Flags &= static_cast<uint8_t>(~LIGHT_Cuc_AmbientChangeSwitch);
            info->st_ChangeStart = at;
        }
    } else {
        LIGHT_gb_UseAmbientSwitchBlend = false;
        // While nothing changes the start point follows the object, so a later change is measured
        // from where the object last was.
        info->st_ChangeStart = at;
    }
    // The record keeps the colour the change leads to, not the blend of
    // this frame: an object without an ambient light reads it back next
    // frame, and a blend read back would drift toward the old colour.
    info->ul_Color = colour;
    if (LIGHT_gb_DontUseDirectionals) info->uc_Flags |= LIGHT_Cuc_AmbientNoDirectionals;
    else info->uc_Flags &= static_cast<uint8_t>(~LIGHT_Cuc_AmbientNoDirectionals);
    LIGHT_gb_DontUseDirectionals = noDirectionals;
    (void)LIGHT_UpdateOcclusion(object);
    // The occlusion has to be refreshed just before, as it is read here. Its colour is scaled by
    // the ambient light's blend and added, with each channel held at 255.
    LIGHT_AddColor(&shown, LIGHT_ul_MulColor(LIGHT_GetOcclusion(object), weight));
    if (source != nullptr) *source = ambient;
    return shown | 0xFF000000u;
}

void LIGHT_ComputeVertexColor(uint32_t count, uint32_t* colours) {
    LIGHT_gb_DontUseDirectionals = false;
    GDInterface* device = GDInterface::GetCurrent();
    SOFT_tdst_ComputingBuffers_* block = device != nullptr ? device->pst_ComputingBuffers : nullptr;
    if (block == nullptr) return;
    // Without colours the block is detached from any earlier array, so nothing goes on drawing
    // with it.
    if (colours == nullptr || count == 0) {
        block->pul_VertexColors = nullptr;
        block->ul_NbVertexColors = 0;
        return;
    }
    // Every vertex starts from the object's ambient; lights add to it.
    const uint32_t start = device->ul_ObjectAmbientColor | 0xFF000000u;
    for (uint32_t i = 0; i < count; ++i) colours[i] = start;
    // The block keeps the caller's pointer, not a copy, so the array has to live until the drawing
    // that uses it is done.
    block->pul_VertexColors = colours;
    block->ul_NbVertexColors = count;
}

void LIGHT_ComputeLightSetForObject(OBJ_tdst_GameObject_* object, LIGHT_tdst_LightSelection_* selection) {
    const GDInterface* device = GDInterface::GetCurrent();
    if (object == nullptr || selection == nullptr || device == nullptr) return;
    MATH_tdst_Vector_ centre = PositionOf(object);
    if (GRO_g_ObjectAccess.pfn_ComputeBVCenter != nullptr) GRO_g_ObjectAccess.pfn_ComputeBVCenter(object, &centre);
    OBJ_tdst_GameObject_* candidates[kMaxCandidates];
    float influences[kMaxCandidates];
    const uint32_t count = LIGHT_SelectPotentialLights(&device->st_LightList, object, candidates, influences, 0,
                                                       &centre, VolumeRadius(object));
    OBJ_tdst_GameObject_* chosen[LIGHT_Cul_MaxLights];
    const uint32_t n = LIGHT_SelectMostInfluencialLights(candidates, influences, count, chosen, nullptr, nullptr);
    // The old handles go only after the new choice is made: for a normal-mapped object the choice
    // above reads its lights from the computed set, which may be this very one.
    for (uint32_t i = 0; i < selection->ul_NbLights; ++i) ReleaseLight(selection->apst_Handles[i]);
    selection->ul_NbLights = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (LOA_tdst_Handle_* handle = HoldLight(chosen[i])) selection->apst_Handles[selection->ul_NbLights++] = handle;
    // The origin is stored, not the centre used for choosing, because the later test for movement
    // compares origins.
    selection->st_Position = PositionOf(object);
    selection->b_Computed = true;
}

void LIGHT_SelectLightsForAnimObject(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_** fogZone) {
    ANI_st_GameObjectAnim* record = AnimRecordOf(object);
    GDInterface* device = GDInterface::GetCurrent();
    if (record == nullptr || device == nullptr) return;
    // Both blocks are made on first use and stay with the animation record until
    // LIGHT_FreeAnimLighting. If memory runs out, the object is simply left without new lighting
    // this time.
    if (record->pst_LightSelection == nullptr) {
        auto* selection = static_cast<LIGHT_tdst_LightSelection_*>(
            _MEM_p_Alloc(sizeof(LIGHT_tdst_LightSelection_), "LIGHT_Selection"));
        if (selection == nullptr) return;
        *selection = LIGHT_tdst_LightSelection_{};
        record->pst_LightSelection = selection;
    }
    if (record->pst_LightMix == nullptr) {
        auto* mix = static_cast<LIGHT_tdst_LightMixInfo_*>(_MEM_p_Alloc(sizeof(LIGHT_tdst_LightMixInfo_), "LIGHT_Mix"));
        if (mix == nullptr) return;
        *mix = LIGHT_tdst_LightMixInfo_{};
        record->pst_LightMix = mix;
    }
    record->ul_LightSelectionFrame = device->ul_FrameCounter;
    LIGHT_tdst_LightSelection_* selection = record->pst_LightSelection;
    LIGHT_tdst_LightMixInfo_* mix = record->pst_LightMix;

    GRO_tdst_Visu_* visu = VisuOf(object);
    OBJ_tdst_GameObject_* source = nullptr;
    // Runs before lights are chosen: it decides whether directional lights are off for this
    // object, and the selection further down reads that.
    selection->ul_AmbientColor =
        LIGHT_GetAmbientForGAO(object, visu != nullptr ? &visu->st_LightingInfo : nullptr,
                               visu != nullptr ? visu->pst_Ambient : nullptr, visu != nullptr ? visu->ul_DrawMask : 0,
                               &source);
    GRO_tdst_Visu_* sourceVisu = VisuOf(source);
    // The caller's value is replaced only when the ambient light's object names a fog zone, so the
    // caller sets its default beforehand.
    if (fogZone != nullptr && sourceVisu != nullptr && sourceVisu->pst_FogZone != nullptr)
        *fogZone = sourceVisu->pst_FogZone;

    // An object that shares another's lighting takes a copy of its mix.
    OBJ_tdst_GameObject_* shared = device->pst_SharedLightingObject;
    const ANI_st_GameObjectAnim* sharedRecord = shared != object ? AnimRecordOf(shared) : nullptr;
    if (sharedRecord != nullptr && sharedRecord->pst_LightMix != nullptr) {
        const LIGHT_tdst_LightMixInfo_& from = *sharedRecord->pst_LightMix;
        EmptyMix(mix);
        for (uint32_t i = 0; i < from.uw_NbLights && i < LIGHT_Cul_MaxLights; ++i) {
            // Each mix takes a handle of its own, so emptying one does not affect the other.
            // Lights that get none are skipped, and the entries stay packed from 0.
            LOA_tdst_Handle_* handle = HoldLight(from.apst_Lights[i]);
            if (handle == nullptr) continue;
            mix->apst_Lights[mix->uw_NbLights] = from.apst_Lights[i];
            mix->apst_Handles[mix->uw_NbLights] = handle;
            mix->auc_State[mix->uw_NbLights] = from.auc_State[i];
            mix->af_Weight[mix->uw_NbLights] = from.af_Weight[i];
            ++mix->uw_NbLights;
        }
        mix->uw_Flags = from.uw_Flags;
        mix->st_Position = from.st_Position;
        return;
    }

    if ((record->uc_LightSelection & LIGHT_Cuc_SelectionFixedSet) != 0) {
        const MATH_tdst_Vector_ at = PositionOf(object);
        const float dx = at.x - selection->st_Position.x, dy = at.y - selection->st_Position.y,
                    dz = at.z - selection->st_Position.z;
        // Squared distances are compared, which spares a root. Small movements reuse the set, so
        // the lighting does not change with each step.
        if (!selection->b_Computed || dx * dx + dy * dy + dz * dz > LIGHT_Cf_FixedSetMoveSquared)
            LIGHT_ComputeLightSetForObject(object, selection);
        // The set's lights, steady; the set holds them, the mix only shows them.
        EmptyMix(mix);
        for (uint32_t i = 0; i < selection->ul_NbLights; ++i) {
            OBJ_tdst_GameObject_* light = Resolve(selection->apst_Handles[i]);
            if (light == nullptr) continue;
            mix->apst_Lights[mix->uw_NbLights] = light;
            mix->auc_State[mix->uw_NbLights] = LIGHT_Cuc_Steady;
            mix->af_Weight[mix->uw_NbLights] = 1.0f;
            ++mix->uw_NbLights;
        }
        // The weighted flag is left out by this assignment. Sending then uses the lights' full
        // colours and adds no default fill light.
        mix->uw_Flags = LIGHT_Cuw_MixFilled | LIGHT_Cuw_MixFixed;
        mix->st_Position = selection->st_Position;
        return;
    }
    // The fill state of the mix is kept, so lights already faded in do not start over.
    mix->uw_Flags = static_cast<uint16_t>((mix->uw_Flags & ~LIGHT_Cuw_MixFixed) | LIGHT_Cuw_MixWeighted);
    LIGHT_ComputeLightMix(&device->st_LightList, object, mix, 0);
}

void LIGHT_FreeLightMix(LIGHT_tdst_LightMixInfo_* mix) {
    if (mix == nullptr) return;
    // The handles are given back first; freeing the block alone would leave them taken.
    EmptyMix(mix);
    _MEM_Free(mix);
}

void LIGHT_FreeAnimLighting(ANI_st_GameObjectAnim* record) {
    if (record == nullptr) return;
    LIGHT_FreeLightMix(record->pst_LightMix);
    // Pointers are cleared as the blocks go, so the record can pass through here again without
    // freeing anything twice.
    record->pst_LightMix = nullptr;
    if (LIGHT_tdst_LightSelection_* selection = record->pst_LightSelection) {
        for (uint32_t i = 0; i < selection->ul_NbLights && i < LIGHT_Cul_MaxLights; ++i)
            ReleaseLight(selection->apst_Handles[i]);
        _MEM_Free(selection);
        record->pst_LightSelection = nullptr;
    }
    ReleaseLight(record->pst_FogZoneHandle);
}

void LIGHT_SendObjectToLight(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object,
                             const LIGHT_tdst_LightMixInfo_* mix) {
    GDInterface* device = GDInterface::GetCurrent();
    if (device == nullptr) return;
    // Without a list or a mix given: the mix of the lighting shared for this
    // draw, else the object's own. A list given is the object's own lights,
    // chosen over a mix its animation may still keep.
    if (mix == nullptr && list == nullptr) {
        const ANI_st_GameObjectAnim* record = AnimRecordOf(
            device->pst_SharedLightingObject != nullptr ? device->pst_SharedLightingObject : object);
        if (record != nullptr) mix = record->pst_LightMix;
    }
    const uint32_t count = mix != nullptr ? mix->uw_NbLights : (list != nullptr ? list->ul_Count : 0);
    if (count == 0) return;
    device->pst_FirstLight = nullptr;
    device->pst_FirstLightObject = nullptr;
    const MATH_tdst_Matrix_* objectMatrix = MatrixOf(object);
    MATH_tdst_Matrix_ inverse;
    // The inverse is set only when the object has a matrix; each use below tests the same pointer.
    if (objectMatrix != nullptr) MATH_InvertMatrix(&inverse, objectMatrix);
    const MATH_tdst_Vector_ objectAt = PositionOf(object);
    const uint32_t occlusion = LIGHT_GetOcclusion(object);
    for (uint32_t i = 0; i < count; ++i) {
        OBJ_tdst_GameObject_* lightObject = mix != nullptr ? mix->apst_Lights[i] : list->dpst_Light[i];
        LIGHT_tdst_Light_* light = LIGHT_pst_OfObject(lightObject);
        if (light == nullptr) continue;
        const uint32_t type = light->ul_Flags & LIGHT_Cul_TypeMask;
        if (type == 4) continue;
        uint32_t colour = light->ul_Color;
        if (device->IsLightingEnable() != 0) {
            uint32_t doubled = 0;
            // The occlusion counts double, so 128 is about neutral: 2 * 200 * 128 / 255 gives 200.
            // Lighter surfaces brighten the light, darker ones dim it, and 255 is the limit.
            for (int shift = 0; shift < 24; shift += 8) {
                uint32_t v = 2 * ((colour >> shift) & 0xFF) * ((occlusion >> shift) & 0xFF) / 255;
                doubled |= (v > 255 ? 255 : v) << shift;
            }
            // The blend sets how far occlusion acts: 0 keeps the light's own colour, 1 takes the
            // occluded one. The top byte passes from the light's colour so that the blend does not
            // alter it much.
            colour = LIGHT_ul_Interpol2Colors(colour, doubled | (colour & 0xFF000000u), light->f_OcclusionBlend);
        }
        if (mix != nullptr && (mix->uw_Flags & LIGHT_Cuw_MixWeighted) != 0) colour = COLOR_ul_Mul(colour, mix->af_Weight[i]);
        int32_t kind = 0;
        const MATH_tdst_Vector_ lightAt = PositionOf(lightObject);
        if (type == LIGHT_Cul_Omni) {
            UseLinearTable();
            if ((light->ul_Flags & LIGHT_Cul_OmniRangeOnCPU) != 0 && !SwitchedOff(light)) {
                const float d = Distance(objectAt, lightAt);
                // The processor applies the range here, with one distance for the whole object
                // taken between origins. With near 2, far 5 and a distance of 4 the factor is 1/3,
                // which the coarse scaling turns from 240 into 60 + 15 = 75.
                if (d > light->f_Far) continue;
                if (d > light->f_Near) colour = LIGHT_ul_MulColor(colour, (light->f_Far - d) / (light->f_Far - light->f_Near));
                kind = LIGHT_Cl_SendOmniRanged;
            } else {
                kind = LIGHT_Cl_SendOmni;
            }
        } else if (type == LIGHT_Cul_Direct) {
            if (SwitchedOff(light) && !LIGHT_gb_UseAmbientSwitchBlend) continue;
            // Through a change of ambient the directional lights fade out
            // when the object is leaving them, in when it is reaching them.
            if (LIGHT_gb_UseAmbientSwitchBlend)
                colour = LIGHT_gb_DontUseDirectionals
                             ? LIGHT_ul_Interpol2Colors(colour, 0, LIGHT_gf_AmbientSwitchBlendFactor)
                             : LIGHT_ul_Interpol2Colors(0, colour, LIGHT_gf_AmbientSwitchBlendFactor);
            kind = LIGHT_Cl_SendDirect;
        } else if (type == LIGHT_Cul_Spot) {
            kind = LIGHT_Cl_SendSpot;
        } else {
            continue;
        }
        // The worked-out colour is not written back to the light, which other objects share. It is
        // left here, with the matrix, before the device is called.
        LIGHT_gst_Current.pst_Light = light;
        LIGHT_gst_Current.ul_Color = colour;
        const MATH_tdst_Matrix_* lightMatrix = MatrixOf(lightObject);
        // Multiplying by the object's inverse expresses the light in the object's own space.
        // Without an object matrix the light's world matrix is used as it is.
        if (lightMatrix != nullptr && objectMatrix != nullptr) {
            MATH_MulMatrixMatrix(&LIGHT_gst_Current.st_Matrix, lightMatrix, &inverse);
        } else if (lightMatrix != nullptr) {
            LIGHT_gst_Current.st_Matrix = *lightMatrix;
        }
        if (device->IsLightingEnable() != 0) {
            device->SetLight(light, static_cast<GDI_LightType>(kind));
            // Remembers the first light that was really sent; those skipped above do not count.
            if (device->pst_FirstLight == nullptr) {
                device->pst_FirstLight = light;
                device->pst_FirstLightObject = lightObject;
            }
        }
    }
    // A weighted mix adds the default fill light, from the current view,
    // brought into the object's space.
    if (mix != nullptr && (mix->uw_Flags & LIGHT_Cuw_MixWeighted) != 0 && device->IsLightingEnable() != 0) {
        // Built once and kept, since the device is handed its address. Its colour is written anew
        // at each use.
        static LIGHT_tdst_Light_ fill = [] {
            LIGHT_tdst_Light_ l{};
            GRO_Struct_Init(&l.st_Id, GRO_Cul_Light);
            l.ul_Flags = 0x200201;
            return l;
        }();
        const MATH_tdst_Matrix_& camera = device->st_Camera.st_Matrix;
        MATH_tdst_Vector_ vector{};
        LIGHT_GetDefaultLightVector(MATH_tdst_Vector_{camera.Kx, camera.Ky, camera.Kz}, &vector, &fill.ul_Color);
        MATH_tdst_Vector_ local = vector;
        if (objectMatrix != nullptr) MATH_TransformVector(&local, &inverse, &vector);
        // Clears what the previous light left in the matrix. Only the second axis is then set, so
        // the result gives a direction and is no true rotation.
        MATH_SetIdentityMatrix(&LIGHT_gst_Current.st_Matrix);
        // A directional light shines along its reversed second axis.
        LIGHT_gst_Current.st_Matrix.Jx = -local.x;
        LIGHT_gst_Current.st_Matrix.Jy = -local.y;
        LIGHT_gst_Current.st_Matrix.Jz = -local.z;
        LIGHT_gst_Current.pst_Light = &fill;
        LIGHT_gst_Current.ul_Color = fill.ul_Color;
        device->SetLight(&fill, static_cast<GDI_LightType>(LIGHT_Cl_SendDirect));
    }
}

void LIGHT_Duplicate(OBJ_tdst_GameObject_* destination, OBJ_tdst_GameObject_* source, GRO_tdst_Struct_** slot) {
    const LIGHT_tdst_Light_* from = LIGHT_pst_OfObject(source);
    // The slot is written only on success, so a caller that starts it at null can tell whether a
    // copy was made.
    if (from == nullptr || slot == nullptr) return;
    (void)destination;
    LIGHT_tdst_Light_* copy = LIGHT_pst_Create();
    if (copy == nullptr) return;
    // Copied field by field so that the source's reference count does not come along.
    copy->ul_Flags = from->ul_Flags;
    copy->ul_Color = from->ul_Color;
    copy->ul_Color2 = from->ul_Color2;
    copy->f_Near = from->f_Near;
    copy->f_Far = from->f_Far;
    copy->f_LittleAlpha = from->f_LittleAlpha;
    copy->f_BigAlpha = from->f_BigAlpha;
    copy->f_Multiplier = from->f_Multiplier;
    copy->f_OcclusionBlend = from->f_OcclusionBlend;
    // A fog zone's lists are shared with the copy.
    copy->pst_FogLists = from->pst_FogLists;
    if (copy->pst_FogLists != nullptr) ++copy->pst_FogLists->ul_NbUsers;
    // This one reference belongs to whoever owns the slot.
    copy->st_Id.ul_NbReferences = 1;
    *slot = &copy->st_Id;
}

// ---------------------------------------------------------------------------
// Occlusion
// ---------------------------------------------------------------------------

void LIGHT_Partition::Clear() {
    // Multiplied in 64 bits, so the product of three counts cannot overflow in 32.
    const uint64_t cells = static_cast<uint64_t>(aul_Count[0]) * aul_Count[1] * aul_Count[2];
    for (uint64_t c = 0; dst_Cells != nullptr && c < cells; ++c) {
        LIGHT_tdst_PartitionCell_& cell = dst_Cells[c];
        // The triangle lists hang from the entries, so they go before the array that points to
        // them. Zeroed counts and a null pointer then leave an empty partition that can be cleared
        // again.
        for (uint32_t e = 0; e < cell.ul_NbEntries; ++e) _MEM_Free(cell.dst_Entries[e].dst_Triangles);
        _MEM_Free(cell.dst_Entries);
    }
    _MEM_Free(dst_Cells);
    dst_Cells = nullptr;
    aul_Count[0] = aul_Count[1] = aul_Count[2] = 0;
}

namespace {

// Ray against triangle (both sides): the ray parameter of the hit.
bool RayTriangle(const MATH_tdst_Vector_& o, const MATH_tdst_Vector_& d, const MATH_tdst_Vector_ c[3], float* t) {
    const MATH_tdst_Vector_ e1{c[1].x - c[0].x, c[1].y - c[0].y, c[1].z - c[0].z};
    const MATH_tdst_Vector_ e2{c[2].x - c[0].x, c[2].y - c[0].y, c[2].z - c[0].z};
    const MATH_tdst_Vector_ p{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
    const float det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
    // A determinant near 0 means the ray runs along the triangle's plane or the triangle has no
    // area; dividing by it would give useless values.
    if (std::fabs(det) < 1e-12f) return false;
    const float inv = 1.0f / det;
    const MATH_tdst_Vector_ s{o.x - c[0].x, o.y - c[0].y, o.z - c[0].z};
    const float u = (s.x * p.x + s.y * p.y + s.z * p.z) * inv;
    // u and v are the hit's shares of the second and third corner. Both must be at least 0 and
    // their sum at most 1 for the point to lie inside.
    if (u < 0.0f || u > 1.0f) return false;
    const MATH_tdst_Vector_ q{s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x};
    const float v = (d.x * q.x + d.y * q.y + d.z * q.z) * inv;
    if (v < 0.0f || u + v > 1.0f) return false;
    *t = (e2.x * q.x + e2.y * q.y + e2.z * q.z) * inv;
    // Hits behind the start are refused. The parameter counts in lengths of d, which need not be
    // 1.
    return *t >= 0.0f;
}

// Twice the area of the triangle a, b, c; only ratios of it are used, so the factor does not
// matter.
float CrossLength(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b, const MATH_tdst_Vector_& c) {
    const MATH_tdst_Vector_ u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    const float x = u.y * v.z - u.z * v.y, y = u.z * v.x - u.x * v.z, z = u.x * v.y - u.y * v.x;
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

// Walks the grid cell by cell along the ray and stops in the first cell where a triangle is hit,
// giving the texture colour at that point. False means no hit before leaving the box, and the
// colour is then untouched.
bool LIGHT_Partition::Request(const MATH_tdst_Vector_& start, const MATH_tdst_Vector_& direction, uint32_t* colour,
                              OBJ_tdst_GameObject_*) const {
    if (dst_Cells == nullptr || st_Source.pfn_GetTriangle == nullptr) return false;
    const float size[3] = {(st_Max.x - st_Min.x) / static_cast<float>(aul_Count[0]),
                           (st_Max.y - st_Min.y) / static_cast<float>(aul_Count[1]),
                           (st_Max.z - st_Min.z) / static_cast<float>(aul_Count[2])};
    MATH_tdst_Vector_ point = start;
    const float dir[3] = {direction.x, direction.y, direction.z};
    // Each step leaves a cell; a grid of n cells a side is crossed in fewer
    // steps than the cells it has along the three axes.
    const uint32_t maxSteps = aul_Count[0] + aul_Count[1] + aul_Count[2] + 3;
    for (uint32_t step = 0; step < maxSteps; ++step) {
        const float rel[3] = {point.x - st_Min.x, point.y - st_Min.y, point.z - st_Min.z};
        uint32_t idx[3];
        for (int a = 0; a < 3; ++a) {
            // A start outside the box ends the search at once, as does a step that leaves it. The
            // negated test on the size also catches values that are not numbers.
            if (rel[a] < 0.0f || !(size[a] > 0.0f)) return false;
            const float cell = rel[a] / size[a];
            if (cell >= static_cast<float>(aul_Count[a])) return false;
            idx[a] = static_cast<uint32_t>(cell);
        }
        // Cells run along x first, then y, then z: in a grid of 4 by 3 by 2, cell (1, 2, 1) is (1
        // * 3 + 2) * 4 + 1 = 21. The builder uses the same order.
        const LIGHT_tdst_PartitionCell_& cell =
            dst_Cells[(static_cast<uint64_t>(idx[2]) * aul_Count[1] + idx[1]) * aul_Count[0] + idx[0]];
        float best = 3.4e38f;
        bool hit = false;
        for (uint32_t e = 0; e < cell.ul_NbEntries; ++e) {
            const LIGHT_tdst_PartitionEntry_& entry = cell.dst_Entries[e];
            const MATH_tdst_Matrix_* m = MatrixOf(entry.pst_Object);
            // The ray is taken into the object's space, where the triangles are stored. Its
            // direction is not brought back to length 1, so hit parameters of objects with
            // different matrices can still be compared.
            MATH_tdst_Vector_ o = point, d = direction;
            if (m != nullptr) {
                MATH_tdst_Matrix_ inverse;
                MATH_InvertMatrix(&inverse, m);
                MATH_TransformVertex(&o, &inverse, &point);
                MATH_TransformVector(&d, &inverse, &direction);
            }
            for (uint32_t t = 0; t < entry.ul_NbTriangles; ++t) {
                MATH_tdst_Vector_ corners[3];
                float uvs[3][2];
                uint32_t texture = 0;
                if (!st_Source.pfn_GetTriangle(entry.pst_Object, entry.dst_Triangles[t], corners, uvs, &texture)) continue;
                float at = 0.0f;
                // Keeps the nearest of this cell's triangles; a later one counts only if it is hit
                // earlier along the ray.
                if (!RayTriangle(o, d, corners, &at) || at >= best) continue;
                best = at;
                const MATH_tdst_Vector_ h{o.x + d.x * at, o.y + d.y * at, o.z + d.z * at};
                // Each corner is weighted by the area of the small triangle opposite it. A hit at
                // the centre gives 1/3 each, a hit on a corner gives that corner everything.
                float w[3] = {CrossLength(h, corners[1], corners[2]), CrossLength(h, corners[2], corners[0]),
                              CrossLength(h, corners[0], corners[1])};
                const float sum = w[0] + w[1] + w[2];
                if (sum > 0.0f)
                    for (float& x : w) x /= sum;
                GEO_tdst_UV_ uv{w[0] * uvs[0][0] + w[1] * uvs[1][0] + w[2] * uvs[2][0],
                                w[0] * uvs[0][1] + w[1] * uvs[1][1] + w[2] * uvs[2][1]};
                // Without a device the texel reads as 0 but the hit still counts. The bytes are
                // then rotated: 0x10203040 becomes 0x40102030.
                GDInterface* device = GDInterface::GetCurrent();
                // The texel comes as 0xBBGGRRAA; the colour is an engine word.
                const uint32_t texel = device != nullptr ? device->GetTexel(texture, uv) : 0;
                *colour = (texel >> 8) | (texel << 24);
                hit = true;
            }
        }
        if (hit) return true;
        float leave = 3.4e38f;
        bool limited = false;
        for (int a = 0; a < 3; ++a) {
            if (std::fabs(dir[a]) < 1e-7f) continue;
            // The face ahead depends on the sign of the direction. In cell 2 of size 4, from 9, a
            // direction of 1 leaves at 12 after 3, and a direction of -1 leaves at 8 after 1. The
            // smallest of the three values is the way out.
            const float face = dir[a] > 0.0f ? static_cast<float>(idx[a] + 1) * size[a] : static_cast<float>(idx[a]) * size[a];
            const float t = (face - rel[a]) / dir[a];
            if (t < leave) leave = t;
            limited = true;
        }
        // A direction of practically zero length never leaves the cell.
        if (!limited) return false;
        // Steps slightly past the face; stopping exactly on it could leave the point in the same
        // cell because of rounding.
        leave += 0.001f;
        point = {point.x + direction.x * leave, point.y + direction.y * leave, point.z + direction.z * leave};
    }
    return false;
}

namespace {

// Vertex k of triangle t of an index buffer (a list or a strip).
uint32_t TriangleVertex(const GEO_IndexBuffer& ib, uint32_t t, uint32_t k) {
    // Triangle 4 uses vertices 4, 5 and 6 in a strip but 12, 13 and 14 in a list. The alternating
    // winding of strips is not corrected, which is fine for a ray test that accepts both sides.
    return ib.ml_Strip != 0 ? t + k : 3 * t + k;
}

}  // namespace

// Turns a stored element and triangle number back into corners and second UVs, in the object's own
// space. The numbers are checked against the mesh as it is now. On false the outputs may be partly
// written and must not be used.
bool LIGHT_b_MeshTriangle(OBJ_tdst_GameObject_* object, const LIGHT_tdst_PartitionTriangle_& triangle,
                          MATH_tdst_Vector_ corners[3], float uvs[3][2], uint32_t* texture) {
    GRO_tdst_Visu_* visu = VisuOf(object);
    GEO_tdst_Object_* mesh = MAT_pst_LightmapMesh(visu);
    if (mesh == nullptr || triangle.ul_Element >= static_cast<uint32_t>(mesh->l_NbElements)) return false;
    const GEO_IndexBuffer& ib = mesh->dst_Element[triangle.ul_Element].o_IndexBuffer;
    const GEO_VertexBuffer& vb = mesh->o_VertexBuffer;
    if (ib.mp_Data == nullptr || !ib.HasSlot(GEO_IndexBuffer::Slot_Position) || triangle.ul_Triangle >= ib.GetNumTriangles())
        return false;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t v = TriangleVertex(ib, triangle.ul_Triangle, k);
        const uint32_t point = ib.GetPositionIndex(v);
        // A vertex without its own second-UV index shares its position's.
        const uint32_t uv = ib.HasTexCoord1Indices() ? ib.GetTexCoord1Index(v) : point;
        if (point >= vb.GetNumPosition() || uv >= vb.GetNumTexCoord1()) return false;
        float p[3];
        vb.GetPositionCmpr(point, p);
        corners[k] = {p[0], p[1], p[2]};
        vb.GetTexCoord1Cmpr(uv, uvs[k]);
    }
    *texture = static_cast<uint32_t>(static_cast<int32_t>(visu->w_TextureIndex));
    return true;
}

// Sorts the objects' triangles into a grid over the box and returns a partition that the caller
// owns. It is created even when it ends up empty, so the caller has to test the content through
// Request, not the pointer.
LIGHT_Partition* LIGHT_pst_Partition_Build(OBJ_tdst_GameObject_* const* objects, uint32_t count,
                                           const MATH_tdst_Vector_& min, const MATH_tdst_Vector_& max) {
    auto* partition = new LIGHT_Partition;
    partition->st_Min = min;
    partition->st_Max = max;
    partition->st_Source.pfn_GetTriangle = &LIGHT_b_MeshTriangle;
    const float lo[3] = {min.x, min.y, min.z}, hi[3] = {max.x, max.y, max.z};
    float size[3];
    for (int a = 0; a < 3; ++a) {
        // A flat or inverted box holds nothing: the partition stays empty.
        if (!(hi[a] > lo[a])) return partition;
        // The count is limited, so a very large box gets larger cells rather than more of them.
        const float cells = std::ceil((hi[a] - lo[a]) / LIGHT_Cf_PartitionCell);
        partition->aul_Count[a] = static_cast<uint32_t>(std::clamp(cells, 1.0f, static_cast<float>(LIGHT_Cul_PartitionCells)));
        // The size comes from the rounded count, so the cells fill the box exactly. Request
        // derives the same sizes from the box and the counts.
        size[a] = (hi[a] - lo[a]) / static_cast<float>(partition->aul_Count[a]);
    }
    const uint32_t nx = partition->aul_Count[0], ny = partition->aul_Count[1], nz = partition->aul_Count[2];
    // Per cell, per object listed there, its triangles.
    std::vector<std::vector<std::pair<OBJ_tdst_GameObject_*, std::vector<LIGHT_tdst_PartitionTriangle_>>>> cells(
        static_cast<size_t>(nx) * ny * nz);
    for (uint32_t o = 0; o < count; ++o) {
        OBJ_tdst_GameObject_* object = objects[o];
        GEO_tdst_Object_* mesh = MAT_pst_LightmapMesh(VisuOf(object));
        if (mesh == nullptr) continue;
        const MATH_tdst_Matrix_* m = MatrixOf(object);
        for (uint32_t e = 0; e < static_cast<uint32_t>(mesh->l_NbElements); ++e) {
            const uint32_t triangles = mesh->dst_Element[e].o_IndexBuffer.GetNumTriangles();
            for (uint32_t t = 0; t < triangles; ++t) {
                const LIGHT_tdst_PartitionTriangle_ triangle{e, t};
                MATH_tdst_Vector_ corners[3];
                float uvs[3][2];
                uint32_t texture = 0;
                if (!LIGHT_b_MeshTriangle(object, triangle, corners, uvs, &texture)) continue;
                // Starts inverted so that the first corner sets both ends. The corners are taken
                // to world space first, as the grid is laid out there.
                float bmin[3] = {3.4e38f, 3.4e38f, 3.4e38f}, bmax[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
                for (MATH_tdst_Vector_& c : corners) {
                    MATH_tdst_Vector_ w = c;
                    if (m != nullptr) MATH_TransformVertex(&w, m, &c);
                    const float xyz[3] = {w.x, w.y, w.z};
                    for (int a = 0; a < 3; ++a) bmin[a] = std::min(bmin[a], xyz[a]), bmax[a] = std::max(bmax[a], xyz[a]);
                }
                uint32_t first[3], last[3];
                bool outside = false;
                for (int a = 0; a < 3; ++a) {
                    const float from = (bmin[a] - lo[a]) / size[a], to = (bmax[a] - lo[a]) / size[a];
                    const auto n = static_cast<float>(partition->aul_Count[a]);
                    // A triangle entirely off one side is dropped here; the limits below would
                    // otherwise press it into a cell at the border.
                    if (to < 0.0f || from >= n) outside = true;
                    // Held in range before the cast, because converting a negative float to an
                    // unsigned integer is undefined.
                    first[a] = static_cast<uint32_t>(std::clamp(from, 0.0f, n - 1.0f));
                    last[a] = static_cast<uint32_t>(std::clamp(to, 0.0f, n - 1.0f));
                }
                if (outside) continue;
                // Lists the triangle in each cell its bounding box touches, even those it does not
                // itself cross. That costs some extra tests but misses no cell.
                for (uint32_t z = first[2]; z <= last[2]; ++z)
                    for (uint32_t y = first[1]; y <= last[1]; ++y)
                        for (uint32_t x = first[0]; x <= last[0]; ++x) {
                            auto& entries = cells[(static_cast<size_t>(z) * ny + y) * nx + x];
                            // Objects are handled one after another, so an entry for this object
                            // can only be the last one in the cell.
                            if (entries.empty() || entries.back().first != object) entries.push_back({object, {}});
                            entries.back().second.push_back(triangle);
                        }
            }
        }
    }
    // The result is copied from the temporary vectors into engine memory, which is what Clear
    // gives back.
    partition->dst_Cells = static_cast<LIGHT_tdst_PartitionCell_*>(
        _MEM_p_Alloc(static_cast<uint32_t>(cells.size() * sizeof(LIGHT_tdst_PartitionCell_)), "LIGHT partition"));
    if (partition->dst_Cells == nullptr) {
        partition->aul_Count[0] = partition->aul_Count[1] = partition->aul_Count[2] = 0;
        return partition;
    }
    for (size_t c = 0; c < cells.size(); ++c) {
        LIGHT_tdst_PartitionCell_& cell = partition->dst_Cells[c];
        // Set to empty before anything can fail, so a cell that gets no entries can still be
        // walked and cleared.
        cell = {};
        if (cells[c].empty()) continue;
        cell.dst_Entries = static_cast<LIGHT_tdst_PartitionEntry_*>(
            _MEM_p_Alloc(static_cast<uint32_t>(cells[c].size() * sizeof(LIGHT_tdst_PartitionEntry_)), "LIGHT partition"));
        if (cell.dst_Entries == nullptr) continue;
        for (const auto& [object, triangles] : cells[c]) {
            auto* list = static_cast<LIGHT_tdst_PartitionTriangle_*>(
                _MEM_p_Alloc(static_cast<uint32_t>(triangles.size() * sizeof(LIGHT_tdst_PartitionTriangle_)), "LIGHT partition"));
            // Only this object is left out of the cell. The count rises just for entries that were
            // filled in, so none without a list is read.
            if (list == nullptr) continue;
            std::copy(triangles.begin(), triangles.end(), list);
            // The object is kept as a plain pointer that Request follows for its matrix, so the
            // partition must not be queried once one of its objects has been freed.
            cell.dst_Entries[cell.ul_NbEntries++] = {object, list, static_cast<uint32_t>(triangles.size())};
        }
    }
    return partition;
}

bool LIGHT_UpdateOcclusion(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || LIGHT_gpfn_PartitionOf == nullptr) return false;
    const LIGHT_Partition* partition = LIGHT_gpfn_PartitionOf(object);
    if (partition == nullptr) return false;
    MATH_tdst_Vector_ start = PositionOf(object);
    // Starting half a unit up puts a floor level with the object's origin ahead of the ray, which
    // points straight down unless the object supplies a direction of its own.
    start.z += 0.5f;
    MATH_tdst_Vector_ direction{0.0f, 0.0f, -1.0f};
    MATH_tdst_Vector_ probe{};
    if (GRO_g_ObjectAccess.pfn_GetOcclusionRay != nullptr && GRO_g_ObjectAccess.pfn_GetOcclusionRay(object, &probe))
        direction = probe;
    uint32_t found = 0;
    // With nothing hit the record keeps its last colour, so crossing a gap does not make the
    // object flash.
    if (!partition->Request(start, direction, &found, object)) return false;
    uint32_t* record = OcclusionRecord(object);
    if (record == nullptr) return false;
    // Moves about a fifth of the way to the new colour on each call, which smooths changes
    // underfoot: a channel at 128 over black goes to 102.
    record[2] = LIGHT_ul_Interpol2Colors(record[2], found, 0.2f) | 0xFF000000u;
    return true;
}

// Can create the record on first use, through OcclusionRecord. An object without a visual has
// nowhere to keep one and gets the default colour.
uint32_t LIGHT_GetOcclusion(OBJ_tdst_GameObject_* object) {
    const uint32_t* record = object != nullptr ? OcclusionRecord(object) : nullptr;
    return record != nullptr ? record[2] : LIGHT_Cul_DefaultOcclusion;
}
