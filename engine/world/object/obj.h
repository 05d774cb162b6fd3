// The game object: the central record of the engine. A small fixed record
// with two flag words and pointers to the parts its identity flags ask for
// (matrix block, bounding volume, base part, extended part). Creation,
// change of identity, reinitialisation, per-frame process marks, world
// membership, orientation and the object file's load callback live here;
// hierarchy and groups in obj_hie.h, volumes in obj_bv.h, tables in eot.h,
// modifiers in mdf.h, action kits in act.h. Main thread; the world's
// hierarchy tables are changed under critical section 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/base/math/tab.h"
#include "engine/world/object/obj_parts.h"

struct WOR_tdst_World_;
struct OBJ_tdst_Group_;
class MDF_Modifier;

// ---------------------------------------------------------------------------
// Identity flags
// ---------------------------------------------------------------------------

constexpr uint32_t OBJ_C_IdentityFlag_Bone = 0x00000001;
constexpr uint32_t OBJ_C_IdentityFlag_Anims = 0x00000002;
constexpr uint32_t OBJ_C_IdentityFlag_Dyna = 0x00000004;
constexpr uint32_t OBJ_C_IdentityFlag_DontOwnMatrices = 0x00000008;
constexpr uint32_t OBJ_C_IdentityFlag_Lights = 0x00000010;
constexpr uint32_t OBJ_C_IdentityFlag_AI = 0x00000020;
constexpr uint32_t OBJ_C_IdentityFlag_DesignStruct = 0x00000040;
constexpr uint32_t OBJ_C_IdentityFlag_Waypoints = 0x00000080;
constexpr uint32_t OBJ_C_IdentityFlag_ColMap = 0x00000100;
constexpr uint32_t OBJ_C_IdentityFlag_ZDM = 0x00000200;  // collision instance, first kind
constexpr uint32_t OBJ_C_IdentityFlag_ZDE = 0x00000400;  // collision instance, second kind
constexpr uint32_t OBJ_C_IdentityFlag_AnimMask = 0x00000800;
constexpr uint32_t OBJ_C_IdentityFlag_BaseObject = 0x00001000;
constexpr uint32_t OBJ_C_IdentityFlag_ExtendedObject = 0x00002000;
constexpr uint32_t OBJ_C_IdentityFlag_Visu = 0x00004000;
constexpr uint32_t OBJ_C_IdentityFlag_Msg = 0x00008000;
constexpr uint32_t OBJ_C_IdentityFlag_HasInitialPos = 0x00010000;
constexpr uint32_t OBJ_C_IdentityFlag_Generated = 0x00020000;  // made at run time
constexpr uint32_t OBJ_C_IdentityFlag_Links = 0x00040000;      // waypoint links
constexpr uint32_t OBJ_C_IdentityFlag_OBBox = 0x00080000;
constexpr uint32_t OBJ_C_IdentityFlag_AdditionalMatrix = 0x00200000;  // gizmos
constexpr uint32_t OBJ_C_IdentityFlag_Hierarchy = 0x00400000;
constexpr uint32_t OBJ_C_IdentityFlag_Group = 0x00800000;
constexpr uint32_t OBJ_C_IdentityFlag_AddMatArePointer = 0x01000000;  // gizmos on bones
constexpr uint32_t OBJ_C_IdentityFlag_Events = 0x02000000;
constexpr uint32_t OBJ_C_IdentityFlag_FlashMatrix = 0x04000000;
constexpr uint32_t OBJ_C_IdentityFlag_DrawnLate = 0x08000000;
constexpr uint32_t OBJ_C_IdentityFlag_Animix = 0x10000000;
constexpr uint32_t OBJ_C_IdentityFlag_SoundRolloff = 0x20000000;
constexpr uint32_t OBJ_C_IdentityFlag_SecondDisplayList = 0x40000000;

// Parts that imply the base part and the extended part.
constexpr uint32_t OBJ_C_IdentityImpliesBase = 0x00004000 | 0x2 | 0x4 | 0x00200000 | 0x01000000 | 0x00400000;
constexpr uint32_t OBJ_C_IdentityImpliesExtended =
    0x20 | 0x40 | 0x8000 | 0x10 | 0x100 | 0x200 | 0x400 | 0x40000 | 0x02000000 | 0x20000000;

