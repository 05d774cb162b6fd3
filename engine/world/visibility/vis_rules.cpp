// The per-object rules every node applies: the world box and the eight
// corners of an object, its visibility factor by priority class, the fading
// opacity, the sight-weighted distance, the automatic priority class and the
// level-of-detail value. Main thread.
#include "engine/base/timemanager.h"
#include "engine/world/visibility/vis_local.h"
#include "engine/world/wor_view.h"

namespace VisibilityManagement {

// Returns 1 with the volume shifted to the object's position, or 0 when it has none. Only the
// position is applied, so the box ignores rotation and scale. The fallback box spans -1 to 1 in
// world space and isn't moved to the object; the return value tells the two cases apart.
int ExtractBV(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* min, MATH_tdst_Vector_* max) {
    const float* bv = object->pst_BV;
    if (bv == nullptr) {
        *min = {-1.0f, -1.0f, -1.0f};
        *max = {1.0f, 1.0f, 1.0f};
        return 0;
    }
    const MATH_tdst_Vector_& p = VIS_Position(object);
    if (VIS_IsSphereOrCylinder(bv)) {
        const float r = bv[3];
        *min = {p.x + bv[0] - r, p.y + bv[1] - r, p.z + bv[2] - r};
        *max = {p.x + bv[0] + r, p.y + bv[1] + r, p.z + bv[2] + r};
    } else {
        *min = {p.x + bv[0], p.y + bv[1], p.z + bv[2]};
        *max = {p.x + bv[3], p.y + bv[4], p.z + bv[5]};
    }
    return 1;
}

// Deep enough for any real hierarchy; a looped chain of fathers stops here.
constexpr int kMaxFatherSteps = 64;

// The object's own corners, whatever its hierarchy.
static void OwnBounds(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_ corners[8]) {
    const float* bv = object->pst_BV;
    MATH_tdst_Vector_ lo, hi;
    if (bv == nullptr) {
        (void)ExtractBV(object, &lo, &hi);
        MATH_tdst_Vector_ p = VIS_Position(object);
        MATH_SubVector(&lo, &lo, &p);
        MATH_SubVector(&hi, &hi, &p);
    } else if (VIS_IsSphereOrCylinder(bv)) {
        MATH_tdst_Vector_ centre = {bv[0], bv[1], bv[2]};
        MATH_tdst_Vector_ c;
        MATH_TransformVertexNoScale(&c, object->pst_GlobalMatrix, &centre);
        const float r = bv[3];
        for (int i = 0; i < 8; ++i) {
            corners[i] = {c.x + (i < 4 ? r : -r), c.y + (((i >> 1) & 1) == 0 ? r : -r), c.z + ((i & 1) == 0 ? r : -r)};
        }
        return;
    } else {
        lo = {bv[0], bv[1], bv[2]};
        hi = {bv[3], bv[4], bv[5]};
        const float height = hi.z - lo.z;
        // A low animated object gets a box of at least 1.5 on each axis, grown from its low
        // corner: 0.5 x 2 x 1 becomes 1.5 x 2 x 1.5. Heights of 0.005 or less stay as they are.
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && height > 0.005f && height < 1.5f) {
            hi = {lo.x + std::fmax(hi.x - lo.x, 1.5f), lo.y + std::fmax(hi.y - lo.y, 1.5f), lo.z + 1.5f};
        }
    }
    const MATH_tdst_Vector_& p = VIS_Position(object);
    // Bit 2 of i picks x, bit 1 y and bit 0 z, a set bit meaning the low side: corner 0 is all
    // high, corner 5 is low x, high y, low z.
    for (int i = 0; i < 8; ++i) {
        corners[i] = {p.x + (i < 4 ? hi.x : lo.x), p.y + (((i >> 1) & 1) == 0 ? hi.y : lo.y),
                      p.z + ((i & 1) == 0 ? hi.z : lo.z)};
    }
}

void ComputeObjectBounds(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_ corners[8]) {
    // Members of a hierarchy take the box of their topmost father, so each is measured on screen
    // by the same corners. Bones and objects outside a hierarchy use their own.
    OBJ_tdst_GameObject_* top = object;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0 &&
        (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Bone) == 0) {
        for (int step = 0; step < kMaxFatherSteps; ++step) {
            if (top->pst_Base == nullptr || top->pst_Base->pst_Hierarchy == nullptr ||
                top->pst_Base->pst_Hierarchy->pst_Father == nullptr) {
                break;
            }
            top = top->pst_Base->pst_Hierarchy->pst_Father;
        }
    }
    OwnBounds(top, corners);
}

