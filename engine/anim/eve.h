// Event tracks: timelines of events in sixtieths of a second that move
// objects and bones, call script functions and drive morphs, magic keys and
// view focals. A track list (shared, reference counted) holds the tracks; an
// object's EVE_tdst_Data_ (obj_parts.h) holds one run state per track.
// Records (eve_data.cpp), loading (eve_load.cpp), running (eve_run.cpp) and
// time control (eve_time.cpp); the key kinds are in eve_key.h. Main thread
// only: the run context below is global and a run is never interleaved with
// another.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "engine/world/object/obj_parts.h"

struct OBJ_tdst_GameObject_;
struct WOR_tdst_World_;

// ---------------------------------------------------------------------------
// Records. The event's data word is pointer-sized on this host: it holds the
// address of the event's key record, or a 32-bit value in its low 32 bits (a
// compact key word, a 10-bit quaternion, a shared-data reference before
// resolution). "High half" and "low half" name the two 16-bit halves of
// those 32 bits (docs/porting.md, "Event tracks").
// ---------------------------------------------------------------------------

struct EVE_tdst_Event_ {
    uint16_t uw_NumFrames;  // duration in 1/60 s
    uint16_t w_Flags;       // kind bits (EVE_C_KindMask) and EVE_C_EventFlag_*
    uintptr_t p_Data;
};

struct EVE_tdst_Track_ {
    OBJ_tdst_GameObject_* pst_GO;      // null: the owner of the list
    EVE_tdst_Event_* pst_AllEvents;    // null: the track is skipped everywhere
    char* pc_KeyData;                  // key records of the events, or null
    uint32_t ul_KeyDataSize;           // bytes of pc_KeyData (copies and bounds)
    uint16_t uw_NumEvents;
    uint16_t uw_Flags;                 // EVE_C_Track_*
    uint16_t uw_Gizmo;                 // low 12 bits: signed bone; 0xFFFF magic box; high 4: LOD
    uint16_t uw_KeyFormat;             // shared key type of compact tracks, fast mark

    // The bone, sign-extended from 12 bits (0xFFF reads 0xFFFF).
    uint16_t GetGizmo() const {
        const uint16_t g = uw_Gizmo & 0x0FFF;
        return (g & 0x0800) ? static_cast<uint16_t>(g | 0xF000) : g;
    }
    bool IsMagicBoxGizmo() const { return uw_Gizmo == 0xFFFF; }
    uint16_t GetLOD() const { return static_cast<uint16_t>(uw_Gizmo >> 12); }
    void SetLOD(uint16_t lod) { uw_Gizmo = static_cast<uint16_t>((uw_Gizmo & 0x0FFF) | (lod << 12)); }
};

struct EVE_tdst_ListTracks_ {
    EVE_tdst_Track_* pst_AllTracks;
    uint16_t uw_NumTracks;
    uint16_t uw_Flags;  // EVE_C_ListTracks_*
    int32_t l_NbRef;    // users; 0: not counted
};

struct EVE_tdst_Params_ {
    float f_Time;             // seconds inside the current event
    uint16_t uw_RingCount;
    uint16_t uw_RingOffset;
    uint16_t uw_CurrentEvent;
    uint16_t uw_Flags;        // EVE_C_Params_*
};

// List flags.
constexpr uint16_t EVE_C_ListTracks_NoFlash = 0x0001;
constexpr uint16_t EVE_C_ListTracks_Resolved = 0x0002;

// Track flags.
constexpr uint16_t EVE_C_Track_AutoRun = 0x0001;
constexpr uint16_t EVE_C_Track_Loop = 0x0002;
constexpr uint16_t EVE_C_Track_Hold = 0x0004;
constexpr uint16_t EVE_C_Track_RunWhenNotMax = 0x0008;
constexpr uint16_t EVE_C_Track_HasRefs = 0x0010;
constexpr uint16_t EVE_C_Track_Ring = 0x0040;