// ---------------------------------------------------------------------------
// Status (low 16 bits) and control (high 16 bits and 0x80) flags
// ---------------------------------------------------------------------------

constexpr uint32_t OBJ_C_StatusFlag_Active = 0x00000001;
constexpr uint32_t OBJ_C_StatusFlag_Visible = 0x00000002;
constexpr uint32_t OBJ_C_StatusFlag_Culled = 0x00000004;
constexpr uint32_t OBJ_C_StatusFlag_Detection = 0x00000020;
constexpr uint32_t OBJ_C_StatusFlag_HasChild = 0x00000040;
constexpr uint32_t OBJ_C_ControlFlag_SnPRegistered = 0x00000080;
constexpr uint32_t OBJ_C_StatusFlag_FileBits = 0x0000FF00;
constexpr uint32_t OBJ_C_ControlFlag_Moving = 0x00010000;
constexpr uint32_t OBJ_C_ControlFlag_SectoAdmitted = 0x00020000;
constexpr uint32_t OBJ_C_ControlFlag_InEngine = 0x00040000;
constexpr uint32_t OBJ_C_ControlFlag_ForceDetectionList = 0x00100000;
constexpr uint32_t OBJ_C_ControlFlag_ForceInvisible = 0x00200000;
constexpr uint32_t OBJ_C_ControlFlag_ForceInactive = 0x00400000;
constexpr uint32_t OBJ_C_ControlFlag_KeepBV = 0x02000000;
constexpr uint32_t OBJ_C_ControlFlag_NeverActive = 0x04000000;
constexpr uint32_t OBJ_C_ControlFlag_AlwaysVisible = 0x10000000;
constexpr uint32_t OBJ_C_ControlFlag_InitInvisible = 0x20000000;
constexpr uint32_t OBJ_C_ControlFlag_InitInactive = 0x40000000;

// Misc flags.
constexpr uint8_t OBJ_C_MiscFlag_AICallbacks = 0x01;
constexpr uint8_t OBJ_C_MiscFlag_RefsResolved = 0x02;
constexpr uint8_t OBJ_C_MiscFlag_InWorld = 0x04;
constexpr uint8_t OBJ_C_MiscFlag_NeverShown = 0x08;
constexpr uint8_t OBJ_C_MiscFlag_StaticWind = 0x10;
constexpr uint8_t OBJ_C_MiscFlag_DynamicWind = 0x20;

// Runtime flags.
constexpr uint16_t OBJ_C_Runtime_Shadow = 0x0001;
constexpr uint16_t OBJ_C_Runtime_Ambiance = 0x0002;
constexpr uint16_t OBJ_C_Runtime_AmbiancePocket = 0x0004;
constexpr uint16_t OBJ_C_Runtime_Particles = 0x0008;
constexpr uint16_t OBJ_C_Runtime_Wind = 0x0010;
constexpr uint16_t OBJ_C_Runtime_AIReferenced = 0x0020;
constexpr uint16_t OBJ_C_Runtime_LoaderDestroy = 0x0040;
constexpr uint16_t OBJ_C_Runtime_AudioState = 0x0080;
constexpr uint16_t OBJ_C_Runtime_Linked = 0x0100;
constexpr uint16_t OBJ_C_Runtime_Handled = 0x0400;
constexpr uint16_t OBJ_C_Runtime_InSector = 0x0800;
constexpr uint16_t OBJ_C_Runtime_InQuadtree = 0x1000;
constexpr uint16_t OBJ_C_Runtime_Timers = 0x4000;
constexpr uint16_t OBJ_C_Runtime_Layers = 0x8000;

// Process bits (per-frame marks read through the frame counter's parity).
constexpr uint8_t OBJ_C_ProcessedDyn = 0x40;
constexpr uint8_t OBJ_C_ProcessedHie = 0x80;
constexpr uint8_t OBJ_C_ProcessMergedInSuperWorld = 0x10;

constexpr uint32_t OBJ_C_VisuCreateFlagsMask = 0x052A51FF;
constexpr uint8_t OBJ_C_DefaultPriority = 127;

// ---------------------------------------------------------------------------
// Parts
// ---------------------------------------------------------------------------

// Hierarchy record: the object is the child of a father.
struct OBJ_tdst_Hierarchy_ {
    OBJ_tdst_GameObject_* pst_FatherInit;  // from the file, restored on reinit
    OBJ_tdst_GameObject_* pst_Father;      // current
    MATH_tdst_Matrix_ st_LocalMatrix;
};

