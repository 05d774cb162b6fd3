// Bounding volumes of objects: computed from a light, a skeleton, a
// geometry's vertices, a collision map or fixed shapes; centre, emptiness,
// duplication and merging. Main thread.
#include <cstring>

#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_local.h"

// Fills an object's bounding volume from what the object is made of: a light's range, a skeleton's
// bones, geometry vertices, collision map points or a fixed shape. OBJ_ComputeBV decides whether
// work is due and passes the object to the matching routine. Boxes are kept in world axes relative
// to the object's position, while sphere centres stay in the object's own axes, so a box depends
// on the global matrix it was computed with. For geometry and collision maps an oriented box,
// where present, is filled first and a requested sphere can then be derived from it.
static MATH_tdst_Vector_* Vec(float* bv, int at) { return reinterpret_cast<MATH_tdst_Vector_*>(&bv[at]); }
// Has to hold before words 12-17 are touched: OBJ_pf_AllocBV makes 18 words with this identity bit
// and 12 without it.
static bool HasOB(const OBJ_tdst_GameObject_* o) { return (o->ul_IdentityFlags & OBJ_C_IdentityFlag_OBBox) != 0; }
static int32_t KindOf(GRO_tdst_Struct_* gro) {
    if (gro == nullptr || OBJ_g_Services.GRO_l_GetKind == nullptr) return GRO_C_UnknownKind;
    return OBJ_g_Services.GRO_l_GetKind(gro);
}
static void* ColMapOf(OBJ_tdst_GameObject_* o) {
    return o->pst_Extended != nullptr && o->pst_Extended->pst_Col != nullptr
               ? o->pst_Extended->pst_Col->pst_ColMap
               : nullptr;
}

// An object without a volume block counts as empty too. Word 3 is the radius for a sphere or
// cylinder but only the maximum x for a box, so the kind has to be settled before the words are
// read.
bool OBJ_HasNoBV(const OBJ_tdst_GameObject_* object) {
    const float* bv = object->pst_BV;
    if (bv == nullptr) return true;
    if (OBJ_BV_GetType(bv) != OBJ_C_BV_AABBox) return bv[3] == 0.0f;
    return bv[3] == 0.0f && bv[4] == 0.0f && bv[5] == 0.0f;
}

// The volume must exist. A sphere or cylinder centre is in the object's axes and goes through the
// rotation and position; a box is already turned to world axes, so its midpoint needs only the
// position added.
void OBJ_BV_ComputeCenter(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out) {
    float* bv = object->pst_BV;
    if (OBJ_BV_GetType(bv) != OBJ_C_BV_AABBox) {
        MATH_TransformVertexNoScale(out, object->pst_GlobalMatrix, Vec(bv, 0));
        return;
    }
    MATH_AddVector(out, Vec(bv, 0), Vec(bv, 3));
    MATH_ScaleVector(out, out, 0.5f);
    MATH_AddVector(out, out, &object->pst_GlobalMatrix->T);
}

// Gives a flat axis some thickness by lowering its minimum: a floor with z from 0 to 0 becomes
// -0.01 to 0. The argument at selects the plain box (0) or the oriented one (12).
static void WidenDegenerate(float* bv, int at) {
    for (int axis = 0; axis < 3; ++axis) {
        if (bv[at + axis] == bv[at + 3 + axis]) bv[at + axis] -= 0.01f;
    }
}

// Rebuilds the plain box from the oriented one, which must already be filled. All eight corners
// are needed because after rotation any of them can be the extreme on a world axis.
void OBJ_ComputeAABBoxFromOBBox(OBJ_tdst_GameObject_* object) {
    float* bv = object->pst_BV;
    // Starting inside out, with a huge minimum and a hugely negative maximum, lets the first
    // corner set both ends without a special case.
    MATH_InitVector(Vec(bv, 0), 3.402822e38f, 3.402822e38f, 3.402822e38f);
    MATH_InitVector(Vec(bv, 3), -3.402822e38f, -3.402822e38f, -3.402822e38f);
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of the corner number choose maximum or minimum per axis: corner 5, binary
        // 101, takes maximum x, minimum y and maximum z.
        const MATH_tdst_Vector_ p = {(corner & 1) ? bv[15] : bv[12], (corner & 2) ? bv[16] : bv[13],
                                     (corner & 4) ? bv[17] : bv[14]};
        // Scale is left out here because it was handed over when the oriented box was built from
        // vertices; applying it again would count it twice.
        OBJ_BV_AddPointToAABBox(bv, object->pst_GlobalMatrix, &p, true);
    }
    OBJ_BV_CopyBoxToSave(bv);
}

