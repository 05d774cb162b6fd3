// The disturber modifier (mdf_disturber.h).
#include "engine/modifiers/mdf_disturber.h"

#include <cmath>
#include <new>

#include "engine/base/log.h"
#include "engine/base/math/tab.h"
#include "engine/base/random_manager.h"
#include "engine/base/timemanager.h"
#include "engine/physics/dyn.h"
#include "engine/world/loader.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/wor.h"
#include "render/effects/pag.h"

namespace {

// Serves twice in the jump measure: as a factor on the height change and as a flat amount added on
// top.
constexpr float kJumpBonus = 50.0f;
constexpr float kPlainVertical = 5.0f;
// Keeps tiny vertical jitter from earning the flat jump bonus when there is no sideways motion to
// compare it with.
constexpr float kVerticalEpsilon = 0.0001f;
constexpr uint8_t kSliceFlag = 0x4;
constexpr uint32_t kParticleFlag2Disturbers = 0x80;

// Copies data only if it really is a disturber; anything else gives one with default settings. The
// result is null when memory runs out.
MDF_Modifier* CreateDisturber(OBJ_tdst_GameObject_* owner, void* data) {
    auto* from = static_cast<MDF_Modifier*>(data);
    const MDF_Disturber* source = from != nullptr && from->i_Type == MDF_C_Modifier_Disturber
                                      ? static_cast<const MDF_Disturber*>(from)
                                      : nullptr;
    return new (std::nothrow) MDF_Disturber(owner, source);
}

MATH_tdst_Vector_ Minus(const MATH_tdst_Vector_& a, const MATH_tdst_Vector_& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Length(const MATH_tdst_Vector_& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// An animation block with an empty skeleton table counts as having no skeleton.
bool HasSkeleton(OBJ_tdst_GameObject_* o) {
    if (o->pst_Base == nullptr || o->pst_Base->pst_GameObjectAnim == nullptr) return false;
    const TAB_tdst_PFtable_* skeleton = o->pst_Base->pst_GameObjectAnim->pst_Skeleton;
    return skeleton != nullptr && TAB_ul_PFtable_GetNbElems(skeleton) > 0;
}

// Tests the identity flag before the pointer, so an object not flagged as dynamic gives null
// whatever its base holds.
DYN_tdst_Dyna_* DynaOf(OBJ_tdst_GameObject_* o) {
    return (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && o->pst_Base != nullptr ? o->pst_Base->pst_Dyna : nullptr;
}

// The solid's centre of mass moved to the bottom of the body, in world axes.
MATH_tdst_Vector_ BodyBottom(OBJ_tdst_GameObject_* o, const DYN_tdst_Dyna_* dyna) {
    const DYN_tdst_Solid_* s = dyna->pst_Solid;
    const MATH_tdst_Matrix_* m = o->pst_GlobalMatrix;
    // The world z part of each local axis. The largest in size marks the axis closest to vertical;
    // on a tie the later axis wins.
    const float zOf[3] = {m->Iz, m->Jz, m->Kz};
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(zOf[i]) >= std::fabs(zOf[k])) k = i;
    const float diagonal[3] = {s->st_Inertia.Ix, s->st_Inertia.Jy, s->st_Inertia.Kz};
    // The two other moments minus the one about the chosen axis leave a term for the extent along
    // that axis, and the inverse mass takes the mass out. With moments 8, 8, 4, the third axis
    // chosen and an inverse mass of 0.5: others = 16, inside = 1.5 * 0.5 * 12 = 9, e = 1.5. A
    // result of 0 or less gives no shift, which also keeps sqrt away from negative input.
    const float others = diagonal[0] + diagonal[1] + diagonal[2] - diagonal[k];
    const float inside = 1.5f * dyna->f_InvMass * (others - diagonal[k]);
    const float e = inside > 0.0f ? 0.5f * std::sqrt(inside) : 0.0f;
    MATH_tdst_Vector_ q = s->st_CenterOfMass;
    // The shift is made in local space, before the transform. It goes against the axis if that
    // points up and along it if it points down, so in the world it is downwards either way.
    float* axis[3] = {&q.x, &q.y, &q.z};
    *axis[k] += zOf[k] >= 0.0f ? -e : e;
    MATH_tdst_Vector_ w;
    MATH_TransformVertex(&w, m, &q);
    return w;
}

}  // namespace

// Copies the settings but not the running state: the reference point and timer start at 0, and
// ul_Started = 0 keeps Apply idle until Unapply has run. The copied ul_Measure is chosen again at
// that point.
MDF_Disturber::MDF_Disturber(OBJ_tdst_GameObject_* owner, const MDF_Disturber* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_Disturber;
    if (from != nullptr) {
        f_StrengthFactor = from->f_StrengthFactor;
        ul_Measure = from->ul_Measure;
        f_Strength = from->f_Strength;
        ul_RandomMode = from->ul_RandomMode;
        f_RandomAmplitude = from->f_RandomAmplitude;
        f_RandomPeriod = from->f_RandomPeriod;
        ul_ParticleDisturbance = from->ul_ParticleDisturbance;
        for (int i = 0; i < 7; ++i) af_Particle[i] = from->af_Particle[i];
        ul_GrassDisturbance = from->ul_GrassDisturbance;
        st_Grass = from->st_Grass;
        ul_Reserved = from->ul_Reserved;
        for (int i = 0; i < 12; ++i) af_Reserved[i] = from->af_Reserved[i];
        ul_ReservedFlag = from->ul_ReservedFlag;
    }
    ChangeFlags(ul_Flags | MDF_C_Modifier_ApplyGao);
    ul_Started = 0;
    st_Reference = {0.0f, 0.0f, 0.0f};
    f_RandomTimer = 0.0f;
}

MDF_Disturber::~MDF_Disturber() {
    // This field also decides whether there are grass records to withdraw, which is why Load sets
    // it to 0 in its scratch copy before that is destroyed.
    if (ul_GrassDisturbance == 0) return;
    // Records of a disturber destroyed by the loader are left to the frame
    // swap: the lists belong to the main thread.
    if (gpLoader != nullptr && gpLoader->InLoaderThread()) return;
    GRA_RemoveDisturber(this);
}

// Only the first call does anything: it picks the way of measuring and lets Apply start. The jump
// measure goes to animated dynamic objects with a skeleton, and to objects that are not dynamic
// and have no random mode. The rest, such as a dynamic object without a skeleton, get the plain
// one.
void MDF_Disturber::Unapply(GRO_tdst_Struct_*) {
    if (ul_Started != 0) return;
    OBJ_tdst_GameObject_* o = pst_GO;
    const bool animated = o != nullptr && (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) &&
                          (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) && HasSkeleton(o);
    const bool still = o != nullptr && (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Dyna) == 0 && ul_RandomMode == 0;
    ul_Measure = animated || still ? kJumpMeasure : kPlainMeasure;
    ul_Started = 1;
}

// Sets f_Strength and the motion since the last call, as old position minus new, so the vector
// points back to where the object was. The jump measure comes first, so random mode has no effect
// on objects that use it. False is returned only while random mode waits for its period; strength
// and motion are then left unset by this call.
bool MDF_Disturber::Measure(OBJ_tdst_GameObject_* o, MATH_tdst_Vector_* motion) {
    const MATH_tdst_Vector_ p = o->pst_GlobalMatrix->T;
    if (ul_Measure == kJumpMeasure) {
        const MATH_tdst_Vector_ d = Minus(st_Reference, p);
        f_Strength = Length(d) * f_StrengthFactor;
        const float z = std::fabs(d.z);
        // Applies when the height change, up or down, is more than twice each sideways part. A
        // move of 0.5 straight down with a factor of 2 gives 0.5 * 2 = 1, plus 50 * 2 * 0.5 + 50 =
        // 100, so 101.
        if (z > 2.0f * std::fabs(d.x) && z > 2.0f * std::fabs(d.y) && z > kVerticalEpsilon)
            f_Strength += kJumpBonus * f_StrengthFactor * z + kJumpBonus;
        *motion = d;
        st_Reference = p;
        return true;
    }
    if (ul_RandomMode != 0) {
        const CTimeManager* clock = CTimeManager::GetInstance();
        f_RandomTimer += clock != nullptr ? clock->GetDT() : 0.0f;
        if (!(f_RandomTimer > f_RandomPeriod)) return false;
        // Takes off one period instead of clearing the timer, so the excess counts towards the
        // next draw. With a period of 0.5, a timer of 0.4 and a step of 0.2, a draw is made and
        // 0.1 remains.
        f_RandomTimer -= f_RandomPeriod;
        f_Strength = RandomManager::Instance().RandFloat(RandomManager::CLibrary, -f_RandomAmplitude, f_RandomAmplitude);
        *motion = {0.0f, 0.0f, 0.0f};
        st_Reference = p;
        return true;
    }
    const DYN_tdst_Dyna_* dyna = DynaOf(o);
    if (dyna != nullptr && dyna->pst_Solid != nullptr) {
        const MATH_tdst_Vector_ w = BodyBottom(o, dyna);
        const MATH_tdst_Vector_ d = Minus(st_Reference, w);
        f_Strength = Length(d) * f_StrengthFactor;
        if (d.z > 2.0f * d.x && d.z > 2.0f * d.y) f_Strength += kPlainVertical * f_StrengthFactor * std::fabs(d.z);
        *motion = d;
        // The reference must be the same point that was measured, here the bottom of the body.
        // Storing the object's position would show up as motion on the next call.
        st_Reference = w;
        return true;
    }
    const MATH_tdst_Vector_ d = Minus(st_Reference, p);
    f_Strength = Length(d) * f_StrengthFactor;
    const float z = std::fabs(d.z);
    // Unlike the jump bonus, this has no flat part: 0.5 straight down with a factor of 2 gives 1 +
    // 5 * 2 * 0.5 = 6.
    if (z > 2.0f * std::fabs(d.x) && z > 2.0f * std::fabs(d.y)) f_Strength += kPlainVertical * f_StrengthFactor * z;
    *motion = d;
    st_Reference = p;
    return true;
}

// Fills one record and hands it to every generator slot of the displayed objects that accept
// disturbers and whose box contains the owner's position. It relies on Measure having set
// f_Strength, and on Apply having checked the owner's matrix.
void MDF_Disturber::RegisterWithParticles(OBJ_tdst_GameObject_* owner, const MATH_tdst_Vector_& motion) {
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    if (world == nullptr) return;
    const MATH_tdst_Matrix_* m = owner->pst_GlobalMatrix;
    PAG_tdst_Disturber_ record{};
    record.st_Centre = m->T;
    const bool slice = (owner->c_MiscFlags & kSliceFlag) != 0;
    // In slice mode the direction comes from the owner's K axis instead of its motion, and the
    // mode value -1 marks the record as a slice.
    record.f_MotionX = slice ? m->Kx : motion.x;
    record.f_MotionY = slice ? m->Ky : motion.y;
    record.f_Mode = slice ? -1.0f : 0.0f;
    record.f_Strength = f_Strength;
    // Load fills af_Particle in this order, so the indexes are part of the record's layout.
    record.f_Radius = af_Particle[0];
    record.f_FrontFactor = af_Particle[1];
    record.f_FrontSpin = af_Particle[2];
    record.f_SideFactor = af_Particle[3];
    record.f_SideSpin = af_Particle[4];
    record.f_SideMin = af_Particle[5];
    record.f_SideMax = af_Particle[6];
    if (slice) record.st_SliceNormal = {m->Ix, m->Iy, m->Iz};
    const MATH_tdst_Vector_& p = m->T;
    const TAB_tdst_PFtable_& table = world->st_ParticleDisplay;
    for (TAB_tdst_PFelem_* e = table.p_Table; e != nullptr && e < table.p_NextElem; ++e) {
        auto* o = static_cast<OBJ_tdst_GameObject_*>(e->p_Pointer);
        // The hole test must come first, because the other tests read through the pointer.
        if (TAB_b_IsAHole(o) || (o->ul_IdentityFlags & OBJ_C_IdentityFlag_Visu) == 0 || o->pst_BV == nullptr) continue;
        const PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(o);
        PAG_tdst_Buffers_* buffers = resource != nullptr ? PAG_pst_GetBuffers(o) : nullptr;
        if (buffers == nullptr || buffers->dst_Generators == nullptr) continue;
        if ((resource->ul_Flags2 & kParticleFlag2Disturbers) == 0) continue;
        const MATH_tdst_Vector_& at = o->pst_GlobalMatrix->T;
        const float* bv = o->pst_BV;
        // The box holds three minima, then three maxima, relative to the object's position;
        // rotation is not applied. An object at x = 10 with limits -2 and 2 takes in owners
        // between 8 and 12, the limits themselves excluded.
        const bool inside = p.x > bv[0] + at.x && p.x < bv[3] + at.x && p.y > bv[1] + at.y && p.y < bv[4] + at.y &&
                            p.z > bv[2] + at.z && p.z < bv[5] + at.z;
        if (!inside) continue;
        for (int32_t s = 0; s < buffers->l_NbSlots; ++s) PAG_RegisterDisturber(&buffers->dst_Generators[s], owner, &record);
    }
}

// Checks the matrix here because Measure and RegisterWithParticles use it unchecked. When Measure
// returns false, neither particles nor grass are disturbed in this call.
void MDF_Disturber::Apply(GRO_tdst_Struct_*) {
    OBJ_tdst_GameObject_* owner = pst_GO;
    if (ul_Started == 0 || owner == nullptr || owner->pst_GlobalMatrix == nullptr) return;
    MATH_tdst_Vector_ motion;
    if (!Measure(owner, &motion)) return;
    if (ul_ParticleDisturbance != 0) RegisterWithParticles(owner, motion);
    if (ul_GrassDisturbance != 0) GRA_DisturbGrass(owner, this, &st_Grass);
}

// Reads into a scratch copy and takes the fields over only once the whole record has been read, so
// a refused record changes nothing. Success returns the bytes read, refusal available + 1.
uint32_t MDF_Disturber::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    if (!r.Failed() && version > MDF_C_DisturberRecordVersion) {
        LOG_Msg(0, 2, "MDF_Disturber: record version %u is unknown; the object is refused", version);
        return available + 1;
    }
    // Starting from this object's values means that fields an older version lacks stay as they
    // are. The particle and grass switches are the exception: they become 0 when not stored.
    MDF_Disturber read(nullptr, this);
    read.f_StrengthFactor = r.F32();
    if (version >= 2) {
        read.ul_RandomMode = r.U32();
        read.f_RandomAmplitude = r.F32();
        read.f_RandomPeriod = r.F32();
    }
    // These 40 bytes exist only in version 2. All later reads need version 3 or more, so the skip
    // matters only for the length returned.
    if (version == 2) r.Skip(10 * 4);
    if (version >= 3) {
        read.ul_Reserved = r.U32();
        for (float& f : read.af_Reserved) f = r.F32();
    }
    read.ul_ParticleDisturbance = version >= 8 ? r.U32() : 0;
    // The seven values are stored only when the switch is on, so the record's length depends on
    // the value just read.
    if (version >= 8 && read.ul_ParticleDisturbance != 0)
        for (float& f : read.af_Particle) f = r.F32();
    if (version >= 9) read.ul_ReservedFlag = r.U32() != 0 ? 1 : 0;
    read.ul_GrassDisturbance = 0;
    if (version >= 11) {
        read.ul_GrassDisturbance = r.U32();
        read.st_Grass.radius = r.F32();
        read.st_Grass.value2 = r.F32();
        read.st_Grass.value3 = r.U32();
        read.st_Grass.value4 = r.F32();
        read.st_Grass.heightOffset = r.F32();
    }
    if (r.Failed()) {
        // The scratch copy is destroyed on return, and a nonzero switch would make its destructor
        // withdraw grass records.
        read.ul_GrassDisturbance = 0;
        LOG_Msg(0, 2, "MDF_Disturber: the record ends before its last field; the object is refused");
        return available + 1;
    }
    // Only stored settings are taken over; the measure, the reference point and the started state
    // stay as they were.
    f_StrengthFactor = read.f_StrengthFactor;
    ul_RandomMode = read.ul_RandomMode;
    f_RandomAmplitude = read.f_RandomAmplitude;
    f_RandomPeriod = read.f_RandomPeriod;
    ul_Reserved = read.ul_Reserved;
    for (int i = 0; i < 12; ++i) af_Reserved[i] = read.af_Reserved[i];
    ul_ParticleDisturbance = read.ul_ParticleDisturbance;
    for (int i = 0; i < 7; ++i) af_Particle[i] = read.af_Particle[i];
    ul_ReservedFlag = read.ul_ReservedFlag;
    ul_GrassDisturbance = read.ul_GrassDisturbance;
    st_Grass = read.st_Grass;
    // The scratch copy never registered; it must not withdraw anything.
    read.ul_GrassDisturbance = 0;
    return r.Offset();
}

void MDF_Disturber_Register(bool remove) {
    MDF_RegisterModifierKind(MDF_C_Modifier_Disturber, remove ? nullptr : &CreateDisturber);
}
