// The transform modifiers, the leg solver and the object time step
// (mdf_transform.h). Every kind works on the drawn object's global matrix
// while the visibility pass applies it.
#include "engine/modifiers/mdf_transform.h"

#include <cmath>
#include <new>

#include "engine/base/keyref/loa.h"
#include "engine/base/math/mth_module.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_parts.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/cam.h"
#include "render/model/gdi.h"

namespace {

// 4096 is 16 times 256, so the shift leaves the low eight bits of a lattice index unchanged. It
// also brings inputs down to -4096 to zero or above, where truncation and floor agree.
constexpr float kNoiseOffset = 4096.0f;
// Cosine limit, an angle of about 0.8 degrees between the view line and the object's K row.
constexpr float kSemiLookAtLimit = 0.9999f;

// Blend weight with zero slope at both ends, so neighbouring noise cells join without a kink: 0
// gives 0, 0.25 gives 0.15625, 0.5 gives 0.5 and 1 gives 1.
float SCurve(float t) { return t * t * (3.0f - 2.0f * t); }

// The device's current object wins over the modifier's owner, which serves only when nothing is
// being drawn. The result is null when the chosen object has no global matrix, so callers must
// test it.
MATH_tdst_Matrix_* CurrentMatrix(MDF_Modifier* m) {
    GDInterface* device = GDInterface::GetCurrent();
    OBJ_tdst_GameObject_* object = device != nullptr && device->pst_CurrentGameObject != nullptr
                                       ? device->pst_CurrentGameObject
                                       : m->pst_GO;
    return object != nullptr ? object->pst_GlobalMatrix : nullptr;
}

OBJ_tdst_GameObject_* CurrentObject(MDF_Modifier* m) {
    GDInterface* device = GDInterface::GetCurrent();
    return device != nullptr && device->pst_CurrentGameObject != nullptr ? device->pst_CurrentGameObject : m->pst_GO;
}

MDF_Modifier* CreateSemi(OBJ_tdst_GameObject_* owner, void*) { return new (std::nothrow) MDF_SemiLookAt(owner); }
// data may be a modifier to copy from. Its type is compared before the downcast, so a source of
// another kind gives a default modifier instead of a misread one. A failed allocation returns
// null.
MDF_Modifier* CreateSpecial(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    return new (std::nothrow) MDF_SpecialLookAt(
        owner, from != nullptr && from->i_Type == MDF_C_Modifier_SpecialLookAt ? static_cast<MDF_SpecialLookAt*>(from)
                                                                             : nullptr);
}
MDF_Modifier* CreateScale(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    return new (std::nothrow) MDF_AnimatedScale(
        owner, from != nullptr && from->i_Type == MDF_C_Modifier_AnimatedScale ? static_cast<MDF_AnimatedScale*>(from)
                                                                             : nullptr);
}
// One class serves both paste kinds. The kind is a template argument because a registered factory
// receives only the owner and the data pointer, so each kind needs its own function.
template <int32_t Type>
MDF_Modifier* CreatePaste(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    return new (std::nothrow)
        MDF_Paste(owner, Type, from != nullptr && from->i_Type == Type ? static_cast<MDF_Paste*>(from) : nullptr);
}

}  // namespace

float MDF_f_Noise1(float x) {
    const CPerlinNoise& n = g_PerlinNoiseMaker;
    const float t = x + kNoiseOffset;
    // A record's rate may carry the lattice index to any float.
    const int32_t i = MDF_l_FloatToInt(t);
    // Both neighbours wrap at 256, so cell 255 blends towards cell 0 and the noise repeats without
    // a seam.
    const auto b0 = static_cast<int>(static_cast<uint32_t>(i) & 255u), b1 = (b0 + 1) & 255;
    const float r0 = t - static_cast<float>(i), r1 = r0 - 1.0f;
    const float u = r0 * n.g1[n.p[b0]], v = r1 * n.g1[n.p[b1]];
    return u + SCurve(r0) * (v - u);
}