// The sphere passes through the corners of the oriented box: a box from (-1,-2,-2) to (1,2,2) has
// diagonal (2,4,4) of length 6, giving centre zero and radius 3.
void OBJ_ComputeSphereFromOBBox(OBJ_tdst_GameObject_* object) {
    float* bv = object->pst_BV;
    MATH_tdst_Vector_ centre;
    MATH_AddVector(&centre, Vec(bv, 12), Vec(bv, 15));
    MATH_ScaleVector(&centre, &centre, 0.5f);
    MATH_tdst_Vector_ diagonal;
    MATH_SubVector(&diagonal, Vec(bv, 15), Vec(bv, 12));
    OBJ_BV_InitSphereBV(bv, &centre, 0.5f * MATH_f_NormVector(&diagonal), nullptr);
}

// Returns null for a matrix without scale, which the volume routines take as no scaling. Otherwise
// the result points into the caller's storage, which must live as long as the pointer is used.
static const MATH_tdst_Vector_* ScaleOf(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* storage) {
    if ((object->pst_GlobalMatrix->lType & MATH_Ci_Scale) == 0) return nullptr;
    MATH_GetScale(storage, object->pst_GlobalMatrix);
    return storage;
}

void OBJ_ComputeLightBV(OBJ_tdst_GameObject_* object, int32_t kind) {
    (void)kind;
    GRO_tdst_Struct_* light = object->pst_Extended->pst_Light;
    if (OBJ_g_Services.LIGHT_ul_GetFlags == nullptr || OBJ_g_Services.LIGHT_f_GetRange == nullptr) return;
    // With any of the low four flag bits set the volume stays as it was; otherwise it becomes a
    // sphere around the light's own position, whatever kind was asked for.
    if ((OBJ_g_Services.LIGHT_ul_GetFlags(light) & 0xF) != 0) return;
    const MATH_tdst_Vector_ zero = {0.0f, 0.0f, 0.0f};
    OBJ_BV_InitSphereBV(object->pst_BV, &zero, OBJ_g_Services.LIGHT_f_GetRange(light), nullptr);
}

// Grows the target's box to hold the source's as well; the source is unchanged. Nothing happens
// unless both volumes exist and are boxes. Only words 0-5 change, so the caller refreshes the
// saved copy.
void OBJ_MergeBVs(OBJ_tdst_GameObject_* target, OBJ_tdst_GameObject_* source) {
    float* t = target->pst_BV;
    float* s = source->pst_BV;
    if (t == nullptr || s == nullptr || OBJ_BV_GetType(t) != OBJ_C_BV_AABBox ||
        OBJ_BV_GetType(s) != OBJ_C_BV_AABBox)
        return;
    MATH_tdst_Vector_ offset;
    // Each box is relative to its own object, so the source has to be shifted first. With the
    // source at x 5 and the target at x 2, a source range of -1 to 1 becomes 2 to 4 in the
    // target's terms.
    MATH_SubVector(&offset, &source->pst_GlobalMatrix->T, &target->pst_GlobalMatrix->T);
    for (int axis = 0; axis < 3; ++axis) {
        const float o = (&offset.x)[axis];
        t[axis] = std::fmin(t[axis], s[axis] + o);
        t[3 + axis] = std::fmax(t[3 + axis], s[3 + axis] + o);
    }
}