float ComputeOpacity(float factor, float current, float distance, float threshold) {
    // A negative opacity means no fade has begun: the result jumps straight to 0 or 1.
    if (current < 0.0f) return factor < threshold ? 0.0f : 1.0f;
    float target;
    if (factor < threshold) {
        target = 0.0f;
        if (current == 0.0f) return 0.0f;
    } else {
        if (distance < VIZ_OPACITY_SAFE_DISTANCE) return 1.0f;
        target = 1.0f;
        if (current == 1.0f) return 1.0f;
    }
    if (s_ulDisableFade != 0) return target;
    const CTimeManager* clock = CTimeManager::GetInstance();
    const float step = s_fFadeSpeedFactor * (clock != nullptr ? clock->GetDT() : 0.0f);
    // The change is limited to one step either way and can't pass the target: from 0.98 with a
    // step of 0.05 it moves 0.02. Without a clock the step is 0 and the opacity holds.
    const float change = std::fmin(std::fmax(target - current, -step), step);
    return current + change;
}

// Half the box diagonal, or the radius of a sphere or cylinder (a length
// either way, subtracted from the distance).
static float Extent(const OBJ_tdst_GameObject_* object) {
    const float* bv = object->pst_BV;
    if (bv == nullptr) return std::sqrt(3.0f);  // the default box (-1, -1, -1) to (1, 1, 1)
    if (VIS_IsSphereOrCylinder(bv)) return bv[3];
    MATH_tdst_Vector_ d = VIS_BoxExtents(object);
    return 0.5f * MATH_f_NormVector(&d);
}

void ComputeVisibilityFactor(OBJ_tdst_GameObject_* object, float d2, int* offScreen, int animated) {
    const uint8_t kind = object->uc_VisiByte & 0x0F;
    if (kind >= 1 && kind <= 12) {
        // Classes 1 to 12 compare squared distances and need no root. Between the limits the
        // factor keeps its last value, which stops flicker at the edge: with limits 100 and 400,
        // an object at d2 225 stays shown or hidden as it was.
        float near2 = VIZ_SQUARE_DISTANCES[kind - 1][0];
        float far2 = VIZ_SQUARE_DISTANCES[kind - 1][1];
        if (kind <= 2) {
            near2 *= s_fFadeSpeedFactor;
            far2 *= s_fFadeSpeedFactor;
        }
        if (d2 <= near2) {
            object->f_VisibilityFactor = 1.0f;
        } else if (d2 >= far2) {
            object->f_VisibilityFactor = 0.0f;
        }
        object->f_Opacity = ComputeOpacity(object->f_VisibilityFactor, object->f_Opacity, VIZ_HUGE, 0.5f);
        return;
    }
    if (kind == VIZ_CLASS_ALWAYS) {
        object->f_VisibilityFactor = 1.0f;
        object->f_Opacity = 1.0f;
        return;
    }
    const float distance = std::sqrt(d2);
    // Measured from the object's extent rather than its centre, so a large object counts as near
    // sooner; the value is negative when the eye is within the extent.
    const float d = distance - Extent(object);
    VisibilityManager& manager = VisibilityManager::sm_Instance;
    if (d < VIZ_SAFE_DISTANCE) {
        object->f_VisibilityFactor = 1.0f;
    } else if (d > VIZ_MAX_DISTANCE) {
        if (kind == VIZ_CLASS_SCREEN_RATIO_FAR) {
            MATH_tdst_Vector_ corners[8];
            ComputeObjectBounds(object, corners);
            float ratio = manager.ComputeScreenRatio(corners, offScreen);
            object->f_VisibilityFactor = ratio < VIZ_DISTANCE_FACTOR_THRESHOLD ? 0.0f : ratio;
        } else {
            object->f_VisibilityFactor = 0.0f;
        }
    } else {
        MATH_tdst_Vector_ corners[8];
        ComputeObjectBounds(object, corners);
        object->f_VisibilityFactor = manager.ComputeScreenRatio(corners, offScreen);
    }
    // The caller must set offScreen before the call, as only the ratio branches pass it on. When
    // it is nonzero the opacity is left alone, so the fade pauses.
    if (*offScreen == 0) {
        object->f_Opacity = ComputeOpacity(object->f_VisibilityFactor, object->f_Opacity, distance,
                                           animated ? VIZ_FACTOR_INVISIBLE_ANI : VIZ_FACTOR_INVISIBLE_GRO);
    }
}

