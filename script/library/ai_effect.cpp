// The script effect, modifier and animation-mix functions (ai_effect.h):
// look-ups followed by one call or a few field writes into the effect
// lists, the after-effects, the character-FX and beam modifiers and the
// animation mixer. Main thread.
#include "script/library/ai_effect.h"

#include <algorithm>

#include "engine/anim/ani.h"
#include "engine/modifiers/mdf_fx.h"
#include "engine/world/object/mdf.h"
#include "engine/world/object/obj.h"
#include "engine/world/wor.h"
#include "render/effects/gfx.h"
#include "render/model/gdi_aftereffects.h"

namespace {

// Most calls here follow one path: find the object's effect list, modifier or mixer, return
// quietly when there is none, then make one engine call or write a few fields. A screen effect's
// list is chosen by its identifier, so the same identifier must be used to add, change and delete
// it. Character-FX calls find their modifier with CFX_GetCharacterFXModifier and then go through
// Trigger, Stop or the entry helpers; the bone forms first swap the object for one of its bones. A
// trigger only marks a group or entry with flags and values; nothing is started here.
constexpr int kFirstListEnd = 1024;
constexpr int kSecondListEnd = 2048;
// The highest identifier that AI_GFX_ListOf sends to the sorted list, so the ordinary set and
// delete calls reach the transition too. A script effect added under 1023 is replaced by the next
// transition.
constexpr int kTransitionId = 1023;
constexpr char kTransitionKind = 25;
constexpr int kTransitionType = 25100;
constexpr int kTransitionFirst = 25000;
constexpr int kTransitionSecond = 25001;
constexpr int kTransitionThird = 25002;
// Stored as the duration by the trigger forms that take none, so a length left by an earlier timed
// trigger does not carry over.
constexpr float kUntilStopped = -1.0f;

// The world whose lists the world render draws for an object: an object
// merged into the super world keeps its loaded world as its own, but only
// the super world is drawn.
WOR_tdst_World_* DrawnWorldOf(OBJ_tdst_GameObject_* object) {
    if (object == nullptr) return nullptr;
    if ((object->uc_ProcessBits & OBJ_C_ProcessMergedInSuperWorld) != 0) {
        // If the flag is set but there is no super world, the object's own world is used instead.
        if (WOR_tdst_World_* super = WOR_GetSuperWorld()) return super;
    }
    // This may be null as well, so callers test the result and not just the object.
    return object->pst_World;
}

GFX_tdst_List_** ListOfObject(OBJ_tdst_GameObject_* object, int id) { return AI_GFX_ListOf(DrawnWorldOf(object), id); }

// The type is tested before each cast because static_cast checks nothing at run time. A reference
// modifier may yield a null pointer, so a null result means either another type or an empty
// reference.
MDF_CharacterFX* AsCharacterFX(MDF_Modifier* modifier) {
    if (modifier->i_Type == MDF_C_Modifier_CharacterFX) return static_cast<MDF_CharacterFX*>(modifier);
    if (modifier->i_Type == MDF_C_Modifier_CharacterFxRef) return static_cast<MDF_CharacterFxRef*>(modifier)->pst_CharacterFX;
    return nullptr;
}

// The group is searched for twice: first to choose the modifier whose range holds it, then inside
// that modifier together with a and b. If either search fails, nothing is changed.
void Trigger(OBJ_tdst_GameObject_* object, int group, int a, int b, float duration, bool withTarget,
             OBJ_tdst_GameObject_* target) {
    MDF_CharacterFX* modifier = CFX_GetCharacterFXModifier(object, group);
    if (modifier == nullptr) return;
    tdstCharacterFX_GroupManager_* found = GAO_ModifierCharacterFX_FindSuitableGroup(modifier, group, a, b);
    if (found == nullptr) return;
    found->ul_Flags |= MDF_C_CFXGroup_Triggered;
    found->f_Duration = duration;
    // The target is written only by the AtGao forms. The other forms leave the group's earlier
    // target in place, while an AtGao call with a null target clears it.
    if (withTarget) found->pst_Target = target;
}

// The calling object goes to the stop, whatever object holds the modifier.
void Stop(OBJ_tdst_GameObject_* caller, OBJ_tdst_GameObject_* holder, int group, int a, int b, int kill) {
    MDF_CharacterFX* modifier = CFX_GetCharacterFXModifier(holder, group);
    if (modifier == nullptr) return;
    // For a bone form the holder is the bone, whose modifiers are searched, and the caller is the
    // script's own object. The kill value goes through unchanged: 0 from the stop forms, 1 from
    // the kill forms.
    GAO_ModifierCharacterFX_StopGroup(caller, modifier, GAO_ModifierCharacterFX_FindSuitableGroup(modifier, group, a, b),
                                      kill);
}

// A script's trigger runs the entry at the plain time scale.
template <typename Entry>
void TriggerEntry(Entry* entry) {
    // Null is the ordinary result of a search that found no entry.
    if (entry == nullptr) return;
    entry->ul_Flags |= MDF_C_CFXEntry_Triggered;
    // Written at each trigger, so a scale set on the entry earlier has no effect on this run.
    entry->f_TimeScale = 1.0f;
}

// Group -1 matches any range, so the object's first character-FX modifier is taken. The entry is
// sought in that one only; an alpha that sits in a later modifier is not found.
void AlphaTrigger(OBJ_tdst_GameObject_* object, int alpha) {
    if (MDF_CharacterFX* modifier = CFX_GetCharacterFXModifier(object, -1))
        TriggerEntry(GAO_ModifierCharacterFX_FindAlpha(modifier, static_cast<uint32_t>(alpha)));
}

// Takes the modifier the same way as AlphaTrigger, so it too searches the first one only.
void ParticleTrigger(OBJ_tdst_GameObject_* object, int particle) {
    if (MDF_CharacterFX* modifier = CFX_GetCharacterFXModifier(object, -1))
        TriggerEntry(GAO_ModifierCharacterFX_FindParticle(modifier, static_cast<uint32_t>(particle)));
}

OBJ_tdst_GameObject_* Bone(OBJ_tdst_GameObject_* object, int canal) {
    if (object == nullptr) return nullptr;
    // Only the low byte of the canal counts: 258 selects canal 2 and -1 selects canal 255.
    return ANI_pst_GetObjectByAICanal(ANI_pst_GetReference(object), static_cast<unsigned char>(canal & 0xFF));
}

// The mixer of an object's lead animation; null for an object without one
// (the game logic's check reports nothing, so the library keeps to it).
AMIX_cl_Animix* MixerOf(OBJ_tdst_GameObject_* object) {
    // Each pointer is tested before the next one is read through it, so this order must stay.
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr)
        return nullptr;
    ANI_st_GameObjectAnim* record = object->pst_Base->pst_GameObjectAnim;
    if (record == nullptr || record->pst_LeadAnim == nullptr) return nullptr;
    // The mixer is a member of the lead animation, so this pointer is good only while that
    // animation exists. Fetch it again for each call instead of keeping it.
    return &record->pst_LeadAnim->st_Mixer;
}

}  // namespace

