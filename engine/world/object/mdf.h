// The modifier framework: the base of every modifier kind, the modifier
// flags, creation by type id through the kinds registered by their own
// folders, an object's modifier list and its record in the object file, and
// the apply / unapply passes. Main thread only.
#pragma once

#include <cstdint>

#include "engine/base/math/tab.h"

struct OBJ_tdst_GameObject_;
struct OBJ_tdst_Group_;
struct GRO_tdst_Struct_;
struct WOR_tdst_World_;

// Modifier flags.
constexpr uint32_t MDF_C_Modifier_ApplyGao = 0x01000000;     // undone after drawing
constexpr uint32_t MDF_C_Modifier_Inactive = 0x02000000;
constexpr uint32_t MDF_C_Modifier_ApplyGen = 0x04000000;     // generic pass (table 11)
constexpr uint32_t MDF_C_Modifier_ApplyInEngineCall = 0x08000000;  // engine call (table 12)
constexpr uint32_t MDF_C_Modifier_Paused = 0x10000000;
constexpr uint32_t MDF_C_Modifier_HasTargetMask = 0x20000000;
constexpr uint32_t MDF_C_Modifier_InitInactive = 0x40000000;
constexpr uint32_t MDF_C_Modifier_NotGeometry = 0x0F000000;   // none of these: a geometry modifier
constexpr uint32_t MDF_C_Modifier_FromFile = 0x60000000;
constexpr uint32_t MDF_C_DefaultTargetMask = 31;
constexpr uint32_t MDF_C_ThisProgramTarget = 0x8;
constexpr uint32_t MDF_C_EndOfList = 0xFFFFFFFFu;
constexpr int32_t MDF_C_MaxType = 66;

// Type ids the framework refers to.
constexpr int32_t MDF_C_Modifier_BeamGen = 23;
constexpr int32_t MDF_C_Modifier_SectoElement = 36;
constexpr int32_t MDF_C_Modifier_CharacterFX = 47;
constexpr int32_t MDF_C_Modifier_AlphaFade = 52;
constexpr int32_t MDF_C_Modifier_CharacterFxRef = 63;

class MDF_Modifier {
public:
    explicit MDF_Modifier(OBJ_tdst_GameObject_* owner);
    virtual ~MDF_Modifier() = default;
    MDF_Modifier(const MDF_Modifier&) = delete;
    MDF_Modifier& operator=(const MDF_Modifier&) = delete;

    virtual void OnActivate() {}
    virtual void OnDeactivate() {}
    virtual void Apply(GRO_tdst_Struct_* object) { (void)object; }
    virtual void Unapply(GRO_tdst_Struct_* object) { (void)object; }
    // Reads the kind's record at the cursor; returns the bytes read. The
    // record ends `available` bytes after the cursor: a kind never reads
    // past it and returns more than `available` when its record does not fit.
    virtual uint32_t Load(char* cursor, uint32_t available) {
        (void)cursor;
        (void)available;
        return 0;
    }
    virtual void Reinit() {}
    virtual void GetUsedTextures(char* buffer) { (void)buffer; }
    // MDF_BeamGen's beam index, compared by MDF_pst_GetByType; -1 for others.
    virtual int32_t GetBeamIndex() const { return -1; }

    // Stores the flags, calling OnDeactivate / OnActivate first when the
    // inactive bit changes.
    void ChangeFlags(uint32_t flags);

    int32_t i_Type;
    uint32_t ul_Flags;
    uint32_t ul_TargetMask;
    MDF_Modifier* pst_Next;
    MDF_Modifier* pst_Prev;
    OBJ_tdst_GameObject_* pst_GO;
    OBJ_tdst_Group_* pst_Group;
};

// A kind's constructor: owner and data (null when loading, the source
// modifier when duplicating). Registered by the kind's own folder; the
// kind's memory is its own (freed by its deleting destructor).
using MDF_tdpfn_Create = MDF_Modifier* (*)(OBJ_tdst_GameObject_* owner, void* data);

