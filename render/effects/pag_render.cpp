// Drawing particle objects (the render operation of type 11): the gates,
// the deferral of transparent objects to the transparent list, the start
// delay, the once-a-frame simulation, lighting, the recycling of finished
// generators, and the sprite path, which writes every sprite of an object
// into the effects' scratch mesh and draws it once. Main thread.
#include <cmath>

#include "engine/base/keyref/loa.h"
#include "engine/base/log.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/effects/pag_local.h"
#include "render/model/gdi.h"
#include "render/model/gdi_drawlist.h"
#include "render/model/gdi_hooks.h"
#include "render/model/gdi_modules.h"
#include "render/model/geo.h"
#include "render/model/light.h"
#include "render/model/mat.h"
#include "render/model/soft.h"

namespace {

using namespace pagv;
// Returns one axis of the matrix as a vector: 0 gives I, 1 gives J, and any other index gives K.
MATH_tdst_Vector_ Row(const MATH_tdst_Matrix_& m, int row) {
    if (row == 0) return {m.Ix, m.Iy, m.Iz};
    if (row == 1) return {m.Jx, m.Jy, m.Jz};
    return {m.Kx, m.Ky, m.Kz};
}

// These two are tested together in PAG_Render: either bit in the material's validity mask marks
// the object's buffers as transparent.
constexpr uint32_t kMaskTransparent = 0x40;
constexpr uint32_t kMaskTransparentAlt = 0x80;
// Raised in the device's object flags while the particles are drawn, then dropped when PAG_Render
// puts the saved flags back.
constexpr uint32_t kDeviceDrawingParticles = 0x8;


// Picks the four colours a particle blends between. With PAG_C_Flag2_ColorsB and an allocated
// array each particle has its own block, so particle 3 reads entries 12 to 15; otherwise all share
// the resource's four. The caller indexes the result from 0 to 3.
const uint32_t* ColoursOf(const PAG_tdst_Struct_* r, const PAG_tdst_Generator_* g, int32_t i, uint32_t flags2) {
    if ((flags2 & PAG_C_Flag2_ColorsB) && g->pul_Colors != nullptr) return &g->pul_Colors[4 * i];
    return r->aul_Colors;
}

// The absolute value keeps the step from going negative, so the start delay can only count down
// and the simulation is never handed a negative time.
float DeltaTime(OBJ_tdst_GameObject_* object) {
    const float dt = PAG_g_Services.pfn_GetDT != nullptr ? PAG_g_Services.pfn_GetDT(object) : GFX_f_DT();
    return std::fabs(dt);
}

// Bits that a multi-material reports only when every sub-material has them; PAG_ValidityMask
// merges the remaining bits by OR.
constexpr uint32_t kMaskFromAnd = 0x40 | 0x200;

OBJ_tdst_GameObject_* MainActor() {
    return PAG_g_Services.pfn_GetMainActor != nullptr ? PAG_g_Services.pfn_GetMainActor() : nullptr;
}

// Accepts null, so the result of MainActor can be passed straight in. The identity flag is tested
// before OBJ_GetVisu is called.
GRO_tdst_Visu_* VisuOf(OBJ_tdst_GameObject_* object) {
    return object != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) != 0 ? OBJ_GetVisu(object) : nullptr;
}

// Gives null as soon as one link of the chain is missing. PAG_Render takes that null as the sign
// to average the device's light list instead.
const LIGHT_tdst_LightMixInfo_* LightMixOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr ||
        object->pst_Base->pst_GameObjectAnim == nullptr)
        return nullptr;
    return object->pst_Base->pst_GameObjectAnim->pst_LightMix;
}

// Lights of kinds 0 and 2 fade from 1 at their near distance to 0 at their
// far one; the others reach everywhere. Each channel is limited to 255.
uint32_t AverageLightColour(OBJ_tdst_GameObject_* const* holders, uint32_t count, OBJ_tdst_GameObject_* object) {
    // Summed as floats because several lights together can pass 255; the limit is applied once, at
    // the end, and not per light.
    float sum[3] = {0, 0, 0};
    const MATH_tdst_Vector_ at = PAG_pst_ObjectMatrix(object)->T;
    for (uint32_t k = 0; k < count; ++k) {
        OBJ_tdst_GameObject_* holder = holders[k];
        if (holder == nullptr || holder->pst_Extended == nullptr || holder->pst_Extended->pst_Light == nullptr) continue;
        const auto* light = reinterpret_cast<const LIGHT_tdst_Light_*>(holder->pst_Extended->pst_Light);
        float weight = 1.0f;
        const uint32_t kind = light->ul_Flags & 0xF;
        // With near 10 and far 30, a light 20 away weighs (30 - 20) / (30 - 10) = 0.5. At 10 or
        // closer it keeps the full 1, and past 30 it adds nothing.
        if (kind == 0 || kind == 2) {
            const MATH_tdst_Vector_ d = Sub(PAG_pst_ObjectMatrix(holder)->T, at);
            const float distance = std::sqrt(Dot(d, d));
            if (distance > light->f_Far) weight = 0.0f;
            else if (distance > light->f_Near && light->f_Far > light->f_Near)
                weight = (light->f_Far - distance) / (light->f_Far - light->f_Near);
        }
        for (int c = 0; c < 3; ++c) sum[c] += weight * static_cast<float>((light->ul_Color >> (8 * c)) & 0xFF);
    }
    // Alpha starts full and the lights only fill the three low bytes, so an empty list gives
    // opaque black.
    uint32_t colour = 0xFF000000u;
    for (int c = 0; c < 3; ++c) colour |= static_cast<uint32_t>(sum[c] > 255.0f ? 255.0f : sum[c]) << (8 * c);
    return colour;
}

}  // namespace