// A bone gizmo entry (identity 0x1000000).
struct OBJ_tdst_GizmoPtr_ {
    MATH_tdst_Matrix_* pst_Matrix;   // resolved by OBJ_Gizmo_UpdateGizmoPtr
    OBJ_tdst_GameObject_* pst_GO;    // the bone object
    uint32_t l_MatrixId;             // 0xFFFFFFFF: the bone's global matrix, else one of its gizmos
};
constexpr uint32_t OBJ_C_GizmoGlobalMatrix = 0xFFFFFFFFu;

// Gizmo record: entries are matrices, or bone references on bones.
struct OBJ_tdst_AddMatrix_ {
    uint32_t l_Number;
    void* dst_Gizmo;  // MATH_tdst_Matrix_[l_Number] or OBJ_tdst_GizmoPtr_[l_Number]
    uint32_t ul_Word;
    uint16_t uw_Word;
    void* p_Extra;
};

struct OBJ_tdst_Base_ {
    // Visual with identity 0x4000, else the animation record with 0x2.
    GRO_tdst_Visu_* pst_Visu;
    ANI_st_GameObjectAnim* pst_GameObjectAnim;
    DYN_tdst_Dyna_* pst_Dyna;
    OBJ_tdst_Hierarchy_* pst_Hierarchy;
    OBJ_tdst_AddMatrix_* pst_AddMatrix;
    uint32_t ul_ResetWord;
};

// Linked objects (extended part): a mode and four object references.
struct OBJ_tdst_LinkedObjects_ {
    uint32_t ul_Mode;
    OBJ_tdst_GameObject_* apst_Objects[4];
};

// Design block: the 22 words the file lays out, then, in memory only, the
// files its four key words name. Words 11 to 14 are those keys; they stay
// as read, and the addresses of the files they name are kept beside them,
// pointer-sized (docs/porting.md), filled once a world-list load is over
// (WOR_World_ResolveAIRef, WOR_RelinkObjectsAfterLoad) and emptied before
// the next (WOR_UnlinkObjectsBeforeLoad).
//   words 0-2 u32 | 3-4 f32 | 5-10 two vectors | 11-14 u32 keys | 15-21 u32
struct OBJ_tdst_DesignStruct_ {
    uint32_t aul_First[3];
    float af_Floats[2];
    MATH_tdst_Vector_ ast_Vectors[2];
    uint32_t aul_Last[11];  // words 11-21
    // By key word (11 to 14): the loaded file, null for a key of 0 or one
    // not loaded.
    void* ap_Files[4];
};
constexpr uint32_t OBJ_C_DesignFileBytes = 88;
constexpr uint32_t OBJ_C_DesignKeyWords = 4;
static_assert(offsetof(OBJ_tdst_DesignStruct_, aul_Last) == 44);
static_assert(offsetof(OBJ_tdst_DesignStruct_, ap_Files) == OBJ_C_DesignFileBytes);
// The key of key word i (0 to 3: words 11 to 14).
inline uint32_t OBJ_ul_DesignKey(const OBJ_tdst_DesignStruct_* design, uint32_t i) { return design->aul_Last[i]; }

// The script's message block: the script runtime's message box (five
// messages and a count) lives here. The world sits below the script layer
// and cannot name that type, so the block is sized for it and the script
// layer checks at compile time that its box fits.
constexpr uint32_t OBJ_C_MessageBlockBytes = 384;
struct OBJ_tdst_MessageBlock_ {
    alignas(8) uint8_t auc_Bytes[OBJ_C_MessageBlockBytes];
};

// Personalities of a script object: up to three.
struct OBJ_tdst_Personalities_ {
    uint32_t ul_Count;
    AI_Personality* apst_Personality[3];
    uint32_t ul_Mask;  // bit i: slot i filled
};

// AI data flags.
constexpr int32_t OBJ_C_AIData_Personalities = 0x1;
constexpr int32_t OBJ_C_AIData_SystemContext = 0x2;