// Registers (or, with null, removes) the constructor of a type id.
void MDF_RegisterModifierKind(int32_t type, MDF_tdpfn_Create create);
// Whether the type id names a kind of this program (whether or not built).
bool MDF_b_IsKnownType(int32_t type);
// Whether the kind of the type id has its constructor registered.
bool MDF_b_IsKindRegistered(int32_t type);

void MDF_Modifier_Init();
// Null for an id without a kind or a kind not registered yet.
MDF_Modifier* MDF_pst_Modifier_Create(OBJ_tdst_GameObject_* object, int32_t type, void* data);
void MDF_Modifier_Destroy(MDF_Modifier* modifier);

// Why a modifier list stopped (MDF_e_LoadOk: read whole).
enum MDF_tden_LoadResult_ : int32_t {
    MDF_e_LoadOk = 0,
    MDF_e_LoadTruncated,    // a field runs past the bytes present
    MDF_e_LoadUnknownType,  // a type id with no kind: its record length is unknown
    MDF_e_LoadBadRecord,    // the kind refused its record
};
// Reads a list at the cursor, at most `available` bytes; returns the bytes
// read. A list that cannot be read to its end keeps the modifiers read so
// far, stops before the faulty one and reports it in *result.
uint32_t MDF_ul_Modifier_Load(MDF_Modifier** slot, char* cursor, int chain, void* object,
                              uint32_t available, MDF_tden_LoadResult_* result);

void MDF_Modifier_AddToGameObject(OBJ_tdst_GameObject_* object, MDF_Modifier* modifier);
void MDF_Modifier_DelInGameObject(OBJ_tdst_GameObject_* object, MDF_Modifier* modifier);
void MDF_Modifier_DuplicateList(OBJ_tdst_GameObject_* object, MDF_Modifier* source);
void MDF_Modifier_DuplicateListForChangeShape(OBJ_tdst_GameObject_* object, MDF_Modifier* source);
MDF_Modifier* MDF_pst_GetByType(OBJ_tdst_GameObject_* object, int32_t type, int nth, int32_t n);
bool MDF_b_IsUsingModifier(OBJ_tdst_GameObject_* object, int32_t type);
OBJ_tdst_Group_* MDF_Modifier_GetCurGroup(MDF_Modifier* modifier);
void MDF_Reinit(OBJ_tdst_GameObject_* object);
void MDF_GetUsedTextures(MDF_Modifier* list, char* buffer);
void MDF_Pause(OBJ_tdst_GameObject_* object, bool bones);
void MDF_UnPause(OBJ_tdst_GameObject_* object, bool bones);

// Passes (mdf_apply.cpp). Every pass skips inactive modifiers.
void MDF_ApplyAll(OBJ_tdst_GameObject_* object, int unused);
void MDF_UnApplyAll(OBJ_tdst_GameObject_* object, int unused);
void MDF_ApplyAllGao(OBJ_tdst_GameObject_* object, uint32_t mask);
void MDF_UnApplyAllGao(OBJ_tdst_GameObject_* object);
void MDF_ApplyAllGaoExceptModType(OBJ_tdst_GameObject_* object, uint32_t mask, int32_t type);
void MDF_UnApplyAllGaoExceptModType(OBJ_tdst_GameObject_* object, int32_t type);
void MDF_ApplyGen(OBJ_tdst_GameObject_* object);
void MDF_UnApplyGen(OBJ_tdst_GameObject_* object);
void MDF_MainApplyGen(TAB_tdst_PFtable_* table);
void MDF_MainUnApplyGen(TAB_tdst_PFtable_* table);
void MDF_ApplyAllGaoInEngineCall(WOR_tdst_World_* world);

// The display interface's state the passes touch; the render model fills
// them when it connects to the world (GRO_ConnectToWorld).
struct MDF_tdst_DisplayHooks_ {
    // Clears the per-object state flag 0x400.
    void (*ClearFlag0x400)();
    // Makes the object the one being drawn: the transform modifiers act on it.
    void (*SetCurrentObject)(OBJ_tdst_GameObject_* object);
    // Makes the graphic object's points the device's current point array.
    void (*SetGeometryWord)(GRO_tdst_Struct_* geometry);
};
extern MDF_tdst_DisplayHooks_ MDF_g_DisplayHooks;