float MDF_f_Noise2(float x, float y) {
    const CPerlinNoise& n = g_PerlinNoiseMaker;
    const float tx = x + kNoiseOffset, ty = y + kNoiseOffset;
    const int32_t ix = MDF_l_FloatToInt(tx), iy = MDF_l_FloatToInt(ty);
    // Masking keeps the table indices within 0 to 255 even for a negative lattice index.
    const int bx0 = ix & 255, bx1 = (bx0 + 1) & 255, by0 = iy & 255, by1 = (by0 + 1) & 255;
    const float rx0 = tx - static_cast<float>(ix), rx1 = rx0 - 1.0f;
    const float ry0 = ty - static_cast<float>(iy), ry1 = ry0 - 1.0f;
    const int i = n.p[bx0], j = n.p[bx1];
    // Hashes each corner by permuting x, adding y and permuting again. With permutation values up
    // to 255 the sum reaches 510, so p has to extend beyond its first 256 entries.
    const int b00 = n.p[i + by0], b10 = n.p[j + by0], b01 = n.p[i + by1], b11 = n.p[j + by1];
    const float sx = SCurve(rx0), sy = SCurve(ry0);
    // Dot product of a corner's gradient with the offset from that corner to the point.
    auto at = [&](int b, float rx, float ry) { return rx * n.g2[b][0] + ry * n.g2[b][1]; };
    float u = at(b00, rx0, ry0), v = at(b10, rx1, ry0);
    const float a = u + sx * (v - u);
    u = at(b01, rx0, ry1);
    v = at(b11, rx1, ry1);
    const float b = u + sx * (v - u);
    return a + sy * (b - a);
}

// ---------------------------------------------------------------------------

MDF_SemiLookAt::MDF_SemiLookAt(OBJ_tdst_GameObject_* owner) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_SemiLookAt;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
}

// Nothing from the record is kept. A failed read returns available + 1, one more than the buffer
// holds, which lets the caller tell failure from a real byte count.
uint32_t MDF_SemiLookAt::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32(static_cast<LOA_eBinFlags_>(LOA_eBinFlags_Field | LOA_eBinFlags_NotInBinary));
    if (r.Failed()) return available + 1;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    return r.Offset();
}

void MDF_SemiLookAt::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* object = CurrentObject(this);
    GDInterface* device = GDInterface::GetCurrent();
    if (object == nullptr || object->pst_GlobalMatrix == nullptr || device == nullptr) return;
    OBJ_ComputeGlobalWhenHie(object);
    MATH_tdst_Matrix_* m = object->pst_GlobalMatrix;
    MATH_tdst_Vector_ d{}, z{}, i{}, j{};
    MATH_SubVector(&d, &m->T, &device->st_Camera.st_Matrix.T);
    MATH_GetRowK(&z, m);
    const float dz = MATH_f_NormVector(&d) * MATH_f_NormVector(&z);
    // The zero test must come first because dz is the divisor. When d and K are nearly parallel
    // their cross product has almost no length and no usable direction, so the old orientation
    // stays.
    if (dz == 0.0f || std::fabs(MATH_f_DotProduct(&d, &z) / dz) > kSemiLookAtLimit) return;
    MATH_CrossProduct(&i, &d, &z);
    MATH_NormalizeEqualVector(&i);
    MATH_CrossProduct(&j, &z, &i);
    MATH_SetRowI(m, &i);
    MATH_SetRowJ(m, &j);
    OBJ_ComputeLocalWhenHie(object);
}

// ---------------------------------------------------------------------------
//
// Special look-at record: u32 version, u32 mode (low byte kept), f32
// distance, u32 group rank, u32 target key (resolved only without a rank),
// f32 kept, f32 kept, [version >= 29: u32 animation channel].

namespace {

constexpr uint32_t kChannelVersion = 29;
// Bit of lType that goes with the Sx, Sy and Sz fields. MDF_Paste::Apply clears the same bit when
// it drops a scale.
constexpr int32_t kScaleBit = 8;
constexpr float kSilhouetteScale = 100.0f;

void SetScales(MATH_tdst_Matrix_* m, float x, float y, float z) {
    m->lType |= kScaleBit;
    m->Sx = x;
    m->Sy = y;
    m->Sz = z;
}

// Rows 1 = forward, 2 = normalise(camera right x forward), 0 = 1 x 2.
void TurnAlong(MATH_tdst_Matrix_* m, const MATH_tdst_Vector_& forward, const MATH_tdst_Vector_& cameraRight) {
    // k is perpendicular to the unit vector j, so i comes out at unit length without normalising.
    // Camera right (1, 0, 0) and forward (0, 1, 0) give the identity rows. A forward parallel to
    // camera right leaves k no direction of its own.
    MATH_tdst_Vector_ j{}, k{}, i{};
    MATH_NormalizeVector(&j, &forward);
    MATH_CrossProduct(&k, &cameraRight, &j);
    MATH_NormalizeEqualAnyVector(&k);
    MATH_CrossProduct(&i, &j, &k);
    MATH_SetRowI(m, &i);
    MATH_SetRowJ(m, &j);
    MATH_SetRowK(m, &k);
}

}  // namespace

