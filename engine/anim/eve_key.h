// The key kinds of event tracks: interpolation keys with their record forms
// and compressed encodings (eve_key.cpp) and their play (eve_key_play.cpp),
// script-function events (eve_aifunction.cpp), morph and magic keys
// (eve_morph.cpp) and VCR keys (eve_vcr.cpp). Accessors of compact and
// shared-rotation keys resolve through the run context's current track, so
// they are valid while that track is current. Main thread.
#pragma once

#include <cstdint>

#include "engine/anim/eve.h"
#include "engine/base/loa/loa_records.h"

// ---------------------------------------------------------------------------
// Interpolation key type word T
// ---------------------------------------------------------------------------

constexpr uint16_t EVE_C_Key_Invalid = 0xFFFF;
constexpr uint16_t EVE_C_Key_Position = 0x0001;
constexpr uint16_t EVE_C_Key_Scale = 0x0002;
constexpr uint16_t EVE_C_Key_Matrix = 0x0004;
constexpr uint16_t EVE_C_Key_Time = 0x0008;
constexpr uint16_t EVE_C_Key_Quaternion = 0x0010;
constexpr uint16_t EVE_C_Key_Bone = 0x0020;
constexpr uint16_t EVE_C_Key_NextValue = 0x0040;
constexpr uint16_t EVE_C_Key_DeltaFull = 0x0080;   // a compressed unit quaternion in the file
constexpr uint16_t EVE_C_Key_DeltaX = 0x0100;      // delta, d0 on x
constexpr uint16_t EVE_C_Key_DeltaY = 0x0200;      // delta, d0 on y
constexpr uint16_t EVE_C_Key_DeltaZ = 0x0400;      // delta, d0 on z
constexpr uint16_t EVE_C_Key_Cubic = 0x0800;
constexpr uint16_t EVE_C_Key_CompressionMask = 0xF000;
constexpr uint16_t EVE_C_Key_PositionMask = EVE_C_Key_Position | EVE_C_Key_Cubic;
constexpr uint16_t EVE_C_Key_RotationMask = EVE_C_Key_Matrix | EVE_C_Key_Quaternion;
// Quaternion compressions (in memory).
constexpr uint16_t EVE_C_Quat8 = 0x3000;
constexpr uint16_t EVE_C_Quat16 = 0x1000;
constexpr uint16_t EVE_C_Quat24 = 0x2000;
constexpr uint16_t EVE_C_Quat10 = 0x4000;
// Position compressions (in a file).
constexpr uint16_t EVE_C_PosAbsolute = 0x3000;
constexpr uint16_t EVE_C_PosRelative = 0x1000;
constexpr uint16_t EVE_C_PosUltraX = 0x2000;
constexpr uint16_t EVE_C_PosUltraY = 0x4000;
constexpr uint16_t EVE_C_PosUltraZ = 0x8000;

// Event format bits E of a track in a file (its flag word AND 0x3F00).
constexpr uint16_t EVE_C_Format_ByteDuration = 0x0200;
constexpr uint16_t EVE_C_Format_FirstFlagsOnly = 0x0800;
constexpr uint16_t EVE_C_Format_SharedRotation = 0x1000;
constexpr uint16_t EVE_C_Format_Compact = 0x2000;
// Key load flags.
constexpr uint32_t EVE_C_KeyLoad_NoSize = 0x2000;
constexpr uint32_t EVE_C_KeyLoad_NoType = 0x1000;
constexpr uint32_t EVE_C_KeyLoad_Compact = 0x0100;

// ---------------------------------------------------------------------------
// Compressed encodings (eve_key.cpp)
// ---------------------------------------------------------------------------

void MATH_CompressedQuaternion10_Get(uint32_t packed, MATH_tdst_Quaternion_* out);
uint32_t MATH_ul_CompressedQuaternion10_Set(const MATH_tdst_Quaternion_* q);
float MATH_8ToFloat(int8_t v);
float MATH_16ToFloat(int16_t v);
float MATH_24ToFloat(const uint8_t bytes[3]);
void MATH_UncompressUnitQuaternion(MATH_tdst_Quaternion_* out, const MATH_tdst_CompressedQuaternion_* in);
void MATH_CompressUnitQuaternion(MATH_tdst_CompressedQuaternion_* out, const MATH_tdst_Quaternion_* in);
void MATH_UncompressAbsoluteVector(MATH_tdst_Vector_* out, const MATH_tdst_CompressedVector_* in);
void MATH_UncompressRelativeVector(MATH_tdst_Vector_* out, const MATH_tdst_CompressedVector_* in);
void MATH_UltraUncompressXVector(MATH_tdst_Vector_* out, const MATH_tdst_UltraCompressedVector_* in);
void MATH_UltraUncompressYVector(MATH_tdst_Vector_* out, const MATH_tdst_UltraCompressedVector_* in);
void MATH_UltraUncompressZVector(MATH_tdst_Vector_* out, const MATH_tdst_UltraCompressedVector_* in);

