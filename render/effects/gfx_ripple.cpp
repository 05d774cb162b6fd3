// The ripple: an array of squares kept packed at its front, each aged and
// drifted once a render and drawn as one quad of the scratch mesh. Resizing
// the array never leaves a live ripple outside it. Main thread.
#include "render/effects/gfx_ripple.h"

#include <cstring>

#include "engine/base/mem.h"
#include "engine/world/object/obj.h"
#include "render/effects/gfx_local.h"
#include "render/model/soft.h"

namespace {

// Each render emits the ripples that are due, ages and moves the live ones, and builds a square
// for each survivor. Live ripples fill the array from its start to ul_Live, an order that
// emission, removal and resizing all keep. Time gathers in an accumulator, so the emission rate
// does not depend on the frame rate. Nothing is emitted until 20100 has given the array a size.
constexpr int kRippleMaxIndex = 20100;
constexpr int kRippleStop = -1;

GFX_tdst_Ripple_* RippleOf(GFX_tdst_List_* node) { return static_cast<GFX_tdst_Ripple_*>(node->p_Data); }

}  // namespace

void* GFX_Ripple_Create(OBJ_tdst_GameObject_* owner) {
    // The ripples start at the owner: without one there is nowhere to start.
    if (owner == nullptr || owner->pst_GlobalMatrix == nullptr) return nullptr;
    auto* r = static_cast<GFX_tdst_Ripple_*>(_MEM_p_Alloc(sizeof(GFX_tdst_Ripple_), "GFX ripple"));
    if (r == nullptr) return nullptr;
    std::memset(r, 0, sizeof *r);
    r->f_Life = 5.0f;
    r->f_Growth = 1.0f;
    r->f_Interval = 0.2f;
    r->f_Drift = 1.0f;
    r->ul_Color = 0xFFFFFFFFu;
    return r;
}

void GFX_Ripple_Destroy(GFX_tdst_List_* node) {
    GFX_tdst_Ripple_* r = RippleOf(node);
    _MEM_Free(r->dst_Ripples);
    r->dst_Ripples = nullptr;
    r->ul_Max = r->ul_Live = 0;
}

void GFX_Ripple_Seti(void* record, int index, int, int value) {
    auto* r = static_cast<GFX_tdst_Ripple_*>(record);
    if (r == nullptr || index != kRippleMaxIndex) return;
    if (value == kRippleStop) {
        // The array is left alone, so ripples already out live to their end.
        r->ul_Flags |= GFX_Cul_Ripple_Stopped;
        return;
    }
    if (value > 0 && static_cast<uint32_t>(value) != r->ul_Max) {
        // On failure the old array and its size both stay in use, which keeps ul_Max true to the
        // storage.
        auto* grown = static_cast<GFX_tdst_OneRipple_*>(
            _MEM_p_Realloc(r->dst_Ripples, static_cast<uint32_t>(value) * sizeof(GFX_tdst_OneRipple_)));
        if (grown == nullptr) return;
        r->dst_Ripples = grown;
        r->ul_Max = static_cast<uint32_t>(value);
    } else if (value <= 0) {
        _MEM_Free(r->dst_Ripples);
        r->dst_Ripples = nullptr;
        r->ul_Max = 0;
    }
    // The ripples past the new end are gone with the storage they had.
    if (r->ul_Live > r->ul_Max) r->ul_Live = r->ul_Max;
}

// Emits one ripple for each full interval gathered, all from the owner's present position. An
// interval of 0.2 and a step of 0.5 give two ripples and leave 0.1. When the array is full the
// time stays in the accumulator until a place is free.
void GFX_Ripple_Generate(GFX_tdst_Ripple_* r, const OBJ_tdst_GameObject_* owner, float step) {
    if (r->f_Interval < 0.0f || (r->ul_Flags & GFX_Cul_Ripple_Stopped) != 0) return;
    r->f_Accumulator += step;
    while (r->f_Accumulator > r->f_Interval && r->ul_Live < r->ul_Max) {
        const MATH_tdst_Matrix_& m = *owner->pst_GlobalMatrix;
        r->dst_Ripples[r->ul_Live++] = {m.T, {-m.Jx, -m.Jy, -m.Jz}, {m.Kx, m.Ky, m.Kz}, r->f_Life};
        if (r->f_Interval == 0.0f) {
            // An interval of 0 never lowers the accumulator, so the loop would fill the array;
            // turning it negative leaves a single ripple.
            r->f_Interval = -1.0f;
            return;
        }
        r->f_Accumulator -= r->f_Interval;
    }
}

int GFX_i_Ripple_Render(GFX_tdst_List_* node) {
    GFX_tdst_Ripple_* r = RippleOf(node);
    const OBJ_tdst_GameObject_* owner = node->pst_Owner;
    const float step = GFX_f_DT();
    GFX_Ripple_Generate(r, owner, step);
    for (uint32_t i = 0; i < r->ul_Live;) {
        GFX_tdst_OneRipple_& one = r->dst_Ripples[i];
        one.f_LifeLeft -= step;
        if (one.f_LifeLeft < 0.0f) {
            // The last live ripple fills the hole and i stays put, so the moved ripple is aged in
            // this same pass.
            one = r->dst_Ripples[--r->ul_Live];
            continue;
        }
        one.st_Pos = GFX_Add(one.st_Pos, GFX_Scale(one.st_Normal, step * r->f_Drift));
        ++i;
    }
    // Zero is returned only when emission was stopped and the last ripple has gone; an empty array
    // between emissions still returns 1.
    if (r->ul_Live == 0) return (r->ul_Flags & GFX_Cul_Ripple_Stopped) != 0 ? 0 : 1;
    // Ageing and emission are already done, so a hidden owner costs only the drawing.
    if (!GFX_b_OwnerVisible(owner)) return 1;
    const uint32_t n = r->ul_Live;
    if (!GFX_NeedGeom(4 * n, 4, 2 * n, 1)) return 1;
    GFX_SetUVs(GFX_gaf_SquareUVs, 4);
    MATH_tdst_Vector_* p = GFX_pst_Points();
    uint32_t* colours = GFX_pul_Colours();
    const float inverseLife = r->f_Life != 0.0f ? 1.0f / r->f_Life : 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const GFX_tdst_OneRipple_& one = r->dst_Ripples[i];
        const float age = r->f_Life - one.f_LifeLeft;
        // The side grows from nothing with age: a growth of 1 after 2 seconds gives a side of 2.
        const MATH_tdst_Vector_ A = GFX_Scale(one.st_Axis, r->f_Growth * age);
        const MATH_tdst_Vector_ B = GFX_Cross(one.st_Normal, A);
        MATH_tdst_Vector_* q = p + 4 * i;
        // The corners start half a side from the centre and go round by whole sides, so the square
        // stays centred as it grows.
        q[0] = GFX_Add(GFX_Sub(one.st_Pos, GFX_Scale(A, 0.5f)), GFX_Scale(B, 0.5f));
        q[1] = GFX_Add(q[0], A);
        q[2] = GFX_Sub(q[1], B);
        q[3] = GFX_Sub(q[2], A);
        // The fraction is the life left, so the blend runs from the birth colour at 1 to the end
        // colour at 0.
        const uint32_t colour = COLOR_ul_Blend(r->ul_EndColor, r->ul_Color, one.f_LifeLeft * inverseLife);
        for (int k = 0; k < 4; ++k) colours[4 * i + k] = colour;
    }
    GFX_SetSquares(n, false);
    GFX_SetMaterialId(0, 0);
    GFX_DrawScratch(GFX_Cul_MaskAmbient | GFX_Cul_MaskLighting);
    return 1;
}