// Key-format word bits besides the key type.
constexpr uint16_t EVE_C_KeyFormat_Fast = 0x0080;
constexpr uint16_t EVE_C_KeyFormat_SharedRotation = 0x4000;

// Event flags and kinds.
constexpr uint16_t EVE_C_EventFlag_OneShot = 0x0001;
constexpr uint16_t EVE_C_EventFlag_ClearedAtLoad = 0x0002;
constexpr uint16_t EVE_C_EventFlag_Flash = 0x0004;
constexpr uint16_t EVE_C_EventFlag_SharedData = 0x0020;
constexpr uint16_t EVE_C_EventFlag_Cut = 0x0800;
constexpr uint16_t EVE_C_EventFlag_LabelMask = 0xF000;
constexpr uint16_t EVE_C_KindMask = 0x17C0;
constexpr uint16_t EVE_C_EventFlag_Empty = 0x0000;
constexpr uint16_t EVE_C_EventFlag_AIFunction = 0x0040;
constexpr uint16_t EVE_C_EventFlag_InterpolationKey = 0x0080;
constexpr uint16_t EVE_C_EventFlag_GotoLabel = 0x0200;
constexpr uint16_t EVE_C_EventFlag_MagicKey = 0x0300;
constexpr uint16_t EVE_C_EventFlag_GotoAllLabel = 0x0400;
constexpr uint16_t EVE_C_EventFlag_MorphKey = 0x0600;
constexpr uint16_t EVE_C_EventFlag_VCRKey = 0x1000;

// Run-state flags.
constexpr uint16_t EVE_C_Params_Running = 0x0001;
constexpr uint16_t EVE_C_Params_Suspended = 0x0002;
constexpr uint16_t EVE_C_Params_Entered = 0x0004;
constexpr uint16_t EVE_C_Params_LODSkipped = 0x0008;

inline uint16_t EVE_uw_Event_GetType(const EVE_tdst_Event_* event) { return event->w_Flags & EVE_C_KindMask; }
inline bool EVE_b_Event_IsOfType(const EVE_tdst_Event_* event, uint16_t kind) {
    return EVE_uw_Event_GetType(event) == kind;
}
// The 32-bit value of a data word and its halves.
inline uint32_t EVE_ul_DataWord(const EVE_tdst_Event_* e) { return static_cast<uint32_t>(e->p_Data); }
inline uint16_t EVE_uw_DataHigh(const EVE_tdst_Event_* e) { return static_cast<uint16_t>(e->p_Data >> 16); }
inline uint16_t EVE_uw_DataLow(const EVE_tdst_Event_* e) { return static_cast<uint16_t>(e->p_Data); }

// ---------------------------------------------------------------------------
// Records: allocation, freeing, addressing, duplication (eve_data.cpp)
// ---------------------------------------------------------------------------

void EVE_AllocateMainStruct(OBJ_tdst_GameObject_* object);
void EVE_FreeMainStruct(OBJ_tdst_GameObject_* object);
// Attaches list (the caller's reference); every run state is zeroed
// (stopped). False, with nothing changed, when memory cannot hold them.
bool EVE_InitData(EVE_tdst_Data_* data, EVE_tdst_ListTracks_* list);
// Drops one reference; frees the list with its last one (or when uncounted).
void EVE_DeleteListTracks(EVE_tdst_ListTracks_* list);
void EVE_FreeTrack(EVE_tdst_Track_* track);
EVE_tdst_Event_* EVE_GetEventPointer(EVE_tdst_Track_* track, const EVE_tdst_Params_* params, int32_t index);
void EVE_Duplicate(OBJ_tdst_GameObject_* source, OBJ_tdst_GameObject_* copy, int flags);
// A deep copy that owns all its memory, or null when memory runs out.
EVE_tdst_Data_* EVE_pst_DuplicateData(const EVE_tdst_Data_* data);
// Key-data blocks, event arrays and the tracks arrays of loaded lists:
// MEM2 first, then the default heap.
void* EVE_p_AllocMem2First(uint32_t size, const char* tag);