// Bytes of a quaternion in memory by its compression (T AND 0xF000).
uint32_t EVE_ul_QuaternionBytes(uint16_t type);
// Bytes the players may read of a key payload of type T (values, next
// value, the time curve's count and first slope).
uint32_t EVE_ul_KeyPayloadExtent(uint16_t type);

// ---------------------------------------------------------------------------
// Interpolation key records (eve_key.cpp)
// ---------------------------------------------------------------------------

// What the key reader returns for a key whose values are not all finite
// numbers (a NaN or an infinity would carry its owner nowhere).
constexpr uint32_t EVE_C_KeyNotFinite = 0xFFFFFFFFu;

// Reads one key's fields at the cursor (length bytes left) into dst (room
// bytes left in the key-data block). Returns the bytes consumed, or a value
// past `length` when the file or the block cannot hold the key
// (EVE_C_KeyNotFinite when a value is not a finite number); *written
// receives the bytes stored at dst. `track` is the track being loaded.
uint32_t EVE_Event_InterpolationKey_Load(EVE_tdst_Event_* event, EVE_tdst_Event_* previous, const char* cursor,
                                         uint32_t length, char* dst, uint32_t room, EVE_tdst_Track_* track,
                                         uint32_t loadFlags, uint32_t* written);

uint16_t EVE_w_Event_InterpolationKey_GetType(const EVE_tdst_Event_* event);
// The payload by the record form; null when none (or outside the block).
char* EVE_p_GetPdata(const EVE_tdst_Event_* event);
MATH_tdst_Vector_* EVE_pst_Event_InterpolationKey_GetPos(const EVE_tdst_Event_* event, uint16_t type);
MATH_tdst_Vector_* EVE_pst_Event_InterpolationKey_GetScale(const EVE_tdst_Event_* event, uint16_t type);
MATH_tdst_Matrix_* EVE_pst_Event_InterpolationKey_GetRotation(const EVE_tdst_Event_* event, uint16_t type);
char* EVE_pst_Event_InterpolationKey_GetQuaternionPtr(const EVE_tdst_Event_* event, uint16_t type);
char* EVE_pst_Event_InterpolationKey_GetNextValue(const EVE_tdst_Event_* event, uint16_t type);
float* EVE_pf_Event_InterpolationKey_GetTime(const EVE_tdst_Event_* event, uint16_t type);
void EVE_Event_InterpolationKey_GetQuaternion(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event);
// The same against a given track (the loader's previous key).
void EVE_Event_InterpolationKey_GetQuaternionOnTrack(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event,
                                                     const EVE_tdst_Track_* track);
// A key read once for all a play's reads: its type (0 when the event
// holds no record) and its payload when every byte the players may read of
// it lies in its block (else null).
struct EVE_tdst_KeyRead_ {
    uint16_t uw_Type;
    char* pc_Payload;
};
EVE_tdst_KeyRead_ EVE_st_ReadKey(const EVE_tdst_Event_* event, const EVE_tdst_Track_* track);
// The rotation of a key read on `track` (identity when it has none).
void EVE_KeyRead_GetQuaternion(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event, const EVE_tdst_Track_* track,
                               const EVE_tdst_KeyRead_& read);
float EVE_f_Event_InterpolationKey_InterpolateTime(const EVE_tdst_Event_* event, float t);
// The time curve at `curve` (count n, then s0, t1, s1, ...).
float EVE_f_ApplyTimeCurve(const float* curve, float t);

// ---------------------------------------------------------------------------
// Playing interpolation keys (eve_key_play.cpp)
// ---------------------------------------------------------------------------

EVE_tdst_Event_* EVE_Event_InterpolationKey_Play(EVE_tdst_Event_* event);
void EVE_Event_ComputeInterpoledMatrix(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* out, EVE_tdst_Event_* key,
                                       EVE_tdst_Event_* next, float t);
void EVE_Event_InterpolationKey_CopyMatrix(MATH_tdst_Matrix_* out, EVE_tdst_Event_* key, int useNext);
void ApplyMirroringToQuaternion(MATH_tdst_Quaternion_* q);
void ApplyMirroringToVector(MATH_tdst_Vector_* out, const MATH_tdst_Vector_* in);
bool EVE_b_Track_UseFlash(EVE_tdst_Track_* track, OBJ_tdst_GameObject_* object, OBJ_tdst_GameObject_* owner,
                          EVE_tdst_ListTracks_* list);
