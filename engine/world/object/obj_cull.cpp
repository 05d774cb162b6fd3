// Frustum culling of boxes, spheres and objects against the current
// camera's culling variables (set once per camera), with an optional front
// plane. Module globals of the main thread's display pass.
#include "engine/world/object/obj_bv.h"

// Decides whether a box, a sphere or an object lies outside the view: 1 means it can be skipped, 0
// that it may be visible. OBJ_UpdateCullingVars has to run first for a camera, because the tests
// read the side planes, position, sight and margin it stores in g_stCullingVars. The box tests
// measure one chosen corner against one plane at a time through Side. The object test moves the
// bounding volume to the object's place and hands it to the box or the sphere test.
CullingVars g_stCullingVars = {};
bool g_bTestFrontPlane = false;
MATH_tdst_Vector_ g_stGlobalFrontPlaneSight = {0.0f, 0.0f, 0.0f};
MATH_tdst_Vector_ g_stGlobalFrontPlanePos = {0.0f, 0.0f, 0.0f};

void OBJ_UpdateCullingVars(const OBJ_tdst_CullingCamera_* camera) {
    CullingVars& v = g_stCullingVars;
    MATH_TransformVector(&v.st_PlaneA, &camera->st_Matrix, &camera->ast_SidePlanes[0]);
    MATH_TransformVector(&v.st_PlaneB, &camera->st_Matrix, &camera->ast_SidePlanes[1]);
    MATH_TransformVector(&v.st_PlaneC, &camera->st_Matrix, &camera->ast_SidePlanes[3]);
    MATH_TransformVector(&v.st_PlaneD, &camera->st_Matrix, &camera->ast_SidePlanes[2]);
    v.st_Pos = camera->st_Matrix.T;
    MATH_GetRowK(&v.st_Sight, &camera->st_Matrix);
    // The margin is the lowest signed distance the box tests still accept. Sizes 2 and 3 give -6,
    // so a box whose farthest corner measures -5 is kept; with flag 0x1 the margin is 0 and the
    // same box is culled.
    v.f_Margin = (camera->ul_Flags & 0x1) ? 0.0f : -(camera->f_SizeA * camera->f_SizeB);
}

// Saves the camera values alone. The front plane and its switch are separate globals, so a backup
// and restore pair leaves them as they are.
void OBJ_BackupCullingVars(CullingVars& out) { out = g_stCullingVars; }
void OBJ_RestoreCullingVars(const CullingVars& in) { g_stCullingVars = in; }

void OBJ_EnableFrontPlaneTest(const MATH_tdst_Vector_* sight, const MATH_tdst_Vector_* position) {
    g_stGlobalFrontPlaneSight = *sight;
    g_stGlobalFrontPlanePos = *position;
    g_bTestFrontPlane = true;
}

// The two vectors keep their last values, and OBJ_OcclusionCullingAABBox reads them whatever the
// switch says.
void OBJ_DisableFrontPlaneTest() { g_bTestFrontPlane = false; }

// Takes each coordinate from a where the normal is not negative there, else from b. With a as
// maximum and b as minimum that is the corner farthest along the normal: normal (1, -1, 0), a (4,
// 4, 4) and b (0, 0, 0) give (4, 0, 4). Swapping a and b gives the nearest corner.
void OBJ_ApplyDecisionPlane(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* normal, const MATH_tdst_Vector_* a,
                            const MATH_tdst_Vector_* b) {
    out->x = normal->x >= 0.0f ? a->x : b->x;
    out->y = normal->y >= 0.0f ? a->y : b->y;
    out->z = normal->z >= 0.0f ? a->z : b->z;
}

// Dot product of (corner - position) with the normal.
static float Side(const MATH_tdst_Vector_* normal, const MATH_tdst_Vector_* position, const MATH_tdst_Vector_* a,
                  const MATH_tdst_Vector_* b) {
    MATH_tdst_Vector_ corner;
    OBJ_ApplyDecisionPlane(&corner, normal, a, b);
    MATH_SubVector(&corner, &corner, position);
    return MATH_f_DotProduct(&corner, normal);
}