struct OBJ_tdst_Extended_ {
    COL_tdst_Base_* pst_Col;
    AI_tdst_Instance_* pst_Ai;
    OBJ_tdst_DesignStruct_* pst_Design;
    OBJ_tdst_Group_* pst_Group;
    GRO_tdst_Struct_* pst_Light;
    OBJ_tdst_LinkedObjects_* pst_Links;
    OBJ_tdst_MessageBlock_* pst_Msg;
    WAY_tdst_Struct_* pst_Links_Way;
    MDF_Modifier* pst_Modifiers;  // first of the list
    EVE_tdst_Data_* pst_Events;
    SSoundRolloff* pst_SoundRolloff;
    uint16_t uw_Capacities;
    uint16_t uw_ExtraFlags_Init;  // initial capacities
    uint8_t uc_AiPrio;
    uint8_t uc_Blank;
    uint16_t uw_ExtraFlags;       // bit 0x8 cleared on load
    int32_t i_AIDataFlags;        // OBJ_C_AIData_*
    float f_A;
    float f_B;
    float f_TimeFactor;           // 1.0 when allocated
    CCurrentWind* pst_Wind;
    uint32_t ul_OrderWord;
    OBJ_tdst_Personalities_* pst_Personalities;
    AI_SystemContext* pst_SystemContext;
};

// ---------------------------------------------------------------------------
// The game object
// ---------------------------------------------------------------------------

struct OBJ_tdst_GameObject_ {
    uint32_t ul_IdentityFlags;
    uint32_t ul_StatusAndControlFlags;
    uint8_t c_MiscFlags;
    uint8_t uc_VisiByte;           // low 4 bits: visibility priority class
    uint16_t uw_SnPId;             // 0xFFFF: not registered
    int16_t w_WorldShareCount;
    uint16_t uw_RuntimeFlags;
    uint8_t uc_LOD;
    uint8_t uc_FileByteB;
    uint8_t uc_FileByteC;          // 0x80: outside sectorisation
    uint8_t uc_ProcessBits;
    // 1 once the graphic objects its visual and light name, its group and
    // its sound-bank modifiers' banks count it as a holder: a loaded object
    // counts each as its key resolves, a copy as it is made, an object made
    // otherwise at run time when it is attached to a world (its delete
    // releases them either way).
    uint8_t uc_HoldsCounted;
    MATH_tdst_Matrix_* pst_GlobalMatrix;  // the matrix block: global, [initial], [flash]
    float* pst_BV;                         // 12 words, 18 with identity 0x80000 (obj_bv.h)
    OBJ_tdst_Base_* pst_Base;
    OBJ_tdst_Extended_* pst_Extended;
    float f_VisibilityFactor;
    float f_Opacity;
    WOR_tdst_World_* pst_World;
    int32_t l_SectorIndex;
    // Where activation filed the object (wor.h, WOR_NoteFiledIn): null while
    // it is in no world's active or engine tables, so that activation can
    // append without searching them. Never read through.
    const void* p_FiledIn;
    int32_t l_ConstantColorSet;  // 1 once a script gave its material a constant colour
};

constexpr uint16_t OBJ_C_NoSnPId = 0xFFFF;

extern OBJ_tdst_GameObject_* OBJ_g_pCurrentInitObject;
extern OBJ_tdst_GameObject_* OBJ_gpst_ObjectToLoadIn;

// ---------------------------------------------------------------------------
// Creation and identity (obj_create.cpp, obj_identity.cpp)
// ---------------------------------------------------------------------------

// Applies none of the identity implications: the word is stored as given
// (minus 0x2 when a visual was made). Null, with a log line and nothing kept,
// when the engine heap cannot hold the record or a part the identity asks for.
[[nodiscard]] OBJ_tdst_GameObject_* OBJ_GameObject_Create(uint32_t identity);
// False when the engine heap cannot hold the extended part; the object is
// then unchanged (IfNot does not set 0x2000 either).
[[nodiscard]] bool OBJ_GameObject_CreateExtended(OBJ_tdst_GameObject_* object);
[[nodiscard]] bool OBJ_GameObject_CreateExtendedIfNot(OBJ_tdst_GameObject_* object);
// oldIdentity 0xFFFFFFFF: the object's current word. Null object ignored.
void OBJ_ChangeIdentityFlags(OBJ_tdst_GameObject_* object, uint32_t newIdentity, uint32_t oldIdentity);
// The implications of a change of identity applied to a word.
uint32_t OBJ_ul_ApplyIdentityImplications(uint32_t identity);
void OBJ_Reinit(OBJ_tdst_GameObject_* object);
void OBJ_ResolveAIRef(OBJ_tdst_GameObject_* object);

