// The script data model: models (shared by every object running the same
// script), function records, variable descriptions, instances (one per
// scripted game object), messages, and the five identifier tables that turn
// the numeric ids of script files into indices. The runtime (ai_runtime.h)
// uses these records; the loaders (ai_load.h) fill them. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/loa/loa_records.h"  // AI_tdst_Node_
#include "engine/base/math/mth.h"

struct OBJ_tdst_GameObject_;
struct AI_tdst_Function_;

constexpr int32_t AI_C_TrackCount = 5;
constexpr uint32_t AI_C_None = 0xFFFFFFFFu;  // "no key", and a node slot at a compiled body's start

// A compiled body of the game-logic module: takes nothing, returns a result
// code (ai_runtime.h).
using AI_tdpfni_CompiledBody = int32_t (*)();

// Node categories that the runtime itself tests.
constexpr int8_t AI_C_CategConstant = 1;
constexpr int8_t AI_C_CategFirstSpecial = 25;
constexpr int8_t AI_C_CategLastSpecial = 30;
constexpr int8_t AI_C_CategEnd = 0x1F;
constexpr uint8_t AI_C_NodeArrayResolved = 0x04;  // flags of an array's first node

// Type ids the runtime treats specially.
constexpr int16_t AI_C_TypeVector = 0x25;
constexpr int16_t AI_C_TypeString = 0x26;
constexpr int16_t AI_C_TypeFileRef = 0x27;
constexpr int16_t AI_C_TypeGameObject = 0x28;
constexpr int16_t AI_C_TypeMessage = 0x29;
constexpr int16_t AI_C_TypeFileRef2 = 0x2A;
constexpr int16_t AI_C_TypeFileRef3 = 0x2B;
constexpr int16_t AI_C_TypeSoundEvent = 0x2F;
constexpr int16_t AI_C_TypeTrigger = 0x35;

// One script function, shared by every model listing its file key.
struct AI_tdst_Function_ {
    AI_tdst_Node_* pst_Nodes;       // ends with a category-0x1F node; null when compiled
    int32_t l_FileWord;             // not interpreted
    char* pc_Strings;               // string constants; null when none or skipped
    uint16_t uw_ShareCount;
    AI_tdpfni_CompiledBody pfn_Body;  // null: the module has no body (runs as result 0)
    int32_t l_CompiledMarker;       // -1 once the body was asked of the module
    uint32_t ul_StringSize;         // bytes in pc_Strings (bounds for string constants)
};

// One variable of a description.
struct AI_tdst_VarInfo_ {
    uint32_t ul_Offset;
    uint32_t ul_Shape;  // bits 30-31 dimensions (0..3), bits 0-29 elements
    int16_t w_Type;     // a type id, or its index once the model is resolved
    int16_t w_Flags;
};
constexpr int16_t AI_C_VarSaved = 0x10;        // part of the universe's save buffer
constexpr int16_t AI_C_VarPartialReinit = 0x20;  // reset by a partial re-initialisation

inline uint32_t AI_ul_VarElements(uint32_t shape) { return shape & 0x3FFFFFFFu; }
inline uint32_t AI_ul_VarDimensions(uint32_t shape) { return shape >> 30; }

struct AI_tdst_EditorVarInfo_ {
    uint32_t ul_NameKey;  // CRC-32 of the 50-byte name field
    uint32_t ul_Unused;
};

struct AI_tdst_VarPair_ {
    int32_t l_First;
    int32_t l_Second;
};

// A set of variables with their initial values (a model's ".ova", or an
// instance's own).
struct AI_tdst_VarDes_ {
    uint8_t* puc_InitValues;  // 32-bit words in the program's byte order
    uint32_t ul_InitValuesSize;
    AI_tdst_VarInfo_* pst_Vars;
    uint32_t ul_NbVars;
    // The rewind word. Bit 31 clear: the first so many bytes of the values
    // are rewound as one block. Bit 31 set: bits 0-29 count the pairs
    // (offset, size) of the values that are. Bit 30 is cleared.
    uint32_t ul_HeaderWord;
    AI_tdst_VarPair_* pst_Pairs;
    AI_tdst_EditorVarInfo_* pst_Names;
    AI_tdst_Function_* apst_TrackFunctions[AI_C_TrackCount];
    uint32_t ul_NbCallbacks;
    AI_tdst_Function_** ppst_Callbacks;  // indexed by callback number

    // Unpacks a recorded buffer of the rewound values (ai_instance.cpp): the
    // block, or each pair's bytes in pair order, read one after the other.
    // `values` holds the description's ul_InitValuesSize bytes; a block or
    // pair that would run past them is not written.
    static void fn_ReadRewindFromContinousBuffer(uint8_t* values, const uint8_t* buffer,
                                                 const AI_tdst_VarDes_* description);
};

// One script model, made by the model loader and kept by the model manager.
struct AI_tdst_Model_ {
    uint32_t ul_HeaderValue;  // AI_C_None when the file has no header
    AI_tdst_VarDes_* pst_VarDes;
    AI_tdst_Function_** ppst_Functions;
    uint32_t ul_NbFunctions;
    uint16_t uw_NbInstances;
    uint8_t uc_Resolved;
    uint8_t uc_RunDisabled;  // set by the game logic only
    void* p_Dispatch;        // the module's table for the model; never read here
};

struct AI_tdst_Binding_ {
    AI_tdst_Function_* pst_Function;
    int32_t l_Callback;
    OBJ_tdst_GameObject_* pst_Object;
};