MDF_SpecialLookAt::MDF_SpecialLookAt(OBJ_tdst_GameObject_* owner, const MDF_SpecialLookAt* from)
    : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_SpecialLookAt;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    if (from == nullptr) return;
    c_Mode = from->c_Mode;
    l_GroupRank = from->l_GroupRank;
    pst_Target = from->pst_Target;
    l_Channel = from->l_Channel;
    f_Distance = from->f_Distance;
    f_KeptA = from->f_KeptA;
    f_KeptB = from->f_KeptB;
}

// All values go into locals first, so a truncated record leaves the fields as they were.
uint32_t MDF_SpecialLookAt::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    const uint32_t mode = r.U32();
    const float distance = r.F32();
    const uint32_t rank = r.U32();
    const uint32_t key = r.U32();
    const float keptA = r.F32();
    const float keptB = r.F32();
    // Older records get -1, which makes Reinit leave the target alone.
    const uint32_t channel = version >= kChannelVersion ? r.U32() : 0xFFFFFFFFu;
    if (r.Failed()) return available + 1;
    // The byte is signed: 0xFF becomes -1, which matches no case in Apply and leaves the matrix
    // unchanged.
    c_Mode = static_cast<int8_t>(mode & 0xFF);
    f_Distance = distance;
    l_GroupRank = static_cast<int32_t>(rank);
    f_KeptA = keptA;
    f_KeptB = keptB;
    l_Channel = static_cast<int32_t>(channel);
    pst_Target = nullptr;
    // With a rank, the key is ignored and Apply looks the target up in the group instead.
    if (l_GroupRank == -1) MDF_ReferObject(key, &pst_Target);
    return r.Offset();
}

// Replaces the target with the object found on the animation channel. A failed lookup keeps the
// earlier target, and unset service hooks make this a no-op. Only the low byte of the channel is
// used, so 0x102 asks for channel 2.
void MDF_SpecialLookAt::Reinit() {
    if (l_Channel == -1 || OBJ_g_Services.ANI_pst_GetObjectByAICanal == nullptr ||
        OBJ_g_Services.ANI_pst_GetReference == nullptr)
        return;
    if (OBJ_tdst_GameObject_* found = OBJ_g_Services.ANI_pst_GetObjectByAICanal(
            OBJ_g_Services.ANI_pst_GetReference(pst_GO), static_cast<uint8_t>(l_Channel & 0xFF)))
        pst_Target = found;
}

