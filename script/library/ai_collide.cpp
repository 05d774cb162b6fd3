// The script bounding-volume and collision functions (ai_collide.h). The
// volume words are the object's (obj_bv.h): 0-5 the global corners (a
// sphere's radius in word 3), the kind marker in word 5, 6-11 the corners
// relative to the object. Main thread.
#include "script/library/ai_collide.h"

#include <cmath>

#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/wor.h"

namespace {

// Each corner constant is the index of an x word, with y and z in the next two: the relative
// maximum at 9 covers words 9, 10 and 11.
constexpr int kGlobalMin = 0;
constexpr int kGlobalMax = 3;
constexpr int kRelativeMin = 6;
constexpr int kRelativeMax = 9;
// The same word as a box's global maximum x, so the volume's kind has to be known before this word
// is read as a radius.
constexpr int kRadius = 3;

const float* VolumeOf(const OBJ_tdst_GameObject_* object) {
    return object != nullptr ? object->pst_BV : nullptr;
}

MATH_tdst_Vector_ Corner(const float* bv, int at) { return {bv[at], bv[at + 1], bv[at + 2]}; }

// A box's relative corner at `relative`; a sphere's or cylinder's radius
// with the sign given.
void GetCorner(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out, int relative, float sign) {
    const float* bv = VolumeOf(object);
    // `out` is left untouched when there is no volume, so the caller's vector keeps its former
    // contents.
    if (bv == nullptr || out == nullptr) return;
    if (OBJ_BV_GetType(bv) == OBJ_C_BV_AABBox) {
        *out = Corner(bv, relative);
        return;
    }
    // Radius 2 with sign -1 gives (-2, -2, -2). A cylinder is treated like a sphere here: its
    // radius stands on all three axes, and its height plays no part.
    const float r = sign * bv[kRadius];
    *out = {r, r, r};
}

void SetCorner(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* corner, int relative, int global) {
    float* bv = object != nullptr ? object->pst_BV : nullptr;
    // Other kinds are refused because they use words 0 to 5 differently: writing a corner there
    // would overwrite a radius or the kind marker.
    if (bv == nullptr || corner == nullptr || OBJ_BV_GetType(bv) != OBJ_C_BV_AABBox) return;
    const float v[3] = {corner->x, corner->y, corner->z};
    // Both copies are written together so that they agree at once. Setting the maximum to (1, 2,
    // 3) fills words 9 to 11 and also words 3 to 5.
    for (int i = 0; i < 3; ++i) bv[relative + i] = bv[global + i] = v[i];
}

// Tests each link on the way to the collision instance. The last pointer may itself be null, so
// callers still test the result.
COL_tdst_Instance_* InstanceOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr || object->pst_Extended->pst_Col == nullptr) return nullptr;
    return static_cast<COL_tdst_Instance_*>(object->pst_Extended->pst_Col->pst_Instance);
}

}  // namespace

int AI_EvalFunc_BVTypeGet_C(OBJ_tdst_GameObject_* object) {
    const float* bv = VolumeOf(object);
    if (bv == nullptr) return 0;
    // Scripts use their own numbering, so the engine's constants are translated here. Any kind
    // that is neither sphere nor cylinder reads as a box, and 0 stays free for "no volume".
    switch (OBJ_BV_GetType(bv)) {
        case OBJ_C_BV_Sphere: return 2;
        case OBJ_C_BV_Cylinder: return 3;
        default: return 1;
    }
}

void AI_EvalFunc_BVMinGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    GetCorner(object, out, kRelativeMin, -1.0f);
}

void AI_EvalFunc_BVMaxGet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    GetCorner(object, out, kRelativeMax, 1.0f);
}

void AI_EvalFunc_BVMinSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* corner) {
    SetCorner(object, corner, kRelativeMin, kGlobalMin);
}

void AI_EvalFunc_BVMaxSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* corner) {
    SetCorner(object, corner, kRelativeMax, kGlobalMax);
}

OBJ_tdst_GameObject_* AI_EvalFunc_COLRayBVDist_C(OBJ_tdst_GameObject_*, MATH_tdst_Vector_* origin,
                                                 MATH_tdst_Vector_* direction, float distance, int first, int second,
                                                 int mode) {
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    // The world is tested before the address of its active list is taken. The direction goes on as
    // given; the vector form below is the one that brings it to unit length.
    if (world == nullptr || origin == nullptr || direction == nullptr) return nullptr;
    return COL_RayBV(&world->st_ActivObjects, origin, direction, distance, static_cast<uint32_t>(first),
                     static_cast<uint32_t>(second), static_cast<uint32_t>(mode), 1);
}

// The vector's length divides it: a null vector would give no direction,
// so it meets nothing.
OBJ_tdst_GameObject_* AI_EvalFunc_COLRayBVVector_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* origin,
                                                   MATH_tdst_Vector_* vector, int first, int second, int mode) {
    if (vector == nullptr) return nullptr;
    const float length = std::sqrt(vector->x * vector->x + vector->y * vector->y + vector->z * vector->z);
    // Written as a negated comparison so that a NaN length is refused as well; `length <= 0` would
    // let it through to the division. For a vector of (3, 0, 4) the length is 5, giving direction
    // (0.6, 0, 0.8) and a reach of 5.
    if (!(length > 0.0f)) return nullptr;
    MATH_tdst_Vector_ direction = {vector->x / length, vector->y / length, vector->z / length};
    return AI_EvalFunc_COLRayBVDist_C(object, origin, &direction, length, first, second, mode);
}

int AI_EvalFunc_COLBVPivotCollide_C(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b) {
    return COL_BV_PivotCollide(a, b, 0);
}

void AI_EvalFunc_COLSetActivationSet_C(OBJ_tdst_GameObject_* object, int set, int clear) {
    COL_tdst_Instance_* instance = InstanceOf(object);
    if (instance == nullptr) return;
    // Clearing comes before setting, so a bit named in both masks ends up set. From 0x0F, clearing
    // 0x03 leaves 0x0C, and setting 0x01 then gives 0x0D.
    const uint32_t value = (uint32_t{instance->uw_ActivationSet} & ~static_cast<uint32_t>(clear)) |
                           static_cast<uint32_t>(set);
    // The field holds 16 bits; higher bits in `set` are lost here.
    instance->uw_ActivationSet = static_cast<uint16_t>(value);
}

void AI_EvalFunc_COLStartMatrixSet_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position) {
    COL_tdst_Instance_* instance = InstanceOf(object);
    if (instance == nullptr || instance->pst_OldMatrix == nullptr || position == nullptr) return;
    // Only the translation is replaced; the rest of the old matrix stays as it was.
    instance->pst_OldMatrix->T = *position;
}