// The target a key of the current track writes and its matrix (shared with
// the fast tracks): false when the key acts on nothing.
struct EVE_tdst_KeyTarget_ {
    OBJ_tdst_GameObject_* pst_Target;
    MATH_tdst_Matrix_* pst_Matrix;
    bool b_Bone;
    bool b_FatherIsCurrent;
};
bool EVE_b_GetKeyTarget(EVE_tdst_KeyTarget_* out);
// After a cut key wrote the target's position: the old matrix of its
// first-kind collision instance, when it has one, takes that place too (in
// world space under a father).
void EVE_MoveOldMatrixAcrossCut(const EVE_tdst_KeyTarget_& target);
// reference × inverse(M), M the current object's local (hierarchy) or global matrix.
void EVE_ComputeBoneReference(MATH_tdst_Matrix_* out);
// Write a key's rotation r (3x3) or position v into the target's matrix: the
// magic box relative to the reference matrix when `relative` (its track's
// keys use the flash matrix), a bone whose father is the current object
// through reference × inverse(M). The magic box's position also goes to the
// animix's translation when one is asked for.
void EVE_WriteKeyRotation(const EVE_tdst_KeyTarget_& target, MATH_tdst_Matrix_* r, bool magicBox, bool relative);
void EVE_WriteKeyPosition(const EVE_tdst_KeyTarget_& target, MATH_tdst_Vector_ v, bool magicBox, bool relative);

// ---------------------------------------------------------------------------
// Script-function events (eve_aifunction.cpp)
// ---------------------------------------------------------------------------

// The node block in the key-data block: a 32-bit size (4 + 8 × nodes), then
// the nodes (the script runtime's 8-byte node).
struct EVE_tdst_AINodeBlock_ {
    uint32_t ul_Size;
    AI_tdst_Node_ ast_Nodes[1];
};

// Reads the node count and nodes at the cursor into dst (room bytes).
// Returns the bytes consumed, or past `length` when they do not fit.
uint32_t EVE_Event_AIFunction_Load(EVE_tdst_Event_* event, const char* cursor, uint32_t length, char* dst,
                                   uint32_t room);
void EVE_Event_AIFunction_Resolve(EVE_tdst_Event_* event, int flag);
void EVE_Event_AIFunction_Play(EVE_tdst_Event_* event);

// One argument node of a call: its 32-bit value.
struct EVE_tdst_CallArgs_ {
    const AI_tdst_Node_* pst_Nodes;  // the arguments' first node
    uint32_t ul_Count;               // nodes from there to the end of the block
    int32_t Int(uint32_t k) const;   // 0 past the end
    float Float(uint32_t k) const;
    MATH_tdst_Vector_ Vector(uint32_t k) const;  // nodes k, k+1, k+2
};

// The script runtime's side of script-function events and of the keys that
// call script functions; the script layer sits above the event tracks and
// fills this when the program connects it (AIW_ConnectEventTracks). A null
// entry does nothing.
struct EVE_tdst_ScriptHooks_ {
    uint32_t (*AI_ul_ResolveOneRef)(int type, uint32_t value, int flag);
    bool (*AI_SpecialWParam)(int8_t category);
    uint16_t (*AI_uw_IdToIndex)(int32_t id);          // AI_gaw_EnumLink, 0 out of range
    uint16_t (*AI_uw_CategoryId)(uint32_t index);     // AI_gast_Categs, 0x1F out of range
    uint16_t (*AI_uw_FunctionId)(uint32_t index);     // AI_gast_Functions, 0x1770 out of range
    // Saves the runtime's current function, instance and object, clears the
    // first two and makes `object` current; Leave restores them.
    void (*Enter)(OBJ_tdst_GameObject_* object, void* saved);
    void (*Leave)(const void* saved);
    // Calls the library function of id (ids not served do nothing). The
    // receiver is the script value word of the call-on-object node (0: none,
    // the acting object is the receiver).
    void (*Call)(uint16_t functionId, uint32_t receiver, OBJ_tdst_GameObject_* acting, const EVE_tdst_CallArgs_* args);
    void (*AI_EvalFunc_LightSetColor_C)(OBJ_tdst_GameObject_* object, uint32_t colour);
    void (*AI_EvalFunc_LightSetNearFar_C)(OBJ_tdst_GameObject_* object, float nearDistance, float farDistance);
    // The AI key of VCR tracks (eve_vcr.cpp).
    void (*RestoreScriptState)(OBJ_tdst_GameObject_* object, const struct EVE_tdst_VCRAIKey_* key);
};
constexpr uint32_t EVE_C_ScriptSavedBytes = 64;
constexpr uint16_t EVE_C_NoFunction = 0x1770;
constexpr uint16_t EVE_C_CategValue = 1;
constexpr uint16_t EVE_C_CategCallOnObject = 2;
constexpr uint16_t EVE_C_CategCall = 3;
constexpr uint16_t EVE_C_CategEnd = 0x1F;
extern EVE_tdst_ScriptHooks_ EVE_g_ScriptHooks;