void MDF_SpecialLookAt::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* object = CurrentObject(this);
    GDInterface* device = GDInterface::GetCurrent();
    if (object == nullptr || object->pst_GlobalMatrix == nullptr || device == nullptr) return;
    // The rank is resolved again on each application, so changes in the group are followed.
    // Without a group the target becomes null, and modes 1 and 2 then do nothing.
    if (l_GroupRank != -1) {
        OBJ_tdst_Group_* group = MDF_Modifier_GetCurGroup(this);
        pst_Target = group != nullptr ? OBJ_pst_GroupGetByRank(group, static_cast<uint32_t>(l_GroupRank)) : nullptr;
    }
    MATH_tdst_Matrix_* m = object->pst_GlobalMatrix;
    const MATH_tdst_Matrix_& c = device->st_Camera.st_Matrix;
    MATH_tdst_Vector_ right{}, second{}, view{};
    MATH_GetRowI(&right, &c);
    MATH_GetRowJ(&second, &c);
    MATH_GetRowK(&view, &c);
    const bool targeted = pst_Target != nullptr && pst_Target->pst_GlobalMatrix != nullptr;
    switch (c_Mode) {
    // Puts the object on the camera's view axis at f_Distance, with J pointing back along the view
    // and K opposite the camera's second row.
    case 0: {
        MATH_AddScaleVector(&m->T, &c.T, &view, f_Distance);
        MATH_tdst_Vector_ row1{-view.x, -view.y, -view.z}, row2{-second.x, -second.y, -second.z};
        MATH_SetRowI(m, &right);
        MATH_SetRowJ(m, &row1);
        MATH_SetRowK(m, &row2);
        MATH_tdst_Vector_ extent{};
        const MATH_tdst_Vector_ at{0.0f, 0.0f, f_Distance};
        CAM_2Dto3DCamera2(&device->st_Camera, &extent, &at);
        // The plane is sized by the oriented box's first vector; an object
        // without one, or with a flat one, keeps its scale.
        const float* bv = object->pst_BV;
        // Each scale is the camera-space extent at that depth divided by the box entry: extent.x =
        // 200 with bv[12] = 50 gives 4. The flag is tested before entries 12 and 14 are read, and
        // the zero tests guard the divisions.
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_OBBox) != 0 && bv != nullptr && bv[12] != 0.0f &&
            bv[14] != 0.0f)
            SetScales(m, extent.x / bv[12], 1.0f, -(extent.y / bv[14]));
        break;
    }
    // Places a disc on the silhouette of a sphere of radius f_Distance around the target, for a
    // camera outside it. With radius 3 and the camera 5 away, the disc's centre lies 9 / 5 = 1.8
    // from the target towards the camera, its radius is sqrt(9 - 3.24) = 2.4 and the scale 0.024.
    case 1: {
        if (!targeted) return;
        const MATH_tdst_Vector_ t = pst_Target->pst_GlobalMatrix->T;
        MATH_tdst_Vector_ d{}, toCentre{}, back{};
        MATH_SubVector(&d, &c.T, &t);
        const float dd = MATH_f_DotProduct(&d, &d);
        if (dd == 0.0f) return;  // the camera at the sphere's centre sees no silhouette
        const float r2 = f_Distance * f_Distance;
        MATH_AddScaleVector(&m->T, &t, &d, r2 / dd);
        MATH_SubVector(&toCentre, &m->T, &t);
        const float l = MATH_f_NormVector(&toCentre);
        const float h = fOptSqrt(r2 - l * l);
        back = {-d.x, -d.y, -d.z};
        TurnAlong(m, back, right);
        SetScales(m, h / kSilhouetteScale, 1.0f, h / kSilhouetteScale);
        break;
    }
    // Points J away from the target. The direction is taken from the object's own position, so it
    // must be computed before the father's translation replaces that position.
    case 2: {
        if (!targeted) return;
        MATH_tdst_Vector_ away{};
        MATH_SubVector(&away, &m->T, &pst_Target->pst_GlobalMatrix->T);
        TurnAlong(m, away, right);
        if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0) {
            if (OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object); father != nullptr && father->pst_GlobalMatrix != nullptr)
                MATH_SetTranslation(m, &father->pst_GlobalMatrix->T);
        }
        OBJ_ComputeLocalWhenHie(object);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------

MDF_AnimatedScale::MDF_AnimatedScale(OBJ_tdst_GameObject_* owner, const MDF_AnimatedScale* from)
    : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AnimatedScale;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    if (from == nullptr) return;
    st_Min = from->st_Min;
    st_Max = from->st_Max;
    st_Freq = from->st_Freq;
    st_Current = from->st_Current;
    st_Saved = from->st_Saved;
}

uint32_t MDF_AnimatedScale::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    MATH_tdst_Vector_ lo{}, hi{}, f{};
    r.Vector(&lo);
    r.Vector(&hi);
    r.Vector(&f);
    if (r.Failed()) return available + 1;
    st_Min = lo;
    st_Max = hi;
    st_Freq = f;
    return r.Offset();
}

// Maps noise from -1..1 onto min..max for each axis: with limits 1 and 3, noise 0 gives 2 and
// noise 0.5 gives 2.5. Without a clock the time is 0 and the scale stays constant.
void MDF_AnimatedScale::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* object = CurrentObject(this);
    if (object == nullptr || object->pst_GlobalMatrix == nullptr) return;
    const CTimeManager* clock = CTimeManager::GetInstance();
    const float t = clock != nullptr ? clock->GetUnpausedFrameTime() : 0.0f;
    auto axis = [t](float lo, float hi, float f, float offset) {
        return lo + (hi - lo) * (0.5f + 0.5f * MDF_f_Noise1(t * f + offset));
    };
    // Separate offsets sample different parts of the noise, so axes with equal frequencies do not
    // pulse in step.
    st_Current.x = axis(st_Min.x, st_Max.x, st_Freq.x, 6.11f);
    st_Current.y = axis(st_Min.y, st_Max.y, st_Freq.y, 22.0f);
    st_Current.z = axis(st_Min.z, st_Max.z, st_Freq.z, 16.34f);
    // Must be read before the new scale is written, because Unapply restores from it. There is one
    // saved slot, so each Apply needs its Unapply before the next Apply.
    MATH_GetScale(&st_Saved, object->pst_GlobalMatrix);
    MATH_SetScale(object->pst_GlobalMatrix, &st_Current);
    OBJ_ComputeLocalWhenHie(object);
}

