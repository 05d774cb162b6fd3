// The script particle and modifier functions (ai_particle.h) over the
// particle resource's fields and the object's modifier list. Main thread.
#include "script/library/ai_particle.h"

#include "engine/anim/ani.h"
#include "engine/base/random_manager.h"
#include "engine/modifiers/mdf_fx.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "render/effects/pag.h"

namespace {

// Bit of the object's c_MiscFlags that SetFlags and the reset function clear, leaving the other
// seven bits as they are.
constexpr uint8_t kMiscParticleDirty = 0x08;
// The highest parameter number accepted, not a count: the range tests use >, so 43 itself passes
// and 44 is refused.
constexpr uint32_t kLastParameter = 43;
constexpr int kByteParameter = 37;
constexpr uint8_t kSkeletonCanal = 255;
constexpr uint32_t kColourWords = 8;

// Kind k writes the colour words of kinds k to 7, in this order.
constexpr uint32_t kColourWordOfKind[kColourWords] = {2, 0, 1, 3, 6, 4, 5, 7};

// The object must not be null; a missing base or visual gives null instead. The callers here look
// for a particle resource or test the object first, and each tests the result, since a visual may
// have no buffers.
PAG_tdst_Buffers_* BuffersOf(OBJ_tdst_GameObject_* object) {
    if (object->pst_Base == nullptr || object->pst_Base->pst_Visu == nullptr) return nullptr;
    return object->pst_Base->pst_Visu->pst_ParticleBuffers;
}

// The resource's flags word and its buffers' copy gain `set`, then lose
// `clear`. The buffers must exist when there is a resource; a visual without
// them is left alone rather than written through null.
void SetFlags(OBJ_tdst_GameObject_* object, uint32_t PAG_tdst_Struct_::*word, uint32_t PAG_tdst_Buffers_::*copy, int set,
              int clear) {
    // This test has to come first because c_MiscFlags is written at the end even for an object
    // without a particle resource.
    if (object == nullptr) return;
    const auto apply = [set, clear](uint32_t& flags) {
        // Clearing comes last, so a bit named in both masks ends up 0. With flags 0x5, set 0x2 and
        // clear 0x3, the word becomes 0x7 and then 0x4.
        flags = (flags | static_cast<uint32_t>(set)) & ~static_cast<uint32_t>(clear);
    };
    if (PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object)) {
        // The same masks are applied to each word separately rather than copying one over the
        // other, so bits that already differed between resource and buffers, and are in neither
        // mask, still differ afterwards.
        apply(resource->*word);
        if (PAG_tdst_Buffers_* buffers = BuffersOf(object)) apply(buffers->*copy);
    }
    object->c_MiscFlags &= static_cast<uint8_t>(~kMiscParticleDirty);
}

// ChangeFlags receives the whole new word, so the modifier's other flags are carried over from
// ul_Flags. A 3D sound is stopped before its modifier goes inactive; unfreezing only clears the
// inactive bit and starts no sound here.
void Freeze(MDF_Modifier* modifier, bool freeze) {
    if (freeze) {
        if (modifier->i_Type == MDF_C_Modifier_Sound3D) AUDIO_ModifierSound_Stop(modifier);
        modifier->ChangeFlags(modifier->ul_Flags | MDF_C_Modifier_Inactive);
    } else {
        modifier->ChangeFlags(modifier->ul_Flags & ~MDF_C_Modifier_Inactive);
    }
}

