// The bounding-volume record: its kind, the conversions between kinds and
// the builders that start and grow spheres and boxes. Pure functions of
// the record; any thread.
#include <cmath>
#include <cstring>

#include "engine/base/math/mth_module.h"
#include "engine/world/object/obj_bv.h"

// Keeps three shapes in the same six words and tells them apart by the bit pattern of word 5. A
// sphere or cylinder holds its centre in words 0 to 2, its radius in word 3 and a marker in word
// 5, with a cylinder's height value in word 4; a box fills all six with its corners. Words 6 to 11
// hold a saved box, which the conversions from a box read, so it must be filled before them. Words
// 12 to 17 hold a second box, grown separately. A shape is started by an init function and then
// grown point by point.
static int32_t Marker(const float* bv) {
    int32_t marker;
    std::memcpy(&marker, &bv[5], sizeof(marker));
    return marker;
}
static void SetMarker(float* bv, int32_t marker) { std::memcpy(&bv[5], &marker, sizeof(marker)); }
// The result points into the record itself, so writing through it changes three consecutive words.
static MATH_tdst_Vector_* Vec(float* bv, int at) { return reinterpret_cast<MATH_tdst_Vector_*>(&bv[at]); }

// A box of six floats, its minimum then its maximum corner, grown to hold p.
static void GrowBox(float* box, const MATH_tdst_Vector_& p) {
    // fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves that side
    // of the box as it was.
    box[0] = std::fmin(box[0], p.x);
    box[1] = std::fmin(box[1], p.y);
    box[2] = std::fmin(box[2], p.z);
    box[3] = std::fmax(box[3], p.x);
    box[4] = std::fmax(box[4], p.y);
    box[5] = std::fmax(box[5], p.z);
}

int32_t OBJ_BV_GetType(const float* bv) {
    const int32_t marker = Marker(bv);
    if (marker == OBJ_C_BV_SphereMarker) return OBJ_C_BV_Sphere;
    if (marker == OBJ_C_BV_CylinderMarker) return OBJ_C_BV_Cylinder;
    // A box has no marker of its own: word 5 is then its maximum z, and writing that value is what
    // turns a record back into a box.
    return OBJ_C_BV_AABBox;
}

void OBJ_BV_CopyBoxToSave(float* bv) { std::memmove(&bv[6], &bv[0], 6 * sizeof(float)); }

// Works from the saved corners, since words 0 to 3 are overwritten with the result. The sphere
// passes through the corners: a box from (0,0,0) to (2,4,4) gives centre (1,2,2), half diagonal
// (1,2,2) and radius 3.
static void BoxCentreAndRadius(float* bv) {
    MATH_tdst_Vector_ centre;
    MATH_AddVector(&centre, Vec(bv, 6), Vec(bv, 9));
    MATH_ScaleVector(&centre, &centre, 0.5f);
    MATH_tdst_Vector_ half;
    MATH_SubVector(&half, Vec(bv, 9), &centre);
    *Vec(bv, 0) = centre;
    bv[3] = MATH_f_NormVector(&half);
}

void OBJ_BV_ConvertBoxToSphere(float* bv) {
    BoxCentreAndRadius(bv);
    SetMarker(bv, OBJ_C_BV_SphereMarker);
}

void OBJ_BV_ConvertBoxToCylinder(float* bv) {
    const float height = bv[4];  // the height value is left as it was
    BoxCentreAndRadius(bv);
    bv[4] = height;
    SetMarker(bv, OBJ_C_BV_CylinderMarker);
}

static void ToBox(float* bv, float rx, float ry, float rz) {
    // Copied first because the final memcpy overwrites the centre. That memcpy also replaces the
    // marker and leaves the current and saved boxes equal. A sphere at (1,1,1) with radius 2
    // becomes (-1,-1,-1) to (3,3,3).
    const MATH_tdst_Vector_ centre = *Vec(bv, 0);
    MATH_InitVector(Vec(bv, 6), centre.x - rx, centre.y - ry, centre.z - rz);
    MATH_InitVector(Vec(bv, 9), centre.x + rx, centre.y + ry, centre.z + rz);
    std::memcpy(&bv[0], &bv[6], 6 * sizeof(float));
}

void OBJ_BV_ConvertSphereToBox(float* bv) { ToBox(bv, bv[3], bv[3], bv[3]); }
// The cylinder stands along z: the radius spreads in x and y, word 4 in z.
void OBJ_BV_ConvertCylinderToBox(float* bv) { ToBox(bv, bv[3], bv[3], bv[4]); }

void OBJ_BV_ConvertSphereToCylinder(float* bv) {
    bv[4] = bv[3];
    SetMarker(bv, OBJ_C_BV_CylinderMarker);
}

