// Script-function events: the node block of an event (load, resolution) and
// its play, which calls one function of the script library directly with
// the node values as arguments. The script runtime sits above the event
// tracks: its id tables, current-object state and the library calls come
// through EVE_g_ScriptHooks, which it fills at its start. Main thread; a
// call runs inside critical section 0.
#include <cstring>

#include "engine/anim/eve_key.h"
#include "engine/base/cs.h"
#include "engine/base/loa/loa_read.h"
#include "engine/world/object/obj.h"

// Carries script calls from a track's stored node records to the script library. Loading unpacks
// the nodes behind a size word, resolution rewrites their ids as table indices in place, and
// playing maps the indices back, finds the called function and hands it the nodes as arguments. A
// block goes through these steps in that order. Playing also reads the current track and the owner
// from the run context, so both must be set before it.
EVE_tdst_ScriptHooks_ EVE_g_ScriptHooks{};

int32_t EVE_tdst_CallArgs_::Int(uint32_t k) const {
    return k < ul_Count ? static_cast<int32_t>(pst_Nodes[k].ul_Value) : 0;
}
float EVE_tdst_CallArgs_::Float(uint32_t k) const {
    if (k >= ul_Count) return 0.0f;
    float f;
    // The node's 32 bits are taken as a float's bit pattern, not converted: 0x3F800000 reads as
    // 1.0.
    std::memcpy(&f, &pst_Nodes[k].ul_Value, 4);
    return f;
}
MATH_tdst_Vector_ EVE_tdst_CallArgs_::Vector(uint32_t k) const { return {Float(k), Float(k + 1), Float(k + 2)}; }

// The block's nodes (copied out: blocks are 4-byte aligned, nodes are read
// as records).
static uint32_t EVE_ul_NodeCount(const char* block) {
    uint32_t size;
    std::memcpy(&size, block, 4);
    // The size word counts itself, so a block of size 4 has no nodes; a smaller value would wrap
    // the unsigned subtraction.
    return size >= 4 ? (size - 4) / sizeof(AI_tdst_Node_) : 0;
}
static AI_tdst_Node_* EVE_pst_Nodes(char* block) { return reinterpret_cast<AI_tdst_Node_*>(block + 4); }

// Returns the bytes consumed from cursor, or length + 1, a count no valid read can reach, as the
// failure mark. An event without nodes takes just its 4-byte count and keeps a null data word,
// which resolution and play both skip.
uint32_t EVE_Event_AIFunction_Load(EVE_tdst_Event_* event, const char* cursor, uint32_t length, char* dst,
                                   uint32_t room) {
    if (length < 4) return length + 1;
    char* c = const_cast<char*>(cursor);
    const uint32_t n = _LOA_ReadULong(&c, LOA_eBinFlags_Field);
    event->p_Data = 0;
    if (n == 0) return 4;
    // Computed in 64 bits so that a huge count cannot wrap to a small size and slip past the
    // checks against length and room.
    const uint64_t bytes = 4 + uint64_t{n} * sizeof(AI_tdst_Node_);
    if (bytes > length || bytes > room || dst == nullptr || (reinterpret_cast<uintptr_t>(dst) & 3) != 0)
        return length + 1;
    const auto size = static_cast<uint32_t>(bytes);
    std::memcpy(dst, &size, 4);
    AI_tdst_Node_* nodes = EVE_pst_Nodes(dst);
    for (uint32_t i = 0; i < n; ++i) _LOA_ReadAINode(&c, &nodes[i], LOA_eBinFlags_Field);
    event->p_Data = reinterpret_cast<uintptr_t>(dst);
    return size;
}

// Ids become indices in place, so a block may go through here once: a second pass would look its
// own indices up as ids.
void EVE_Event_AIFunction_Resolve(EVE_tdst_Event_* event, int flag) {
    if (event->p_Data == 0) return;
    const EVE_tdst_ScriptHooks_& hooks = EVE_g_ScriptHooks;
    if (hooks.AI_uw_IdToIndex == nullptr) return;
    char* block = reinterpret_cast<char*>(event->p_Data);
    AI_tdst_Node_* nodes = EVE_pst_Nodes(block);
    const uint32_t count = EVE_ul_NodeCount(block);
    for (uint32_t i = 0; i < count; ++i) {
        AI_tdst_Node_& node = nodes[i];
        const auto category = static_cast<int8_t>(node.c_Byte1);
        if (category == EVE_C_CategEnd) break;
        // The reference is resolved while w_Value still holds the loaded id; the statement below
        // may replace it with an index.
        if (category == EVE_C_CategValue && hooks.AI_ul_ResolveOneRef != nullptr)
            node.ul_Value = hooks.AI_ul_ResolveOneRef(node.w_Value, node.ul_Value, flag);
        if (hooks.AI_SpecialWParam == nullptr || !hooks.AI_SpecialWParam(category))
            node.w_Value = static_cast<int16_t>(hooks.AI_uw_IdToIndex(node.w_Value));
        node.c_Byte1 = static_cast<uint8_t>(hooks.AI_uw_IdToIndex(category) & 0xFF);
    }
}