// A new visual initialised as at creation (index -1, flags masked, draw flag
// 0x10, texture -1).
GRO_tdst_Visu_* OBJ_pst_CreateVisu();
// Frees a visual with the blocks it owns (particle buffers, colours,
// element counts) and clears the pointer; the mesh, material and texture it
// names are the caller's to release first.
void OBJ_FreeVisuRecord(GRO_tdst_Visu_*& visual);
// Copies a visual into another as duplication does (obj_dup.cpp): the target
// gets its own colours and element counts and counts the mesh, material and
// texture it now holds. The target's old mesh and material are the caller's
// to release first.
void OBJ_CopyVisual(GRO_tdst_Visu_* target, const GRO_tdst_Visu_* source);

// ---------------------------------------------------------------------------
// Small queries and setters (obj_create.cpp)
// ---------------------------------------------------------------------------

inline uint32_t OBJ_ul_FlagsIdentityGet(const OBJ_tdst_GameObject_* o) { return o->ul_IdentityFlags; }
inline bool OBJ_b_TestIdentityFlag(const OBJ_tdst_GameObject_* o, uint32_t f) {
    return (o->ul_IdentityFlags & f) != 0;
}
inline uint32_t OBJ_ul_FlagsStatusGet(const OBJ_tdst_GameObject_* o) {
    return o->ul_StatusAndControlFlags & 0xFFFF;
}
inline uint32_t OBJ_ul_FlagsControlGet(const OBJ_tdst_GameObject_* o) {
    return o->ul_StatusAndControlFlags & 0xFFFF0080u;
}
inline bool OBJ_b_TestStatusFlag(const OBJ_tdst_GameObject_* o, uint32_t f) {
    return (o->ul_StatusAndControlFlags & f) != 0;
}
inline void OBJ_SetMiscFlags(OBJ_tdst_GameObject_* o, uint8_t f) { o->c_MiscFlags |= f; }
inline uint8_t OBJ_uc_MiscFlagsTest(const OBJ_tdst_GameObject_* o, uint8_t f) { return o->c_MiscFlags & f; }
inline void OBJ_SetVisibilityPriority(OBJ_tdst_GameObject_* o, uint8_t p) {
    o->uc_VisiByte = static_cast<uint8_t>((o->uc_VisiByte & 0xF0) | (p & 0x0F));
}

// The matrix block's entries (null when absent).
MATH_tdst_Matrix_* OBJ_pst_GetAbsoluteMatrix(OBJ_tdst_GameObject_* object);
MATH_tdst_Matrix_* OBJ_pst_GetInitialAbsoluteMatrix(OBJ_tdst_GameObject_* object);
MATH_tdst_Matrix_* OBJ_pst_GetFlashMatrix(OBJ_tdst_GameObject_* object);
MATH_tdst_Matrix_* OBJ_pst_GetLocalMatrix(OBJ_tdst_GameObject_* object);
inline MATH_tdst_Vector_* OBJ_pst_GetAbsolutePosition(OBJ_tdst_GameObject_* o) { return &o->pst_GlobalMatrix->T; }

GRO_tdst_Visu_* OBJ_GetVisu(OBJ_tdst_GameObject_* object);
GRO_tdst_Struct_* OBJ_p_GetGro(OBJ_tdst_GameObject_* object);
bool OBJ_b_IsChild(const OBJ_tdst_GameObject_* object);
bool OBJ_CanReceiveTextureProjection(OBJ_tdst_GameObject_* object);
// The current father of a child, or null. Inline: filing and the hierarchy
// pass walk father chains for every object.
inline OBJ_tdst_GameObject_* OBJ_pst_GetFather(const OBJ_tdst_GameObject_* object) {
    if (object == nullptr || (object->ul_IdentityFlags & OBJ_C_IdentityFlag_Hierarchy) == 0 ||
        object->pst_Base == nullptr || object->pst_Base->pst_Hierarchy == nullptr) {
        return nullptr;
    }
    return object->pst_Base->pst_Hierarchy->pst_Father;
}
void OBJ_AddToSnPAndUpdate(OBJ_tdst_GameObject_* object);
// Kind 0 tests the identity flags, 1 the misc flag byte, 2 and 4 the first
// and second words of the design block, 3 the capacity word, 5 the status
// flags: any include bit and no exclude bit; kinds 10 to 15 the same words
// for all include bits. Kind 20: the design block's first word is set and
// include is 0xFFFFFFFF. Kinds 1 to 4 also pass a zero word with include
// 0xFFFFFFFF. A missing part or another kind gives false.
bool OBJ_b_TestFlag(const OBJ_tdst_GameObject_* object, uint32_t include, uint32_t exclude, uint32_t kind);