void OBJ_ComputeAnimBV(OBJ_tdst_GameObject_* object, int32_t kind) {
    (void)kind;
    float* bv = object->pst_BV;
    // Zeroing also wipes a sphere or cylinder marker in word 5, without which the merges below
    // would refuse the target. The merged box starts as a point, so it includes the object's own
    // position.
    std::memset(bv, 0, 6 * sizeof(float));
    ANI_st_GameObjectAnim* anim = object->pst_Base->pst_GameObjectAnim;
    TAB_tdst_PFtable_* skeleton = anim != nullptr ? anim->pst_Skeleton : nullptr;
    if (skeleton != nullptr && skeleton->p_Table != nullptr) {
        for (TAB_tdst_PFelem_* e = skeleton->p_Table; e < skeleton->p_NextElem; ++e) {
            if (TAB_b_IsAHole(e->p_Pointer)) continue;
            auto* bone = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
            if (bone->pst_BV == nullptr) continue;
            if (HasOB(bone)) OBJ_ComputeAABBoxFromOBBox(bone);
            OBJ_ComputeGlobalWhenHie(bone);
            OBJ_MergeBVs(object, bone);
        }
    }
    OBJ_BV_CopyBoxToSave(bv);
}

// A camera has no extent of its own and gets a fixed one: a sphere of radius 0.5 when asked for,
// otherwise a unit cube, also for a cylinder request.
void OBJ_ComputeCameraBV(OBJ_tdst_GameObject_* object, int32_t kind) {
    float* bv = object->pst_BV;
    const MATH_tdst_Vector_ zero = {0.0f, 0.0f, 0.0f};
    if (kind == OBJ_C_BV_Sphere) {
        OBJ_BV_InitSphereBV(bv, &zero, 0.5f, nullptr);
    } else {
        MATH_InitVector(Vec(bv, 0), -0.5f, -0.5f, -0.5f);
        MATH_InitVector(Vec(bv, 3), 0.5f, 0.5f, 0.5f);
        OBJ_BV_CopyBoxToSave(bv);
    }
    if (HasOB(object)) {
        MATH_InitVector(Vec(bv, 12), -0.5f, -0.5f, -0.5f);
        MATH_InitVector(Vec(bv, 15), 0.5f, 0.5f, 0.5f);
    }
}

void OBJ_ComputeWaypointBV(OBJ_tdst_GameObject_* object, int32_t kind) {
    float* bv = object->pst_BV;
    if (HasOB(object)) {
        MATH_InitVector(Vec(bv, 12), -1.0f, -1.0f, -1.0f);
        MATH_InitVector(Vec(bv, 15), 1.0f, 1.0f, 1.0f);
        return;
    }
    if (kind == OBJ_C_BV_AABBox) {
        MATH_InitVector(Vec(bv, 0), -1.0f, -1.0f, -1.0f);
        MATH_InitVector(Vec(bv, 3), 1.0f, 1.0f, 1.0f);
        OBJ_BV_CopyBoxToSave(bv);
    } else {
        // Any kind other than a box, a cylinder included, ends up as a sphere of radius 1.
        const MATH_tdst_Vector_ zero = {0.0f, 0.0f, 0.0f};
        OBJ_BV_InitSphereBV(bv, &zero, 1.0f, nullptr);
    }
}

// Also checks the point reader, so a non-zero count tells callers they may call COL_ColMapPoint
// without testing it again.
static uint32_t ColMapPointCount(void* colMap) {
    return colMap != nullptr && OBJ_g_Services.COL_ul_ColMapPointCount != nullptr &&
                   OBJ_g_Services.COL_ColMapPoint != nullptr
               ? OBJ_g_Services.COL_ul_ColMapPointCount(colMap)
               : 0;
}