// One game object's script state.
struct AI_tdst_Instance_ {
    AI_tdst_Model_* pst_Model;
    AI_tdst_Node_* apst_CurrentNode[AI_C_TrackCount];  // AI_C_CompiledStart: a body's start
    AI_tdst_Function_* apst_Functions[AI_C_TrackCount];  // null: the track is idle
    float af_Wait[AI_C_TrackCount];                      // seconds
    int8_t c_Pending;                                    // callback 11 due on track 2
    uint8_t* puc_InitValues;  // MEM2 first
    uint8_t* puc_Values;      // MEM1
    int32_t l_NbBindings;
    AI_tdst_Binding_* pst_Bindings;  // filled by the game logic only
    AI_tdst_VarDes_* pst_OwnVarDes;  // only between loading and completion
};

// The all-ones node slot that stands for the start of a compiled body.
inline AI_tdst_Node_* const AI_C_CompiledStart =
    reinterpret_cast<AI_tdst_Node_*>(static_cast<uintptr_t>(~static_cast<uintptr_t>(0)));

// A message in memory. The file form and the script-variable form keep the
// sender and the object as 32-bit words (AI_tdst_MessageVar_, 52 bytes); in
// memory they are real pointers.
struct AI_tdst_MessageOnly {
    OBJ_tdst_GameObject_* pst_Sender;
    OBJ_tdst_GameObject_* pst_Object;
    MATH_tdst_Vector_ st_VectorA;
    MATH_tdst_Vector_ st_VectorB;
    float f_A;
    float f_B;
    int32_t i_A;
    int32_t i_B;
    int32_t i_Id;
};
struct AI_tdst_Message_ : AI_tdst_MessageOnly {
    AI_tdst_Message_() : AI_tdst_MessageOnly{} {}
};

//  A message-type variable in a values block, 13 words:
//  +0 sender  +4 object  +8 vector A  +20 vector B  +32 float A  +36 float B
//  +40 integer A  +44 integer B  +48 id
struct AI_tdst_MessageVar_ {
    uint32_t ul_Sender;
    uint32_t ul_Object;
    MATH_tdst_Vector_ st_VectorA;
    MATH_tdst_Vector_ st_VectorB;
    float f_A;
    float f_B;
    int32_t i_A;
    int32_t i_B;
    int32_t i_Id;
};
static_assert(sizeof(AI_tdst_MessageVar_) == 52);

//  A trigger-type variable in a values block, 124 bytes: a script function
//  named with the message it is fired with.
//  +0 function key  +4 function address (host pointer, unaligned; 0 or
//  0xFFFFFFFF: none)  +12 enabled byte  +16 the message (unresolved form)
//  +68 unused
struct SCR_tt_Trigger_ {
    uint32_t ul_FunctionKey;
    uint8_t auc_Function[8];
    uint8_t uc_Enabled;
    uint8_t auc_Pad[3];
    AI_tdst_MessageVar_ st_Message;
    uint8_t auc_Unused[56];
};
static_assert(sizeof(SCR_tt_Trigger_) == 124);
static_assert(offsetof(SCR_tt_Trigger_, st_Message) == 16);
static_assert(sizeof(AI_tdst_Function_*) <= 8);
inline AI_tdst_Function_* SCR_Trigger_GetFunction(const SCR_tt_Trigger_* trigger) {
    AI_tdst_Function_* function;
    std::memcpy(&function, trigger->auc_Function, sizeof(function));
    return function;
}
inline void SCR_Trigger_SetFunction(SCR_tt_Trigger_* trigger, AI_tdst_Function_* function) {
    std::memcpy(trigger->auc_Function, &function, sizeof(function));
}

// A game object's message box (in its extended part).
constexpr uint32_t AI_C_BoxSize = 5;
struct AI_tdst_MessageBox_ {
    AI_tdst_Message_ ast_Messages[AI_C_BoxSize];
    uint32_t ul_Count;
};

// ---------------------------------------------------------------------------
// Identifier tables (ai_tables.cpp)
// ---------------------------------------------------------------------------

struct AI_tdst_TypeEntry_ {
    uint16_t uw_Id;
    int16_t w_Size;
};

constexpr int32_t AI_C_NbCategs = 21;
constexpr int32_t AI_C_NbTypes = 28;
constexpr int32_t AI_C_NbFields = 25;
constexpr int32_t AI_C_NbKeywords = 85;
constexpr int32_t AI_C_EnumLinkSize = 31001;

extern const uint16_t AI_gast_Categs[AI_C_NbCategs];
extern const AI_tdst_TypeEntry_ AI_gast_Types[AI_C_NbTypes];
extern const uint16_t AI_gast_Fields[AI_C_NbFields];
extern const uint16_t AI_gast_Keywords[AI_C_NbKeywords];
extern const uint16_t AI_gast_Functions[];
extern const int32_t AI_gi_NbFunctions;
extern uint16_t AI_gaw_EnumLink[AI_C_EnumLinkSize];

// Fills AI_gaw_EnumLink: every id's position in its table, 0 for the rest.
void AI_ResolveEnums();
// The index of an id (0 for an id outside 0..31000 or in no table).
inline uint16_t AI_uw_IdToIndex(int32_t id) {
    return (id >= 0 && id < AI_C_EnumLinkSize) ? AI_gaw_EnumLink[id] : 0;
}
// The size of one element of a type given by index; 0 for an index out of range.
int32_t AI_i_TypeSizeByIndex(int32_t index);
// Elements x type size + 4 x dimensions (64-bit: a shape read from a file
// may name more than 4 GiB); the element part is 0 for a type index out of range.
uint64_t AI_ul_VarSize(const AI_tdst_VarInfo_* var, int32_t typeIndex);