void OBJ_BV_ConvertCylinderToSphere(float* bv) {
    // Reaches the rim of the caps, with word 4 measured from the centre as in the box conversion:
    // radius 3 and word 4 at 4 give 5. The centre stays.
    bv[3] = fOptSqrt(bv[3] * bv[3] + bv[4] * bv[4]);
    SetMarker(bv, OBJ_C_BV_SphereMarker);
}

void OBJ_BV_ChangeType(float* bv, int32_t kind) {
    const int32_t current = OBJ_BV_GetType(bv);
    if (current == kind) return;
    // Packs the pair of kinds into one number, which is unique only while kinds stay within 0 to
    // 2.
    switch (current * 3 + kind) {
        case OBJ_C_BV_AABBox * 3 + OBJ_C_BV_Sphere: OBJ_BV_ConvertBoxToSphere(bv); break;
        case OBJ_C_BV_AABBox * 3 + OBJ_C_BV_Cylinder: OBJ_BV_ConvertBoxToCylinder(bv); break;
        case OBJ_C_BV_Sphere * 3 + OBJ_C_BV_AABBox: OBJ_BV_ConvertSphereToBox(bv); break;
        case OBJ_C_BV_Sphere * 3 + OBJ_C_BV_Cylinder: OBJ_BV_ConvertSphereToCylinder(bv); break;
        case OBJ_C_BV_Cylinder * 3 + OBJ_C_BV_AABBox: OBJ_BV_ConvertCylinderToBox(bv); break;
        case OBJ_C_BV_Cylinder * 3 + OBJ_C_BV_Sphere: OBJ_BV_ConvertCylinderToSphere(bv); break;
        default: break;
    }
}

static MATH_tdst_Vector_ Scaled(const MATH_tdst_Vector_* p, const MATH_tdst_Vector_* scale) {
    if (scale == nullptr) return *p;
    return {p->x * scale->x, p->y * scale->y, p->z * scale->z};
}

void OBJ_BV_InitSphereBV(float* bv, const MATH_tdst_Vector_* centre, float radius, const MATH_tdst_Vector_* scale) {
    *Vec(bv, 0) = Scaled(centre, scale);
    // Only the centre is scaled, so the radius must already be in scaled units.
    bv[3] = radius;
    SetMarker(bv, OBJ_C_BV_SphereMarker);
}

void OBJ_BV_AddPointToSphereBV(float* bv, const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* scale) {
    const MATH_tdst_Vector_ p = Scaled(point, scale);
    MATH_tdst_Vector_ d;
    MATH_SubVector(&d, &p, Vec(bv, 0));
    const float length = MATH_f_NormVector(&d);
    if (length <= bv[3]) return;
    // The smallest sphere holding the old one and the point: centre 0, radius 2 and a point at
    // distance 6 move the centre by 2 and give radius 4, spanning -2 to 6. The shift needs the old
    // radius, so it comes first. With a radius of 0 or more, length is above 0 here.
    MATH_AddScaleVector(Vec(bv, 0), Vec(bv, 0), &d, 0.5f * (1.0f - bv[3] / length));
    bv[3] = 0.5f * (length + bv[3]);
}

void OBJ_BV_InitAABBox(float* bv, const MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* point, int unused) {
    (void)unused;
    // Both corners start at the first point, giving a box of no size that later points can grow.
    // The saved copy is not touched.
    MATH_tdst_Vector_ p;
    MATH_TransformVector(&p, m, point);
    *Vec(bv, 0) = p;
    *Vec(bv, 3) = p;
}

void OBJ_BV_AddPointToAABBox(float* bv, const MATH_tdst_Matrix_* m, const MATH_tdst_Vector_* point, bool noScale) {
    MATH_tdst_Vector_ p;
    if (noScale) {
        MATH_TransformVectorNoScale(&p, m, point);
    } else {
        MATH_TransformVector(&p, m, point);
    }
    GrowBox(bv, p);
}

// Needs the 18-word record. No matrix is applied, so the box stays in the axes of the points
// given.
void OBJ_BV_InitOBBox(float* bv, const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* scale) {
    const MATH_tdst_Vector_ p = Scaled(point, scale);
    *Vec(bv, 12) = p;
    *Vec(bv, 15) = p;
}

void OBJ_BV_AddPointToOBBox(float* bv, const MATH_tdst_Vector_* point, const MATH_tdst_Vector_* scale) {
    const MATH_tdst_Vector_ p = Scaled(point, scale);
    GrowBox(bv + 12, p);
}

float OBJ_f_BV_GetExtentLength(const float* bv) {
    switch (OBJ_BV_GetType(bv)) {
        case OBJ_C_BV_Sphere: return bv[3];
        case OBJ_C_BV_Cylinder: return std::fmax(bv[3], 0.5f * bv[4]);
        default: {
            // Half the diagonal of the current box, not the saved one: sides of 2, 4 and 4 give 3.
            const MATH_tdst_Vector_ d = {bv[3] - bv[0], bv[4] - bv[1], bv[5] - bv[2]};
            return 0.5f * MATH_f_NormVector(&d);
        }
    }
}