// Needs a base part with a visual. Without vertices or a position reader the old volume is kept.
// The first vertex seeds each volume and the rest widen it.
void OBJ_ComputeGeometricObjectBV(OBJ_tdst_GameObject_* object, int32_t kind) {
    GRO_tdst_Struct_* geometry = object->pst_Base->pst_Visu->pst_Object;
    const uint32_t count = OBJ_g_Services.GEO_ul_GetVertexCount != nullptr
                               ? OBJ_g_Services.GEO_ul_GetVertexCount(geometry)
                               : 0;
    if (count == 0 || OBJ_g_Services.GetPositionCmpr == nullptr) return;
    float* bv = object->pst_BV;
    MATH_tdst_Vector_ scaleStorage;
    const MATH_tdst_Vector_* scale = ScaleOf(object, &scaleStorage);
    void* colMap = ColMapOf(object);
    const uint32_t colPoints = ColMapPointCount(colMap);
    MATH_tdst_Vector_ p;
    if (HasOB(object)) {
        for (uint32_t i = 0; i < count; ++i) {
            OBJ_g_Services.GetPositionCmpr(geometry, i, p);
            if (i == 0) {
                OBJ_BV_InitOBBox(bv, &p, scale);
            } else {
                OBJ_BV_AddPointToOBBox(bv, &p, scale);
            }
        }
        for (uint32_t i = 0; i < colPoints; ++i) {
            OBJ_g_Services.COL_ColMapPoint(colMap, i, &p);
            OBJ_BV_AddPointToOBBox(bv, &p, nullptr);
        }
        // Done before the sphere or box is derived below, so the derived volume sees the widened
        // oriented box.
        WidenDegenerate(bv, 12);
    }
    if (kind == OBJ_C_BV_Sphere) {
        if (HasOB(object)) {
            OBJ_ComputeSphereFromOBBox(object);
        } else {
            OBJ_g_Services.GetPositionCmpr(geometry, 0, p);
            OBJ_BV_InitSphereBV(bv, &p, 0.0f, scale);
            for (uint32_t i = 1; i < count; ++i) {
                OBJ_g_Services.GetPositionCmpr(geometry, i, p);
                OBJ_BV_AddPointToSphereBV(bv, &p, scale);
            }
        }
    } else {
        if (HasOB(object)) {
            OBJ_ComputeAABBoxFromOBBox(object);
        } else {
            OBJ_g_Services.GetPositionCmpr(geometry, 0, p);
            OBJ_BV_InitAABBox(bv, object->pst_GlobalMatrix, &p, 0);
            for (uint32_t i = 1; i < count; ++i) {
                OBJ_g_Services.GetPositionCmpr(geometry, i, p);
                OBJ_BV_AddPointToAABBox(bv, object->pst_GlobalMatrix, &p, false);
            }
            for (uint32_t i = 0; i < colPoints; ++i) {
                OBJ_g_Services.COL_ColMapPoint(colMap, i, &p);
                OBJ_BV_AddPointToAABBox(bv, object->pst_GlobalMatrix, &p, true);
            }
        }
        WidenDegenerate(bv, 0);
        // Repeats the copy made by the oriented box route because the widening just above may have
        // changed the minimum.
        OBJ_BV_CopyBoxToSave(bv);
    }
}

void OBJ_ComputeStaticLODObjectBV(OBJ_tdst_GameObject_* object, int32_t kind) {
    GRO_tdst_Visu_* visual = object->pst_Base->pst_Visu;
    if (OBJ_g_Services.GRO_pst_StaticLODCurrent == nullptr) return;
    GRO_tdst_Struct_* lod = visual->pst_Object;
    // The geometry routine reads the visual's object, so the current detail level is put there for
    // the call and the LOD object is restored afterwards. With no current level the volume is not
    // touched.
    visual->pst_Object = OBJ_g_Services.GRO_pst_StaticLODCurrent(lod);
    if (visual->pst_Object != nullptr) OBJ_ComputeGeometricObjectBV(object, kind);
    visual->pst_Object = lod;
}