// The main actor's averaged light, shared by all particle objects that ask for it. PAG_Render
// refreshes it when the stamp below differs from the frame counter, so the sum is made once a
// frame however many objects use it.
uint32_t ulMainActorLightInfluenceColor = 0;
// The frame the shared colour belongs to. It starts at the highest value so that a counter
// starting from a low number does not match it and the first request computes the colour.
uint32_t ulMainActorLightInfluenceColorLastUpdate = 0xFFFFFFFFu;

// Reduces a material to one mask, calling itself for nested multi-materials. With sub-masks 0x41
// and 0x01 the OR is 0x41 and the AND 0x01; bit 0x40 is taken from the AND, so the result is 0x01.
// A bit such as 0x80 survives if a single sub-material has it. A null sub-material takes part with
// MAT_Cul_VM_Null.
uint32_t PAG_ValidityMask(GRO_tdst_Struct_* material) {
    if (material == nullptr) return MAT_Cul_VM_Null;
    if (GRO_ul_Struct_GetType(material) != GRO_Cul_MaterialMulti) return MAT_GetValidityMASK(material, -1, nullptr);
    const auto* multi = reinterpret_cast<const MAT_tdst_Multi_*>(material);
    // The AND starts with all bits set so that the first sub-material's mask passes through
    // unchanged.
    uint32_t any = 0, all = ~0u;
    for (int32_t i = 0; multi->dpst_SubMaterial != nullptr && i < multi->l_NumberOfSubMaterials; ++i) {
        MAT_tdst_Material_* sub = multi->dpst_SubMaterial[i];
        const uint32_t mask = PAG_ValidityMask(sub != nullptr ? &sub->st_Id : nullptr);
        any |= mask;
        all &= mask;
    }
    if (any == 0) all = 0;  // no sub-material: nothing is transparent
    return (any & ~kMaskFromAnd) | (all & kMaskFromAnd);
}

// Keeps the mask on a visual together with the material it was computed for. Zero stands for "not
// computed yet", so a material whose mask really is zero is evaluated again at each call.
uint32_t PAG_ul_CachedValidityMask(GRO_tdst_Visu_* visual, const PAG_tdst_Struct_* resource) {
    OBJ_tdst_GameObject_* model = resource->c_RenderKind == PAG_C_RenderObjects ? resource->st_Object.pst_Model : nullptr;
    GRO_tdst_Visu_* modelVisu = VisuOf(model);
    const bool fromModel = modelVisu != nullptr && modelVisu->pst_Object != nullptr &&
                           GRO_ul_Struct_GetType(modelVisu->pst_Object) == GRO_Cul_Geometric;
    // When particles are drawn as a geometric model, the model's own visual holds the mask, so
    // objects using the same model share one result. Otherwise the particle object's visual holds
    // it.
    GRO_tdst_Visu_* cache = fromModel ? modelVisu : visual;
    // A material changed since (a script, an effect) is read again.
    if (cache->ul_ValidityMask == 0 || cache->pst_ValidityMaterial != cache->pst_Material) {
        cache->ul_ValidityMask =
            fromModel ? MAT_GetValidityMASK(modelVisu->pst_Material, -1, reinterpret_cast<GEO_tdst_Object_*>(modelVisu->pst_Object))
                      : PAG_ValidityMask(visual->pst_Material);
        cache->pst_ValidityMaterial = cache->pst_Material;
    }
    return cache->ul_ValidityMask;
}

// Splits one colour into two layers for a cross-fade. The second layer is derived from the first,
// so the order of the two statements matters. The source colour comes in by value, which lets the
// sprite path pass the address of that same variable as an output.
void PAG_CrossFadeColours(uint32_t colour, float progress, uint32_t* current, uint32_t* next) {
    *current = COLOR_ul_BlendAlpha(colour, colour & 0x00FFFFFFu, progress);
    *next = COLOR_ul_ComputeComplementAlpha(colour, *current);
}

// Finds the frame to fade towards without advancing anything. With 4 frames, ping-pong turns 3
// into 2 going forwards and 0 into 1 going backwards; looping turns 3 into 0; with neither flag 3
// stays 3. Ping-pong wins if both flags are set.
uint32_t PAG_ul_NextFrame(uint32_t frame, uint32_t frames, uint32_t flags2, bool backwards) {
    // Must come first: with one frame, last would be 0 and last - 1 would wrap round to a huge
    // unsigned number.
    if (frames <= 1) return 0;
    const uint32_t last = frames - 1;
    if (flags2 & PAG_C_Flag2_PingPongFrames) {
        if (backwards) return frame > 0 ? frame - 1 : 1;
        return frame < last ? frame + 1 : last - 1;
    }
    if (frame < last) return frame + 1;
    return (flags2 & PAG_C_Flag2_LoopFrames) ? 0 : last;
}