void MDF_AnimatedScale::Unapply(GRO_tdst_Struct_*) {
    if (MATH_tdst_Matrix_* m = CurrentMatrix(this)) MATH_SetScale(m, &st_Saved);
}

// ---------------------------------------------------------------------------

MDF_Paste::MDF_Paste(OBJ_tdst_GameObject_* owner, int32_t type, const MDF_Paste* from) : MDF_Modifier(owner) {
    // Apply chooses between rotation and translation by this value.
    i_Type = type;
    ul_Flags |= MDF_C_Modifier_ApplyGao;
    if (from != nullptr) pst_Source = from->pst_Source;
}

uint32_t MDF_Paste::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    (void)r.U32();
    const uint32_t key = r.U32();
    if (r.Failed()) return available + 1;
    MDF_ReferObject(key, &pst_Source);
    return r.Offset();
}

void MDF_Paste::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* object = CurrentObject(this);
    if (pst_Source == nullptr || pst_Source->pst_GlobalMatrix == nullptr || object == nullptr ||
        object->pst_GlobalMatrix == nullptr)
        return;
    // The rotation is prepared in a temporary so the source matrix stays untouched. The source's
    // translation and scale are cleared there, leaving only its orientation to paste.
    if (i_Type == MDF_C_Modifier_RotationPaste) {
        MATH_tdst_Matrix_ rotation{};
        MATH_Copy33Matrix(&rotation, pst_Source->pst_GlobalMatrix);
        rotation.T = {0.0f, 0.0f, 0.0f};
        rotation.Sx = rotation.Sy = rotation.Sz = 0.0f;
        rotation.w = 1.0f;
        // The type bits must agree with the cleared scale: an lType of 10 loses bits 2 and 8,
        // gains 4 and ends as 4.
        rotation.lType = (rotation.lType & ~(2 | 8)) | 4;
        MATH_Copy33Matrix(object->pst_GlobalMatrix, &rotation);
    } else {
        object->pst_GlobalMatrix->T = pst_Source->pst_GlobalMatrix->T;
    }
    OBJ_ComputeLocalWhenHie(object);
}

// ---------------------------------------------------------------------------

void GAO_ModifierLegLink_Compute(MATH_tdst_Matrix_* upper, MATH_tdst_Matrix_* middle, MATH_tdst_Matrix_* end,
                                 float upperLength, float lowerLength) {
    // Two-bone solver: A and E stay fixed and the joint B is placed so both bone lengths hold. x
    // is the distance along AE to the point beneath the joint, h the joint's height above the
    // line. Lengths 5 and 5 with d = 8 give x = 4 and h = 3; d equal to the sum of the lengths
    // gives h = 0, a straight leg.
    const float a = upperLength, b = lowerLength;
    const MATH_tdst_Vector_ A = upper->T, E = end->T;
    MATH_tdst_Vector_ ae{};
    MATH_SubVector(&ae, &E, &A);
    const float d = MATH_f_NormVector(&ae);
    if (d == 0.0f) return;  // no leg line: the knee's plane is undefined
    const float x = (a * a - b * b + d * d) / (2.0f * d);
    const float h = fOptSqrt(a * a - x * x);
    MATH_tdst_Vector_ u{}, w{}, v{}, k{};
    MATH_SetNormVector(&u, &ae, x);
    // The K row chooses the bending side, so it must be read before upper's rows are rewritten
    // below. v is the part of K perpendicular to the leg line, and a negative x does not flip it
    // because u enters twice.
    MATH_GetRowK(&k, upper);
    MATH_CrossProduct(&w, &k, &u);
    MATH_CrossProduct(&v, &u, &w);
    MATH_NormalizeEqualAnyVector(&v);
    MATH_ScaleVector(&v, &v, h);
    MATH_tdst_Vector_ B{};
    MATH_AddVector(&B, &A, &u);
    MATH_AddVector(&B, &B, &v);
    middle->T = B;

    // Aims upper's K row along the bone from A to B. The old J row supplies the twist, so the bone
    // turns as little as the new direction allows about its own length.
    MATH_tdst_Vector_ ab{}, be{}, row0{}, row1{}, row2{};
    MATH_SubVector(&ab, &B, &A);
    MATH_GetRowJ(&row1, upper);
    MATH_CrossProduct(&row0, &row1, &ab);
    MATH_NormalizeEqualAnyVector(&row0);
    MATH_NormalizeVector(&row2, &ab);
    MATH_CrossProduct(&row1, &row2, &row0);
    MATH_SetRowI(upper, &row0);
    MATH_SetRowJ(upper, &row1);
    MATH_SetRowK(upper, &row2);

    // Same construction for the lower bone, using middle's own J row and the line from the joint
    // to E. The end matrix is only read.
    MATH_SubVector(&be, &E, &B);
    MATH_NormalizeVector(&row2, &be);
    MATH_GetRowJ(&row1, middle);
    MATH_CrossProduct(&row0, &row1, &be);
    MATH_NormalizeEqualAnyVector(&row0);
    MATH_CrossProduct(&row1, &row2, &row0);
    MATH_SetRowI(middle, &row0);
    MATH_SetRowJ(middle, &row1);
    MATH_SetRowK(middle, &row2);
}