// Returns the address of the world's list slot, not the list itself. An empty list therefore still
// gives a non-null result, and null means only that there is no world.
GFX_tdst_List_** AI_GFX_ListOf(WOR_tdst_World_* world, int id) {
    if (world == nullptr) return nullptr;
    // The bounds are exclusive: 1023 goes to the sorted list, 1024 and 2047 to the ordinary one,
    // 2048 to the transparent one. There is no lower bound, so a negative identifier also lands in
    // the sorted list.
    if (id < kFirstListEnd) return &world->apst_GFX[GFX_Ci_SortedList];
    return &world->apst_GFX[id < kSecondListEnd ? GFX_Ci_OrdinaryList : GFX_Ci_TransparentList];
}

int AI_EvalFunc_GFXAddSorted_C(OBJ_tdst_GameObject_* owner, char kind, int id) {
    WOR_tdst_World_* world = DrawnWorldOf(owner);
    if (world == nullptr) return -1;
    // Goes straight to the sorted list, the same one AI_GFX_ListOf gives for identifiers below
    // 1024. Later calls with the returned identifier find the effect as long as the object's drawn
    // world stays the same.
    return GFX_i_AddSorted(&world->apst_GFX[GFX_Ci_SortedList], kind, id, owner);
}

int AI_EvalFunc_GFXDel_C(OBJ_tdst_GameObject_* object, int id) {
    GFX_tdst_List_** list = ListOfObject(object, id);
    if (list == nullptr) return 0;
    // The search covers only the list that the identifier selects, and the effect is ended through
    // that same list.
    return GFX_i_SetDeath(list, GFX_pst_FindById(list, id));
}