// Per-frame marks: with an odd counter a bit reads processed when clear,
// with an even counter when set.
bool OBJ_b_HasBeenProcess(const OBJ_tdst_GameObject_* object, uint32_t frame, uint8_t mask);
void OBJ_SetProcess(OBJ_tdst_GameObject_* object, uint32_t frame, uint8_t mask);
void OBJ_ResetProcess(OBJ_tdst_GameObject_* object, uint32_t frame, uint8_t mask);

void OBJ_SetWorldOfObject(OBJ_tdst_GameObject_* object, WOR_tdst_World_* world);
void OBJ_SetWorldOfObject(OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* other);
void OBJ_AssignToSuperWorld(OBJ_tdst_GameObject_* object);

// ---------------------------------------------------------------------------
// Orientation (obj_orient.cpp)
// ---------------------------------------------------------------------------

void OBJ_SetAbsoluteMatrix(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* m);
void OBJ_MakeAbsoluteMatrix(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* m);
void OBJ_SetAbsolutePosition(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v);
void OBJ_SightSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v);
void OBJ_SightGeneralSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v,
                         const MATH_tdst_Vector_* reference);
void OBJ_BankingSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v);
void OBJ_BankingGeneralSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* reference,
                           const MATH_tdst_Vector_* v);
void OBJ_SightGet(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void OBJ_BankingGet(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void OBJ_HorizonGet(OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* out);
void OBJ_ScaleSet(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v);
void OBJ_ZoomSet(OBJ_tdst_GameObject_* object, float f);
void OBJ_SetFlashMatrix(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* m);
void OBJ_SetInitialAbsolutePosition(OBJ_tdst_GameObject_* object, const MATH_tdst_Vector_* v);
void OBJ_SetInitialAbsoluteMatrix(OBJ_tdst_GameObject_* object, const MATH_tdst_Matrix_* m);
void OBJ_RestoreInitialPos(OBJ_tdst_GameObject_* object);

// ---------------------------------------------------------------------------
// The object file (obj_load.cpp, obj_load_visu.cpp, obj_load_ext.cpp)
// ---------------------------------------------------------------------------

// Why the last object record was refused (or OBJ_e_LoadOk).
enum OBJ_tden_LoadResult_ : int32_t {
    OBJ_e_LoadOk = 0,
    OBJ_e_LoadNoFile,        // the key's file could not be read
    OBJ_e_LoadBadMagic,      // not ".gao"
    OBJ_e_LoadTruncated,     // a field runs past the end of the record
    OBJ_e_LoadBadCount,      // a count cannot fit in the bytes present
    OBJ_e_LoadBadModifier,   // an unknown modifier kind or a malformed modifier record
    OBJ_e_LoadNoReader,      // a part (sound roll-off, wind) whose reader is not installed
    OBJ_e_LoadNoMemory,      // the engine heap cannot hold the object or one of its parts
};
const char* OBJ_LoadResultText(OBJ_tden_LoadResult_ result);

// Load callback of ".gao" files: the new object, or 0 when the record is
// refused (nothing is kept). A modifier list that cannot be read keeps the
// object without the rest of its modifiers (OBJ_e_LoadBadModifier reported).
uintptr_t OBJ_ul_GameObjectCallback(uint32_t key);
// The object record in memory (the callback's body): the object, or null
// with *result set. Offset of the failure in *where when given.
OBJ_tdst_GameObject_* OBJ_pst_GameObject_Load(const char* data, uint32_t length, uint32_t key,
                                             OBJ_tden_LoadResult_* result, uint32_t* where);
// The outcome of the last record read (for the loader's report and tests).
OBJ_tden_LoadResult_ OBJ_e_LastLoadResult();
uint32_t OBJ_ul_LastLoadOffset();
uintptr_t OBJ_ul_AmbientPostCallback(uintptr_t object);
// Post callback form used with the key references.
void OBJ_AmbientPostCallback(uintptr_t object);

constexpr uint32_t OBJ_C_NewestVersion = 21;