// ---------------------------------------------------------------------------
// Loading and resolution (eve_load.cpp)
// ---------------------------------------------------------------------------

// Why the last list was refused.
enum EVE_tden_LoadResult_ : int32_t {
    EVE_e_LoadOk = 0,
    EVE_e_LoadNoFile,      // the key's file read as 0 bytes
    EVE_e_LoadTruncated,   // a field runs past the end of the bytes present
    EVE_e_LoadBadCount,    // a count or size cannot fit in the bytes present
    EVE_e_LoadBadKey,      // a key record does not fit in its key-data block
    EVE_e_LoadNoMemory,
    EVE_e_LoadNotFinite,   // a key's value is not a finite number
};
const char* EVE_LoadResultText(EVE_tden_LoadResult_ result);

uintptr_t EVE_ul_CallbackLoadListTracks(uint32_t key);
// Parses one track-list record into list (bytes at data, length bytes).
// Consumed bytes in *size. On failure the list is left empty and the
// result says why (with the offset in *where when given).
EVE_tden_LoadResult_ EVE_LoadListTracks(EVE_tdst_ListTracks_* list, const char* data, uint32_t length,
                                        uint32_t* size, uint32_t* where = nullptr);
// Reads the fast-track bitmask after a list (native binary data only);
// returns the bytes consumed, 0 when the bytes present cannot hold it.
uint32_t EVE_MarkFastInterpolationKeyTracks(EVE_tdst_ListTracks_* list, const char* data, uint32_t length);
EVE_tdst_ListTracks_* TRS_Load(uint32_t key);
void EVE_ResolveRefs(OBJ_tdst_GameObject_* object, int addReference);
void EVE_ResolveListTrackRef(EVE_tdst_ListTracks_* list, int flag);
void EVE_ResolveTrackRef(EVE_tdst_ListTracks_* list, EVE_tdst_Track_* track, int flag);
EVE_tden_LoadResult_ EVE_e_LastLoadResult();
// The list whose references are being resolved.
extern EVE_tdst_ListTracks_* EVE_gpst_CurrentReolve;

// ---------------------------------------------------------------------------
// The run context (eve_run.cpp)
// ---------------------------------------------------------------------------

extern OBJ_tdst_GameObject_* EVE_gpst_OwnerGAO;
extern EVE_tdst_Data_* EVE_gpst_CurrentData;
extern EVE_tdst_ListTracks_* EVE_gpst_CurrentListTracks;
extern EVE_tdst_Track_* EVE_gpst_CurrentTrack;
extern EVE_tdst_Params_* EVE_gpst_CurrentParam;
extern OBJ_tdst_GameObject_* EVE_gpst_CurrentGAO;
extern EVE_tdst_Event_* EVE_gpst_CurrentEvent;
extern MATH_tdst_Matrix_* EVE_gpst_CurrentRefMatrix;
extern float EVE_gf_DT;
extern float EVE_gf_ElapsedDT;
extern int32_t EVE_gb_NeedToReparse;
extern int32_t EVE_gb_PlayMirrored;
extern int32_t EVE_gb_CanFlash;
extern int32_t EVE_gb_CurrentAnimixSlotNotMAX;
extern int32_t EVE_gb_UseHierarchy;
extern MATH_tdst_Quaternion_* EVE_gpst_CurrentAnimixMagicBoxRotation;
extern MATH_tdst_Vector_* EVE_gpst_CurrentAnimixMagicBoxTranslation;
extern uint32_t* EVE_gpul_CurrentAnimaskMask;
extern int32_t ANI_gb_EnableAnimationLOD;
// The per-world pass's flag (ENG_gb_EVERunning), read through this pointer
// since the program's loop owns it; null reads as 0.
extern int32_t* EVE_gpi_EVERunning;

// ---------------------------------------------------------------------------
// Running (eve_run.cpp)
// ---------------------------------------------------------------------------