float GetSightBasedDistance(GDInterface* display, const MATH_tdst_Vector_& v, float d2) {
    (void)display;
    if (s_bUseSightBasedFade == 0 || d2 <= 0.0f) return d2;
    MATH_tdst_Vector_ sight;
    MATH_GetRowK(&sight, &VisibilityManager::sm_Instance.displayCamera.st_Matrix);
    MATH_tdst_Vector_ unit;
    MATH_ScaleVector(&unit, &v, 1.0f / std::sqrt(d2));
    // The cosine is held between 0.5 and 0.97, so k runs from 1 near the sight axis to 3.35 at 60
    // degrees or more: a d2 of 100 at the side counts as about 1122. The squared length of v must
    // be d2, or unit isn't a unit vector.
    const float c = std::fmin(std::fmax(MATH_f_DotProduct(&sight, &unit), 0.5f), 0.97f);
    const float k = 1.0f + 5.0f * (0.97f - c);
    return d2 * k * k;
}

void AssignVisibilityPriority(OBJ_tdst_GameObject_* object) {
    const float* bv = object->pst_BV;
    if ((object->ul_IdentityFlags & (OBJ_C_IdentityFlag_Anims | OBJ_C_IdentityFlag_Hierarchy)) != 0 || bv == nullptr) {
        OBJ_SetVisibilityPriority(object, VIZ_CLASS_SCREEN_RATIO);
        return;
    }
    float volume;
    const int32_t kind = OBJ_BV_GetType(bv);
    if (kind == OBJ_C_BV_Sphere) {
        volume = 4.18879f * bv[3] * bv[3] * bv[3];
    } else if (kind == OBJ_C_BV_Cylinder) {
        volume = 3.1415927f * bv[3] * bv[3] * bv[4];
    } else {
        MATH_tdst_Vector_ d = VIS_BoxExtents(object);
        // Each side counts as at least 1, so a thin panel ranks by its area: 10 x 10 x 0.1 gives
        // 100 and class 4, not 10 and class 2.
        volume = std::fmax(std::fabs(d.x), 1.0f) * std::fmax(std::fabs(d.y), 1.0f) * std::fmax(std::fabs(d.z), 1.0f);
    }
    static constexpr float kLimits[12] = {4.0f,     16.0f,     64.0f,      256.0f,     1024.0f,     4096.0f,
                                          16384.0f, 65536.0f,  262144.0f,  1048576.0f, 4194304.0f, 16777216.0f};
    // The first limit above the volume wins: a sphere of radius 2 has about 33.5, under 64, so
    // class 3. The last entry goes from 11 to 13, and volumes past every limit keep the far
    // screen-ratio class.
    static constexpr uint8_t kClasses[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13};
    uint8_t priority = VIZ_CLASS_SCREEN_RATIO_FAR;
    for (int i = 0; i < 12; ++i) {
        if (volume < kLimits[i]) {
            priority = kClasses[i];
            break;
        }
    }
    OBJ_SetVisibilityPriority(object, priority);
}

}  // namespace VisibilityManagement

uint8_t OBJ_uc_CalcLODVis(OBJ_tdst_GameObject_* object, WOR_tdst_View_* view, float distance) {
    (void)view;
    GDInterface* display = VIS_g_Services.GDI_GetCurrent != nullptr ? VIS_g_Services.GDI_GetCurrent() : nullptr;
    if (distance == 0.0f || display == nullptr) return 255;
    const float* bv = object->pst_BV;
    float size = 0.0f;
    if (bv != nullptr) {
        if (VisibilityManagement::VIS_IsSphereOrCylinder(bv)) {
            size = bv[3] * bv[3];
        } else {
            MATH_tdst_Vector_ d = VisibilityManagement::VIS_BoxExtents(object);
            size = MATH_f_SqrNormVector(&d);
        }
    }
    const float factor = VIS_g_Services.GDI_f_GetProjectionFactor
                             ? VIS_g_Services.GDI_f_GetProjectionFactor(display)
                             : 1.0f;
    const float scale = VIS_g_Services.GDI_f_GetLODScale ? VIS_g_Services.GDI_f_GetLODScale(display) : 1.0f;
    // Size is a squared length, so the formula takes distance as squared too: size 16, factor 1
    // and distance 64 give a root of 0.5, and a scale of 100 makes that 50.
    const float value = size * factor * factor / distance;
    float lod = value > 0.0f ? scale * std::sqrt(value) : 0.0f;
    // The negated test catches NaN as well as large values; converting a float outside the byte's
    // range would be undefined.
    if (!(lod < 255.0f)) lod = 255.0f;
    const uint8_t result = static_cast<uint8_t>(lod);
    // An object without a volume has size 0 and ends up here as 1.
    return result == 0 ? 1 : result;
}