// Works out size and colour of particle i at this moment from how far its current phase has run.
// Curve mode replaces the birth, life and death rules altogether; otherwise birth is tested before
// death, and a particle with neither bit is in its main life. In curve mode the colour is also
// written back to dst_Extra, so the call is not purely a read.
PAG_tdst_Look_ PAG_st_Look(const PAG_tdst_Struct_* r, const PAG_tdst_Buffers_* buffers, const PAG_tdst_Generator_* g,
                           int32_t i) {
    const PAG_tdst_P_& p = g->dst_Particles[i];
    const uint32_t flags = buffers->ul_Flags, flags2 = buffers->ul_Flags2;
    const bool all = (flags & PAG_C_Flag_FadeAllChannels) != 0;
    PAG_tdst_Look_ look;
    // The share of the phase still to run, kept within 0..1: a record whose
    // phase lasts nothing (an infinite inverse) would give no number at all.
    const float share = p.f_Remaining * p.f_InvDuration;
    // Zero times infinity is not a number and fails the first comparison, so it ends as 0 and t as
    // 1. In the ordinary case, 0.5 s left with an inverse duration of 0.5 gives 0.25 remaining and
    // t = 0.75.
    const float remaining = share > 0.0f ? (share < 1.0f ? share : 1.0f) : 0.0f;
    look.t = 1.0f - remaining;
    look.w = p.f_Width;
    look.h = p.f_Height;
    look.s = g->dst_ObjectInfo != nullptr ? g->dst_ObjectInfo[i].f_Scale : 1.0f;
    const uint32_t* c = ColoursOf(r, g, i, flags2);
    if (flags2 & PAG_C_Flag2_CurveMode) {
        look.w *= r->ast_Curves[0].Evalutate(look.t, false);
        // Square sprites copy the width after its curve has been applied, so the height curve has
        // no effect on them.
        look.h = (flags & PAG_C_Flag_Square) ? look.w : look.h * r->ast_Curves[1].Evalutate(look.t, false);
        look.s *= r->ast_Curves[2].Evalutate(look.t, false);
        uint32_t colour = 0;
        // Curves 3 to 6 each supply one byte of the colour, starting with the lowest.
        for (int b = 0; b < 4; ++b) {
            colour |= static_cast<uint32_t>(PAG_uc_CurveByte(r->ast_Curves[3 + b], look.t)) << (8 * b);
        }
        if (g->dst_Extra != nullptr) g->dst_Extra[i].ul_Color = colour;
        look.colour = colour;
    } else if (p.ul_State & PAG_C_P_Birth) {
        // The phases join up through the shared entries: birth runs between c[2] and c[0], life
        // between c[0] and c[1], and the ordinary death between c[1] and c[3].
        look.colour = COLOR_ul_Blend(c[2], c[0], look.t);
        if (flags & PAG_C_Flag_BirthFade) look.colour = PAG_ul_Fade(look.colour, look.t, all);
        if (flags & PAG_C_Flag_BirthGrow) look.w *= look.t, look.h *= look.t;
    } else if (p.ul_State & PAG_C_P_Death) {
        const float rest = remaining;
        // With both flags on, a particle killed by a disturber shows the colour stored for it in
        // dst_Extra. Others dying under these flags blend with c[0] in place of c[1].
        if ((flags2 & PAG_C_Flag2_Damper) && (flags2 & PAG_C_Flag2_DisturberKills)) {
            look.colour = (p.ul_State & PAG_C_P_DisturberKilled) && g->dst_Extra != nullptr ? g->dst_Extra[i].ul_Color
                                                                                          : COLOR_ul_Blend(c[3], c[0], rest);
        } else {
            look.colour = COLOR_ul_Blend(c[3], c[1], rest);
        }
        if (flags & PAG_C_Flag_DeathFade) look.colour = PAG_ul_Fade(look.colour, rest, all);
        // Shrinking wins if both size flags are set.
        if (flags & PAG_C_Flag_DeathShrink) {
            look.w *= rest, look.h *= rest;
        } else if (flags & PAG_C_Flag_DeathGrow) {
            // Grows from 1 to 1 + f_DeathGrowth over the phase: with a growth of 2 the factor is 1
            // at the start, 2 halfway and 3 at the end.
            const float grow = 1.0f + (1.0f - rest) * r->f_DeathGrowth;
            look.w *= grow, look.h *= grow;
        }
    } else {
        look.colour = COLOR_ul_Blend(c[1], c[0], remaining);
    }
    return look;
}

