// The reverb zone (mdf_audio.h) and the sound-bank modifier
// (mdf_soundbank.h). Main thread; the reverb zone runs in the generic pass.
//
// Reverb zone record (loader's byte order):
//   size (s32: the bytes after the version word)   version (u32)
//   version 1: reverb type (u32);  any other version: `size` bytes skipped
// Sound bank record: has-bank (s32)   [has-bank nonzero: bank key (s32)]
// A record that runs past the bytes present is refused whole.
#include <new>

#include "engine/base/keyref/loa.h"
#include "engine/base/mem.h"
#include "engine/modifiers/mdf_audio.h"
#include "engine/modifiers/mdf_local.h"
#include "engine/modifiers/mdf_soundbank.h"
#include "engine/physics/col_int.h"
#include "engine/world/object/obj.h"
#include "engine/world/object/obj_bv.h"
#include "engine/world/object/obj_reader.h"
#include "render/model/geo.h"
#include "render/model/gro.h"

namespace {

constexpr uint32_t kReverbVersion = 1;
constexpr uint32_t kEvaluated = 0x1;
constexpr uint32_t kCallPeriod = 5;

void SetReverb(uint32_t type) {
    if (MDF_g_AudioHooks.CAudioManager_SetReverbType != nullptr) MDF_g_AudioHooks.CAudioManager_SetReverbType(type);
}

bool InEngine(const OBJ_tdst_GameObject_* o) {
    return o != nullptr && (o->ul_StatusAndControlFlags & OBJ_C_ControlFlag_InEngine) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reverb zone
// ---------------------------------------------------------------------------

MDF_AudioReverbZone::MDF_AudioReverbZone(OBJ_tdst_GameObject_* owner, const MDF_AudioReverbZone*)
    : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_AudioReverbZone;
    MakeDefault();
    (void)Validate();
    ul_Flags |= MDF_C_Modifier_ApplyGen;
}

MDF_AudioReverbZone::~MDF_AudioReverbZone() {
    _MEM_Free(pst_Hull);
    pst_Hull = nullptr;
    if (MDF_b_AudioActive() && ul_ReverbSet != 0) SetReverb(0);
    ul_Flags = MDF_C_Modifier_Inactive;
}

void MDF_AudioReverbZone::MakeDefault() {
    ul_ZoneFlags = 0;
    l_HullCount = 0;
    pst_Hull = nullptr;
    ul_ReverbType = 0;
    ul_CallCounter = 0;
    ul_ReverbSet = 0;
}

uint32_t MDF_AudioReverbZone::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const int32_t size = static_cast<int32_t>(r.U32());
    const uint32_t version = r.U32();
    if (r.Failed()) return available + 1;
    if (version == kReverbVersion) {
        const uint32_t type = r.U32();
        if (r.Failed()) return available + 1;
        ul_ZoneFlags = 0;
        ul_ReverbType = type;
        return r.Offset();
    }
    // A zone of another version tells its length only by its size; one that
    // does not fit is refused rather than read as the next record.
    if (size < 0) return available + 1;
    r.Skip(static_cast<uint64_t>(size));
    return r.Failed() ? available + 1 : r.Offset();
}

bool MDF_AudioReverbZone::IsActorInsideOfZone(OBJ_tdst_GameObject_* object) {
    OBJ_tdst_GameObject_* owner = pst_GO;
    if (!InEngine(owner) || object == nullptr || object->pst_GlobalMatrix == nullptr ||
        owner->pst_GlobalMatrix == nullptr || MDF_g_AudioHooks.CAudioConvexHullBuilder_IsVertexInsideHull == nullptr)
        return false;
    const MATH_tdst_Vector_* p = &object->pst_GlobalMatrix->T;
    if (!MDF_g_AudioHooks.CAudioConvexHullBuilder_IsVertexInsideHull(p, &owner->pst_GlobalMatrix->T, l_HullCount,
                                                                     pst_Hull))
        return false;
    const float* bv = owner->pst_BV;
    if (bv == nullptr || OBJ_BV_GetType(bv) != OBJ_C_BV_AABBox) return false;
    const MATH_tdst_Vector_ lo = {bv[0], bv[1], bv[2]}, hi = {bv[3], bv[4], bv[5]};
    return INT_GlobalPointAABBox(&lo, &hi, owner->pst_GlobalMatrix, p);
}

