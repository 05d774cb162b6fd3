// The script runtime's side of event tracks (EVE_g_ScriptHooks): the id
// tables that resolve a script-function event's nodes, the runtime's
// current function, instance and object around an event's call, the
// library functions that events call by id, and the AI keys of VCR tracks.
// Connected with the world services (AIW_ConnectWorldServices). Main thread.
#include <algorithm>
#include <bitset>
#include <cstring>
#include <iterator>

#include "engine/anim/eve_key.h"
#include "engine/world/object/obj.h"
#include "platform/os/os.h"
#include "script/ai_load.h"
#include "script/ai_runtime.h"
#include "script/ai_types.h"
#include "script/ai_world_lib.h"
#include "script/library/ai_action.h"
#include "script/library/ai_audio.h"
#include "script/library/ai_debug.h"
#include "script/library/ai_effect.h"
#include "script/library/ai_material.h"
#include "script/library/ai_message.h"
#include "script/library/ai_object.h"
#include "script/library/ai_objpos.h"
#include "script/library/ai_particle.h"
#include "script/library/ai_time.h"
#include "script/library/ai_view.h"

namespace {

// Fills the table of hooks through which event tracks reach the script runtime. Enter and Leave
// form a pair around an event's call: Enter stores the runtime's current pointers as a Saved in
// the caller's buffer and makes the event's object current, and Leave puts them back from the same
// buffer. Call picks the receiver, finds the function id in the sorted kCalls table and runs that
// entry's small adapter, which unpacks the argument nodes. RestoreScriptState works apart from
// these, writing a recorded AI key back into an object's script instance.
struct Saved {
    AI_tdst_Function_* function;
    AI_tdst_Instance_* instance;
    OBJ_tdst_GameObject_* object;
};
// Enter copies a Saved into a buffer whose size the event side fixes. A field added to Saved that
// no longer fits stops the build here instead of overrunning that buffer.
static_assert(sizeof(Saved) <= EVE_C_ScriptSavedBytes);

// An index outside the table gives the end marker instead of reading past the array. The index is
// unsigned, so a negative number converted to it turns into a huge value and fails the same test.
uint16_t CategoryId(uint32_t index) { return index < AI_C_NbCategs ? AI_gast_Categs[index] : EVE_C_CategEnd; }

// The function count is a signed variable read at each call, not a constant, so the result follows
// the functions known at that moment. The cast keeps the comparison unsigned on both sides.
uint16_t FunctionId(uint32_t index) {
    return index < static_cast<uint32_t>(AI_gi_NbFunctions) ? AI_gast_Functions[index] : EVE_C_NoFunction;
}

// Calls may nest only if each Enter has its own buffer, as the state lives there and not in this
// file.
void Enter(OBJ_tdst_GameObject_* object, void* saved) {
    // The snapshot must be taken before the assignments below overwrite the globals. The two Ultra
    // globals are not part of it.
    const Saved s{AI_gpst_CurrentFunction, AI_gpst_CurrentInstance, AI_gpst_CurrentGameObject};
    // The buffer arrives as untyped bytes, so the copy makes no demand on its alignment or type.
    std::memcpy(saved, &s, sizeof(s));
    // No script function or instance is current while an event's call runs; only the object is
    // set. A library function reached this way must not count on a current instance.
    AI_gpst_CurrentFunction = nullptr;
    AI_gpst_CurrentInstance = nullptr;
    AI_gpst_CurrentInstanceUltra = nullptr;
    AI_gpst_CurrentGameObject = object;
    AI_gpst_CurrentUltra = object;
}

// Must be given the buffer filled by the matching Enter, since the bytes are taken as a Saved with
// no check.
void Leave(const void* saved) {
    Saved s;
    std::memcpy(&s, saved, sizeof(s));
    AI_gpst_CurrentFunction = s.function;
    AI_gpst_CurrentInstance = s.instance;
    // The Ultra pair is rebuilt from the saved instance and object, so after Leave each Ultra
    // global equals its plain counterpart.
    AI_gpst_CurrentInstanceUltra = s.instance;
    AI_gpst_CurrentGameObject = s.object;
    AI_gpst_CurrentUltra = s.object;
}

// The library functions events call, by function id, in ascending order
// (looked up by binary search). Argument k is node k from the arguments'
// start; a vector takes three nodes and skips a fourth. Objects in node
// values are 32-bit addresses of the engine arenas, as every script value.
using Args = EVE_tdst_CallArgs_;
using Object = OBJ_tdst_GameObject_*;

Object Obj(const Args& a, uint32_t k) {
    // The step through uint32_t stops sign extension on a 64-bit host: a node holding 0x90000000
    // is negative as a signed integer and would otherwise widen to 0xFFFFFFFF90000000. A node of 0
    // gives a null object.
    return reinterpret_cast<Object>(static_cast<uintptr_t>(static_cast<uint32_t>(a.Int(k))));
}
// Returns a copy, because the library functions take a vector by pointer: each adapter keeps the
// copy in a local and passes its address, which is good only for the length of that call.
MATH_tdst_Vector_ Vec(const Args& a, uint32_t k) { return a.Vector(k); }

// One signature serves all library functions: the adapter takes the receiver already chosen by
// Call and reads the nodes it needs. Adapters capture nothing, which lets them convert to plain
// function pointers and the table be constexpr. Nothing is returned to the event, so results are
// dropped with a void cast.
struct Entry {
    uint16_t id;
    void (*call)(Object receiver, const Args& a);
};
// clang-format off
constexpr Entry kCalls[] = {
    {0x1069, [](Object, const Args& a) { AI_EvalFunc_DbgTraceIntColor_C(a.Int(0), a.Int(1)); }},
    {0x106A, [](Object, const Args& a) { AI_EvalFunc_DbgTraceFloatColor_C(a.Float(0), a.Int(1)); }},
    {0x106B, [](Object, const Args& a) { MATH_tdst_Vector_ v = Vec(a, 0); AI_EvalFunc_DbgTraceVectorColor_C(&v, a.Int(4)); }},
    {0x106C, [](Object, const Args& a) { AI_EvalFunc_DbgTraceStringColor_C(nullptr, a.Int(1)); }},
    {0x106D, [](Object, const Args& a) { AI_EvalFunc_DbgTraceObjectColor_C(Obj(a, 0), a.Int(1)); }},
    {0x106E, [](Object, const Args& a) { AI_EvalFunc_DbgTraceFlushColor_C(a.Int(0)); }},
    {0x106F, [](Object, const Args& a) { AI_EvalFunc_DbgTraceUIntColor_C(a.Int(0), a.Int(1)); }},
    {0x1BC0, [](Object, const Args& a) { AI_EvalFunc_TIMEFactorSet_C(a.Float(0)); }},
    {0x1F76, [](Object o, const Args& a) { AI_EvalFunc_MSGSendEx_C(o, a.Int(0), a.Int(1)); }},
    {0x1F78, [](Object o, const Args& a) {
         // The node numbers follow from the vector stride of four. Nodes 0 to 2 are the integer
         // and two objects, the first vector takes 3 to 5 and skips 6, the second takes 7 to 9 and
         // skips 10, so the next argument is node 11.
         MATH_tdst_Vector_ first = Vec(a, 3);
         MATH_tdst_Vector_ second = Vec(a, 7);
         AI_EvalFunc_MSGSendAll_C(o, a.Int(0), Obj(a, 1), Obj(a, 2), &first, &second, a.Float(11), a.Float(12), a.Int(13),
                                  a.Int(14));
     }},
    {0x1F80, [](Object o, const Args& a) {
         // Node integers carry no type of their own, so the adapter casts them to the enumeration
         // and the unsigned type that the function declares.
         AI_EvalFunc_MSGSendSoundAndMessage_C(o, static_cast<eAudioType>(a.Int(0)), static_cast<uint32_t>(a.Int(1)), a.Int(2),
                                              a.Int(3));
     }},
    {0x1F83, [](Object o, const Args& a) { AI_EvalFunc_MSGSendEx2_C(o, a.Int(0), a.Int(1), a.Int(2)); }},
    {0x1FA4, [](Object o, const Args& a) { MATH_tdst_Vector_ v = Vec(a, 0); AI_EvalFunc_OBJMove_C(o, &v); }},
    {0x1FA8, [](Object o, const Args& a) { MATH_tdst_Vector_ v = Vec(a, 0); AI_EvalFunc_OBJRotateLocal_C(o, &v); }},
    {0x1FA9, [](Object o, const Args& a) { AI_EvalFunc_OBJRotateLocalX_C(o, a.Float(0)); }},
    {0x1FAA, [](Object o, const Args& a) { AI_EvalFunc_OBJRotateLocalY_C(o, a.Float(0)); }},
    {0x1FAB, [](Object o, const Args& a) { AI_EvalFunc_OBJRotateLocalZ_C(o, a.Float(0)); }},
    {0x1FAC, [](Object o, const Args& a) { MATH_tdst_Vector_ v = Vec(a, 0); AI_EvalFunc_OBJRotateGlobal_C(o, &v); }},
    {0x1FAD, [](Object o, const Args& a) { AI_EvalFunc_OBJRotateGlobalX_C(o, a.Float(0)); }},
    {0x1FAE, [](Object o, const Args& a) { AI_EvalFunc_OBJRotateGlobalY_C(o, a.Float(0)); }},
    {0x1FAF, [](Object o, const Args& a) { AI_EvalFunc_OBJRotateGlobalZ_C(o, a.Float(0)); }},
    {0x1FB2, [](Object o, const Args& a) { AI_EvalFunc_OBJReinit_C(o, a.Int(0)); }},
    {0x1FB3, [](Object o, const Args& a) { (void)AI_EvalFunc_OBJ_FlagsControlSet_C(o, a.Int(0), a.Int(1)); }},
    {0x1FC0, [](Object o, const Args& a) { AI_EvalFunc_OBJ_ZoomSet_C(o, a.Float(0)); }},
    {0x1FC5, [](Object o, const Args& a) { AI_EvalFunc_OBJ_CapaSet_C(o, a.Int(0), a.Int(1)); }},
    {0x1FD7, [](Object o, const Args& a) { AI_EvalFunc_OBJ_OrientTo_C(o, Obj(a, 0)); }},
    {0x1FD8, [](Object o, const Args& a) { AI_EvalFunc_OBJ_FlagInvisibleSet_C(o, a.Int(0)); }},
    {0x1FD9, [](Object o, const Args& a) { AI_EvalFunc_OBJ_FlagInactiveSet_C(o, a.Int(0)); }},
    {0x1FDB, [](Object o, const Args& a) { AI_EvalFunc_OBJ_RejoinAndOrient_C(o, Obj(a, 0)); }},
    {0x1FDC, [](Object o, const Args& a) { AI_EvalFunc_OBJ_HierarchySet_C(o, Obj(a, 0)); }},
    {0x1FDD, [](Object o, const Args&) { AI_EvalFunc_OBJ_HierarchyReset_C(o); }},
    {0x1FED, [](Object o, const Args& a) { AI_EvalFunc_OBJ_FreezeModifier_C(o, a.Int(0), a.Int(1), a.Int(2)); }},
    {0x1FEE, [](Object o, const Args& a) { AI_EvalFunc_OBJ_FreezeModifierAnim_C(o, a.Int(0), a.Int(1), a.Int(2), a.Int(3)); }},
    {0x1FF4, [](Object o, const Args& a) { MATH_tdst_Vector_ v = Vec(a, 0); AI_EvalFunc_OBJMoveLocal_C(o, &v); }},
    {0x1FFD, [](Object o, const Args&) { AI_EvalFunc_OBJ_DuplicateMaterial_C(o); }},
    {0x2012, [](Object o, const Args& a) { (void)AI_EvalFunc_OBJ_HierarchySetFather_C(o, Obj(a, 0)); }},
    {0x2119, [](Object o, const Args& a) { AI_EvalFunc_PAG_SetFrequency_C(o, a.Float(0), a.Float(1)); }},
    {0x211A, [](Object o, const Args&) { (void)AI_EvalFunc_OBJ_GroTypeGet_C(o); }},
    {0x30D4, [](Object o, const Args& a) { (void)AI_EvalFunc_VIEWAssignObject_C(o, a.Int(0)); }},
    {0x30D9, [](Object, const Args& a) { AI_EvalFunc_VIEWFocaleSet_C(a.Int(0), a.Float(1)); }},
    {0x30E6, [](Object, const Args& a) { AI_EvalFunc_VIEWFocaleTransitionSet_C(a.Int(0), a.Float(1), a.Float(2)); }},
    {0x30EC, [](Object, const Args& a) { AI_EvalFunc_VIEWFocaleSetNoKey_C(a.Int(0), a.Float(1)); }},
    {0x30ED, [](Object, const Args& a) { AI_EvalFunc_VIEWFocaleSetKey_C(a.Int(0), a.Float(1)); }},
    {0x32C9, [](Object o, const Args& a) { AI_EvalFunc_ANIFrequencySet_C(o, a.Int(0), a.Float(1)); }},
    {0x32CB, [](Object o, const Args& a) { AI_EvalFunc_ANICurrentFrameSet_C(o, a.Int(0), a.Float(1), a.Int(2)); }},
    {0x32D5, [](Object o, const Args& a) { AI_EvalFunc_ANIShapeSelect_C(o, a.Int(0), a.Int(1)); }},
    {0x32E2, [](Object o, const Args& a) { AI_EvalFunc_ANIPause_C(o, a.Int(0)); }},
    {0x3391, [](Object o, const Args& a) { AI_EvalFunc_ACTActionSet_C(o, a.Int(0)); }},
    {0x339B, [](Object o, const Args& a) { AI_EvalFunc_ACTActionFrameSet_C(o, a.Int(0), a.Int(1)); }},
    {0x339C, [](Object o, const Args& a) { AI_EvalFunc_ACTActionFrequencySet_C(o, a.Int(0), a.Float(1)); }},
    {0x33AE, [](Object o, const Args& a) { AI_EvalFunc_ACTActionSetForce_C(o, a.Int(0)); }},
    {0x3A9E, [](Object o, const Args& a) { AI_EvalFunc_MATEnableMltxtLvl_C(o, a.Int(0), a.Int(1), a.Int(2)); }},
    {0x3AA5, [](Object o, const Args& a) { AI_EvalFunc_MATEnableMltxtLvlMT_C(o, a.Int(0), a.Int(1), a.Int(2), a.Int(3)); }},
    {0x3BC4, [](Object o, const Args& a) { AI_EvalFunc_GRPInvisibleSet_C(o, a.Int(0)); }},
    {0x3BC5, [](Object o, const Args& a) { AI_EvalFunc_GRPInactiveSet_C(o, a.Int(0)); }},
    {0x3C9C, [](Object, const Args& a) { AI_EvalFunc_GFXCreateTransition_C(a.Int(0), a.Float(1), a.Float(2), a.Float(3)); }},
    {0x3CF0, [](Object, const Args& a) { AI_EvalFunc_Gsp_AE_MASTER_C(a.Int(0), a.Int(1), a.Int(2), a.Float(3)); }},
    {0x3DF7, [](Object o, const Args& a) {
         // Here the first node is the message, unlike the entry 0x1F80 above, where the first node
         // is the audio type.
         AI_EvalFunc_VUSK_EventSoundMessage_C(o, static_cast<eAudioManager_Message>(a.Int(0)), static_cast<uint32_t>(a.Int(1)));
     }},
    {0x3DFD, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupTrigger_C(o, a.Int(0)); }},
    {0x3DFE, [](Object o, const Args& a) { AI_EvalFunc_CFX_AlphaTrigger_C(o, a.Int(0)); }},
    {0x3DFF, [](Object o, const Args& a) { AI_EvalFunc_CFX_ParticleTrigger_C(o, a.Int(0)); }},
    {0x3E01, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupStop_C(o, a.Int(0)); }},
    {0x3E03, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupTriggerWithDuration_C(o, a.Int(0), a.Float(1)); }},
    {0x3E04, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneGroupTrigger_C(o, a.Int(0), a.Int(1)); }},
    {0x3E05, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneAlphaTrigger_C(o, a.Int(0), a.Int(1)); }},
    {0x3E06, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneParticleTrigger_C(o, a.Int(0), a.Int(1)); }},
    {0x3E07, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneGroupStop_C(o, a.Int(0), a.Int(1)); }},
    {0x3E09, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneGroupTriggerWithDuration_C(o, a.Int(0), a.Int(1), a.Float(2)); }},
    {0x3E0B, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupKill_C(o, a.Int(0)); }},
    {0x3E0C, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneGroupKill_C(o, a.Int(0), a.Int(1)); }},
    {0x3E0D, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupTriggerAtGao_C(o, a.Int(0), Obj(a, 1)); }},
    {0x3E0F, [](Object o, const Args&) { AI_EvalFunc_CFX_GroupStopAll_C(o); }},
    {0x3E10, [](Object o, const Args& a) { AI_EvalFunc_CFX_ObjectFXFreeze_C(o, a.Int(0)); }},
    {0x3E11, [](Object o, const Args& a) { AI_EvalFunc_CFX_ObjectFXUnFreeze_C(o, a.Int(0)); }},
    {0x3E12, [](Object, const Args& a) { (void)AI_EvalFunc_MDF_AlphaOccluder_SetGlobalEnable_C(a.Int(0)); }},
    {0x3E13, [](Object, const Args&) { (void)AI_EvalFunc_MDF_AlphaOccluder_GetGlobalEnable_C(); }},
    {0x3E61, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupSTrigger_C(o, a.Int(0), a.Int(1), a.Int(2)); }},
    {0x3E65, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupSStop_C(o, a.Int(0), a.Int(1), a.Int(2)); }},
    {0x3E67, [](Object o, const Args& a) {
         // The float sits between integers at node 1, so the accessors must follow the parameter
         // order exactly; swapping nodes 1 and 2 would read each with the wrong type.
         AI_EvalFunc_CFX_GroupSTriggerWithDuration_C(o, a.Int(0), a.Float(1), a.Int(2), a.Int(3));
     }},
    {0x3E68, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneGroupSTrigger_C(o, a.Int(0), a.Int(1), a.Int(2), a.Int(3)); }},
    {0x3E6B, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneGroupSStop_C(o, a.Int(0), a.Int(1), a.Int(2), a.Int(3)); }},
    {0x3E6D, [](Object o, const Args& a) {
         // The bone form has one more integer ahead of the float, which moves the float from node
         // 1 to node 2 and the last two integers to nodes 3 and 4.
         AI_EvalFunc_CFX_BoneGroupSTriggerWithDuration_C(o, a.Int(0), a.Int(1), a.Float(2), a.Int(3), a.Int(4));
     }},
    {0x3E6F, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupSKill_C(o, a.Int(0), a.Int(1), a.Int(2)); }},
    {0x3E70, [](Object o, const Args& a) { AI_EvalFunc_CFX_BoneGroupSKill_C(o, a.Int(0), a.Int(1), a.Int(2), a.Int(3)); }},
    {0x3E71, [](Object o, const Args& a) { AI_EvalFunc_CFX_GroupSTriggerAtGao_C(o, a.Int(0), Obj(a, 1), a.Int(2), a.Int(3)); }},
    {0x3EA7, [](Object o, const Args& a) { (void)AI_EvalFunc_AUDIO_SendSoundBankEvent_C(o, a.Int(0)); }},
    {0x3EB0, [](Object o, const Args& a) { (void)AI_EvalFunc_AUDIO_SendSoundBankEventEx_C(o, a.Int(0), Obj(a, 1)); }},
    {0x4074, [](Object o, const Args& a) {
         (void)AI_EvalFunc_AUDIO_AnimSendMessage_C(o, static_cast<eAudioManager_Message>(a.Int(0)),
                                                   static_cast<eAudioType>(a.Int(1)), static_cast<uint32_t>(a.Int(2)));
     }},
};
// clang-format on

