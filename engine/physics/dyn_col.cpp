// Bounding-volume queries of the collision pass that other subsystems ask:
// whether a point, or an object's pivot, lies inside an object's volume.
// Volumes sit around the object's pivot in its axes; main thread.
#include "engine/physics/dyn_col.h"

#include "engine/base/math/mth.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"

// Answers whether a point lies in an object's bounding volume, a float array whose layout depends
// on its type. The point test switches on that type: boxes are compared axis by axis, spheres by
// squared distance, cylinders by horizontal distance and height. Only the global matrix's
// translation places a volume, except for a box with the oriented flag, which uses the whole
// matrix. The pivot test checks both objects and passes b's translation on as the point.
bool COL_BV_PointCollide(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* point) {
    if (object == nullptr || object->pst_BV == nullptr || object->pst_GlobalMatrix == nullptr || point == nullptr)
        return false;
    const float* bv = object->pst_BV;
    const MATH_tdst_Vector_& t = object->pst_GlobalMatrix->T;
    switch (OBJ_BV_GetType(bv)) {
        case OBJ_C_BV_AABBox: {
            MATH_tdst_Vector_ p{point->x - t.x, point->y - t.y, point->z - t.z};
            const float* box = bv;
            // The oriented box has its own bounds, 12 floats into the volume, and the point goes
            // through the inverse matrix to meet them.
            if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_OBBox) != 0) {
                MATH_tdst_Matrix_ inverse;
                MATH_InvertMatrix(&inverse, object->pst_GlobalMatrix);
                MATH_TransformVertex(&p, &inverse, point);
                box = bv + 12;
            }
            const float lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
            const float at[3] = {p.x, p.y, p.z};
            // A box with equal bounds on an axis is empty.
            for (int k = 0; k < 3; ++k)
                if (lo[k] == hi[k] || !(at[k] > lo[k] && at[k] < hi[k])) return false;
            return true;
        }
        case OBJ_C_BV_Sphere: {
            const float r = bv[3];
            if (r == 0.0f) return false;
            const float dx = point->x - (bv[0] + t.x), dy = point->y - (bv[1] + t.y), dz = point->z - (bv[2] + t.z);
            return dx * dx + dy * dy + dz * dz < r * r;
        }
        case OBJ_C_BV_Cylinder: {
            const float r = bv[3];
            if (r == 0.0f) return false;
            const float dx = point->x - (bv[0] + t.x), dy = point->y - (bv[1] + t.y), dz = point->z - (bv[2] + t.z);
            // bv[4] is half the height: 2 reaches from 2 below the centre to 2 above.
            return dx * dx + dy * dy <= r * r && (dz < 0 ? -dz : dz) < bv[4];
        }
        default: return false;
    }
}

int COL_BV_PivotCollide(OBJ_tdst_GameObject_* a, OBJ_tdst_GameObject_* b, int useSecondVolume) {
    if (a == nullptr || b == nullptr || (a->ul_StatusAndControlFlags & 0x1) == 0 ||
        (b->ul_StatusAndControlFlags & 0x1) == 0 || b->pst_GlobalMatrix == nullptr)
        return 0;
    return COL_BV_PointCollide(useSecondVolume != 0 ? b : a, &b->pst_GlobalMatrix->T) ? 1 : 0;
}
