// The soft body (type 18): bones of its object become point masses moved by
// position (Verlet) steps under gravity, a force and wind, held by distance
// constraints and pushed out of planes, nearby objects' collision maps and
// bone ellipsoids (type 49, MDF_SoftBodyColl). A vertex works on the
// translation of its bone's matrix in place. Render-time modifier; main
// thread, except the link table, which is guarded by section 15.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/math/mth.h"
#include "engine/world/object/mdf.h"

constexpr int32_t MDF_C_Modifier_SoftBody = 18;
constexpr int32_t MDF_C_Modifier_SoftBodyColl = 49;
constexpr uint32_t MDF_C_SoftBodyMaxVersion = 10;
// The most constraint iterations, and relaxation passes, a record may ask.
constexpr uint32_t MDF_C_SoftBodyMaxPasses = 32;
constexpr uint32_t MDF_C_SoftBodyNoChannel = 0xFFFFFFFFu;

// Soft-body flags.
constexpr uint32_t MDF_C_SoftBody_Rebound = 0x1;
constexpr uint32_t MDF_C_SoftBody_Attached = 0x2;
constexpr uint32_t MDF_C_SoftBody_NoObjects = 0x4;

// Vertex flags.
constexpr uint32_t MDF_C_SoftVertex_Fixed = 0x1;
constexpr uint32_t MDF_C_SoftVertex_Seam = 0x2;
constexpr uint32_t MDF_C_SoftVertex_MovedByPartner = 0x8;

// The frame time a step takes is clamped to these.
constexpr float MDF_C_SoftBodyMinDT = 0.005f;
constexpr float MDF_C_SoftBodyMaxDT = 0.0333333f;

struct CSoftBodyVertex {
    uint32_t ul_Flags = 0;
    uint32_t ul_Bone = 0;
    // The bone matrix's translation; null while the vertex has no bone (it
    // then takes no part in the simulation).
    MATH_tdst_Vector_* pst_Position = nullptr;
    CSoftBodyVertex* pst_Partner = nullptr;
    MATH_tdst_Vector_ st_Previous{};
    MATH_tdst_Vector_ st_Acceleration{};
    MATH_tdst_Vector_ st_WindForce{};
    float f_NoiseU = 0.0f, f_NoiseV = 0.0f;
    uint32_t ul_PartnerIndex = 0;

    void Reinit();
    bool Free() const { return pst_Position != nullptr && (ul_Flags & MDF_C_SoftVertex_Fixed) == 0; }
};

struct CSoftBodyDistanceConstraint {
    uint32_t ul_A, ul_B;
    float f_Rest;
};

struct CSoftBodyPlaneConstraint {
    MATH_tdst_Vector_ st_Normal{0.0f, 0.0f, 1.0f};
    float f_Distance = 0.0f;
};

struct CSoftBodyBoneConstraint {
    uint32_t ul_Channel = MDF_C_SoftBodyNoChannel;
    OBJ_tdst_GameObject_* pst_Bone = nullptr;
};

class MDF_SoftBody : public MDF_Modifier {
public:
    MDF_SoftBody(OBJ_tdst_GameObject_* owner, const MDF_SoftBody* from);
    void Apply(GRO_tdst_Struct_* object) override;
    void Unapply(GRO_tdst_Struct_* object) override;
    // Refuses a version above 10, a distance constraint or a seam partner
    // that names no vertex, and counts the bytes cannot hold.
    uint32_t Load(char* cursor, uint32_t available) override;
    void Reinit() override;