constexpr bool Ascending() {
    // Starts at 1 so that each entry has a predecessor to compare with.
    for (size_t i = 1; i < std::size(kCalls); ++i) {
        // Equal ids fail too, because the search stops at the first match and a second entry with
        // the same id could never be reached. For example, 0x106F followed by 0x1BC0 passes, while
        // 0x106F followed by 0x106F does not.
        if (kCalls[i - 1].id >= kCalls[i].id) return false;
    }
    return true;
}
// Checked while compiling, so an entry inserted out of order breaks the build instead of making
// some ids impossible to find at run time.
static_assert(Ascending(), "kCalls is searched by halves");
// Adding or removing an entry means changing this count as well, which catches a line lost or
// doubled by accident.
static_assert(std::size(kCalls) == 88);

// An event may name a library function no event is meant to call: said
// once per id, then silent, as the same event fires every time its track
// passes it.
std::bitset<0x10000> g_reported;

// A receiver of 0 means that the event names no object, and the acting object is used in its
// place. Entries whose functions take no object ignore the result. The current-object globals are
// not touched here; that is left to Enter and Leave.
void Call(uint16_t id, uint32_t receiver, OBJ_tdst_GameObject_* acting, const EVE_tdst_CallArgs_* args) {
    // Script values hold addresses of the engine arenas in 32-bit words.
    OBJ_tdst_GameObject_* object =
        receiver != 0 ? reinterpret_cast<OBJ_tdst_GameObject_*>(static_cast<uintptr_t>(receiver)) : acting;
    // Finds the first entry whose id is not below the wanted one, which need not be a match:
    // 0x1070 lands on 0x1BC0.
    const Entry* e = std::lower_bound(std::begin(kCalls), std::end(kCalls), id,
                                      [](const Entry& entry, uint16_t wanted) { return entry.id < wanted; });
    // The end test must come first, since an id above 0x4074 yields the end position, which has no
    // entry to read.
    if (e != std::end(kCalls) && e->id == id) {
        // The arguments are dereferenced only for a known id, so the pointer must be valid then;
        // the report below does not use it.
        e->call(object, *args);
        return;
    }
    // The set has one bit for each of the 65,536 values of a 16-bit id, so any id can index it
    // without a range check.
    if (!g_reported.test(id)) {
        g_reported.set(id);
        OSReport("event: script function 0x%04X cannot be called from an event; the event does nothing\n", id);
    }
}