void EVE_MainCall(WOR_tdst_World_* world);
// The frame's time step (the time manager's; 0 without one) and its change.
float EVE_f_GetDT();
void EVE_SetDT(float dt);
bool EVE_b_RunAllTracks(EVE_tdst_Data_* data, float* remaining);
bool EVE_RunOneTrack(EVE_tdst_Track_* track, EVE_tdst_Params_* params, int allowEndReport, float* remaining);
void EVE_FlashMatrix();

int32_t ANI_i_GetBonesLOD(const OBJ_tdst_GameObject_* object);
bool ANI_b_IsObjectCulled(const OBJ_tdst_GameObject_* object);
bool ANI_b_IsLeadAnimMirrored(const OBJ_tdst_GameObject_* object);
bool ANI_b_IsAnimMirrored(const ANI_tdst_Anim_* animation);
float OBJ_fGetTimeFactor(const OBJ_tdst_GameObject_* object);
bool OBJ_b_TestControlFlag(const OBJ_tdst_GameObject_* object, uint32_t flag);

// ---------------------------------------------------------------------------
// Time control (eve_time.cpp)
// ---------------------------------------------------------------------------

void EVE_ReinitTrack(EVE_tdst_Data_* data, int32_t trackIndex);
void EVE_ReinitData(EVE_tdst_Data_* data);
uint16_t EVE_GetTrackNumFrames(const EVE_tdst_ListTracks_* list, int32_t trackIndex);
void EVE_GetTracksTime(const EVE_tdst_Data_* data, int32_t trackIndex, float* current, float* total);
void EVE_SetTrackTime(EVE_tdst_Track_* track, EVE_tdst_Params_* params, float time);
void EVE_SetTracksTime(EVE_tdst_Data_* data, float time);
void EVE_GoToEndOfTrack(EVE_tdst_Track_* track, EVE_tdst_Params_* params);
void EVE_SetEndOfTracks(EVE_tdst_Data_* data);
int32_t EVE_i_SearchLabel(const EVE_tdst_Track_* track, uint16_t label, float* startTime);
int32_t EVE_i_SearchTime(const EVE_tdst_Track_* track, float* time);
void EVE_SetAllTimesTo(float time);
// Moves a run state forwards past its current event (of `duration`
// seconds): to the next event, or at the last one by the track's end rule.
enum EVE_tden_Step_ : int32_t {
    EVE_e_StepNext,  // on the next event, at its start
    EVE_e_StepStop,  // stopped (held, or done after its last event acted)
    EVE_e_StepEnd,   // looped to event 0 or still at the last: the caller checks the end
};
EVE_tden_Step_ EVE_e_StepForward(const EVE_tdst_Track_* track, EVE_tdst_Params_* params, float duration);

// ---------------------------------------------------------------------------
// Fast interpolation tracks (eve_fast.cpp)
// ---------------------------------------------------------------------------

bool EVE_FastInterpolationKey_RunOneTrack(EVE_tdst_Track_* track, EVE_tdst_Params_* params, float* remaining);
void EVE_Event_FastInterpolationKey_Play(EVE_tdst_Event_* event);
void EVE_Event_FastInterpolationKey_ComputeInterpoledMatrix(OBJ_tdst_GameObject_* object, MATH_tdst_Matrix_* out,
                                                           EVE_tdst_Event_* key, EVE_tdst_Event_* next, float t);
void EVE_Event_FastInterpolationKey_GetQuaternion(MATH_tdst_Quaternion_* out, const EVE_tdst_Event_* event);
// The event's vector of the current track's array, or null outside it.
MATH_tdst_Vector_* EVE_Event_FastInterpolationKey_GetVector(const EVE_tdst_Event_* event);
bool EVE_b_FastInterpolationKey_UseFlash();

// Fills the game object's calls to the event tracks (OBJ_g_Services) and
// empties them again.
void EVE_InitModule();
void EVE_CloseModule();
