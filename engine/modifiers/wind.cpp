// The wind system (wind.h). A dynamic current examines one source per
// object per distinct clock time, in turn, with at most one shelter ray,
// instead of every source every frame.
#include "engine/modifiers/wind.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/keyref/loa.h"
#include "engine/base/loa/loa_read.h"
#include "engine/base/log.h"
#include "engine/base/timemanager.h"
#include "engine/modifiers/mdf_wind.h"
#include "engine/physics/col_ray.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_reader.h"
#include "engine/world/wor.h"
#include "render/effects/pag.h"

// Turns sources placed by their owner objects into a wind vector for the objects that ask. A
// source's Update sets its wind from the clock through the wave and noise functions.
// CWindManager::GetWind then serves a static current from its one source, or moves a dynamic
// current's scan on by one source before averaging its two slots. The volume test decides which
// sources the scan puts in the slots, the attenuation how strongly they act. The manager lists
// sources without holding references, while currents hold counted ones.
CWindManager* CWindManager::m_Instance = nullptr;

namespace {

constexpr float kWindFarAway = 3.4028220e38f;  // the float 0x7F7FFFF8
constexpr int32_t kWindMatrixScale = 8;

// A hole is a null cell or one whose low two bits are 01. A real source is aligned to at least 4
// bytes, so its address cannot be taken for a hole.
bool WindIsHole(const void* p) { return p == nullptr || (reinterpret_cast<uintptr_t>(p) & 3u) == 1u; }

// Cells are whole numbers of wave periods: a phase past 2^30 (or not a
// number) is brought back into range so that it always names a cell.
float WindPhase(float x) {
    // 2^30 fits a 32 bit long, so the callers' casts to long are defined. It is also even, so fmod
    // keeps odd cells odd. A NaN fails the comparison below and ends as 0, as infinity does.
    constexpr float kRange = 1073741824.0f;
    if (std::fabs(x) < kRange) return x;
    return std::isfinite(x) ? std::fmod(x, kRange) : 0.0f;
}

// Unsigned arithmetic wraps, so negative cells hash like positive ones. The mask leaves 31 bits,
// which Noise1D maps to -1..1 and PseudoRandom to 0..1: the hash of 0 gives about -0.2818 and
// 0.6409.
uint32_t WindHash(long n) {
    const uint32_t x = static_cast<uint32_t>(n);
    const uint32_t m = (x << 13) ^ x;
    return (m * (m * m * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu;
}

}  // namespace

// ---------------------------------------------------------------------------
// Noise
// ---------------------------------------------------------------------------

float Noise1D(long n) { return static_cast<float>(1.0 - WindHash(n) / 1073741824.0); }
float PseudoRandom(long n) { return static_cast<float>(WindHash(n) / 2147483648.0); }

float SmoothedNoise1D(long n) { return 0.25f * Noise1D(n - 1) + 0.5f * Noise1D(n) + 0.25f * Noise1D(n + 1); }

float InterpolatedNoise1D(float x) {
    x = WindPhase(x);
    long i = static_cast<long>(x);
    // The cast truncates towards zero, so below zero the cell is one lower: -0.25 gives cell -1
    // and f = 0.75.
    if (x < 0.0f) i -= 1;
    const float f = x - static_cast<float>(i);
    return SmoothedNoise1D(i) * (1.0f - f) + SmoothedNoise1D(i + 1) * f;
}

// A wave that rises from 0 at even whole numbers to 1 at odd ones and falls back. Period jitter
// moves the turning points, bias skews the slopes, and amplitude jitter pulls the low and high
// points inward.
float Swave(float x, float bias, float periodJitter, float amplitudeJitter) {
    x = WindPhase(x);
    long cell = static_cast<long>(std::floor(x));
    long next = cell + 1;
    float f = x - static_cast<float>(cell);
    if (periodJitter != 0.0f) {
        float lo = periodJitter * (PseudoRandom(17 * cell) - 0.5f);
        float hi = 1.0f + periodJitter * (PseudoRandom(17 * next) - 0.5f);
        // A phase before the jittered start lo belongs to the cell before, so the view shifts by
        // one: with f = 0.05 and lo = 0.1, f becomes 1.05 and hi 1.1, the same boundary seen from
        // the earlier cell. Only the other end needs a new hash.
        if (f < lo) {
            f += 1.0f;
            cell -= 1;
            next -= 1;
            hi = lo + 1.0f;
            lo = periodJitter * (PseudoRandom(17 * cell) - 0.5f);
        } else if (f > hi) {
            f -= 1.0f;
            cell += 1;
            next += 1;
            lo = hi - 1.0f;
            hi = 1.0f + periodJitter * (PseudoRandom(17 * next) - 0.5f);
        }
        f = (f - lo) / (hi - lo);
    }
    // An odd cell falls, so it is mirrored into a rise. Swapping the ends makes `cell` the even
    // low point and `next` the odd high point, so neighbouring cells hash the same number for the
    // end they share.
    if ((cell & 1) != 0) {
        f = 1.0f - f;
        cell += 1;
        next -= 1;
    }
    // Both forms keep 0 and 1 in place and move what lies between: at f = 0.5 a bias of 0.5 gives
    // 0.5 / 0.75 = 2/3, and -0.5 gives 0.25 / 0.75 = 1/3.
    if (bias < 0.0f)
        f = (bias * f + f) / (bias * f + 1.0f);
    else if (bias > 0.0f)
        f = f / (bias * f + 1.0f - bias);
    f = f * f * (3.0f - 2.0f * f);
    if (amplitudeJitter != 0.0f) {
        const float a = 0.5f * amplitudeJitter * PseudoRandom(97 * cell);
        const float b = 0.5f * amplitudeJitter * PseudoRandom(97 * next);
        // The low end becomes a and the high end 1 - b.
        f = f * (1.0f - a - b) + a;
    }
    return f;
}

// The clock's count times 1e-6, so 2500000 reads as 2.5. Without a clock the time stays 0.
float WIND_f_GetTime() {
    const CTimeManager* clock = CTimeManager::GetInstance();
    return clock != nullptr ? static_cast<float>(clock->GetTotalScaledTime()) * 1e-6f : 0.0f;
}

// ---------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------

CWindSource* CWindSource::Clone() const {
    // The copy gets one reference of its own, for the caller, however many the original has. The
    // result is null when memory runs out.
    auto* copy = new (std::nothrow) CWindSource(*this);
    if (copy != nullptr) copy->l_RefCount = 1;
    return copy;
}

void CWindSource::Init(OBJ_tdst_GameObject_* owner) {
    pst_Owner = owner;
    UpdateInvMatrix();
    st_LocalDirection = {0.0f, 1.0f, 0.0f};
}

void CWindSource::Reset() {
    f_Strength = 0.0f;
    st_Wind = {0.0f, 0.0f, 0.0f};
}

void CWindSource::DeleteRef() {
    if (--l_RefCount <= 0) delete this;
}

uint32_t CWindSource::Load(const char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const uint32_t version = r.U32();
    // A braced list is evaluated left to right, so the ten floats are read in record order; as
    // function arguments they need not be.
    const float values[10] = {r.F32(), r.F32(), r.F32(), r.F32(), r.F32(),
                              r.F32(), r.F32(), r.F32(), r.F32(), r.F32()};
    float nearDistance = 0.0f, farDistance = 0.0f;
    uint32_t noShelter = 0, follow = 0;
    // Versions 1 to 3 hold words around the two distances that are not kept, but they are read so
    // that the offset comes out right. Version 0 has no distances, so near and far stay 0.
    if (version >= 1 && version <= 3) {
        r.U32();
        r.U32();
        nearDistance = r.F32();
        farDistance = r.F32();
        if (version >= 2) r.U32();
        if (version == 3) {
            r.U32();
            r.F32();
        }
    } else if (version >= 4) {
        nearDistance = r.F32();
        farDistance = r.F32();
        if (version >= 5) noShelter = r.U32();
        if (version >= 6) follow = r.U32();
    }
    // Checked before the first member is written, so a record cut short leaves the source as it
    // was.
    if (r.Failed()) return available + 1;
    f_MinStrength = values[0];
    f_MaxStrength = values[1];
    f_AmplitudeJitter = values[2];
    f_Bias = values[3];
    f_PeriodJitter = values[4];
    f_Frequency = values[5];
    f_HalfWidth = values[6];
    f_HalfDepth = values[7];
    f_SwingAmplitude = values[8];
    f_SwingFrequency = values[9];
    f_Near = nearDistance;
    f_Far = farDistance;
    ul_NoShelterTest = noShelter;
    ul_FollowOwner = follow;
    Reset();
    return r.Offset();
}

void CWindSource::UpdateInvMatrix() {
    if (pst_Owner == nullptr || pst_Owner->pst_GlobalMatrix == nullptr) return;
    MATH_tdst_Matrix_ m = *pst_Owner->pst_GlobalMatrix;
    // Works on a copy, so the owner's matrix keeps its scale. Without the scale, positions in the
    // source's axes stay in world units and compare directly with f_Far and the half sizes.
    if ((m.lType & kWindMatrixScale) != 0) MATH_ClearScale(&m);
    MATH_InvertMatrix(&st_InvMatrix, &m);
}

void CWindSource::Update() {
    if (pst_Owner == nullptr || pst_Owner->pst_GlobalMatrix == nullptr) return;
    // A source that does not follow keeps the volume of its last UpdateInvMatrix, although its
    // wind direction below still turns with the owner.
    if (ul_FollowOwner != 0) UpdateInvMatrix();
    const float t = WIND_f_GetTime();
    const float s = Swave(t * f_Frequency, f_Bias, f_PeriodJitter, f_AmplitudeJitter);
    f_Strength = f_MinStrength + (f_MaxStrength - f_MinStrength) * s;
    const float a = f_SwingAmplitude * InterpolatedNoise1D(WIND_f_GetTime() * f_SwingFrequency);
    st_LocalDirection = {std::sin(a), std::cos(a), 0.0f};
    MATH_tdst_Vector_ world;
    MATH_TransformVector(&world, pst_Owner->pst_GlobalMatrix, &st_LocalDirection);
    // Normalised so that a scaled owner does not change the strength; a null vector has no length
    // to divide by.
    if (!MATH_b_IsExactlyNulVector(&world)) MATH_NormalizeEqualVector(&world);
    MATH_ScaleVector(&st_Wind, &world, f_Strength);
}

int CWindSource::IsInSource(OBJ_tdst_GameObject_* object, float* distance) {
    if (distance != nullptr) *distance = kWindFarAway;
    if (object == nullptr || object->pst_GlobalMatrix == nullptr || pst_Owner == nullptr) return 0;
    MATH_tdst_Vector_ c = object->pst_GlobalMatrix->T, p;
    if (object->pst_BV != nullptr) OBJ_BV_ComputeCenter(object, &c);
    MATH_TransformVertex(&p, &st_InvMatrix, &c);
    // Written as a negated test so that a NaN coordinate counts as outside. f_Near plays no part
    // here; it matters for the attenuation.
    if (!(p.y >= 0.0f && p.y <= f_Far && std::fabs(p.x) <= f_HalfWidth && std::fabs(p.z) <= f_HalfDepth)) return 0;
    int result = 1;
    if (ul_NoShelterTest == 0 && WOR_gpst_CurrentWorld != nullptr) {
        const MATH_tdst_Matrix_* owner = pst_Owner->pst_GlobalMatrix;
        MATH_tdst_Vector_ y{owner->Jx, owner->Jy, owner->Jz};
        float r = 0.0f;
        if (object->pst_BV != nullptr) {
            const float* bv = object->pst_BV;
            const int32_t kind = OBJ_BV_GetType(bv);
            if (kind == OBJ_C_BV_Sphere || kind == OBJ_C_BV_Cylinder) {
                r = bv[3];
            } else {
                const float ax = std::fabs(y.x), ay = std::fabs(y.y), az = std::fabs(y.z);
                // For a box, r is half the extent along the world axis nearest to the owner's Y
                // axis. With y = {0, 0, 1} that is axis 2, so r = 0.5 * (bv[5] - bv[2]).
                const int axis = (az >= ax && az >= ay) ? 2 : (ay >= ax ? 1 : 0);
                r = 0.5f * (bv[3 + axis] - bv[axis]);
            }
        }
        const float offset = r * 0.5f;
        MATH_tdst_Vector_ d;
        MATH_NegVector(&d, &y);
        if (!MATH_b_IsExactlyNulVector(&d)) MATH_NormalizeEqualVector(&d);
        MATH_tdst_Vector_ start = c;
        float length = p.y;
        // The ray runs from the object back to the source's plane, starting half of r upwind of
        // the centre: p.y = 5 and r = 1 give an offset of 0.5 and a length of 4.5. Closer than the
        // offset it starts at the centre, as the length would be negative.
        if (p.y >= offset) {
            MATH_AddScaleVector(&start, &c, &d, offset);
            length = p.y - offset;
        }
        COL_tdst_RayCast_ ray;
        ray.pi_Visibility = &result;
        ray.i_Collect = 1;
        ray.i_SkipCrossedMaterials = 1;
        ray.i_Skip1000Materials = 1;
        COL_ColMap_RayCast(WOR_gpst_CurrentWorld, object, &start, &d, length, ray);
    }
    // Also set for a sheltered object, for which the result is 0.
    if (distance != nullptr) *distance = std::fmin(*distance, p.y);
    return result;
}

// The distance is measured between the two positions along the wind, so an object upwind of the
// source gets the full factor. A far distance of 0, or one below the near distance, means no
// attenuation.
void ComputeAttenuatedWindVector(MATH_tdst_Vector_* out, float* factor, CWindSource* source,
                                 OBJ_tdst_GameObject_* object) {
    *out = source->st_Wind;
    float f = 1.0f;
    const float norm = MATH_f_NormVector(out);
    if (source->f_Far != 0.0f && source->f_Far >= source->f_Near && norm != 0.0f && object != nullptr &&
        object->pst_GlobalMatrix != nullptr && source->pst_Owner != nullptr &&
        source->pst_Owner->pst_GlobalMatrix != nullptr) {
        MATH_tdst_Vector_ v, dir;
        MATH_SubVector(&v, &object->pst_GlobalMatrix->T, &source->pst_Owner->pst_GlobalMatrix->T);
        MATH_ScaleVector(&dir, out, 1.0f / norm);
        const float along = MATH_f_DotProduct(&v, &dir);
        if (along > source->f_Far)
            f = 0.0f;
        else if (along > source->f_Near)
            f = source->f_Far > source->f_Near ? 1.0f - (along - source->f_Near) / (source->f_Far - source->f_Near)
                                               : 0.0f;
        MATH_ScaleVector(out, out, f);
    }
    if (factor != nullptr) *factor = f;
}

// ---------------------------------------------------------------------------
// Currents
// ---------------------------------------------------------------------------

CCurrentStaticWind::~CCurrentStaticWind() {
    if (pst_Source != nullptr) pst_Source->DeleteRef();
}

void CCurrentStaticWind::Reinit() {
    if (pst_Source != nullptr) pst_Source->DeleteRef();
    pst_Source = nullptr;
    if (pst_SourceObject == nullptr) return;
    // The source object's wind modifier, wherever it stands in its list.
    auto* wind = static_cast<MDF_Wind*>(MDF_pst_GetByType(pst_SourceObject, MDF_C_Modifier_Wind, 1, 0));
    if (wind == nullptr || wind->pst_Source == nullptr) {
        LOG_Msg(0, 2, "WIND: the static wind's source object carries no wind modifier; no wind");
        return;
    }
    pst_Source = wind->pst_Source;
    pst_Source->AddRef();
}

// Answers 1 even when the attenuation brings the wind down to zero; 0 means there is no source,
// and out is then not written.
int CCurrentStaticWind::GetWind(MATH_tdst_Vector_* out, OBJ_tdst_GameObject_* object) {
    if (pst_Source == nullptr) return 0;
    ComputeAttenuatedWindVector(out, nullptr, pst_Source, object);
    return 1;
}

uint32_t CCurrentStaticWind::Load(const char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    r.U32();
    const uint32_t key = r.U32();
    if (r.Failed()) return available + 1;
    // Only the object is linked here; its source is looked up by Reinit, which has to run after
    // the reference is filled in.
    if (key != 0xFFFFFFFFu) _LOA_MakeFileRef(key, &pst_SourceObject, &OBJ_ul_GameObjectCallback, 1, nullptr);
    return 8;
}

CCurrentDynamicWind::~CCurrentDynamicWind() { Reinit(); }

void CCurrentDynamicWind::Reinit() {
    for (CWindSource*& slot : apst_Slots) {
        if (slot != nullptr) slot->DeleteRef();
        slot = nullptr;
    }
    ul_ScanIndex = 0;
}

int CCurrentDynamicWind::GetWind(MATH_tdst_Vector_* out, OBJ_tdst_GameObject_* object) {
    *out = {0.0f, 0.0f, 0.0f};
    float sum = 0.0f;
    int filled = 0;
    for (CWindSource* slot : apst_Slots) {
        if (slot == nullptr) continue;
        MATH_tdst_Vector_ v;
        float f = 1.0f;
        ComputeAttenuatedWindVector(&v, &f, slot, object);
        MATH_AddVector(out, out, &v);
        sum += f;
        filled = 1;
    }
    // Divides only when the factors add up to more than 1. Two sources at 0.5 are simply added,
    // and a single faded source is not raised back to full strength.
    if (sum > 1.0f) MATH_ScaleVector(out, out, 1.0f / sum);
    return filled;
}

void CCurrentDynamicWind::AddWindSource(CWindSource* source) {
    if (source == nullptr || apst_Slots[0] == source || apst_Slots[1] == source) return;
    // Slot 1 fills first. While it is full, a newcomer goes to slot 0 and displaces what is there.
    const int at = apst_Slots[1] == nullptr ? 1 : 0;
    if (apst_Slots[at] != nullptr) apst_Slots[at]->DeleteRef();
    apst_Slots[at] = source;
    source->AddRef();
}

void CCurrentDynamicWind::RemoveWindSource(CWindSource* source) {
    for (CWindSource*& slot : apst_Slots) {
        if (slot != source || slot == nullptr) continue;
        slot->DeleteRef();
        slot = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Manager
// ---------------------------------------------------------------------------

CWindManager::CWindManager() { TAB_Ptable_Init(&st_Sources, 4, 0.1f); }
CWindManager::~CWindManager() { TAB_Ptable_Close(&st_Sources); }

void CWindManager::CreateInstance() {
    if (m_Instance == nullptr) m_Instance = new (std::nothrow) CWindManager();
}

// No reference is taken, so a source has to be removed from the list before it is freed.
void CWindManager::AddWindSource(CWindSource* source) {
    if (source == nullptr) return;
    TAB_ppv_Ptable_AddElemWithResize(&st_Sources, source);
}

void CWindManager::RemoveWindSource(CWindSource* source) {
    if (source != nullptr && TAB_ppv_Ptable_GetElemWithPointer(&st_Sources, source) != nullptr)
        TAB_Ptable_RemoveElemWithPointer(&st_Sources, source);
}

int CWindManager::GetWind(OBJ_tdst_GameObject_* object, CCurrentWind* current, MATH_tdst_Vector_* out) {
    *out = {0.0f, 0.0f, 0.0f};
    if (current == nullptr) return 0;
    if (current->GetType() == WIND_C_Static) return current->GetWind(out, object);
    if (current->GetType() != WIND_C_Dynamic) return 0;
    auto* dynamic = static_cast<CCurrentDynamicWind*>(current);
    const float now = WIND_f_GetTime();
    // Further calls at the same clock time use the slots as they are, so the particles can ask the
    // same current without moving its scan on.
    if (now != dynamic->f_LastScanTime) {
        const uint32_t cells = st_Sources.p_Table != nullptr ? uint32_t(st_Sources.p_NextElem - st_Sources.p_Table) : 0u;
        if (st_Sources.ul_NbElems != 0 && cells != 0) {
            // The next filled cell after the last one examined, wrapping.
            for (uint32_t step = 1; step <= cells; ++step) {
                // With 3 cells and index 2 the order is 0, 1, 2. The last step returns to the
                // starting cell, so a lone source is examined again.
                const uint32_t at = (dynamic->ul_ScanIndex + step) % cells;
                void* entry = st_Sources.p_Table[at];
                if (WindIsHole(entry)) continue;
                auto* source = static_cast<CWindSource*>(entry);
                dynamic->ul_ScanIndex = at;
                if (source->IsInSource(object, nullptr) != 0)
                    dynamic->AddWindSource(source);
                else
                    dynamic->RemoveWindSource(source);
                break;
            }
        }
        dynamic->f_LastScanTime = WIND_f_GetTime();
    }
    return dynamic->GetWind(out, object);
}

// ---------------------------------------------------------------------------
// Module
// ---------------------------------------------------------------------------

namespace {

CCurrentWind* WindCreateStatic() { return new (std::nothrow) CCurrentStaticWind(); }
CCurrentWind* WindCreateDynamic() { return new (std::nothrow) CCurrentDynamicWind(); }
uint32_t WindLoadStatic(CCurrentWind* wind, char* cursor, uint32_t available) {
    // static_cast does not check the type, so it is tested first; a refusal returns more than was
    // available.
    if (wind == nullptr || wind->GetType() != WIND_C_Static) return available + 1;
    return static_cast<CCurrentStaticWind*>(wind)->Load(cursor, available);
}
void WindReinit(CCurrentWind* wind) {
    if (wind != nullptr) wind->Reinit();
}
void WindDestroy(CCurrentWind* wind) { delete wind; }

// Particles feel the wind of their object's current, as the other callers
// do; an object without an extended part or a current feels none.
bool WindForParticles(OBJ_tdst_GameObject_* object, int32_t /*sector*/, MATH_tdst_Vector_* out) {
    CWindManager* manager = CWindManager::GetInstance();
    if (manager == nullptr || object == nullptr || object->pst_Extended == nullptr) return false;
    return manager->GetWind(object, object->pst_Extended->pst_Wind, out) != 0;
}

}  // namespace

void WIND_InitWindManager() {
    CWindManager::CreateInstance();
    OBJ_tdst_Services_& s = OBJ_g_Services;
    s.CCurrentStaticWind_Create = &WindCreateStatic;
    s.CCurrentDynamicWind_Create = &WindCreateDynamic;
    s.CCurrentStaticWind_Load = &WindLoadStatic;
    s.Wind_Reinit = &WindReinit;
    s.Wind_Destroy = &WindDestroy;
    MDF_Wind_Register(false);
    PAG_g_Services.pfn_GetWind = &WindForParticles;
}

// Cuts the callers off before the manager is deleted. The sources are not freed with it, because
// it only lists them.
void WIND_CloseWindManager() {
    PAG_g_Services.pfn_GetWind = nullptr;
    MDF_Wind_Register(true);
    OBJ_tdst_Services_& s = OBJ_g_Services;
    s.CCurrentStaticWind_Create = nullptr;
    s.CCurrentDynamicWind_Create = nullptr;
    s.CCurrentStaticWind_Load = nullptr;
    s.Wind_Reinit = nullptr;
    s.Wind_Destroy = nullptr;
    delete CWindManager::m_Instance;
    CWindManager::m_Instance = nullptr;
}