// Gives the four texture corners of a frame, in the order in which the sprite path builds its quad
// corners. Frames run along a row first, then down from v = 1. With 4 columns and 2 rows, frame 5
// is column 1 of row 1: u from 0.25 to 0.5, v from 0.5 to 0.
void PAG_FrameUVs(uint32_t frame, uint32_t columns, uint32_t rows, float uv[4][2]) {
    // Also catches a column or row count of zero, which would otherwise divide by zero below.
    if (columns * rows <= 1) {
        const float single[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        for (int k = 0; k < 4; ++k) uv[k][0] = single[k][0], uv[k][1] = single[k][1];
        return;
    }
    const float c = static_cast<float>(frame % columns), r = static_cast<float>(frame / columns);
    const float cols = static_cast<float>(columns), rws = static_cast<float>(rows);
    uv[0][0] = c / cols, uv[0][1] = 1.0f - r / rws;
    uv[1][0] = c / cols, uv[1][1] = 1.0f - (r + 1) / rws;
    uv[2][0] = (c + 1) / cols, uv[2][1] = 1.0f - (r + 1) / rws;
    uv[3][0] = (c + 1) / cols, uv[3][1] = 1.0f - r / rws;
}

// Chooses the two directions a sprite is spread along, trying the rules from the most specific to
// the most general: an explicit pair of axes, a single axis, a fixed plane, flat, vertical, and
// finally the camera's own axes. Only that last case reports cameraAligned.
void PAG_GetGeneratorAxis(OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* r, PAG_tdst_Generator_* g,
                          MATH_tdst_Vector_* a, MATH_tdst_Vector_* b, bool* cameraAligned) {
    GDInterface* device = GDInterface::GetCurrent();
    MATH_tdst_Matrix_ camera;
    if (device != nullptr) camera = device->st_Camera.st_Matrix;
    else MATH_SetIdentityMatrix(&camera);
    // A generator that has its own matrix uses it; lType 0 means it has none, and the object's
    // matrix serves.
    const MATH_tdst_Matrix_& own = g != nullptr && g->st_Matrix.lType != 0 ? g->st_Matrix : *PAG_pst_ObjectMatrix(object);
    const auto pick = [&](uint8_t select) -> MATH_tdst_Vector_ {
        // Selectors 1 to 3 name the generator's own axes, 4 the camera's first axis and 5 its
        // second. The conditions below let nothing above 5 through.
        if (select >= 1 && select <= 3) return Row(own, select - 1);
        return select == 4 ? Row(camera, 0) : Row(camera, 1);
    };
    *cameraAligned = false;
    const uint32_t flags = r->ul_Flags, flags2 = r->ul_Flags2;
    const bool generatorAxes = (flags2 & PAG_C_Flag2_FollowRotation) != 0;
    // The plane flags name world axes, unless the particles follow the generator's rotation; then
    // they name the matching axes of its matrix.
    const auto axes = [&](int first, int second) {
        if (generatorAxes) {
            *a = Row(own, first), *b = Row(own, second);
        } else {
            const MATH_tdst_Vector_ unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
            *a = unit[first], *b = unit[second];
        }
    };
    // An explicit pair must be two different selectors, each from 1 to 5; a pair such as 2 and 2
    // falls through to the plane flags. With only the second one set, the first direction is built
    // at right angles to it and to the camera's third axis, so the sprite pivots about the chosen
    // axis towards the view.
    if (r->uc_AxisA != 0 && r->uc_AxisB != 0 && r->uc_AxisA != r->uc_AxisB && r->uc_AxisA <= 5 && r->uc_AxisB <= 5) {
        *a = pick(r->uc_AxisA), *b = pick(r->uc_AxisB);
    } else if (r->uc_AxisA == 0 && r->uc_AxisB != 0 && r->uc_AxisB <= 5) {
        *b = pick(r->uc_AxisB);
        *a = Normalised(Cross(*b, Row(camera, 2)));
    } else if (flags & PAG_C_Flag_PlaneYZ) {
        axes(1, 2);
    } else if (flags & PAG_C_Flag_PlaneXZ) {
        axes(0, 2);
    } else if (flags & PAG_C_Flag_PlaneXY) {
        axes(0, 1);
    } else if (flags2 & PAG_C_Flag2_FlatSprites) {
        *a = {1, 0, 0}, *b = {0, 1, 0};
    } else if (flags2 & PAG_C_Flag2_VerticalSprites) {
        // Crossing twice with the up vector removes the vertical part of the camera's first axis,
        // so the sprite stands upright whatever the camera's pitch. For a first axis of (1, 0, 0)
        // the result is again (1, 0, 0).
        const MATH_tdst_Vector_ up = {0, 0, 1};
        const MATH_tdst_Vector_ side = Cross(Row(camera, 0), up);
        *a = Cross(up, side);
        *b = {0, 0, -1};
    } else {
        *a = Row(camera, 0), *b = Row(camera, 1);
        *cameraAligned = true;
    }
}

// Gives the matrix that takes a generator's particle positions into the world. Unless the
// particles follow something, their positions are world positions already and identity is right.
void PAG_DrawingMatrix(OBJ_tdst_GameObject_* object, const PAG_tdst_Buffers_* buffers, const PAG_tdst_Generator_* g,
                       MATH_tdst_Matrix_* out) {
    const uint32_t flags2 = buffers->ul_Flags2;
    if ((flags2 & (PAG_C_Flag2_FollowTranslation | PAG_C_Flag2_FollowRotation)) == 0) {
        MATH_SetIdentityMatrix(out);
        return;
    }
    // The owner's current matrix comes first, then the one stored in the generator, then that of
    // the drawn object.
    OBJ_tdst_GameObject_* owner = PAG_pst_GeneratorOwner(g);
    *out = owner != nullptr ? *PAG_pst_ObjectMatrix(owner)
                            : (g->st_Matrix.lType != 0 ? g->st_Matrix : *PAG_pst_ObjectMatrix(object));
    // Following translation alone keeps just the position. It is copied out first because the
    // reset to identity overwrites the matrix it comes from. When rotation is followed, the whole
    // matrix stays, translation included.
    if ((flags2 & PAG_C_Flag2_FollowTranslation) && !(flags2 & PAG_C_Flag2_FollowRotation)) {
        const MATH_tdst_Vector_ t = out->T;
        MATH_SetIdentityMatrix(out);
        MATH_SetTranslation(out, &t);
    }
}

uint32_t PAG_LIGHT_ComputeAverageColor(const LIGHT_tdst_List_* list, OBJ_tdst_GameObject_* object) {
    return list != nullptr ? AverageLightColour(list->dpst_Light, list->ul_Count, object) : 0xFF000000u;
}

// Resolves the mix's handles to objects before averaging. Handles that are null or resolve to null
// are skipped in the average, and a count larger than the local array is treated as zero, which
// gives opaque black.
uint32_t PAG_LIGHTMIX_ComputeAverageColor(const LIGHT_tdst_LightMixInfo_* mix, OBJ_tdst_GameObject_* object) {
    OBJ_tdst_GameObject_* lights[LIGHT_Cul_MaxLights + 1] = {};
    const uint32_t count = mix != nullptr && mix->uw_NbLights <= LIGHT_Cul_MaxLights + 1 ? mix->uw_NbLights : 0;
    for (uint32_t k = 0; k < count; ++k)
        lights[k] = mix->apst_Handles[k] != nullptr ? LOA_g_HandleManager.GetGameObjectPtrFromHandle(mix->apst_Handles[k], nullptr)
                                                    : nullptr;
    return AverageLightColour(lights, count, object);
}

// Counts the live particles, reserves scratch space for them, then fills it and draws once. It
// expects PAG_Render to have checked the visual and its buffers and to have set the view matrix
// and lighting.
void PAG_Render2DParticles(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visual = OBJ_GetVisu(object);
    PAG_tdst_Buffers_* buffers = visual->pst_ParticleBuffers;
    auto* r = reinterpret_cast<PAG_tdst_Struct_*>(visual->pst_Object);
    GDInterface* device = GDInterface::GetCurrent();
    const uint32_t flags = buffers->ul_Flags, flags2 = buffers->ul_Flags2;
    uint32_t live = 0;
    // This count sizes the scratch mesh, so it must skip exactly the generators that the filling
    // loop skips; otherwise that loop would write more quads than were reserved.
    for (int32_t s = 0; s < buffers->l_NbSlots; ++s) {
        const PAG_tdst_Generator_& g = buffers->dst_Generators[s];
        if (g.l_Id != 0 && g.dst_Particles != nullptr) live += g.uw_NbLive;
    }
    uint32_t columns = r->uc_FrameColumns, rows = r->uc_FrameRows;
    const bool curveFrames = (flags2 & PAG_C_Flag2_CurveMode) && r->ast_Curves[PAG_C_CurveFrame].uw_NbKeys != 0;
    // Curve variants are stacked below each other in the texture. With 4 columns, 2 rows and 3
    // variants the sheet has 6 rows and 24 frames.
    if (curveFrames && r->uc_CurveVariants != 0 && columns != 0 && rows != 0) rows *= r->uc_CurveVariants;
    const uint32_t frames = columns * rows;
    const bool crossFade = (flags2 & PAG_C_Flag2_CrossFade) != 0 && frames > 1;
    const uint32_t quads = crossFade ? 2 * live : live;
    // Each quad takes 4 points, 4 texture coordinates and 2 triangles. Fifty cross-fading
    // particles make 100 quads, hence 400 points and 200 triangles. If the space can't be had,
    // nothing is drawn.
    if (live == 0 || !GFX_NeedGeom(4 * quads, 4 * quads, 2 * quads, 1)) return;
    MATH_tdst_Vector_* points = GFX_pst_Points();
    GEO_tdst_UV_* uvs = GFX_pst_UVs();
    uint32_t* colours = GFX_pul_Colours();
    uint32_t ambient = 0;
    bool useAmbient = false;
    if (flags2 & PAG_C_Flag2_Ambient) {
        // The main actor's ambient is the one its last draw computed.
        GRO_tdst_Visu_* actor = (flags2 & PAG_C_Flag2_MainActorLight) ? VisuOf(MainActor()) : nullptr;
        if (actor != nullptr) {
            ambient = actor->st_LightingInfo.ul_Color;
            useAmbient = true;
        } else if (visual->pst_Ambient != nullptr) {
            float multiplier = 1.0f;
            bool noDirectionals = false;
            useAmbient = LIGHT_GetInfoFromAmbientGAO(visual->pst_Ambient, &ambient, &multiplier, &noDirectionals, 0);
        }
    }
    MATH_tdst_Matrix_ view;
    // The inverse of the camera matrix brings speeds into camera space, where x and y are what
    // stretching and turning along the velocity need.
    if (device != nullptr) MATH_InvertMatrix(&view, &device->st_Camera.st_Matrix);
    else MATH_SetIdentityMatrix(&view);

    uint32_t quad = 0;
    for (int32_t s = 0; s < buffers->l_NbSlots; ++s) {
        PAG_tdst_Generator_* g = &buffers->dst_Generators[s];
        if (g->l_Id == 0 || g->dst_Particles == nullptr) continue;
        MATH_tdst_Vector_ A, B;
        bool aligned = false;
        // Asked anew for each generator, since each can have its own matrix and so its own axes.
        PAG_GetGeneratorAxis(object, r, g, &A, &B, &aligned);
        // The normal of the sprite plane, used below as the axis for turning.
        const MATH_tdst_Vector_ N = Normalised(Cross(A, B));
        MATH_tdst_Matrix_ drawing;
        PAG_DrawingMatrix(object, buffers, g, &drawing);
        for (int32_t i = 0; i < g->uw_NbLive; ++i) {
            const PAG_tdst_P_& p = g->dst_Particles[i];
            PAG_tdst_Look_ look = PAG_st_Look(r, buffers, g, i);
            MATH_tdst_Vector_ viewVelocity = {0, 0, 0};
            if (flags2 & (PAG_C_Flag2_RotateAlongVelocity | PAG_C_Flag2_Stretch))
                MATH_TransformVectorNoScale(&viewVelocity, &view, &p.st_Speed);
            if (flags2 & PAG_C_Flag2_Stretch) {
                // The absolute value makes the stretch the same in both directions: with
                // f_StretchX 0.5 and a sideways speed of 4 or -4 the width is tripled.
                look.w *= 1.0f + r->f_StretchX * std::fabs(viewVelocity.x);
                look.h *= 1.0f + r->f_StretchY * std::fabs(viewVelocity.y);
            }
            MATH_tdst_Vector_ ha = Scale(A, look.w), hb = Scale(B, look.h);
            if (p.ul_Rotation != 0 || (flags2 & PAG_C_Flag2_RotateAlongVelocity)) {
                float angle = PAG_f_RotationAngle(p.ul_Rotation);
                // The direction of travel replaces the stored rotation, but a particle with no
                // movement across the view has no such direction and keeps its stored angle.
                if ((flags2 & PAG_C_Flag2_RotateAlongVelocity) && (viewVelocity.x != 0.0f || viewVelocity.y != 0.0f))
                    angle = std::atan2(-viewVelocity.y, viewVelocity.x);
                const float c = std::cos(angle), sn = std::sin(angle);
                const auto turn = [&](const MATH_tdst_Vector_& v) {
                    // Rodrigues' formula for turning v about the unit axis N. At 90 degrees a
                    // vector lying in the sprite plane becomes Cross(N, v).
                    return Add(Add(Scale(v, c), Scale(Cross(N, v), sn)), Scale(N, Dot(N, v) * (1.0f - c)));
                };
                ha = turn(ha), hb = turn(hb);
            }
            uint32_t colour = look.colour;
            // The light's colour is given the particle's own alpha before mixing, so the tint
            // leaves the transparency alone. Ambient is added afterwards, so it is not halved by
            // the mix, and its alpha byte is masked off.
            if (flags2 & PAG_C_Flag2_LightColor)
                colour = LIGHT_ul_Interpol2Colors(colour, (buffers->ul_LightColor & 0xFFFFFF) | (colour & 0xFF000000u), 0.5f);
            if (useAmbient) LIGHT_AddColor(&colour, ambient & 0xFFFFFF);
            uint32_t frame;
            float progress = 0.0f;  // towards the next frame
            if (curveFrames) {
                // The curve counts frames from 1. A value of 3.25 becomes 2.25: frame 2, a quarter
                // of the way to frame 3. Values at or below zero are caught before the unsigned
                // cast, and values from the last frame up stay there with no progress.
                const float value = r->ast_Curves[PAG_C_CurveFrame].Evalutate(look.t, (flags2 & PAG_C_Flag2_LoopFrames) != 0) - 1.0f;
                const float last = frames > 0 ? static_cast<float>(frames - 1) : 0.0f;
                frame = value > 0.0f ? static_cast<uint32_t>(value < last ? value : last) : 0;
                if (value > 0.0f && value < last) progress = value - static_cast<float>(frame);
                // Moves on by whole variants, using the resource's own row count and not the
                // multiplied one: with 4 columns and 2 rows, variant 2 starts at frame 16.
                if (g->puc_Frame != nullptr) frame += g->puc_Frame[i] * r->uc_FrameColumns * r->uc_FrameRows;
            } else {
                frame = (p.ul_State & PAG_C_P_FrameMask) >> PAG_C_P_FrameShift;
                const auto speedByte = static_cast<uint8_t>(p.c_FrameSpeed);
                const uint32_t magnitude = speedByte & 0x7F;
                // With the top bit set, the low seven bits give the units per frame and the state
                // holds the units passed: 3 of 4 gives 0.75. A magnitude of zero is kept out of
                // the division.
                if ((speedByte & 0x80) != 0 && magnitude != 0) {
                    progress = static_cast<float>((p.ul_State & PAG_C_P_UnitMask) >> PAG_C_P_UnitShift) / static_cast<float>(magnitude);
                } else if (r->uc_AnimRate != 0) {
                    // Time spent on the frame times the frame rate: 0.05 at a rate of 10 is half a
                    // frame.
                    progress = p.f_AnimTime * static_cast<float>(r->uc_AnimRate);
                }
                progress = progress < 0.0f ? 0.0f : (progress > 1.0f ? 1.0f : progress);
            }
            // Holds a frame number beyond the sheet, from the state bits or a variant offset, at
            // the last frame.
            if (frames > 0 && frame > frames - 1) frame = frames - 1;
            uint32_t next = frame, nextColour = colour;
            if (crossFade) {
                next = PAG_ul_NextFrame(frame, frames, flags2, (p.ul_State & PAG_C_P_Backwards) != 0);
                PAG_CrossFadeColours(colour, progress, &colour, &nextColour);
            }
            float uv[4][2];
            PAG_FrameUVs(frame, columns, rows, uv);
            // Mirroring swaps which texture corner goes to which point and leaves the points
            // themselves alone. U exchanges 0 with 3 and 1 with 2; V exchanges 0 with 1 and 2 with
            // 3; both together amount to a half turn.
            int order[4] = {0, 1, 2, 3};
            const bool mirrorU = (p.ul_State & PAG_C_P_MirrorU) != 0, mirrorV = (p.ul_State & PAG_C_P_MirrorV) != 0;
            if (mirrorU && mirrorV) order[0] = 2, order[1] = 3, order[2] = 0, order[3] = 1;
            else if (mirrorU) order[0] = 3, order[1] = 2, order[2] = 1, order[3] = 0;
            else if (mirrorV) order[0] = 1, order[1] = 0, order[2] = 3, order[3] = 2;
            MATH_tdst_Vector_ corners[4];
            // Object particles without a model arrive here too. Their corners go through the
            // drawing matrix one by one, so it turns the quad as well; for sprites it moves only
            // the centre, and the axes are used as they were chosen.
            if (r->c_RenderKind == PAG_C_RenderObjects) {
                MATH_tdst_Vector_ a = ha, b = hb;
                // This flag lays the first side along the speed and the second at right angles to
                // it. Both start again from the unturned size, so the rotation worked out above is
                // dropped.
                if (r->st_Object.uc_ModelFlags & 1) {
                    MATH_tdst_Vector_ direction = p.st_Speed;
                    // A speed this small has no dependable direction, so a fixed axis is used: X
                    // for the YZ plane, Y for the XZ plane, Z otherwise.
                    if (Dot(direction, direction) < 0.00001f) {
                        direction = (flags & PAG_C_Flag_PlaneYZ) ? MATH_tdst_Vector_{1, 0, 0}
                                    : (flags & PAG_C_Flag_PlaneXZ) ? MATH_tdst_Vector_{0, 1, 0}
                                                                   : MATH_tdst_Vector_{0, 0, 1};
                    }
                    a = Scale(Normalised(direction), look.w);
                    b = Scale(Normalised(Cross(direction, Cross(A, B))), look.h);
                }
                const MATH_tdst_Vector_ local[4] = {Sub(Sub(p.st_Pos, a), b), Add(Sub(p.st_Pos, a), b),
                                                    Add(Add(p.st_Pos, a), b), Sub(Add(p.st_Pos, a), b)};
                for (int k = 0; k < 4; ++k) MATH_TransformVertex(&corners[k], &drawing, &local[k]);
            } else {
                MATH_tdst_Vector_ centre;
                MATH_TransformVertex(&centre, &drawing, &p.st_Pos);
                const float px = r->f_PivotX, py = r->f_PivotY;
                // A pivot of 0.5 gives offsets from -1 to 1 and centres the sprite on its
                // particle; a pivot of 0 gives 0 to 2 and puts the particle at the first corner.
                // The full width is therefore twice look.w.
                const float offsets[4][2] = {{-2 * px, -2 * py}, {-2 * px, 2 - 2 * py}, {2 - 2 * px, 2 - 2 * py}, {2 - 2 * px, -2 * py}};
                for (int k = 0; k < 4; ++k) corners[k] = Add(centre, Add(Scale(ha, offsets[k][0]), Scale(hb, offsets[k][1])));
            }
            // Appends one quad at the next free place. Points, texture coordinates and colours use
            // the same index, which is why each triangle passes its three indices twice.
            const auto emit = [&](const float (&frameUV)[4][2], uint32_t quadColour) {
                const uint32_t base = 4 * quad;
                for (int k = 0; k < 4; ++k) {
                    points[base + k] = corners[k];
                    uvs[base + k] = {frameUV[order[k]][0], frameUV[order[k]][1]};
                    colours[base + k] = quadColour;
                }
                const auto v = static_cast<uint16_t>(base);
                // The two triangles share the diagonal between corners 0 and 2.
                GFX_SetTriangle(0, 2 * quad, v, v + 1, v + 2, v, v + 1, v + 2);
                GFX_SetTriangle(0, 2 * quad + 1, v + 2, v + 3, v, v + 2, v + 3, v);
                ++quad;
            };
            if (crossFade) {
                // The next frame underneath, the current one fading over it.
                float nextUV[4][2];
                PAG_FrameUVs(next, columns, rows, nextUV);
                emit(nextUV, nextColour);
            }
            emit(uv, colour);
        }
    }
    // The scratch object borrows this object's material for the one draw and gives it up
    // afterwards, so no pointer to it is left behind.
    GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = visual->pst_Material;
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    GFX_gpst_GO->pst_Base->pst_Visu->pst_Material = nullptr;
}

// May run twice in a frame for a transparent object: the first call only queues it, and the one
// made while the device draws transparent objects goes on to simulate and draw. Later calls in the
// same frame draw without simulating again.
void PAG_Render(OBJ_tdst_GameObject_* object) {
    GRO_tdst_Visu_* visual = OBJ_GetVisu(object);
    PAG_tdst_Struct_* r = PAG_pst_GetGameObjectParticleGenerator(object);
    PAG_tdst_Buffers_* buffers = visual != nullptr ? visual->pst_ParticleBuffers : nullptr;
    if (r == nullptr || buffers == nullptr) return;
    if (buffers->ul_Flags2 & PAG_C_Flag2_NeverRenderAlone) return;
    // An inactive object is set idle and takes no further part.
    if ((buffers->ul_RuntimeFlags & PAG_C_Runtime_Active) == 0) {
        PAG_SetIdle(object, true);
        return;
    }
    buffers->f_CurrentRate = buffers->f_Frequency * PAG_f_FadeFactor(r, buffers, object);
    if (PAG_ul_CachedValidityMask(visual, r) & (kMaskTransparent | kMaskTransparentAlt))
        buffers->ul_Flags |= PAG_C_Flag_Transparent;
    GDInterface* device = GDInterface::GetCurrent();
    DrawListManager* lists = DrawListManager::s_Instance;
    // The device's transparent flag tells the two calls apart. Returning here, before the delay
    // and the simulation, means queuing uses up no time.
    if (device != nullptr && lists != nullptr && (device->ul_CurrentObjectFlags & GDI_Cul_OF_Transparent) == 0 &&
        (buffers->ul_Flags & PAG_C_Flag_Transparent)) {
        SOFT_tdst_MatrixStack_& stack = device->st_MatrixStack;
        MATH_tdst_Matrix_* current = stack.pst_CurrentMatrix;
        // The object is queued with the stack's base as current matrix; the pointer is put back at
        // once so that the caller's matrix is undisturbed.
        stack.pst_CurrentMatrix = &stack.dst_Matrix[0];
        lists->AddTransparent(object);
        stack.pst_CurrentMatrix = current;
        return;
    }
    PAG_SyncBufferWithGenerator(r, buffers);
    const float dt = DeltaTime(object);
    // The delay is counted down in the resource itself. With 0.5 left and steps of 0.2 it goes to
    // 0.3, 0.1 and -0.1, and the third call carries on.
    if (r->f_StartDelay > 0.0f) {
        r->f_StartDelay -= dt;
        if (r->f_StartDelay > 0.0f) return;
    }
    const uint32_t frameCounter = device != nullptr ? device->ul_FrameCounter : 0;
    // The stamp limits simulation to once per frame even if the object is drawn several times.
    // Without a device there is no counter to compare, so each call simulates.
    if (buffers->ul_FrameStamp != frameCounter || device == nullptr) {
        const bool running = PAG_g_Services.pfn_EngineRunning == nullptr || PAG_g_Services.pfn_EngineRunning();
        if (running && (buffers->ul_Flags & PAG_C_Flag_NoSimulation) == 0 &&
            (object->ul_StatusAndControlFlags & PAG_C_Status_NoParticleUpdate) == 0) {
            // Existing particles move before new ones are made, so a newborn is not aged by the
            // step that created it. PAG_C_Flag_NoUpdate stops only the movement; generation still
            // runs. The update can also switch the object off, hence the second test of the active
            // bit.
            if ((buffers->ul_Flags & PAG_C_Flag_NoUpdate) == 0) PAG_Update(object, r, buffers, dt, false);
            if ((buffers->ul_RuntimeFlags & PAG_C_Runtime_Active) == 0) return;
            PAG_Generate(object, r, buffers, dt, 0);
        }
        if ((buffers->ul_Flags2 & PAG_C_Flag2_LightColor) && device != nullptr) {
            OBJ_tdst_GameObject_* actor = (buffers->ul_Flags2 & PAG_C_Flag2_MainActorLight) ? MainActor() : nullptr;
            const LIGHT_tdst_LightMixInfo_* mix = LightMixOf(actor);
            if (mix != nullptr) {
                if (ulMainActorLightInfluenceColorLastUpdate != frameCounter) {
                    ulMainActorLightInfluenceColor = PAG_LIGHTMIX_ComputeAverageColor(mix, actor);
                    ulMainActorLightInfluenceColorLastUpdate = frameCounter;
                }
                buffers->ul_LightColor = ulMainActorLightInfluenceColor;
            } else {
                // Without a light mix for the main actor, the device's lights are averaged at this
                // object's own position.
                buffers->ul_LightColor = PAG_LIGHT_ComputeAverageColor(&device->st_LightList, object);
            }
        }
        buffers->ul_FrameStamp = frameCounter;
    }
    // Tested after the simulation, so a fully faded object keeps moving and is up to date when it
    // shows again.
    const bool visible = PAG_uc_FadeByte(object) != 0 || (object->ul_StatusAndControlFlags & PAG_C_Status_IgnoreFadeB) != 0;
    if (!visible) return;
    uint32_t live = 0;
    for (int32_t s = 0; buffers->dst_Generators != nullptr && s < buffers->l_NbSlots; ++s) {
        if (buffers->dst_Generators[s].l_Id != 0) live += buffers->dst_Generators[s].uw_NbLive;
    }
    if (live != 0 && device != nullptr) {
        // Both values are saved because the flag added below, and whatever the drawing changes,
        // must not carry over to the next object.
        const uint32_t savedFlags = device->ul_CurrentObjectFlags;
        const uint32_t savedMask = device->ul_CurrentDrawMask;
        device->ul_CurrentObjectFlags |= kDeviceDrawingParticles;
        SOFT_tdst_MatrixStack_& stack = device->st_MatrixStack;
        // Drawing starts from the base of the matrix stack; outside a pass the popped entries are
        // put back at the end.
        SOFT_MatrixStack_PopAll(&stack);
        const bool relative = (buffers->ul_Flags & PAG_C_Flag_ObjectRelative) != 0;
        const bool inPass = lists != nullptr && (lists->IsFlushingTransparent() || lists->IsFlushingGlow());
        if (!inPass || relative) {
            // Particles are world positions; object-relative ones take the
            // object's own matrix, the stack's second entry.
            MATH_tdst_Matrix_* drawing = relative && stack.uw_SavedDepth >= 1 ? &stack.dst_Matrix[1] : &stack.dst_Matrix[0];
            device->SetViewMatrix(drawing);
        } else {
            // A pass that set the matrix keeps it, unless the particles follow
            // their generator and so place themselves from the stack's base.
            const bool passMatrix = lists->mb_SettingMatrix;
            if (!passMatrix) SOFT_MatrixStack_PopAll(&stack);
            if (!passMatrix || (buffers->ul_Flags2 & (PAG_C_Flag2_FollowTranslation | PAG_C_Flag2_FollowRotation)))
                device->SetViewMatrix(stack.pst_CurrentMatrix);
        }
        // Particles are their own colours: the last object drawn may have
        // left the device lighting.
        device->EnableLighting(0);
        switch (r->c_RenderKind) {
            case PAG_C_RenderSprites:
                PAG_Render2DParticles(object);
                break;
            case PAG_C_RenderObjects:
                // Without a model there is nothing to place per particle, so flat quads are drawn
                // instead.
                if (r->st_Object.pst_Model != nullptr) PAG_Render3DParticles(object);
                else PAG_Render2DParticles(object);
                break;
            case PAG_C_RenderStrips:
                PAG_RenderStripParticles(object);
                break;
            default:
                break;
        }
        if (!inPass) {
            SOFT_MatrixStack_UnPopAll(&stack);
            device->SetViewMatrix(stack.pst_CurrentMatrix);
        }
        device->ul_CurrentObjectFlags = savedFlags;
        device->ul_CurrentDrawMask = savedMask;
    }
    // Done last, so that the drawing loops have finished walking the generator slots before any
    // are recycled.
    if (buffers->dst_Generators != nullptr) PAG_RecycleFinished(buffers);
}