// The object the current track's call acts on, or null (the call is dropped).
static OBJ_tdst_GameObject_* EVE_pst_ActingObject() {
    const EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    if (track == nullptr) return EVE_gpst_OwnerGAO;
    if (track->IsMagicBoxGizmo()) return track->pst_GO != nullptr ? track->pst_GO : EVE_gpst_OwnerGAO;
    OBJ_tdst_GameObject_* object = track->pst_GO;
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Anims) == 0 || object->pst_Base == nullptr)
        return nullptr;
    const ANI_st_GameObjectAnim* anim = object->pst_Base->pst_GameObjectAnim;
    const TAB_tdst_PFtable_* group = anim != nullptr ? anim->pst_Skeleton : nullptr;
    // A negative bone reads as 0xF800 (63488) or more, so it fails the range check for any group
    // smaller than that.
    const uint32_t bone = track->GetGizmo();
    if (group == nullptr || group->p_Table == nullptr || bone >= group->ul_NbElems) return nullptr;
    auto* boneObject = static_cast<OBJ_tdst_GameObject_*>(group->p_Table[bone].p_Pointer);
    return TAB_b_IsAHole(boneObject) ? nullptr : boneObject;
}

void EVE_Event_AIFunction_Play(EVE_tdst_Event_* event) {
    const EVE_tdst_Track_* track = EVE_gpst_CurrentTrack;
    if (EVE_gb_CurrentAnimixSlotNotMAX && (track == nullptr || (track->uw_Flags & EVE_C_Track_RunWhenNotMax) == 0))
        return;
    if (event->p_Data == 0) return;
    const EVE_tdst_ScriptHooks_& hooks = EVE_g_ScriptHooks;
    if (hooks.AI_uw_CategoryId == nullptr || hooks.AI_uw_FunctionId == nullptr || hooks.Call == nullptr) return;
    CriticalSections::AutoSection section(CriticalSections::ScriptRuntime);
    OBJ_tdst_GameObject_* acting = EVE_pst_ActingObject();
    if (acting == nullptr) return;

    char* block = reinterpret_cast<char*>(event->p_Data);
    const AI_tdst_Node_* nodes = EVE_pst_Nodes(block);
    const uint32_t count = EVE_ul_NodeCount(block);
    uint16_t functionId = 0;
    bool found = false;
    uint32_t remembered = 0;
    uint32_t receiver = 0;
    uint32_t argsStart = 0;
    // A value node is remembered until a call-on-object node makes it the receiver, and the
    // arguments start right after that node. For value 7, call-on-object, value 1, call, the
    // receiver is 7 and argsStart is 2. A call node whose id gives no function is passed over and
    // the scan goes on.
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t category = hooks.AI_uw_CategoryId(nodes[i].c_Byte1);
        if (category == EVE_C_CategEnd) break;
        if (category == EVE_C_CategCall) {
            const uint16_t id = hooks.AI_uw_FunctionId(static_cast<uint16_t>(nodes[i].w_Value));
            if (id != EVE_C_NoFunction) {
                functionId = id;
                found = true;
                break;
            }
        } else if (category == EVE_C_CategValue) {
            remembered = nodes[i].ul_Value;
        } else if (category == EVE_C_CategCallOnObject) {
            receiver = remembered;
            argsStart = i + 1;
        }
    }
    if (!found) return;
    alignas(8) unsigned char saved[EVE_C_ScriptSavedBytes];
    if (hooks.Enter != nullptr) hooks.Enter(acting, saved);
    // The arguments view the block itself, without a copy, and run to its end, call node included;
    // an index past that reads as 0.
    const EVE_tdst_CallArgs_ args{nodes + argsStart, count - argsStart};
    hooks.Call(functionId, receiver, acting, &args);
    if (hooks.Leave != nullptr) hooks.Leave(saved);
}