void AI_EvalFunc_GFXSeti_C(OBJ_tdst_GameObject_* object, int id, int parameter, int value) {
    // Without a drawn world the value is dropped and the script is not told.
    if (GFX_tdst_List_** list = ListOfObject(object, id)) GFX_Seti(list, id, parameter, value);
}

void AI_EvalFunc_GFXSetf_C(OBJ_tdst_GameObject_* object, int id, int parameter, float value) {
    if (GFX_tdst_List_** list = ListOfObject(object, id)) GFX_Setf(list, id, parameter, value);
}

int AI_EvalFunc_GFXFlagSet_C(OBJ_tdst_GameObject_* object, int id, int flag, int on) {
    GFX_tdst_List_** list = ListOfObject(object, id);
    // A result of 0 may come from the flag call itself or mean that there was no world.
    return list != nullptr ? GFX_FlagSet(list, id, flag, on) : 0;
}

void AI_EvalFunc_GFXCreateTransition_C(long type, float first, float second, float third) {
    // A transition belongs to no object, so it uses the current world and is added with a null
    // owner.
    WOR_tdst_World_* world = WOR_gpst_CurrentWorld;
    if (world == nullptr) return;
    // The old transition must go first, because an identifier already in use is refused. The
    // parameters come last, because they are set by identifier and need the new effect in the
    // list.
    GFX_tdst_List_** list = &world->apst_GFX[GFX_Ci_SortedList];
    (void)GFX_i_SetDeath(list, GFX_pst_FindById(list, kTransitionId));
    (void)GFX_i_AddSorted(list, kTransitionKind, kTransitionId, nullptr);
    GFX_Seti(list, kTransitionId, kTransitionType, static_cast<int>(type));
    GFX_Setf(list, kTransitionId, kTransitionFirst, first);
    GFX_Setf(list, kTransitionId, kTransitionThird, third);
    GFX_Setf(list, kTransitionId, kTransitionSecond, second);
}

void AI_EvalFunc_Gsp_AE_MASTER_C(int mask, int on, int parameter, float value) {
    GDI_AfterEffects::SetState(static_cast<uint32_t>(mask), on != 0);
    // The value is stored even when the effects have just been switched off.
    GDI_AfterEffects::SetParameter(static_cast<uint32_t>(mask), static_cast<uint32_t>(parameter), value);
}

// Walks the modifier chain in order and the first match wins, so chain order decides when two
// modifiers hold the same group.
MDF_CharacterFX* CFX_GetCharacterFXModifier(OBJ_tdst_GameObject_* object, int group) {
    if (object == nullptr || object->pst_Extended == nullptr) return nullptr;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        MDF_CharacterFX* fx = AsCharacterFX(m);
        // For a reference modifier the range tested is that of the modifier it points to, and that
        // modifier is what the caller receives.
        if (fx != nullptr && fx->ContainsGroupID(group)) return fx;
    }
    return nullptr;
}

