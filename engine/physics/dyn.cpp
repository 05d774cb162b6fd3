// Object dynamics (dyn.h): the dynamics record's lifecycle and the per-frame
// step. Speeds are kept as momentum beside the inverse mass. The engine
// time step is changed during the step of an object that runs in real
// time; DYN_MainCall restores it before every object.
#include "engine/physics/dyn.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/math/mth_module.h"
#include "engine/base/math/mth_rotation.h"
#include "engine/base/mem.h"
#include "engine/base/timemanager.h"
#include "engine/physics/col.h"
#include "engine/physics/dyn_col.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_hie.h"
#include "engine/world/visibility/vis_services.h"
#include "engine/world/wor.h"

// Rates of the exponential in DyAutoOrient. They have to be negative for the old sight to fade; at
// 0, their value until DYN_InitModule runs, an object with inertia would not turn at all.
float DYN_gf_AutoOrientLowInertiaValue = 0.0f;
float DYN_gf_AutoOrientMediumInertiaValue = 0.0f;
float DYN_gf_AutoOrientHiInertiaValue = 0.0f;
const int32_t* DYN_gpi_FirstFrame = nullptr;

namespace {

using V = MATH_tdst_Vector_;

constexpr uint32_t kDyStatusInEngine = 0x40000;
constexpr uint16_t kDyCapaCopyChildMatrices = 0x2000;
constexpr uint32_t kDyFloorReport = 0x40;

V DySum(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V DyDiff(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V DyMul(const V& a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float DyDot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float DyLen(const V& a) { return std::sqrt(DyDot(a, a)); }
float& DyAt(V& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
bool DyNullWithin(const V& v, float e) { return std::fabs(v.x) <= e && std::fabs(v.y) <= e && std::fabs(v.z) <= e; }
// An inverse mass of 0 gives mass 0 rather than infinity, so turning a speed into momentum yields
// zero for such a record.
float DyMass(const DYN_tdst_Dyna_* dyna) { return dyna->f_InvMass != 0.0f ? 1.0f / dyna->f_InvMass : 0.0f; }
// Momentum 10 with inverse mass 0.5 is speed 5; with inverse mass 0 the speed is zero whatever the
// momentum.
V DySpeed(const DYN_tdst_Dyna_* dyna) { return DyMul(dyna->st_Momentum, dyna->f_InvMass); }

// The normalised gravity of the forces part; zero without forces or with
// an exactly zero gravity (the whole speed then counts as horizontal).
V DyGravityDirection(const DYN_tdst_Dyna_* dyna) {
    if (dyna->pst_Forces == nullptr || MATH_b_IsExactlyNulVector(&dyna->pst_Forces->st_Gravity)) return {0, 0, 0};
    V g{};
    MATH_NormalizeVector(&g, &dyna->pst_Forces->st_Gravity);
    return g;
}

CTimeManager* DyClock() { return CTimeManager::GetInstance(); }
float DyEngineDT() { return DyClock() != nullptr ? DyClock()->GetDT() : 0.0f; }
void DySetEngineDT(float dt) {
    if (DyClock() != nullptr) DyClock()->SetDT(dt);
}

// Rows of a 3x3 part as plain arrays (row-vector convention: the rows are
// the object's axes in world space).
void DyRows(const MATH_tdst_Matrix_* m, float r[3][3]) {
    const float in[3][3] = {{m->Ix, m->Iy, m->Iz}, {m->Jx, m->Jy, m->Jz}, {m->Kx, m->Ky, m->Kz}};
    std::memcpy(r, in, sizeof in);
}
void DySetRows(MATH_tdst_Matrix_* m, const float r[3][3]) {
    m->Ix = r[0][0], m->Iy = r[0][1], m->Iz = r[0][2];
    m->Jx = r[1][0], m->Jy = r[1][1], m->Jz = r[1][2];
    m->Kx = r[2][0], m->Ky = r[2][1], m->Kz = r[2][2];
}
// A row vector times a 3x3 part.
V DyRowTimes(const V& v, const MATH_tdst_Matrix_* m) {
    return {v.x * m->Ix + v.y * m->Jx + v.z * m->Kx, v.x * m->Iy + v.y * m->Jy + v.z * m->Ky,
            v.x * m->Iz + v.y * m->Jz + v.z * m->Kz};
}

void DyMarkRotation(MATH_tdst_Matrix_* m) {
    m->lType |= MATH_Ci_Rotation;
    m->w = 1.0f;
}

// A solid whose collision base gives no sphere zone is a unit box.
void DySetBoxTensor(DYN_tdst_Solid_* solid, const V& d, float mass) {
    MATH_SetIdentityMatrix(&solid->st_Inertia);
    MATH_SetIdentityMatrix(&solid->st_InvInertia);
    // A unit box of mass 1 gets (1 + 1) * 1 / 3 = 0.667 on each axis and 1.5 in the inverse. A
    // mass of 0 makes the diagonal zero.
    const float diag[3] = {(d.y * d.y + d.z * d.z) * mass / 3.0f, (d.x * d.x + d.z * d.z) * mass / 3.0f,
                           (d.x * d.x + d.y * d.y) * mass / 3.0f};
    const float zero[3][3] = {};
    DySetRows(&solid->st_Inertia, zero);
    DySetRows(&solid->st_InvInertia, zero);
    solid->st_Inertia.Ix = diag[0], solid->st_Inertia.Jy = diag[1], solid->st_Inertia.Kz = diag[2];
    // An axis without extent cannot turn: its inverse stays 0 instead of
    // dividing by zero.
    solid->st_InvInertia.Ix = diag[0] != 0.0f ? 1.0f / diag[0] : 0.0f;
    solid->st_InvInertia.Jy = diag[1] != 0.0f ? 1.0f / diag[1] : 0.0f;
    solid->st_InvInertia.Kz = diag[2] != 0.0f ? 1.0f / diag[2] : 0.0f;
    DyMarkRotation(&solid->st_Inertia);
    DyMarkRotation(&solid->st_InvInertia);
}

void DySetInitialSpeed(DYN_tdst_Dyna_* dyna, const V& speed) { dyna->st_Momentum = DyMul(speed, DyMass(dyna)); }

void DyCopyOldMatrix(OBJ_tdst_GameObject_* object) {
    COL_tdst_Instance_* instance = COL_pst_GetInstance(object);
    if (instance == nullptr || instance->pst_OldMatrix == nullptr || instance->pst_OldMatrix == object->pst_GlobalMatrix)
        return;
    MATH_CopyMatrix(instance->pst_OldMatrix, object->pst_GlobalMatrix);
}

// Steps one axis by the exact solution for a constant force against drag proportional to momentum,
// so a long step settles at the terminal value instead of overshooting it. With force 10, k 2,
// inverse mass 1, dt 0.1 and momentum 0, the terminal is 5 and the result 5 - 5 * exp(-0.2) =
// 0.906.
void DyApplyOneFriction(float& momentum, float force, float k, float invMass, float dt, float epsilon) {
    const float e = k * invMass;
    // The second test also guards the division below when the inverse mass is 0.
    if (std::fabs(k) < epsilon || e == 0.0f) {
        momentum += force * dt;
        return;
    }
    const float terminal = force / e;
    momentum = terminal - (terminal - momentum) * std::exp(-dt * e);
}

// Turns the object's sight to its momentum. With an inertia bit set the sight goes only part of
// the way in this step, otherwise it goes there at once.
void DyAutoOrient(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna, float dt) {
    V t = dyna->st_Momentum;
    const uint32_t inertia = dyna->ul_DynFlags & DYN_C_Flag_InertiaMask;
    if (inertia != 0) {
        V s{0, 0, 0};
        MATH_NormalizeVector(&s, &dyna->st_Momentum);
        V c{0, 0, 0};
        OBJ_SightGet(object, &c);
        // Any value of the masked bits other than 0x400 or 0x800 takes the high inertia rate.
        const float k = inertia == 0x400 ? DYN_gf_AutoOrientLowInertiaValue
                                         : (inertia == 0x800 ? DYN_gf_AutoOrientMediumInertiaValue
                                                             : DYN_gf_AutoOrientHiInertiaValue);
        // Starts from the target direction and adds back what is left of the gap to the current
        // sight: at rate -10 and dt 0.05, exp(-0.5) = 0.607 of the gap remains.
        t = DySum(s, DyMul(DyDiff(c, s), std::exp(k * dt)));
    }
    if ((dyna->ul_DynFlags & DYN_C_Flag_Banking) == 0) {
        OBJ_SightSet(object, &t);
        return;
    }
    // Without a gravity the world's up stands in for it.
    V up = DyMul(DyGravityDirection(dyna), -1.0f);
    if (MATH_b_IsExactlyNulVector(&up)) up = {0.0f, 0.0f, 1.0f};
    V cross;
    // Momentum parallel to up, as in a straight fall, leaves no sideways axis to bank about, so a
    // zero direction is passed instead.
    MATH_CrossProduct(&cross, &up, &t);
    const V none{0.0f, 0.0f, 0.0f};
    OBJ_BankingGeneralSet(object, DyNullWithin(cross, 1e-7f) ? &none : &t, &up);
}

}  // namespace

// ---------------------------------------------------------------------------
// Module and services
// ---------------------------------------------------------------------------

namespace {

void DyServiceDynaInit(DYN_tdst_Dyna_* dyna, uint32_t flags, float mass, float horizontal, float vertical,
                     MATH_tdst_Vector_* speed, MATH_tdst_Vector_* position) {
    DYN_Dyna_Init(dyna, flags, mass, horizontal, vertical, speed, position);
}

// The bits the mask names take the value's: the item flags of an action,
// the event tracks' and the scripts' moves. None of them names an optional
// part, so no part is made or freed.
void DyServiceSetFlags(DYN_tdst_Dyna_* dyna, uint32_t mask, uint32_t value) {
    // With flags 1100, mask 0110 and value 0010 in binary, the result is 1010: bits outside the
    // mask survive whatever the value holds.
    dyna->ul_DynFlags = (dyna->ul_DynFlags & ~mask) | (value & mask);
}

}  // namespace

void DYN_InitModule() {
    DYN_gf_AutoOrientLowInertiaValue = -10.0f;
    DYN_gf_AutoOrientMediumInertiaValue = -3.0f;
    DYN_gf_AutoOrientHiInertiaValue = -1.0f;
    OBJ_tdst_Services_& s = OBJ_g_Services;
    s.DYN_pst_Dyna_Create = &DYN_pst_Dyna_Create;
    s.DYN_Dyna_Init = &DyServiceDynaInit;
    s.DYN_Dyna_Close = &DYN_Dyna_Close;
    s.DYN_SetFlags = &DyServiceSetFlags;
    s.DYN_GetStickingProbeDirection = &DYN_GetStickingProbeDirection;
    VIS_g_Services.DYN_GetSpeedVector = &DYN_GetSpeedVector;
}

void DYN_CloseModule() {
    OBJ_tdst_Services_& s = OBJ_g_Services;
    s.DYN_pst_Dyna_Create = nullptr;
    s.DYN_Dyna_Init = nullptr;
    s.DYN_Dyna_Close = nullptr;
    s.DYN_SetFlags = nullptr;
    s.DYN_GetStickingProbeDirection = nullptr;
    VIS_g_Services.DYN_GetSpeedVector = nullptr;
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

DYN_tdst_Dyna_* DYN_pst_Dyna_Create() {
    auto* dyna = static_cast<DYN_tdst_Dyna_*>(_MEM_p_Alloc(sizeof(DYN_tdst_Dyna_), "DYN::Dyna"));
    // Zeroed memory gives a record with no flags and null parts, which DYN_Dyna_Init needs because
    // it reads the old flags.
    if (dyna != nullptr) std::memset(static_cast<void*>(dyna), 0, sizeof *dyna);
    return dyna;
}

// May be called again on a live record: the old flags are read from it, so parts that stay keep
// their contents, new ones are made and dropped ones freed.
void DYN_Dyna_Init(DYN_tdst_Dyna_* dyna, uint32_t flags, float mass, float horizontalLimit, float verticalLimit,
                   const MATH_tdst_Vector_* speed, MATH_tdst_Vector_* position) {
    if (dyna == nullptr) return;
    dyna->f_InvMass = mass != 0.0f ? 1.0f / mass : 0.0f;
    // Comes after the inverse mass, which turns the speed into momentum.
    DySetInitialSpeed(dyna, speed != nullptr ? *speed : V{0, 0, 0});
    // The pointer is kept, not the value: DYN_ApplySpeed writes each move through it, so the
    // vector must live as long as the record.
    dyna->pst_Position = position;
    dyna->f_HorizontalLimit = horizontalLimit;
    dyna->f_VerticalLimit = verticalLimit;
    DYN_ChangeDynFlags(dyna, flags, dyna->ul_DynFlags);
    // Cleared last, because DYN_ChangeDynFlags has just replaced the whole flag word with the
    // caller's.
    dyna->ul_DynFlags &= ~(DYN_C_Flag_WallReport | DYN_C_Flag_FloorReport);
}

void DYN_Dyna_Close(DYN_tdst_Dyna_* dyna) {
    if (dyna == nullptr) return;
    // Asking for no flags makes each optional part whose bit is set count as lost, which frees it
    // before the record itself goes.
    DYN_ChangeDynFlags(dyna, 0, dyna->ul_DynFlags);
    _MEM_Free(dyna);
}

// Keeps the optional parts in step with their bits: a bit gained makes and initialises the part, a
// bit lost frees it, and a bit present in both leaves the part and its contents alone. oldFlags
// must describe the parts the record really has, or one would be left behind or never made.
void DYN_ChangeDynFlags(DYN_tdst_Dyna_* dyna, uint32_t newFlags, uint32_t oldFlags) {
    if (dyna == nullptr) return;
    // NoSpeed is worked out here, so a caller's own value for it is overridden: it is set exactly
    // when none of the three bits tested is asked for.
    if ((newFlags & (DYN_C_Flag_ForceSum | DYN_C_Flag_Forces | DYN_C_Flag_CountsForSpeed)) == 0)
        newFlags |= DYN_C_Flag_NoSpeed;
    else
        newFlags &= ~DYN_C_Flag_NoSpeed;
    auto gained = [&](uint32_t bit) { return (newFlags & bit) != 0 && (oldFlags & bit) == 0; };
    auto lost = [&](uint32_t bit) { return (newFlags & bit) == 0 && (oldFlags & bit) != 0; };
    const V none{0, 0, 0};
    if (gained(DYN_C_Flag_Forces)) {
        DYN_Forces_Close(dyna->pst_Forces);
        dyna->pst_Forces = DYN_pst_Forces_Create();
        DYN_Forces_Init(dyna->pst_Forces, &none, &none, &none, 1.0f);
        newFlags &= ~DYN_C_Flag_ForceSum;
    } else if (lost(DYN_C_Flag_Forces)) {
        DYN_Forces_Close(dyna->pst_Forces);
        dyna->pst_Forces = nullptr;
    }
    if (gained(DYN_C_Flag_Solid)) {
        DYN_SolidClose(dyna->pst_Solid);
        dyna->pst_Solid = DYN_pst_SolidCreate();
        DYN_SolidInit(dyna->pst_Solid, &none, &none, DYN_C_NoLimit);
    } else if (lost(DYN_C_Flag_Solid)) {
        DYN_SolidClose(dyna->pst_Solid);
        dyna->pst_Solid = nullptr;
    }
    if (gained(DYN_C_Flag_Col)) {
        DYN_ColClose(dyna->pst_Col);
        dyna->pst_Col = DYN_pst_ColCreate();
        DYN_ColReinit(dyna->pst_Col);
    } else if (lost(DYN_C_Flag_Col)) {
        DYN_ColClose(dyna->pst_Col);
        dyna->pst_Col = nullptr;
    }
    if (gained(DYN_C_Flag_Constraint)) {
        DYN_ConstraintClose(dyna->pst_Constraint);
        dyna->pst_Constraint = DYN_pst_ConstraintCreate();
        DYN_ConstraintReinit(dyna->pst_Constraint);
    } else if (lost(DYN_C_Flag_Constraint)) {
        DYN_ConstraintClose(dyna->pst_Constraint);
        dyna->pst_Constraint = nullptr;
    }
    // Written even when an allocation failed, which is why users of a part have to test its
    // pointer as well as its bit.
    dyna->ul_DynFlags = newFlags;
}

DYN_tdst_Forces_* DYN_pst_Forces_Create() {
    auto* forces = static_cast<DYN_tdst_Forces_*>(_MEM_p_Alloc(sizeof(DYN_tdst_Forces_), "DYN::Forces"));
    if (forces != nullptr) std::memset(static_cast<void*>(forces), 0, sizeof *forces);
    return forces;
}

void DYN_Forces_Init(DYN_tdst_Forces_* forces, const MATH_tdst_Vector_* gravity, const MATH_tdst_Vector_* second,
                     const MATH_tdst_Vector_* third, float friction) {
    if (forces == nullptr) return;
    // A null vector leaves that field as it was, while the three frictions are set in any case.
    // Only the first one counts unless DYN_C_Flag_FrictionVector is on.
    if (gravity != nullptr) forces->st_Gravity = *gravity;
    if (second != nullptr) forces->st_Second = *second;
    if (third != nullptr) forces->st_Third = *third;
    forces->af_Friction[0] = friction;
    forces->af_Friction[1] = 0.0f;
    forces->af_Friction[2] = 0.0f;
}

void DYN_Forces_Close(DYN_tdst_Forces_* forces) { _MEM_Free(forces); }

DYN_tdst_Solid_* DYN_pst_SolidCreate() {
    auto* solid = new (std::nothrow) DYN_tdst_Solid_{};
    // The rotation step reads the tensors before any collision base may
    // have given them: a unit box of mass 1 until then.
    if (solid != nullptr) DySetBoxTensor(solid, {1.0f, 1.0f, 1.0f}, 1.0f);
    return solid;
}

void DYN_SolidInit(DYN_tdst_Solid_* solid, const MATH_tdst_Vector_* angularMomentum, const MATH_tdst_Vector_* torque,
                   float angularLimit) {
    if (solid == nullptr) return;
    solid->ul_Flags = 0;
    solid->st_AngularMomentum = angularMomentum != nullptr ? *angularMomentum : V{0, 0, 0};
    solid->st_Torque = torque != nullptr ? *torque : V{0, 0, 0};
    solid->f_AngularLimit = angularLimit;
}

void DYN_SolidClose(DYN_tdst_Solid_* solid) { delete solid; }
// Gives a pointer into the solid, for reading or writing. It is the angular momentum, not the
// turning speed; the inertia tensor lies between the two.
MATH_tdst_Vector_* DYN_pst_WGet(DYN_tdst_Solid_* solid) {
    return solid != nullptr ? &solid->st_AngularMomentum : nullptr;
}
// A torque written here lasts one step, since DYN_CalcRotationSpeed clears it after use.
MATH_tdst_Vector_* DYN_pst_TGet(DYN_tdst_Solid_* solid) { return solid != nullptr ? &solid->st_Torque : nullptr; }

DYN_tdst_Col_* DYN_pst_ColCreate() { return new (std::nothrow) DYN_tdst_Col_{}; }
void DYN_ColInit(DYN_tdst_Col_* col, float rebound, float slide, float groundCosine, float secondCosine) {
    if (col == nullptr) return;
    *col = DYN_tdst_Col_{rebound, slide, groundCosine, secondCosine};
}
void DYN_ColReinit(DYN_tdst_Col_* col) { DYN_ColInit(col, 0.0f, 1.0f, 1.0f, 1.0f); }
void DYN_ColClose(DYN_tdst_Col_* col) { delete col; }

DYN_tdst_Constraint_* DYN_pst_ConstraintCreate() { return new (std::nothrow) DYN_tdst_Constraint_{}; }
void DYN_ConstraintReinit(DYN_tdst_Constraint_* constraint) {
    if (constraint == nullptr) return;
    constraint->c_Kind = DYN_C_Constraint_None;
    constraint->st_Direction = {0, 0, 0};
}
void DYN_ConstraintClose(DYN_tdst_Constraint_* constraint) { delete constraint; }

// ---------------------------------------------------------------------------
// The per-frame pass
// ---------------------------------------------------------------------------

void DYN_MainCall(WOR_tdst_World_* world) {
    if (world == nullptr) return;
    const float dt0 = DyEngineDT();
    const bool firstFrame = DYN_gpi_FirstFrame != nullptr && *DYN_gpi_FirstFrame != 0;
    TAB_tdst_PFtable_* table = &world->st_EOT.st_Dyna;
    const uint32_t frame = world->ul_DynCounter;
    // The cell advances only once its own object is done, not when an ancestor was stepped in its
    // place.
    for (TAB_tdst_PFelem_* cell = table->p_Table; cell != nullptr && cell < table->p_NextElem;) {
        if (TAB_b_IsAHole(cell->p_Pointer)) {
            ++cell;
            continue;
        }
        auto* object = static_cast<OBJ_tdst_GameObject_*>(cell->p_Pointer);
        if ((object->ul_StatusAndControlFlags & kDyStatusInEngine) == 0) {
            ++cell;
            continue;
        }
        DySetEngineDT(dt0);
        OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
        const bool fatherAsks = father != nullptr && father->pst_Extended != nullptr &&
                                (father->pst_Extended->uw_Capacities & kDyCapaCopyChildMatrices) != 0;
        // On the first frame the old matrix is set to the current one, so that no movement appears
        // between the two. A father with the capacity bit asks for the same copy on every frame.
        if ((firstFrame &&
             (object->ul_IdentityFlags & (OBJ_C_IdentityFlag_ZDM | OBJ_C_IdentityFlag_ZDE)) != 0) ||
            fatherAsks) {
            DyCopyOldMatrix(object);
        }
        if (OBJ_b_HasBeenProcess(object, frame, OBJ_C_ProcessedDyn)) {
            ++cell;
            continue;
        }
        // Fathers first: climb to the highest unprocessed ancestor and come
        // back to this slot until the object itself is done.
        OBJ_tdst_GameObject_* chosen = object;
        // For child C under F under G, all unprocessed, the slot is visited three times: G is
        // stepped first, then F, then C, and the cell moves on. Each thus works from a father
        // already stepped in this frame.
        for (OBJ_tdst_GameObject_* up = OBJ_pst_GetFather(chosen);
             up != nullptr && !OBJ_b_HasBeenProcess(up, frame, OBJ_C_ProcessedDyn); up = OBJ_pst_GetFather(chosen))
            chosen = up;
        // Marked before the step and even without a dynamics record; an unmarked ancestor would be
        // chosen again for ever.
        OBJ_SetProcess(chosen, frame, OBJ_C_ProcessedDyn);
        DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(chosen);
        if (dyna != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_Skipped) == 0) DYN_OneCall(chosen);
        if (chosen == object) ++cell;
    }
    DySetEngineDT(dt0);
    // The counter is the mark that the processed test compares with, so raising it makes the
    // objects count as unprocessed in the next pass.
    ++world->ul_DynCounter;
}

// One step in a fixed order: forces change the momentum, the limits clamp it, the speed moves the
// object, and then it is oriented and turned. Each stage reads what the one before it left.
void DYN_OneCall(OBJ_tdst_GameObject_* object) {
    DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(object);
    if (dyna == nullptr || (dyna->ul_DynFlags & DYN_C_Flag_Computed) == 0) return;
    const float saved = DyEngineDT();
    float dt = saved;
    const bool realTime = (dyna->ul_DynFlags & DYN_C_Flag_RealTime) != 0;
    if (realTime && DyClock() != nullptr) {
        // A stopped clock (time scale 0) has no scaled step to divide: the
        // object takes the real frame time instead.
        const float scale = DyClock()->GetWorldSpeedFactor();
        // At time scale 0.5 a scaled step of 0.01 becomes 0.02, which undoes the slowdown for this
        // object.
        dt = scale != 0.0f ? dt / scale : DyClock()->GetRealDT();
        // The clock is changed as well as the local value, since DYN_RotateTo reads the step from
        // the clock.
        DySetEngineDT(dt);
    }
    const bool hierarchy = (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0;
    // The step works on the global matrix, so a child's is brought up to date here and its local
    // one is derived again at the end; without that the move would be lost.
    if (hierarchy) OBJ_ComputeGlobalWhenHie(object);
    const V oldSpeed = DySpeed(dyna);
    const uint32_t flags = dyna->ul_DynFlags;
    DYN_tdst_Forces_* forces = dyna->pst_Forces;
    const bool imposed = (flags & DYN_C_Flag_Imposed) != 0 && forces != nullptr;
    if ((flags & DYN_C_Flag_NoSpeed) == 0) {
        // When all three forces are ignored, friction is not applied either and the momentum stays
        // as it is.
        constexpr uint32_t kAllIgnored = DYN_C_Flag_NoGravity | DYN_C_Flag_NoSecond | DYN_C_Flag_NoThird;
        if (imposed) {
            // Imposed motion takes the second vector as the momentum itself, with no gravity,
            // friction or speed limit.
            dyna->st_Momentum = forces->st_Second;
        } else if ((flags & kAllIgnored) != kAllIgnored) {
            if (forces != nullptr) {
                V f{0, 0, 0};
                if ((flags & DYN_C_Flag_NoThird) == 0) f = DySum(f, forces->st_Third);
                if ((flags & DYN_C_Flag_NoSecond) == 0) f = DySum(f, forces->st_Second);
                // Gravity is an acceleration and needs the mass to become a force; the other two
                // are added as forces already.
                if ((flags & DYN_C_Flag_NoGravity) == 0) f = DySum(f, DyMul(forces->st_Gravity, DyMass(dyna)));
                dyna->st_ForceSum = f;
                DYN_ApplyFriction(object, dyna, &f, dt);
            } else if ((flags & DYN_C_Flag_ForceSum) != 0) {
                dyna->st_Momentum = DySum(dyna->st_Momentum, DyMul(dyna->st_ForceSum, dt));
            }
        }
    }
    if (!imposed) DYN_ApplySpeedLimit(dyna);
    const bool noAverage = (dyna->ul_DynFlags & DYN_C_Flag_NoAveraging) != 0 || imposed;
    DYN_ApplySpeed(object, dyna, dt, dyna->ul_DynFlags, noAverage ? nullptr : &oldSpeed);
    // Below this the momentum hardly gives a direction, and turning to it could make a resting
    // object jitter.
    if ((dyna->ul_DynFlags & DYN_C_Flag_AutoOrient) != 0 && !DyNullWithin(dyna->st_Momentum, 0.01f))
        DyAutoOrient(object, dyna, dt);
    if ((dyna->ul_DynFlags & DYN_C_Flag_Solid) != 0 && dyna->pst_Solid != nullptr) {
        DYN_CalcRotationSpeed(dyna, dt);
        DYN_ApplyAngularFriction(dyna, dt);
        DYN_ApplyRotationSpeedLimit(dyna);
        DYN_ApplyAngularVelocity(object, dyna, dt);
    }
    if (hierarchy) OBJ_ComputeLocalWhenHie(object);
    if ((dyna->ul_DynFlags & DYN_C_Flag_RealTime) != 0 && realTime) DySetEngineDT(saved);
}

// Integrates force and friction together. The caller must have a forces part, as the pointer is
// not tested here.
void DYN_ApplyFriction(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna, const MATH_tdst_Vector_* force, float dt) {
    const DYN_tdst_Forces_* forces = dyna->pst_Forces;
    if ((dyna->ul_DynFlags & DYN_C_Flag_FrictionVector) != 0) {
        const V k{forces->af_Friction[0], forces->af_Friction[1], forces->af_Friction[2]};
        if (DyNullWithin(k, 1e-4f))
            dyna->st_Momentum = DySum(dyna->st_Momentum, DyMul(*force, dt));
        else
            DYN_CalculateSpeedWhenFrictionVector(object, dyna, force, dt);
        return;
    }
    for (int axis = 0; axis < 3; ++axis)
        DyApplyOneFriction(DyAt(dyna->st_Momentum, axis), axis == 0 ? force->x : (axis == 1 ? force->y : force->z),
                         forces->af_Friction[0], dyna->f_InvMass, dt, 1e-4f);
}

// Friction differs along the object's own axes, so force and momentum are taken into its space,
// damped axis by axis and brought back. With friction on one axis only, the object slows along
// that axis and glides along the others.
void DYN_CalculateSpeedWhenFrictionVector(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna,
                                          const MATH_tdst_Vector_* force, float dt) {
    const MATH_tdst_Matrix_* m = object->pst_GlobalMatrix;
    V localForce, localMomentum;
    MATH_VectorGlobalToLocal(&localForce, m, force);
    MATH_VectorGlobalToLocal(&localMomentum, m, &dyna->st_Momentum);
    for (int axis = 0; axis < 3; ++axis)
        DyApplyOneFriction(DyAt(localMomentum, axis), DyAt(localForce, axis), dyna->pst_Forces->af_Friction[axis],
                         dyna->f_InvMass, dt, 1e-7f);
    MATH_VectorLocalToGlobal(&dyna->st_Momentum, m, &localMomentum);
}

// The limits are speeds, so the momentum is turned into a speed first and multiplied by the mass
// again afterwards. At mass 2, momentum 40 is speed 20; a limit of 10 leaves momentum 20.
void DYN_ApplySpeedLimit(DYN_tdst_Dyna_* dyna) {
    const V speed = DySpeed(dyna);
    const float mass = DyMass(dyna);
    if (dyna->f_HorizontalLimit == dyna->f_VerticalLimit) {
        const float n = DyLen(speed);
        if (n > dyna->f_HorizontalLimit && n > 0.0f) dyna->st_Momentum = DyMul(speed, dyna->f_HorizontalLimit / n * mass);
        return;
    }
    const V g = DyGravityDirection(dyna);
    V vertical = DyMul(g, DyDot(g, speed));
    V horizontal = DyDiff(speed, vertical);
    bool clamped = false;
    const float nv = DyLen(vertical), nh = DyLen(horizontal);
    if (nv > dyna->f_VerticalLimit && nv > 0.0f) {
        vertical = DyMul(vertical, dyna->f_VerticalLimit / nv);
        clamped = true;
    }
    if (nh > dyna->f_HorizontalLimit && nh > 0.0f) {
        horizontal = DyMul(horizontal, dyna->f_HorizontalLimit / nh);
        clamped = true;
    }
    if (clamped) dyna->st_Momentum = DyMul(DySum(vertical, horizontal), mass);
}

void DYN_ApplySpeed(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna, float dt, uint32_t flags,
                    const MATH_tdst_Vector_* oldSpeed) {
    if (dyna->pst_Position == nullptr) return;
    V v = DySpeed(dyna);
    // The mean of both speeds is exact under constant acceleration: going from 0 to 10 in dt 0.1
    // moves 0.5, where the new speed alone would give 1.
    if (oldSpeed != nullptr) v = DyMul(DySum(v, *oldSpeed), 0.5f);
    const bool imposed = (flags & DYN_C_Flag_Imposed) != 0 && dyna->pst_Forces != nullptr;
    // An imposed speed is already the displacement for the step, so dt is left out.
    V d = imposed ? v : DyMul(v, dt);
    V& position = *dyna->pst_Position;
    if ((flags & DYN_C_Flag_Constraint) != 0 && dyna->pst_Constraint != nullptr) {
        const V& dir = dyna->pst_Constraint->st_Direction;
        // The direction is that of the last snap onto the constraint; after DYN_ConstraintReinit
        // it is zero and the move goes through whole. DYN_ApplyConstraint then puts the position
        // back on the segment or curve.
        if (!DyNullWithin(dir, 1e-4f)) d = DyMul(dir, DyDot(dir, d));
        position = DySum(position, d);
        DYN_ApplyConstraint(dyna, dt);
    } else {
        const V old = position;
        position = DySum(position, d);
        // A target that lies behind the new position, seen along the move, has been passed. From 0
        // with a move of 1.5 and a target at 1, the rest 1 - 1.5 opposes the move, so the position
        // becomes 1 and d becomes 1.
        if ((flags & DYN_C_Flag_Target) != 0 && DyDot(DyDiff(dyna->st_Target, position), d) < 0.0f) {
            position = dyna->st_Target;
            d = DyDiff(dyna->st_Target, old);
        }
    }
    if (object == nullptr) return;
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) != 0) {
        OBJ_tdst_GameObject_* father = OBJ_pst_GetFather(object);
        if (father != nullptr && father->pst_GlobalMatrix != nullptr) {
            MATH_tdst_Matrix_ inverse;
            MATH_InvertMatrix(&inverse, father->pst_GlobalMatrix);
            V local;
            MATH_TransformVector(&local, &inverse, &d);
            d = local;
        }
    }
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) != 0 &&
        OBJ_g_Services.ANI_UpdateFlashAfterMagicBoxTranslation != nullptr) {
        OBJ_g_Services.ANI_UpdateFlashAfterMagicBoxTranslation(object, &d, 3);
    }
}

// The snap comes first because it sets the direction at the new position, onto which the speed is
// then projected: momentum (3, 4, 0) along (1, 0, 0) becomes (3, 0, 0).
void DYN_ApplyConstraint(DYN_tdst_Dyna_* dyna, float) {
    DYN_tdst_Constraint_* c = dyna->pst_Constraint;
    if (c == nullptr) return;
    if (c->c_Kind == DYN_C_Constraint_Segment)
        DYN_ConstraintToSegment(dyna);
    else if (c->c_Kind == DYN_C_Constraint_Parabola)
        DYN_ConstraintToParabol(dyna);
    else
        return;
    const V speed = DySpeed(dyna);
    if (DyNullWithin(speed, 1e-4f)) return;
    dyna->st_Momentum = DyMul(c->st_Direction, DyDot(c->st_Direction, speed) * DyMass(dyna));
}

void DYN_ConstraintToSegment(DYN_tdst_Dyna_* dyna) {
    DYN_tdst_Constraint_* c = dyna->pst_Constraint;
    V projected;
    MATH_PointSegmentProjection(&projected, dyna->pst_Position, &c->st_A, &c->st_B);
    *dyna->pst_Position = projected;
    const V ab = DyDiff(c->st_B, c->st_A);
    c->st_Direction = ab;
    if (!MATH_b_IsExactlyNulVector(&ab)) MATH_NormalizeVector(&c->st_Direction, &ab);
}

void DYN_ConstraintToParabol(DYN_tdst_Dyna_* dyna) {
    DYN_tdst_Constraint_* c = dyna->pst_Constraint;
    V projected, tangent{0, 0, 0};
    const V at = *dyna->pst_Position;
    MATH_PointParabolProjection3D(&projected, &tangent, &at, &c->st_A, &c->st_B, &c->st_C, c->f_Parabola);
    *dyna->pst_Position = projected;
    c->st_Direction = tangent;
    if (!MATH_b_IsExactlyNulVector(&tangent)) MATH_NormalizeVector(&c->st_Direction, &tangent);
}

void DYN_CalcRotationSpeed(DYN_tdst_Dyna_* dyna, float dt) {
    DYN_tdst_Solid_* s = dyna->pst_Solid;
    s->st_AngularMomentum = DySum(s->st_AngularMomentum, DyMul(s->st_Torque, dt));
    s->st_Torque = {0, 0, 0};
}

void DYN_ApplyAngularFriction(DYN_tdst_Dyna_*, float) {}

// Clamps the length of the angular momentum, not of the turning speed, so how fast the solid may
// spin also depends on its tensor.
void DYN_ApplyRotationSpeedLimit(DYN_tdst_Dyna_* dyna) {
    DYN_tdst_Solid_* s = dyna->pst_Solid;
    const float n = DyLen(s->st_AngularMomentum);
    if (n > s->f_AngularLimit && n > 0.0f) s->st_AngularMomentum = DyMul(s->st_AngularMomentum, s->f_AngularLimit / n);
}

void DYN_GetInvInertiaTensor(MATH_tdst_Matrix_* out, const DYN_tdst_Solid_* solid, const MATH_tdst_Matrix_* matrix) {
    // Row vectors: a world vector times M^T gives local axes, times the
    // local inverse tensor, times M back to world: M^T I^-1 M.
    float m[3][3], inv[3][3], r[3][3];
    DyRows(matrix, m);
    DyRows(&solid->st_InvInertia, inv);
    float tmp[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) tmp[i][j] += m[k][i] * inv[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            r[i][j] = 0.0f;
            for (int k = 0; k < 3; ++k) r[i][j] += tmp[i][k] * m[k][j];
        }
    MATH_SetIdentityMatrix(out);
    DySetRows(out, r);
    DyMarkRotation(out);
}

// A first-order rotation, good for small angles. With w.z = 0.1 the X axis becomes (1, 0.1, 0), of
// length 1.005, so whatever is turned by it has to be made orthonormal again.
void DYN_MakeWMatrix(MATH_tdst_Matrix_* out, const MATH_tdst_Vector_* omega, float dt) {
    const V w = DyMul(*omega, dt);
    MATH_SetIdentityMatrix(out);
    const float r[3][3] = {{1.0f, w.z, -w.y}, {-w.z, 1.0f, w.x}, {w.y, -w.x, 1.0f}};
    DySetRows(out, r);
    DyMarkRotation(out);
}

// Turns the object about its centre of mass, or ends the motion when DYN_RotateTo brings an axis
// upright. Without spin nothing happens, that test included.
void DYN_ApplyAngularVelocity(OBJ_tdst_GameObject_* object, DYN_tdst_Dyna_* dyna, float dt) {
    DYN_tdst_Solid_* solid = dyna->pst_Solid;
    if (DyDot(solid->st_AngularMomentum, solid->st_AngularMomentum) <= 0.0f) return;
    MATH_tdst_Matrix_* global = object->pst_GlobalMatrix;
    // The angular speed in world axes: the world inverse tensor applied to
    // the world angular momentum, so a turned object spins about the axis
    // its momentum names.
    MATH_tdst_Matrix_ inverseWorld;
    DYN_GetInvInertiaTensor(&inverseWorld, solid, global);
    const V omega = DyRowTimes(solid->st_AngularMomentum, &inverseWorld);
    if ((solid->ul_Flags & DYN_C_Solid_RotateTo) != 0 && DYN_RotateTo(object, global, solid, dyna->f_InvMass)) {
        // An axis has come upright: spin, speed and slide are stopped, and the request is cleared
        // so that it is not repeated.
        solid->ul_Flags &= ~DYN_C_Solid_RotateTo;
        solid->st_AngularMomentum = {0, 0, 0};
        dyna->st_Momentum = {0, 0, 0};
        if (dyna->pst_Col != nullptr) dyna->pst_Col->f_Slide = 0.0f;
        if ((solid->ul_Flags & DYN_C_Solid_Settle) != 0 && WOR_gpst_CurrentWorld != nullptr &&
            COL_Report_CollideType(WOR_gpst_CurrentWorld, object, kDyFloorReport) != 0) {
            // DYN_OneCall returns at once without this bit, so the object rests until the bit is
            // set again.
            dyna->ul_DynFlags &= ~DYN_C_Flag_Computed;
        }
        return;
    }
    MATH_tdst_Matrix_ w;
    DYN_MakeWMatrix(&w, &omega, dt);
    V centre;
    // The world place of the centre of mass before the turn; the new translation is chosen at the
    // end so that the centre lands there again. Otherwise the object would swing about its origin.
    MATH_TransformVertex(&centre, global, &solid->st_CenterOfMass);
    float m[3][3], r[3][3], n[3][3];
    DyRows(global, m);
    DyRows(&w, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            n[i][j] = 0.0f;
            for (int k = 0; k < 3; ++k) n[i][j] += m[i][k] * r[k][j];
        }
    MATH_tdst_Matrix_ turned = *global;
    DySetRows(&turned, n);
    DyMarkRotation(&turned);
    // Removes the stretch of the first-order turn, which would otherwise grow from frame to frame.
    // It comes before the centre is rotated, so that the offset uses the final axes.
    MATH_Orthonormalize(&turned);
    const V rotatedCom = DyRowTimes(solid->st_CenterOfMass, &turned);
    turned.T = DyDiff(centre, rotatedCom);
    *global = turned;
}

// Looks for an axis closer to vertical than this step would turn, and snaps it upright. With a
// horizontal part of 0.05 the tilt is about 0.05 radians; a step of 0.06 snaps it, while one of
// 0.04 leaves it to the ordinary turn.
bool DYN_RotateTo(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* matrix, DYN_tdst_Solid_* solid, float k) {
    const float step = k * DyLen(solid->st_AngularMomentum) * DyEngineDT();
    V rows[3];
    MATH_GetRowI(&rows[0], matrix);
    MATH_GetRowJ(&rows[1], matrix);
    MATH_GetRowK(&rows[2], matrix);
    for (int i = 0; i < 3; ++i) {
        const float horizontal = std::sqrt(rows[i].x * rows[i].x + rows[i].y * rows[i].y);
        // A length a little over 1 from rounding would make asin return NaN.
        const float tilt = std::fabs(std::asin(fminf(horizontal, 1.0f)));
        if (!(tilt < step)) continue;
        // The sign keeps the axis in the half it already points to, so the snap stays small.
        const V vertical{0.0f, 0.0f, rows[i].z > 0.0f ? 1.0f : -1.0f};
        if (i == 0) {
            // One replaced row leaves the three no longer at right angles, so the other two are
            // rebuilt around it; the same goes for the cases below.
            MATH_SetRowI(matrix, &vertical);
            MATH_MakeRotationMatrix_KeepingXAxis(matrix, 0);
        } else if (i == 1) {
            MATH_SetRowJ(matrix, &vertical);
            MATH_MakeRotationMatrix_KeepingYAxis(matrix, 0);
        } else {
            MATH_SetRowK(matrix, &vertical);
            MATH_MakeRotationMatrix_KeepingZAxis(matrix, 0);
        }
        if ((solid->ul_Flags & DYN_C_Solid_Settle) != 0) EvtObj_FlipForZOnTop(object, matrix, &solid->st_CenterOfMass);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------

float DYN_f_GetNormSpeed(const DYN_tdst_Dyna_* dyna) { return dyna != nullptr ? DyLen(DySpeed(dyna)) : 0.0f; }

void DYN_GetSpeedVector(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* out) {
    if (out == nullptr) return;
    *out = dyna != nullptr ? DySpeed(dyna) : V{0, 0, 0};
}

float DYN_f_GetSpeedFactor(DYN_tdst_Dyna_*) { return 1.0f; }

// Replaces the speed across gravity and keeps the part along it. With speed (2, 0, -5), gravity
// down and (3, 0, 0) given, the result is (3, 0, -5). Without active gravity the given vector
// becomes the whole speed.
void DYN_SetHorizontalSpeedComponent(DYN_tdst_Dyna_* dyna, const MATH_tdst_Vector_* horizontal) {
    if (dyna == nullptr || horizontal == nullptr) return;
    V speed = *horizontal;
    const DYN_tdst_Forces_* forces = dyna->pst_Forces;
    if (forces != nullptr && (dyna->ul_DynFlags & DYN_C_Flag_NoGravity) == 0 &&
        !MATH_b_IsExactlyNulVector(&forces->st_Gravity)) {
        const V g = DyGravityDirection(dyna);
        speed = DySum(speed, DyMul(g, DyDot(g, DySpeed(dyna))));
    }
    dyna->st_Momentum = DyMul(speed, DyMass(dyna));
}

// Leaves the caller's direction alone when the record has none, so the caller fills in a default
// first.
void DYN_GetStickingProbeDirection(DYN_tdst_Dyna_* dyna, MATH_tdst_Vector_* direction) {
    if (dyna == nullptr || direction == nullptr) return;
    if (!MATH_b_IsExactlyNulVector(&dyna->st_StickingProbeDirection)) *direction = dyna->st_StickingProbeDirection;
}

// Shapes the solid from its sphere zones: the centre of mass is the plain mean of their centres,
// and the box is the one round them all. Spheres of radius 1 at x 0 and x 2 give centre 1 and
// extents 4, 2, 2.
void DYN_SetInertiaTensor(OBJ_tdst_GameObject_* object) {
    DYN_tdst_Dyna_* dyna = OBJ_pst_GetDynaStruct(object);
    if (dyna == nullptr || dyna->pst_Solid == nullptr) return;
    DYN_tdst_Solid_* solid = dyna->pst_Solid;
    V sum{0, 0, 0};
    V lo{DYN_C_NoLimit, DYN_C_NoLimit, DYN_C_NoLimit};
    V hi{-DYN_C_NoLimit, -DYN_C_NoLimit, -DYN_C_NoLimit};
    uint32_t spheres = 0;
    const COL_tdst_Instance_* instance = COL_pst_GetInstance(object);
    for (uint32_t i = 0; instance != nullptr && instance->dpst_ZDx != nullptr && i < instance->uc_NbOfZDx; ++i) {
        const auto* zone = reinterpret_cast<const COL_tdst_ZDx_*>(instance->dpst_ZDx[i]);
        if (zone == nullptr || (zone->uc_Flags & COL_C_ZoneFlag_ZDM) == 0 || zone->uc_Type != COL_C_Zone_Sphere ||
            zone->p_Shape == nullptr)
            continue;
        const auto* s = static_cast<const COL_tdst_Sphere_*>(zone->p_Shape);
        sum = DySum(sum, s->st_Center);
        lo = {fminf(lo.x, s->st_Center.x - s->f_Radius), fminf(lo.y, s->st_Center.y - s->f_Radius),
              fminf(lo.z, s->st_Center.z - s->f_Radius)};
        hi = {fmaxf(hi.x, s->st_Center.x + s->f_Radius), fmaxf(hi.y, s->st_Center.y + s->f_Radius),
              fmaxf(hi.z, s->st_Center.z + s->f_Radius)};
        ++spheres;
    }
    // Without a collision instance, or without sphere zones in it, the
    // solid is a unit box about its origin: defined tensors for the
    // rotation step.
    solid->st_CenterOfMass = spheres != 0 ? DyMul(sum, 1.0f / float(spheres)) : V{0, 0, 0};
    const V extent = spheres != 0 ? DyDiff(hi, lo) : V{1.0f, 1.0f, 1.0f};
    // With inverse mass 0 the tensors come out zero, the inverse included, so torque cannot turn
    // the solid.
    DySetBoxTensor(solid, extent, DyMass(dyna));
}

DYN_tdst_Dyna_* OBJ_pst_GetDynaStruct(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) == 0 || object->pst_Base == nullptr)
        return nullptr;
    return object->pst_Base->pst_Dyna;
}