// ---------------------------------------------------------------------------
// Morph and magic keys (eve_morph.cpp)
// ---------------------------------------------------------------------------

// Morph record (28 bytes, then the time curve with flag 0x0001).
struct EVE_tdst_MorphKey_ {
    int16_t w_Size;
    uint16_t uw_Flags;
    int32_t l_Canal;
    int32_t l_Channel;
    int32_t l_TargetA;
    int32_t l_TargetB;
    float f_Blend;
    float f_Weight;
};
static_assert(sizeof(EVE_tdst_MorphKey_) == 28);
constexpr uint16_t EVE_C_MorphKey_TimeCurve = 0x0001;

// Magic record (20 bytes).
struct EVE_tdst_MagicKey_ {
    int16_t w_Size;
    uint16_t uw_Flags;
    int32_t l_Kind;   // 1 view focal, 2 light
    uint32_t ul_Value;  // focal float bits, or RGBA most significant byte first
    float f_Near;
    float f_Far;
};
static_assert(sizeof(EVE_tdst_MagicKey_) == 20);
constexpr int32_t EVE_C_Magic_Focal = 1;
constexpr int32_t EVE_C_Magic_Light = 2;

uint32_t EVE_Event_MorphKey_Load(EVE_tdst_Event_* event, const char* cursor, uint32_t length, char* dst,
                                 uint32_t room);
const int32_t* EVE_Event_MorphKey_GetParam(const EVE_tdst_Event_* event);
uint16_t EVE_Event_MorphKey_us_GetFlags(const EVE_tdst_Event_* event);
const float* EVE_Event_MorphKey_pf_GetTimeKey(const EVE_tdst_Event_* event);
void EVE_Event_MorphKey_Play(EVE_tdst_Event_* event);
uint32_t EVE_Event_MagicKey_Load(EVE_tdst_Event_* event, const char* cursor, uint32_t length, char* dst,
                                 uint32_t room);
const EVE_tdst_MagicKey_* EVE_Event_MagicKey_GetParam(const EVE_tdst_Event_* event);
void EVE_Event_MagicKey_Play(EVE_tdst_Event_* event);
class MDF_Morphing;
// The morphing modifier of an object (MDF_Morphing::Get; tests put their own).
extern MDF_Morphing* (*EVE_gpfn_GetMorphing)(OBJ_tdst_GameObject_* object);
// The next event of the same kind in the current track (wrapping), or the
// event itself when it is the only one.
EVE_tdst_Event_* EVE_pst_NextEventOfKind(EVE_tdst_Event_* event);

// ---------------------------------------------------------------------------
// VCR keys (eve_vcr.cpp). Records built in memory only; the loader reads
// none (their events keep a null data word, sub-type 0).
// ---------------------------------------------------------------------------

struct EVE_tdst_VCRHeader_ {
    int16_t w_Size;
    uint16_t uw_SubType;  // EVE_C_VCR_*
};
struct EVE_tdst_VCRFOVKey_ {
    EVE_tdst_VCRHeader_ st_Header;
    uint32_t ul_View;     // EVE_C_VCR_NoView: none
    float f_Focale;
};
// The AI key: the script instance's current nodes and functions of its five
// tracks and the packed rewindable variables (host pointers).
struct EVE_tdst_VCRAIKey_ {
    EVE_tdst_VCRHeader_ st_Header;
    void* ap_CurrentNode[5];
    void* ap_Functions[5];
    const uint8_t* puc_Buffer;
};
constexpr uint16_t EVE_C_VCR_AIKey = 2;
constexpr uint16_t EVE_C_VCR_NoEntered = 4;
constexpr uint16_t EVE_C_VCR_FOVKey = 17;
constexpr uint32_t EVE_C_VCR_NoView = 0xDEADBABE;
extern int32_t g_bPlayLowFreqEvents;

uint16_t EVE_uw_Event_VCRKey_GetType(const EVE_tdst_Event_* event);
void EVE_Event_VCRKey_Play(EVE_tdst_Event_* event, EVE_tdst_Params_* params);
void EVE_Event_AIKey_Play(EVE_tdst_Event_* event);
void EVE_Event_FOVKey_Play(EVE_tdst_Event_* event);