int OBJ_CullingAABBox(const MATH_tdst_Vector_* minimum, const MATH_tdst_Vector_* maximum, uint8_t* flags) {
    const CullingVars& v = g_stCullingVars;
    if (flags != nullptr) *flags = 0;
    const MATH_tdst_Vector_* frontSight = g_bTestFrontPlane ? &g_stGlobalFrontPlaneSight : &v.st_Sight;
    const MATH_tdst_Vector_* frontPos = g_bTestFrontPlane ? &g_stGlobalFrontPlanePos : &v.st_Pos;
    if (Side(frontSight, frontPos, maximum, minimum) < v.f_Margin) return 1;
    // The corners are swapped here: the nearest corner is below the margin while the farthest is
    // not, so the box straddles the plane.
    if (flags != nullptr && Side(frontSight, frontPos, minimum, maximum) < v.f_Margin) *flags |= OBJ_C_Cull_NearSight;
    const MATH_tdst_Vector_* planes[4] = {&v.st_PlaneC, &v.st_PlaneD, &v.st_PlaneA, &v.st_PlaneB};
    for (const MATH_tdst_Vector_* normal : planes) {
        if (Side(normal, &v.st_Pos, maximum, minimum) < v.f_Margin) return 1;
        // One side plane crossed is enough, so the second corner is no longer computed once the
        // bit is set. A later plane may still cull the box, so read the flags only after a return
        // of 0.
        if (flags != nullptr && (*flags & OBJ_C_Cull_NearSide) == 0 &&
            Side(normal, &v.st_Pos, minimum, maximum) < v.f_Margin) {
            *flags |= OBJ_C_Cull_NearSide;
        }
    }
    return 0;
}

// Needs the front plane vectors to have been set beforehand. Passing the maximum first rejects a
// box only when it is wholly behind a plane; passing the minimum first rejects it as soon as its
// nearest corner is behind one.
int OBJ_OcclusionCullingAABBox(const MATH_tdst_Vector_* first, const MATH_tdst_Vector_* second) {
    const CullingVars& v = g_stCullingVars;
    if (Side(&g_stGlobalFrontPlaneSight, &g_stGlobalFrontPlanePos, first, second) < v.f_Margin) return 1;
    const MATH_tdst_Vector_* planes[4] = {&v.st_PlaneC, &v.st_PlaneD, &v.st_PlaneA, &v.st_PlaneB};
    for (const MATH_tdst_Vector_* normal : planes) {
        if (Side(normal, &v.st_Pos, first, second) < v.f_Margin) return 1;
    }
    return 0;
}

int OBJ_CullingSphere(const MATH_tdst_Vector_* centre, float radius) {
    const CullingVars& v = g_stCullingVars;
    const MATH_tdst_Vector_* planes[4] = {&v.st_PlaneC, &v.st_PlaneD, &v.st_PlaneA, &v.st_PlaneB};
    for (const MATH_tdst_Vector_* normal : planes) {
        // The sphere is tested as the box around it, which errs towards keeping it: radius 1 and
        // normal (0.6, 0.8, 0) reach 1.4 instead of 1. Neither the margin nor the front plane is
        // applied here.
        MATH_tdst_Vector_ corner = {centre->x + (normal->x >= 0.0f ? radius : -radius),
                                    centre->y + (normal->y >= 0.0f ? radius : -radius),
                                    centre->z + (normal->z >= 0.0f ? radius : -radius)};
        MATH_SubVector(&corner, &corner, &v.st_Pos);
        if (MATH_f_DotProduct(&corner, normal) < 0.0f) return 1;
    }
    return 0;
}

int OBJ_CullingObject(OBJ_tdst_GameObject_* object, const void* camera) {
    (void)camera;
    float* bv = object->pst_BV;
    // An object without a volume cannot be judged, so it is reported as not culled.
    if (bv == nullptr || OBJ_HasNoBV(object)) return 0;
    const MATH_tdst_Vector_& position = object->pst_GlobalMatrix->T;
    if (OBJ_BV_GetType(bv) == OBJ_C_BV_AABBox) {
        // The box is stored relative to the object and only shifted by its translation; no
        // rotation or scale is applied here.
        MATH_tdst_Vector_ minimum = {bv[0] + position.x, bv[1] + position.y, bv[2] + position.z};
        MATH_tdst_Vector_ maximum = {bv[3] + position.x, bv[4] + position.y, bv[5] + position.z};
        // The crossing flags go to the animation record first, else to the visual. With neither,
        // the pointer stays null and the crossing tests are skipped.
        uint8_t* flags = nullptr;
        OBJ_tdst_Base_* base = object->pst_Base;
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) && base != nullptr &&
            base->pst_GameObjectAnim != nullptr) {
            flags = &base->pst_GameObjectAnim->uc_NearPlaneFlags;
        } else if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && base != nullptr &&
                   base->pst_Visu != nullptr) {
            flags = &base->pst_Visu->uc_NearPlaneFlags;
        }
        return OBJ_CullingAABBox(&minimum, &maximum, flags);
    }
    MATH_tdst_Vector_ centre;
    OBJ_BV_ComputeCenter(object, &centre);
    return OBJ_CullingSphere(&centre, bv[3]);
}