// An AI key puts back the script state it recorded: the tracks' functions,
// then their current nodes, then the rewound variables.
void RestoreScriptState(OBJ_tdst_GameObject_* object, const EVE_tdst_VCRAIKey_* key) {
    // The object must have its extended part, which is read without a check. Only the instance may
    // be missing, and then nothing is restored.
    AI_tdst_Instance_* instance = object->pst_Extended->pst_Ai;
    if (instance == nullptr) return;
    // The copies below use the sizes of the instance's arrays. These two checks tie the key's
    // arrays to the same sizes, so changing one structure alone stops the build instead of reading
    // past the key.
    static_assert(sizeof(key->ap_Functions) == sizeof(instance->apst_Functions));
    static_assert(sizeof(key->ap_CurrentNode) == sizeof(instance->apst_CurrentNode));
    // Functions and nodes are copied byte for byte with no conversion, so the key must hold them
    // in the form that the instance uses. Both belong together: a current node has meaning only
    // within the function restored beside it.
    std::memcpy(instance->apst_Functions, key->ap_Functions, sizeof(instance->apst_Functions));
    std::memcpy(instance->apst_CurrentNode, key->ap_CurrentNode, sizeof(instance->apst_CurrentNode));
    // The description tells which variables the buffer holds, and it comes from the instance's
    // present model. An instance without a model passes null on.
    const AI_tdst_VarDes_* description = instance->pst_Model != nullptr ? instance->pst_Model->pst_VarDes : nullptr;
    // The key's buffer carries no description of its own here, so it has to match the model's
    // variables as they were when the key was recorded.
    AI_tdst_VarDes_::fn_ReadRewindFromContinousBuffer(instance->puc_Values, key->puc_Buffer, description);
}

}  // namespace