void AI_EvalFunc_CFX_GroupTrigger_C(OBJ_tdst_GameObject_* object, int group) {
    // The plain forms are the S forms with a and b both 0.
    Trigger(object, group, 0, 0, kUntilStopped, false, nullptr);
}
void AI_EvalFunc_CFX_GroupSTrigger_C(OBJ_tdst_GameObject_* object, int group, int a, int b) {
    Trigger(object, group, a, b, kUntilStopped, false, nullptr);
}
void AI_EvalFunc_CFX_GroupTriggerAtGao_C(OBJ_tdst_GameObject_* object, int group, OBJ_tdst_GameObject_* target) {
    Trigger(object, group, 0, 0, kUntilStopped, true, target);
}
void AI_EvalFunc_CFX_GroupSTriggerAtGao_C(OBJ_tdst_GameObject_* object, int group, OBJ_tdst_GameObject_* target,
                                          int a, int b) {
    Trigger(object, group, a, b, kUntilStopped, true, target);
}
void AI_EvalFunc_CFX_GroupTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int group, float duration) {
    // The duration is stored as given, so passing -1 has the same effect as the plain trigger.
    Trigger(object, group, 0, 0, duration, false, nullptr);
}
void AI_EvalFunc_CFX_GroupSTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int group, float duration, int a,
                                                 int b) {
    Trigger(object, group, a, b, duration, false, nullptr);
}
void AI_EvalFunc_CFX_GroupStop_C(OBJ_tdst_GameObject_* object, int group) { Stop(object, object, group, 0, 0, 0); }
void AI_EvalFunc_CFX_GroupSStop_C(OBJ_tdst_GameObject_* object, int group, int a, int b) {
    Stop(object, object, group, a, b, 0);
}
// Differs from GroupStop only in the last argument, the kill value.
void AI_EvalFunc_CFX_GroupKill_C(OBJ_tdst_GameObject_* object, int group) { Stop(object, object, group, 0, 0, 1); }
void AI_EvalFunc_CFX_GroupSKill_C(OBJ_tdst_GameObject_* object, int group, int a, int b) {
    Stop(object, object, group, a, b, 1);
}

void AI_EvalFunc_CFX_GroupStopAll_C(OBJ_tdst_GameObject_* object) {
    if (object == nullptr || object->pst_Extended == nullptr) return;
    for (MDF_Modifier* m = object->pst_Extended->pst_Modifiers; m != nullptr; m = m->pst_Next) {
        // Every character-FX modifier in the chain is stopped, whereas GroupStop handles only the
        // first one that holds its group. The next link is read after this call, so the call must
        // leave the modifier in the chain.
        if (MDF_CharacterFX* fx = AsCharacterFX(m)) GAO_ModifierCharacterFX_StopGroupAll(object, fx, 0);
    }
}

void AI_EvalFunc_CFX_ObjectFXFreeze_C(OBJ_tdst_GameObject_* object, int value) {
    // Acts on the first character-FX modifier only, whatever groups it holds.
    if (MDF_CharacterFX* fx = CFX_GetCharacterFXModifier(object, -1)) GAO_ModifierCharacterFX_FreezeObjectFX(fx, value);
}
void AI_EvalFunc_CFX_ObjectFXUnFreeze_C(OBJ_tdst_GameObject_* object, int value) {
    if (MDF_CharacterFX* fx = CFX_GetCharacterFXModifier(object, -1))
        GAO_ModifierCharacterFX_UnFreezeObjectFX(fx, value);
}
void AI_EvalFunc_CFX_AlphaTrigger_C(OBJ_tdst_GameObject_* object, int alpha) { AlphaTrigger(object, alpha); }
void AI_EvalFunc_CFX_ParticleTrigger_C(OBJ_tdst_GameObject_* object, int particle) {
    ParticleTrigger(object, particle);
}