// Only an object flagged as animated is asked for its animation reference. Null means there is no
// further object to search, and FreezeModifiers then stops.
OBJ_tdst_GameObject_* CanalObject(OBJ_tdst_GameObject_* object, uint8_t canal) {
    if ((object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0) return nullptr;
    return ANI_pst_GetObjectByAICanal(ANI_pst_GetReference(object), canal);
}

// Index -1 walks the modifiers of the type until neither the object nor its canal object gives
// another. Any other index touches one modifier at most. An object with nothing to freeze is
// passed over silently.
void FreezeModifiers(OBJ_tdst_GameObject_* object, uint8_t canal, int type, int index, bool freeze) {
    if (object == nullptr) return;
    if (index == -1) {
        for (int32_t i = 0;; ++i) {
            MDF_Modifier* modifier = MDF_pst_GetByType(object, type, 1, i);
            if (modifier == nullptr) {
                // From here on the loop works on the canal object, because the object variable
                // itself is replaced.
                object = CanalObject(object, canal);
                if (object == nullptr) return;
                modifier = MDF_pst_GetByType(object, type, 1, i);
                if (modifier == nullptr) return;
            }
            Freeze(modifier, freeze);
        }
    }
    MDF_Modifier* modifier = MDF_pst_GetByType(object, type, 0, index);
    if (modifier == nullptr) {
        OBJ_tdst_GameObject_* fallback = CanalObject(object, canal);
        if (fallback == nullptr) return;
        // The caller's index counts only on the object itself; the fallback takes entry 0 of the
        // type on the canal object, whichever index was asked for.
        modifier = MDF_pst_GetByType(fallback, type, 1, 0);
        if (modifier == nullptr) return;
    }
    Freeze(modifier, freeze);
}

}  // namespace

int AI_EvalFunc_PAG_AddGenerator_C(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position, MATH_tdst_Vector_* a,
                                   MATH_tdst_Vector_* b, MATH_tdst_Vector_* c, OBJ_tdst_GameObject_* owner) {
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return 0;
    // The last argument is fixed at 0.0, so a script has no say in it.
    return PAG_i_AddGenerator(resource, object, position, a, b, c, owner, 0.0f);
}

void AI_EvalFunc_PAG_Reset_C(OBJ_tdst_GameObject_* object, int mode) {
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return;
    object->c_MiscFlags &= static_cast<uint8_t>(~kMiscParticleDirty);
    // PAG_Reset runs with this global naming the object being reset. It is set to null afterwards,
    // not put back to an earlier value, so a caller that relies on it must set it again after this
    // call.
    OBJ_g_pCurrentInitObject = object;
    PAG_Reset(resource, mode);
    OBJ_g_pCurrentInitObject = nullptr;
}

void AI_EvalFunc_PAG_SetFlag_C(OBJ_tdst_GameObject_* object, int set, int clear) {
    SetFlags(object, &PAG_tdst_Struct_::ul_Flags, &PAG_tdst_Buffers_::ul_Flags, set, clear);
}

void AI_EvalFunc_PAG_SetRuntimeFlag_C(OBJ_tdst_GameObject_* object, int set, int clear) {
    SetFlags(object, &PAG_tdst_Struct_::ul_RuntimeFlags, &PAG_tdst_Buffers_::ul_RuntimeFlags, set, clear);
}

// The answer comes from the buffers' copy, not from the resource's own word; the resource is only
// checked for existence. A result of 0 can therefore mean no resource, no buffers or no flag set.
int AI_EvalFunc_PAG_GetRuntimeFlag_C(OBJ_tdst_GameObject_* object) {
    if (PAG_pst_GetGameObjectParticleGenerator(object) == nullptr) return 0;
    PAG_tdst_Buffers_* buffers = BuffersOf(object);
    return buffers != nullptr ? static_cast<int>(buffers->ul_RuntimeFlags) : 0;
}

void AI_EvalFunc_PAG_SetZGroup_C(OBJ_tdst_GameObject_* object, int first, int second) {
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return;
    // The pair is (order, id): the first argument goes to its second word.
    resource->l_ZGroupId = first;
    resource->l_ZGroupOrder = second;
}

void AI_EvalFunc_PAG_SetFrequency_C(OBJ_tdst_GameObject_* object, float minimum, float maximum) {
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return;
    PAG_tdst_Buffers_* buffers = BuffersOf(object);
    // Tested before the range is stored, so the resource's limits and the buffers' drawn frequency
    // change together or not at all.
    if (buffers == nullptr) return;
    resource->f_FrequencyMin = minimum;
    resource->f_FrequencyMax = maximum;
    // The new range takes effect at once through a fresh random value; equal limits are the way to
    // ask for a fixed frequency.
    buffers->f_Frequency = RandomManager::Instance(nullptr, 0).RandFloat(RandomManager::CLibrary, minimum, maximum);
}