void AIW_ConnectEventTracks() {
    // Forgets which ids were reported, so after connecting again each uncallable id is said once
    // more.
    g_reported.reset();
    // Sets the hooks one by one in the existing table, so a hook not named below keeps the value
    // it had.
    EVE_tdst_ScriptHooks_& h = EVE_g_ScriptHooks;
    h.AI_ul_ResolveOneRef = &AI_ul_ResolveOneRef;
    h.AI_SpecialWParam = &AI_SpecialWParam;
    h.AI_uw_IdToIndex = &AI_uw_IdToIndex;
    h.AI_uw_CategoryId = &CategoryId;
    h.AI_uw_FunctionId = &FunctionId;
    h.Enter = &Enter;
    h.Leave = &Leave;
    h.Call = &Call;
    // A track's light keys set the colour and the range as the script does.
    h.AI_EvalFunc_LightSetColor_C = [](OBJ_tdst_GameObject_* object, uint32_t colour) {
        // The hook passes the colour unsigned while the script function takes a signed integer,
        // hence this adapter. The cast keeps the bits: 0xFF0000FF turns negative but is the same
        // colour word.
        AI_EvalFunc_LightSetColor_C(object, static_cast<int>(colour));
    };
    // Needs no adapter, as the function's own signature already fits the hook.
    h.AI_EvalFunc_LightSetNearFar_C = &AI_EvalFunc_LightSetNearFar_C;
    h.RestoreScriptState = &RestoreScriptState;
}

// Replaces the whole table with a fresh one, which also resets hooks that the connection does not
// set. The record of reported ids stays until the next connection.
void AIW_DisconnectEventTracks() { EVE_g_ScriptHooks = EVE_tdst_ScriptHooks_{}; }