void AI_EvalFunc_CFX_BoneGroupTrigger_C(OBJ_tdst_GameObject_* object, int canal, int group) {
    // The group is looked up among the bone's own modifiers, not those of the object. A canal
    // without a bone does nothing.
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Trigger(bone, group, 0, 0, kUntilStopped, false, nullptr);
}
void AI_EvalFunc_CFX_BoneGroupSTrigger_C(OBJ_tdst_GameObject_* object, int canal, int group, int a, int b) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Trigger(bone, group, a, b, kUntilStopped, false, nullptr);
}
void AI_EvalFunc_CFX_BoneGroupTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int canal, int group,
                                                    float duration) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Trigger(bone, group, 0, 0, duration, false, nullptr);
}
void AI_EvalFunc_CFX_BoneGroupSTriggerWithDuration_C(OBJ_tdst_GameObject_* object, int canal, int group,
                                                     float duration, int a, int b) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Trigger(bone, group, a, b, duration, false, nullptr);
}
void AI_EvalFunc_CFX_BoneGroupStop_C(OBJ_tdst_GameObject_* object, int canal, int group) {
    // The script's object stays the caller here although the modifier hangs on the bone.
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Stop(object, bone, group, 0, 0, 0);
}
void AI_EvalFunc_CFX_BoneGroupSStop_C(OBJ_tdst_GameObject_* object, int canal, int group, int a, int b) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Stop(object, bone, group, a, b, 0);
}
void AI_EvalFunc_CFX_BoneGroupKill_C(OBJ_tdst_GameObject_* object, int canal, int group) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Stop(object, bone, group, 0, 0, 1);
}
void AI_EvalFunc_CFX_BoneGroupSKill_C(OBJ_tdst_GameObject_* object, int canal, int group, int a, int b) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) Stop(object, bone, group, a, b, 1);
}
void AI_EvalFunc_CFX_BoneAlphaTrigger_C(OBJ_tdst_GameObject_* object, int canal, int alpha) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) AlphaTrigger(bone, alpha);
}
void AI_EvalFunc_CFX_BoneParticleTrigger_C(OBJ_tdst_GameObject_* object, int canal, int particle) {
    if (OBJ_tdst_GameObject_* bone = Bone(object, canal)) ParticleTrigger(bone, particle);
}

MDF_BeamGen* GetBeamGenModifierFromGO(OBJ_tdst_GameObject_* object, int index) {
    // The cast relies on the search returning modifiers of the beam generator type only.
    return static_cast<MDF_BeamGen*>(MDF_pst_GetByType(object, MDF_C_Modifier_BeamGen, 0, index));
}

MDF_BeamGen* SetBeamGenParameterF(OBJ_tdst_GameObject_* object, int index, int parameter, float value) {
    MDF_BeamGen* beam = GetBeamGenModifierFromGO(object, index);
    // The parameter indexes a fixed array, so both ends are checked before the write.
    if (beam != nullptr && parameter >= 0 && parameter < MDF_C_BeamGenParameters) {
        beam->af_Parameters[parameter] = value;
    }
    // The modifier is returned even when the parameter number was refused, so a non-null result
    // does not prove that the value was stored.
    return beam;
}

int AI_EvalFunc_MDF_AlphaOccluder_SetGlobalEnable_C(int on) { return GAO_ModifierAlphaOccluder_SetGlobalEnable(on); }
int AI_EvalFunc_MDF_AlphaOccluder_GetGlobalEnable_C() { return GAO_ModifierAlphaOccluder_GetGlobalEnable(); }

// Passes the object through untouched, null included; the real tests are in MixerOf.
OBJ_tdst_GameObject_* M_CheckGameObjectHasAnim(OBJ_tdst_GameObject_* object, int, char*) { return object; }

int AI_EvalFunc_AMIXHasAnimix_C(OBJ_tdst_GameObject_* object) {
    static char message[] = "AMIX_HasAnimix : Game object does not have an animation";
    AMIX_cl_Animix* mixer = MixerOf(M_CheckGameObjectHasAnim(object, 0, message));
    // The first slot's flag marks a set of slots; a mixer of one slot plays
    // a single animation and is no animix.
    return mixer != nullptr && mixer->pst_Slots != nullptr && (mixer->pst_Slots[0].ul_Flags & AMIX_C_SlotAnimixSet) != 0
               ? 1
               : 0;
}

void AI_EvalFunc_AMIXSetCoeff_C(OBJ_tdst_GameObject_* object, int slot, float coefficient) {
    static char message[] = "AMIX_SetCoeff : Game object does not have an animation";
    AMIX_cl_Animix* mixer = MixerOf(M_CheckGameObjectHasAnim(object, 0, message));
    if (mixer == nullptr || slot == 0) return;
    // Values outside the range are pulled to its ends: 1.5 becomes 1 and -0.2 becomes 0.
    AMIX_SetCoeff(mixer, static_cast<uint8_t>(slot), std::clamp(coefficient, 0.0f, 1.0f));
}