void AI_EvalFunc_PAG_SetColor_C(OBJ_tdst_GameObject_* object, int kind, int colour) {
    // The cast turns a negative kind into a huge number, so one comparison refuses both ends of
    // the range.
    if (static_cast<uint32_t>(kind) >= kColourWords) return;
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return;
    // Kind 5 writes words 4, 5 and 7 through the table, while kind 0 writes all eight. To give
    // kinds different colours, set them from the lowest up, since a later call with a lower kind
    // overwrites the higher ones.
    for (uint32_t k = static_cast<uint32_t>(kind); k < kColourWords; ++k) {
        *PAG_pul_ScriptColor(resource, kColourWordOfKind[k]) = static_cast<uint32_t>(colour);
    }
}

void AI_EvalFunc_PAG_Setf_C(OBJ_tdst_GameObject_* object, int parameter, float value) {
    if (static_cast<uint32_t>(parameter) > kLastParameter) return;
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return;
    // This parameter is stored as a signed byte and must not go through the float pointer. The
    // value loses its fraction first and is then cut to eight bits: 3.9 gives 3, and 300.7 gives
    // 300 and then 44.
    if (parameter == kByteParameter) {
        *PAG_pc_ScriptByte(resource) = static_cast<int8_t>(static_cast<int32_t>(value));
        return;
    }
    *PAG_pf_ScriptParameter(resource, parameter) = value;
}

float AI_EvalFunc_PAG_Getf_C(OBJ_tdst_GameObject_* object, int parameter) {
    if (static_cast<uint32_t>(parameter) > kLastParameter) return 0.0f;
    // Answered before the resource is looked up, so the byte parameter is never read as if it were
    // a float.
    if (parameter >= kByteParameter && parameter <= kByteParameter + 2) return 0.0f;
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return 0.0f;
    return *PAG_pf_ScriptParameter(resource, parameter);
}

// The copy may be refused (the particle system gives none): the visual
// then keeps the resource it shares.
void AI_EvalFunc_PAG_Duplicate_C(OBJ_tdst_GameObject_* object) {
    PAG_tdst_Struct_* resource = PAG_pst_GetGameObjectParticleGenerator(object);
    if (resource == nullptr) return;
    PAG_tdst_Struct_* copy = PAG_Duplicate(resource, nullptr, 0);
    if (copy == nullptr) return;
    // The copy gains its reference before the old resource loses one, and the visual is pointed at
    // the copy last. The base and visual are used untested because a resource was found through
    // this object.
    GRO_AddRef(&copy->st_Id);
    GRO_Release(&resource->st_Id);
    object->pst_Base->pst_Visu->pst_Object = &copy->st_Id;
}

void AI_EvalFunc_PAG_CopyFrom_C(OBJ_tdst_GameObject_* target, OBJ_tdst_GameObject_* source) {
    PAG_tdst_Struct_* to = PAG_pst_GetGameObjectParticleGenerator(target);
    PAG_tdst_Struct_* from = PAG_pst_GetGameObjectParticleGenerator(source);
    if (to != nullptr && from != nullptr) PAG_CopyFrom(to, from);
}

void AI_EvalFunc_OBJ_FreezeModifier_C(OBJ_tdst_GameObject_* object, int type, int index, int freeze) {
    // With type -1 the index argument carries the type: (-1, 12) becomes type 12 with index -1,
    // which freezes or unfreezes every modifier of type 12 that the walk reaches.
    if (type == -1) {
        type = index;
        index = -1;
    }
    FreezeModifiers(object, kSkeletonCanal, type, index, freeze != 0);
}

void AI_EvalFunc_OBJ_FreezeModifierAnim_C(OBJ_tdst_GameObject_* object, int canal, int type, int index, int freeze) {
    // Only the low eight bits of the canal count, so -1 and 255 name the same canal.
    FreezeModifiers(object, static_cast<uint8_t>(canal & 0xFF), type, index, freeze != 0);
}