float GAO_GetDT(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return 0.0f;
    // A stopped engine gives a zero step; an unset pointer counts as running.
    if (MDF_gpi_EngineRunning != nullptr && *MDF_gpi_EngineRunning == 0) return 0.0f;
    // Tells whether the object has extended data to read a factor from; despite the name it
    // returns a bool, not the factor.
    const auto factorOf = [](const OBJ_tdst_GameObject_* o) {
        return (o->ul_IdentityFlags & OBJ_C_IdentityFlag_ExtendedObject) != 0 && o->pst_Extended != nullptr;
    };
    float factor = 1.0f;
    bool found = false;
    // The search starts at the object itself, so its own animated time factor beats an ancestor's,
    // and the nearest match ends the walk.
    for (OBJ_tdst_GameObject_* o = object; o != nullptr; o = OBJ_pst_GetFather(o)) {
        if ((o->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 && factorOf(o)) {
            factor = o->pst_Extended->f_TimeFactor;
            found = true;
            break;
        }
    }
    // Without an animated match, only the direct father is consulted, and before the object
    // itself. A father at 0.5 and an object at 2 with a clock step of 0.02 give 0.01. With
    // neither, the factor stays 1.
    if (!found) {
        OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
        if (father != nullptr && factorOf(father))
            factor = father->pst_Extended->f_TimeFactor;
        else if (factorOf(object))
            factor = object->pst_Extended->f_TimeFactor;
    }
    const CTimeManager* clock = CTimeManager::GetInstance();
    return factor * (clock != nullptr ? clock->GetDT() : 0.0f);
}

void MDF_ReferObject(uint32_t key, OBJ_tdst_GameObject_** field) {
    *field = nullptr;
    // Both values mean no object, and the field is already null at this point, so a stale pointer
    // does not survive a reload.
    if (key == 0 || key == 0xFFFFFFFFu) return;
    (void)_LOA_MakeFileRef(key, field, &OBJ_ul_GameObjectCallback, 1, nullptr);
}

// The same list registers and removes, so a kind added here is covered in both directions. Removal
// registers a null factory for each type.
void MDF_Transform_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_SemiLookAt, remove ? nullptr : &CreateSemi);
    MDF_RegisterModifierKind(MDF_C_Modifier_SpecialLookAt, remove ? nullptr : &CreateSpecial);
    MDF_RegisterModifierKind(MDF_C_Modifier_AnimatedScale, remove ? nullptr : &CreateScale);
    MDF_RegisterModifierKind(MDF_C_Modifier_RotationPaste,
                             remove ? nullptr : &CreatePaste<MDF_C_Modifier_RotationPaste>);
    MDF_RegisterModifierKind(MDF_C_Modifier_TranslationPaste,
                             remove ? nullptr : &CreatePaste<MDF_C_Modifier_TranslationPaste>);
}