void MDF_AudioReverbZone::Apply(GRO_tdst_Struct_*) {
    if (!MDF_b_AudioActive()) return;
    if (++ul_CallCounter >= kCallPeriod) {
        ul_CallCounter = 0;
        ul_ZoneFlags &= ~kEvaluated;
    }
    if (ul_ZoneFlags & kEvaluated) return;
    if (pst_Hull == nullptr) {
        GRO_tdst_Visu_* visu = MDF_VisuOf(pst_GO);
        GRO_tdst_Struct_* geometry = visu != nullptr ? visu->pst_Object : nullptr;
        if (geometry != nullptr && GRO_l_GetKind(geometry) == GRO_C_Geometry &&
            MDF_g_AudioHooks.CAudioConvexHullBuilder_BuildConvexHull != nullptr) {
            int count = 0;
            if (!MDF_g_AudioHooks.CAudioConvexHullBuilder_BuildConvexHull(&count, &pst_Hull,
                                                                          GRO_p_GetMainGeo(geometry)))
                return;
            l_HullCount = count;
        }
        if (pst_Hull == nullptr) return;
    }
    if (!Validate()) return;
    OBJ_tdst_GameObject_* reference = MDF_g_AudioHooks.CMicrophone_GetReferenceObject != nullptr
                                          ? MDF_g_AudioHooks.CMicrophone_GetReferenceObject()
                                          : nullptr;
    if (!InEngine(reference)) return;
    const bool inside = IsActorInsideOfZone(reference);
    if (inside && ul_ReverbSet == 0) {
        SetReverb(ul_ReverbType);
        ul_ReverbSet = 1;
    } else if (!inside && ul_ReverbSet != 0) {
        SetReverb(0);
        ul_ReverbSet = 0;
    }
    ul_ZoneFlags |= kEvaluated;
}

// ---------------------------------------------------------------------------
// Sound bank
// ---------------------------------------------------------------------------

namespace {

// The modifier of an object whose holders count it as they take what they
// hold (a loaded object, a copy: obj.h) counts the bank itself, as its key
// resolves or as it is copied; the attach of any other object counts it
// (MDF_SoundBank_AddRefAll). Either way its destructor gives it back.
bool OwnerCountsAsItTakes(const MDF_Modifier* modifier) {
    return modifier->pst_GO != nullptr && modifier->pst_GO->uc_HoldsCounted != 0;
}

void AddBankRef(CAudioBank* bank) {
    if (bank != nullptr && MDF_g_AudioHooks.CAudioBank_AddRef != nullptr) MDF_g_AudioHooks.CAudioBank_AddRef(bank);
}

void CountResolvedBank(uintptr_t address) { AddBankRef(reinterpret_cast<CAudioBank*>(address)); }

}  // namespace

MDF_SoundBank::MDF_SoundBank(OBJ_tdst_GameObject_* owner, const MDF_SoundBank* from) : MDF_Modifier(owner) {
    i_Type = MDF_C_Modifier_SoundBank;
    if (from == nullptr) return;
    pst_AudioBank = from->pst_AudioBank;
    if (OwnerCountsAsItTakes(this)) AddBankRef(pst_AudioBank);
}

MDF_SoundBank::~MDF_SoundBank() {
    if (pst_AudioBank != nullptr && MDF_g_AudioHooks.CAudioBank_RemoveRef != nullptr)
        MDF_g_AudioHooks.CAudioBank_RemoveRef(pst_AudioBank);
    pst_AudioBank = nullptr;
}

uint32_t MDF_SoundBank::Load(char* cursor, uint32_t available) {
    OBJ_cl_Reader r(cursor, available);
    const int32_t hasBank = static_cast<int32_t>(r.U32());
    const uint32_t key = hasBank != 0 ? r.U32() : 0;
    if (r.Failed()) return available + 1;
    static const LOA_tdst_Field_ s_bank{"game object", "sound bank modifier's bank", "sound bank"};
    if (key != 0 && key != 0xFFFFFFFFu && MDF_g_AudioHooks.SND_ul_CallbackLoadAudioBank != nullptr)
        (void)_LOA_MakeFieldRef(key, &pst_AudioBank, MDF_g_AudioHooks.SND_ul_CallbackLoadAudioBank, 1,
                                OwnerCountsAsItTakes(this) ? &CountResolvedBank : nullptr, &s_bank);
    return r.Offset();
}

void MDF_SoundBank_AddRefAll(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr || MDF_g_AudioHooks.CAudioBank_AddRef == nullptr) return;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        auto* bank = m->i_Type == MDF_C_Modifier_SoundBank ? dynamic_cast<MDF_SoundBank*>(m) : nullptr;
        if (bank != nullptr && bank->pst_AudioBank != nullptr) MDF_g_AudioHooks.CAudioBank_AddRef(bank->pst_AudioBank);
    }
}