    uint32_t ul_SoftFlags = 0;
    OBJ_tdst_GameObject_* pst_Simulated = nullptr;
    uint32_t ul_Iterations = 2;
    uint32_t ul_Relaxation = 2;
    std::vector<CSoftBodyVertex> dst_Vertices;
    std::vector<CSoftBodyDistanceConstraint> dst_Constraints;
    std::vector<CSoftBodyPlaneConstraint> dst_Planes;
    MATH_tdst_Vector_ st_Gravity{0.0f, 0.0f, -30.0f};
    MATH_tdst_Vector_ st_LocalForce{};
    float f_Smoothing = 1.0f;
    MATH_tdst_Vector_ st_WindA{}, st_WindB{};
    float f_NoiseFreqU = 0.8f, f_NoiseFreqV = 0.8f;
    float f_NoiseSpeedU = 1.2f, f_NoiseSpeedV = 1.2f;
    float f_StaticFriction = 0.5f, f_DynamicFriction = 0.95f;
    float f_SmoothedDT = 1.0f / 30.0f;
    float f_NoiseOffsetU = 0.0f, f_NoiseOffsetV = 0.0f;
    MATH_tdst_Matrix_ st_InvOwner{};
    uint32_t ul_HasSeams = 0;
    std::vector<CSoftBodyVertex*> st_Seams;
    CSoftBodyVertex* pst_Pivot = nullptr;
    uint32_t ul_PartnerCount = 0;
    OBJ_tdst_GameObject_* pst_Attach = nullptr;
    uint32_t ul_AttachChannel = MDF_C_SoftBodyNoChannel;
    MATH_tdst_Matrix_ st_PreviousAttach{};
    float f_InertiaLimit = 1.0f, f_InertiaSpeed = 0.0f, f_InertiaLimitAtSpeed = 0.0f;
    float f_SmoothedInertiaLimit = 1.0f, f_InertiaSmoothing = 1.0f, f_InertiaBlend = 0.0f;
    uint32_t ul_ResetPrevious = 0;
    std::vector<CSoftBodyBoneConstraint> dst_Bones;
};

// The ellipsoid a bone carries for the soft bodies hanging on its skeleton.
class MDF_SoftBodyColl : public MDF_Modifier {
public:
    MDF_SoftBodyColl(OBJ_tdst_GameObject_* owner, const MDF_SoftBodyColl* from);
    // u32 (unused), radii, centre offset: 28 bytes.
    uint32_t Load(char* cursor, uint32_t available) override;

    MATH_tdst_Vector_ st_Radii{};
    MATH_tdst_Vector_ st_Offset{};
};

struct INT_tdst_Sphere_;
struct COL_tdst_Cylinder_;
// The binding of the vertices to their bones; false without a group or gizmos.
bool GAO_ModifierSoftBody_UpdatePointers(MDF_SoftBody* body);
void GAO_ModifierSoftBody_SatisfyConstraints(MDF_SoftBody* body);
void GAO_ModifierSoftBody_Normalize(MDF_SoftBody* body);
void GAO_ModifierSoftBody_RegisterLink(OBJ_tdst_GameObject_* owner, OBJ_tdst_GameObject_* bone);
// The pairs registered so far (owner, bone), for the object model.
uint32_t GAO_ModifierSoftBody_LinkCount();
void GAO_ModifierSoftBody_ClearLinks();

// The collision passes (mdf_softbody_coll.cpp), in the owner's local frame.
void GAO_ModifierSoftBody_CollisionPlanes(MDF_SoftBody* body);
void GAO_ModifierSoftBody_Collision(MDF_SoftBody* body);
void GAO_ModifierSoftBody_CollisionDress(MDF_SoftBody* body);
int GAO_ModifierSoftBody_CollideGao(MDF_SoftBody* body, OBJ_tdst_GameObject_* object);
int GAO_ModifierSoftBody_CollideSphere(MDF_SoftBody* body, const INT_tdst_Sphere_* sphere);
int GAO_ModifierSoftBody_CollideBox(MDF_SoftBody* body, const MATH_tdst_Matrix_* boxToLocal,
                                    const MATH_tdst_Vector_* min, const MATH_tdst_Vector_* max);
int GAO_ModifierSoftBody_CollideCylinder(MDF_SoftBody* body, const COL_tdst_Cylinder_* cylinder);
void GAO_ModifierSoftBody_Friction(MDF_SoftBody* body, CSoftBodyVertex* vertex, const MATH_tdst_Vector_* normal);

void MDF_SoftBody_Register(bool remove);