// Used by the dispatcher for objects with a collision map but no graphic object. An empty map
// leaves the volume alone.
void OBJ_ComputeColMapBV(OBJ_tdst_GameObject_* object, int32_t kind) {
    void* colMap = ColMapOf(object);
    const uint32_t count = ColMapPointCount(colMap);
    if (count == 0) return;
    float* bv = object->pst_BV;
    MATH_tdst_Vector_ scaleStorage;
    const MATH_tdst_Vector_* scale = ScaleOf(object, &scaleStorage);
    MATH_tdst_Vector_ p;
    if (HasOB(object)) {
        for (uint32_t i = 0; i < count; ++i) {
            OBJ_g_Services.COL_ColMapPoint(colMap, i, &p);
            if (i == 0) {
                OBJ_BV_InitOBBox(bv, &p, scale);
            } else {
                OBJ_BV_AddPointToOBBox(bv, &p, scale);
            }
        }
        WidenDegenerate(bv, 12);
    }
    if (kind == OBJ_C_BV_Sphere) {
        if (HasOB(object)) {
            OBJ_ComputeSphereFromOBBox(object);
            return;
        }
        OBJ_g_Services.COL_ColMapPoint(colMap, 0, &p);
        OBJ_BV_InitSphereBV(bv, &p, 0.0f, scale);
        for (uint32_t i = 1; i < count; ++i) {
            OBJ_g_Services.COL_ColMapPoint(colMap, i, &p);
            OBJ_BV_AddPointToSphereBV(bv, &p, scale);
        }
    } else if (kind == OBJ_C_BV_AABBox) {
        // Every point is taken the same way (without scale).
        OBJ_g_Services.COL_ColMapPoint(colMap, 0, &p);
        // The point is rotated but not moved, as box words are relative to the object's position.
        // It serves as both minimum and maximum until further points spread them.
        MATH_TransformVectorNoScale(Vec(bv, 0), object->pst_GlobalMatrix, &p);
        *Vec(bv, 3) = *Vec(bv, 0);
        for (uint32_t i = 1; i < count; ++i) {
            OBJ_g_Services.COL_ColMapPoint(colMap, i, &p);
            OBJ_BV_AddPointToAABBox(bv, object->pst_GlobalMatrix, &p, true);
        }
        WidenDegenerate(bv, 0);
        OBJ_BV_CopyBoxToSave(bv);
    }
}

// Mode and kind work together: an existing volume of another kind is only converted, and nothing
// is recomputed. Otherwise the mode decides, and the source is chosen in the order light,
// animation, then graphic object or collision map.
void OBJ_ComputeBV(OBJ_tdst_GameObject_* object, int32_t mode, int32_t kind) {
    float* bv = object->pst_BV;
    if (bv == nullptr) return;
    if (kind == OBJ_C_BV_Current) {
        kind = OBJ_BV_GetType(bv);
    } else if (!OBJ_HasNoBV(object) && OBJ_BV_GetType(bv) != kind) {
        OBJ_BV_ChangeType(bv, kind);
        return;
    }
    // The keep flag stops a plain recompute but not a forced one.
    if (mode != OBJ_C_BV_Force && (object->ul_StatusAndControlFlags & OBJ_C_ControlFlag_KeepBV)) return;
    // Forcing fills only an empty volume; one that already holds something is left as it is.
    if (mode != OBJ_C_BV_Recompute && !OBJ_HasNoBV(object)) return;

    OBJ_tdst_Extended_* ext = object->pst_Extended;
    if (ext != nullptr && ext->pst_Light != nullptr && (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Lights)) {
        OBJ_ComputeLightBV(object, kind);
        return;
    }
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) && object->pst_Base != nullptr) {
        OBJ_ComputeAnimBV(object, kind);
        return;
    }
    GRO_tdst_Visu_* visual = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) && object->pst_Base != nullptr
                                 ? object->pst_Base->pst_Visu
                                 : nullptr;
    GRO_tdst_Struct_* gro = visual != nullptr ? visual->pst_Object : nullptr;
    const int32_t groKind = KindOf(gro);
    if (gro != nullptr && groKind == GRO_C_Geometry) {
        OBJ_ComputeGeometricObjectBV(object, kind);
    } else if (gro != nullptr && groKind == GRO_C_StaticLOD) {
        OBJ_ComputeStaticLODObjectBV(object, kind);
    } else if (gro != nullptr && groKind == GRO_C_Camera) {
        OBJ_ComputeCameraBV(object, kind);
    } else if (gro == nullptr && ColMapOf(object) != nullptr) {
        OBJ_ComputeColMapBV(object, kind);
    }
    // Runs last, so on an object that also has a graphic object the fixed waypoint shape replaces
    // the volume just computed from it.
    if (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Waypoints) OBJ_ComputeWaypointBV(object, kind);
}

void OBJ_DuplicateBV(const OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* target) {
    if (source->pst_BV == nullptr || target->pst_BV == nullptr) return;
    std::memcpy(target->pst_BV, source->pst_BV, 12 * sizeof(float));
    // The oriented words are copied only when both blocks have room for them; a target with an
    // oriented box keeps its old one if the source has none.
    if (HasOB(source) && HasOB(target)) std::memcpy(target->pst_BV + 12, source->pst_BV + 12, 6 * sizeof(float));
}
