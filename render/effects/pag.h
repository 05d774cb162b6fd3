// Particle generators (graphic resource type 11): the shared resource loaded
// from its bigfile record, the per-object runtime record with its generator
// slots, the global particle pool, and the per-frame update, emission and
// drawing of the particles. Main thread only (render and simulation both run
// there); the pool and its section maps are global and unguarded.
#pragma once

#include <cstdint>

#include "engine/base/math/mth.h"
#include "render/model/gro.h"

struct OBJ_tdst_GameObject_;
struct LOA_tdst_Handle_;
struct GRO_tdst_Visu_;
struct WOR_tdst_World_;

// ---------------------------------------------------------------------------
// Flags of the resource, copied into every runtime record and generator.
// ---------------------------------------------------------------------------

constexpr uint32_t PAG_C_Flag_Transparent = 0x1;
constexpr uint32_t PAG_C_Flag_FadeAllChannels = 0x2;
constexpr uint32_t PAG_C_Flag_Square = 0x4;
constexpr uint32_t PAG_C_Flag_DeathFade = 0x8;
constexpr uint32_t PAG_C_Flag_DeathShrink = 0x10;
constexpr uint32_t PAG_C_Flag_DeathGrow = 0x20;
constexpr uint32_t PAG_C_Flag_NoSimulation = 0x80;
constexpr uint32_t PAG_C_Flag_BirthFade = 0x100;
constexpr uint32_t PAG_C_Flag_BirthGrow = 0x200;
constexpr uint32_t PAG_C_Flag_Floor = 0x400;
constexpr uint32_t PAG_C_Flag_Ceiling = 0x800;
constexpr uint32_t PAG_C_Flag_Rotation = 0x1000;
constexpr uint32_t PAG_C_Flag_Friction = 0x2000;
constexpr uint32_t PAG_C_Flag_LimitedBudget = 0x10000;
constexpr uint32_t PAG_C_Flag_PlaneXZ = 0x00080000;
constexpr uint32_t PAG_C_Flag_NoInitialSpeed = 0x00100000;
constexpr uint32_t PAG_C_Flag_SpreadAlongPath = 0x00200000;
constexpr uint32_t PAG_C_Flag_NoUpdate = 0x00400000;
constexpr uint32_t PAG_C_Flag_GlueToMesh = 0x00800000;
constexpr uint32_t PAG_C_Flag_GlueNormalOffset = 0x01000000;
constexpr uint32_t PAG_C_Flag_AttractorActive = 0x02000000;
constexpr uint32_t PAG_C_Flag_PlaneYZ = 0x04000000;
constexpr uint32_t PAG_C_Flag_PlaneXY = 0x08000000;
constexpr uint32_t PAG_C_Flag_ObjectRelative = 0x10000000;
constexpr uint32_t PAG_C_Flag_DieOnFloor = 0x20000000;
constexpr uint32_t PAG_C_Flag_DieOnCeiling = 0x40000000;
constexpr uint32_t PAG_C_Flag_FloorBySize = 0x80000000;

constexpr uint32_t PAG_C_Flag2_LoopFrames = 0x1;
constexpr uint32_t PAG_C_Flag2_RandomStartFrame = 0x2;
constexpr uint32_t PAG_C_Flag2_PingPongFrames = 0x4;
constexpr uint32_t PAG_C_Flag2_DeactivateWhenSpent = 0x8;
constexpr uint32_t PAG_C_Flag2_StartInactive = 0x10;
constexpr uint32_t PAG_C_Flag2_AttractorActive = 0x20;
constexpr uint32_t PAG_C_Flag2_OneShot = 0x40;
constexpr uint32_t PAG_C_Flag2_Damper = 0x80;
constexpr uint32_t PAG_C_Flag2_DisturberKills = 0x100;
constexpr uint32_t PAG_C_Flag2_FollowTranslation = 0x200;
constexpr uint32_t PAG_C_Flag2_FollowRotation = 0x400;
constexpr uint32_t PAG_C_Flag2_RateFollowsFade = 0x800;
constexpr uint32_t PAG_C_Flag2_RotateAlongVelocity = 0x1000;
constexpr uint32_t PAG_C_Flag2_InheritVelocity = 0x2000;
constexpr uint32_t PAG_C_Flag2_RotateByEmitter = 0x4000;
constexpr uint32_t PAG_C_Flag2_RelativeFloor = 0x8000;
constexpr uint32_t PAG_C_Flag2_Ambient = 0x10000;
constexpr uint32_t PAG_C_Flag2_BounceSpinDamping = 0x20000;
constexpr uint32_t PAG_C_Flag2_Stretch = 0x80000;
constexpr uint32_t PAG_C_Flag2_Flutter = 0x100000;
constexpr uint32_t PAG_C_Flag2_ColorsB = 0x200000;
constexpr uint32_t PAG_C_Flag2_OneColorFactor = 0x400000;
constexpr uint32_t PAG_C_Flag2_ColorStorage = 0x800000;
constexpr uint32_t PAG_C_Flag2_LightColor = 0x01000000;
constexpr uint32_t PAG_C_Flag2_MainActorLight = 0x02000000;
constexpr uint32_t PAG_C_Flag2_CrossFade = 0x04000000;
constexpr uint32_t PAG_C_Flag2_CurveMode = 0x08000000;
constexpr uint32_t PAG_C_Flag2_FlatSprites = 0x10000000;
constexpr uint32_t PAG_C_Flag2_VerticalSprites = 0x20000000;
constexpr uint32_t PAG_C_Flag2_CameraAxes = 0x40000000;
constexpr uint32_t PAG_C_Flag2_NeverRenderAlone = 0x80000000;

// Runtime flags (record and generator).
constexpr uint32_t PAG_C_Runtime_Exhausted = 0x1;
constexpr uint32_t PAG_C_Runtime_Started = 0x2;
constexpr uint32_t PAG_C_Runtime_Active = 0x4;
constexpr uint32_t PAG_C_Runtime_Stop = 0x8;

constexpr int8_t PAG_C_RenderSprites = 0;
constexpr int8_t PAG_C_RenderObjects = 1;
constexpr int8_t PAG_C_RenderStrips = 2;

constexpr int16_t PAG_C_StripNone = 16000;
constexpr int32_t PAG_C_MaxSlots = 32;
constexpr int32_t PAG_C_MaxParticles = 500;

// ---------------------------------------------------------------------------
// The resource
// ---------------------------------------------------------------------------

// A curve: key pairs (time, value) with ascending times, owned by the
// resource (n × 8 bytes).
struct PAG_tdst_TimebaseProperty {
    uint16_t uw_NbKeys;
    float* pf_Keys;
    // 0 without keys; the first value with one; loop wraps t by the last
    // key's time; after the last key its value; before the first the first
    // segment extended.
    float Evalutate(float t, bool loop) const;
};

// Curves: 0 width scale, 1 height scale, 2 object scale, 3..6 colour bytes
// from lowest to highest, 7 frame.
constexpr int PAG_C_Curves = 8;
constexpr int PAG_C_CurveFrame = 7;

struct PAG_tdst_Struct_ {
    GRO_tdst_Struct_ st_Id;
    int32_t l_MaxParticles;
    int32_t l_Revision;  // only grows; runtime records resync when it differs
    int32_t l_NbGenerators;
    uint8_t uc_AnimRate;  // units per second; 0 = one unit per update
    uint32_t ul_Flags;
    uint32_t ul_Flags2;
    uint32_t ul_RuntimeFlags;
    int8_t c_EmitterShape;
    int8_t c_SpeedKind;
    uint8_t uc_AttractorKind;
    int8_t c_RenderKind;
    // Render kind 1.
    struct {
        OBJ_tdst_GameObject_* pst_Model;
        uint8_t uc_ModelFlags;  // 1 align with velocity, 2 age drives an animated parameter
        uint8_t uc_AnimParam;
        float af_ParamRate[2];
        float f_ScaleMin, f_ScaleMax;
    } st_Object;
    // Render kind 2.
    struct {
        int32_t l_Mode;  // ribbon direction: 0 X, 1 Y, 2 Z, 3 along the strip
        int32_t l_GrowingSegment;
        uint32_t ul_Extra;  // non-zero: 12 bytes per particle (the stored axis)
        uint8_t uc_CutRequest;
        uint8_t uc_GrowthMode;  // 1 capacity grows, 2 frequency from the lifetimes
    } st_Strip;
    OBJ_tdst_GameObject_* pst_EmitterObject;
    OBJ_tdst_GameObject_* pst_AttractorObject;
    OBJ_tdst_GameObject_* pst_DeathStartSpawner;
    OBJ_tdst_GameObject_* pst_TrailSpawner;
    OBJ_tdst_GameObject_* apst_DeathSpawner[2];
    uint16_t uw_TrailThreshold;
    uint16_t uw_DeathStartCount;
    uint16_t auw_DeathThreshold[2];
    float af_EmitterOffset[3];  // as read (a, b, c); the origin is (-a, -c, -b)
    float af_ShapeSize[3];
    float f_SpeedMin, f_SpeedMax;
    float f_InheritFactor;
    float f_WindFactor;
    float f_Spread1, f_Spread2;
    float f_WidthMin, f_WidthMax;
    float f_HeightMin, f_HeightMax;
    float f_StretchX, f_StretchY;
    float f_PivotX, f_PivotY;
    float f_LifeMin, f_LifeMax;
    float f_DeathMin, f_DeathMax;
    float f_BirthMin, f_BirthMax;
    float f_DeathGrowth;
    MATH_tdst_Vector_ st_Gravity;
    float f_Friction;
    float f_SpinFriction;
    float f_FlutterPeriodMin;
    float f_FloorHeight, f_FloorBounce, f_FloorSpin;
    float f_CeilingHeight, f_CeilingBounce, f_CeilingSpin;
    float af_Rotation[4];  // angle min, max (rad), spin min, max (rad/s)
    float af_Rotation2[4];
    float af_Rotation3[4];
    float f_StartDelayMin, f_StartDelayMax;
    float f_StartDelay;  // running countdown, shared by every user
    float f_EmissionMin, f_EmissionMax;
    float f_FrequencyMin, f_FrequencyMax;
    float f_PauseMin, f_PauseMax;
    // Life start, life end, birth start, death end; then the B set.
    uint32_t aul_Colors[8];
    uint8_t uc_FrameColumns, uc_FrameRows;
    int8_t c_FrameSpeedMin, c_FrameSpeedMax;
    uint8_t uc_MirrorMode;
    uint8_t uc_AxisA, uc_AxisB;  // 0 default, 1..3 generator X Y Z, 4 camera right, 5 camera up
    MATH_tdst_Matrix_ st_AttractorMatrix;
    float af_AttractorParams[6];
    MATH_tdst_Vector_ st_SplineP0;
    MATH_tdst_Vector_ st_AttractorPoint;  // the spline's P1
    MATH_tdst_Vector_ ast_SplineP[3];     // P2, P3, P4
    uint32_t ul_SoundEvent;
    float f_DamperVelocity, f_DamperSpin, f_FlutterPeriodMax;
    float f_PushLimitFront, f_PushLimitSide;
    float f_RateFloor;
    float f_CurveLifeMin, f_CurveLifeMax;
    uint8_t uc_CurveVariants;
    PAG_tdst_TimebaseProperty ast_Curves[PAG_C_Curves];
    float af_EmissionAngles[3];  // degrees about X, Y, Z
    int32_t l_ZGroupOrder;
    int32_t l_ZGroupId;
};

// The script library's float parameters 0..43 (37 is the byte below and
// has no float): null for 37 and for numbers out of range.
float* PAG_pf_ScriptParameter(PAG_tdst_Struct_* resource, int32_t parameter);
// The byte the script library's parameter 37 writes.
int8_t* PAG_pc_ScriptByte(PAG_tdst_Struct_* resource);
// The script library's colour words 0..7, in the resource's order.
uint32_t* PAG_pul_ScriptColor(PAG_tdst_Struct_* resource, uint32_t word);

// ---------------------------------------------------------------------------
// Particles and runtime records
// ---------------------------------------------------------------------------

// Particle state bits.
constexpr uint32_t PAG_C_P_Birth = 0x1;
constexpr uint32_t PAG_C_P_Death = 0x2;
constexpr uint32_t PAG_C_P_Captured = 0x4;
constexpr uint32_t PAG_C_P_MirrorU = 0x10;
constexpr uint32_t PAG_C_P_MirrorV = 0x20;
constexpr uint32_t PAG_C_P_DisturberKilled = 0x40;
constexpr uint32_t PAG_C_P_FrameMask = 0x7F00;
constexpr int PAG_C_P_FrameShift = 8;
constexpr uint32_t PAG_C_P_Backwards = 0x8000;
constexpr uint32_t PAG_C_P_UnitMask = 0x00FF0000;
constexpr int PAG_C_P_UnitShift = 16;
constexpr uint32_t PAG_C_P_SegmentEnd = 0x01000000;
constexpr uint32_t PAG_C_P_Cut = 0x04000000;
constexpr uint32_t PAG_C_P_Glued = 0x10000000;

// One particle: 15 words in the global pool.
struct PAG_tdst_P_ {
    uint32_t ul_State;
    MATH_tdst_Vector_ st_Pos;    // world, or generator-relative with flags2 0x200
    MATH_tdst_Vector_ st_Speed;  // units per second
    uint32_t ul_Rotation;        // packed (PAG_SetupRotation)
    float f_InvDuration;
    float f_Remaining;
    float f_AnimTime;
    int8_t c_FrameSpeed;  // bit 7: slow mode (one frame every bits 0-6 units)
    float f_Width, f_Height;
    int32_t l_TrailId;
};
static_assert(sizeof(PAG_tdst_P_) == 60, "the pool's sections are 16 records of 60 bytes");

struct PAG_tdst_P_ExtraInfo_ {
    MATH_tdst_Vector_ st_Disturbance;
    uint32_t ul_Color;
    float f_Spin;  // or the flutter phase
};
static_assert(sizeof(PAG_tdst_P_ExtraInfo_) == 20);

// Per-particle data of 3-D object particles.
struct PAG_tdst_ObjectInfo_ {
    uint32_t ul_Rotation2;
    uint32_t ul_Rotation3;
    float f_Scale;
    OBJ_tdst_GameObject_* pst_Copy;  // the particle's own model copy, or null
};

struct PAG_tdst_Generator_ {
    MATH_tdst_Matrix_ st_Matrix;  // type word 0: the owning object's matrix is used
    int32_t l_Id;                 // 0 = free
    float f_EmitAccumulator;
    int32_t l_Budget;
    MATH_tdst_Matrix_ st_LocalMatrix;
    LOA_tdst_Handle_* pst_Owner;
    MATH_tdst_Vector_ st_PrevEmitter;
    uint16_t uw_EmitterState;  // 0x8000: previous emitter position valid
    uint16_t uw_NbLive;
    PAG_tdst_P_* dst_Particles;
    PAG_tdst_ObjectInfo_* dst_ObjectInfo;
    uint32_t* pul_Colors;  // four per particle
    float* pf_ObjectExtra;
    uint16_t* puw_StripNext;  // newer neighbour
    uint16_t* puw_StripPrev;  // older neighbour
    uint16_t* puw_StripSegment;
    MATH_tdst_Vector_* pst_StripExtra;
    int32_t l_StripState;  // 0 running, 1 cut requested, 2 new segment
    int16_t w_StripHead;
    uint8_t* puc_Frame;
    float* pf_Attractor;
    PAG_tdst_P_ExtraInfo_* dst_Extra;
    float f_TimeRemainder;
    uint32_t ul_Flags;
    uint32_t ul_RuntimeFlags;
    float f_Value;
    void* pst_DisturberData;
    // Records reserved for this generator's run. It is the record's
    // capacity except for a strip that grew: every generator keeps its own,
    // so a strip's growth never changes what another generator releases.
    int32_t l_Capacity;
};

// The runtime record of one object's particle visual.
struct PAG_tdst_Buffers_ {
    PAG_tdst_Generator_* dst_Generators;
    int32_t l_NbUsed;
    int32_t l_ParticlesPerGenerator;
    int32_t l_NbSlots;
    int32_t l_SyncedRevision;  // -1 when created
    uint32_t ul_FrameStamp;
    uint32_t ul_LightColor;
    uint32_t ul_Flags;
    uint32_t ul_Flags2;
    float f_EmissionTimer;
    float f_CurrentRate;
    float f_Frequency;
    float f_PauseTimer;
    uint32_t ul_RuntimeFlags;
};

// ---------------------------------------------------------------------------
// What particles reach above them, filled at start by those layers.
// ---------------------------------------------------------------------------

// One disturber as a generator sees it (filled by the disturber modifier).
// Mode: < 0 slice, > 0 explosion (its value scales the blast), 0 sphere.
struct PAG_tdst_Disturber_ {
    MATH_tdst_Vector_ st_Centre;
    float f_MotionX, f_MotionY;
    float f_Mode;
    float f_Strength;
    float f_Radius;  // also compared with the squared horizontal distance
    float f_FrontFactor, f_FrontSpin;
    float f_SideFactor, f_SideSpin;
    float f_SideMin, f_SideMax;
    float f_Spare;
    MATH_tdst_Vector_ st_SliceNormal;
};
constexpr uint16_t PAG_C_MaxDisturbers = 6;
// Hung on a generator from the first registration of a frame until its
// update frees it.
struct PAG_tdst_DisturberData_ {
    PAG_tdst_Disturber_ ast_Disturbers[PAG_C_MaxDisturbers];
    uint16_t uw_Count;
};
// Copies the record into the generator's next free entry (the seventh and
// later of a frame are dropped). The object is not used.
void PAG_RegisterDisturber(PAG_tdst_Generator_* generator, OBJ_tdst_GameObject_* object,
                           const PAG_tdst_Disturber_* disturber);
// Frees the generator's records; null generators or data are ignored.
void PAG_DeleteGeneratorDisturberData(PAG_tdst_Generator_* generator);

struct PAG_tdst_Services_ {
    // The wind manager (CWindManager::GetWind): the wind at the object;
    // false when there is none. Null: no wind.
    bool (*pfn_GetWind)(OBJ_tdst_GameObject_* object, int32_t sector, MATH_tdst_Vector_* wind);
    // The audio layer (CAudioManager::SendPAGEvent): a generator started.
    void (*pfn_SendPAGEvent)(uint32_t event, int32_t kind, void* generator);
    // The program: ENG_gb_EngineRunning (null counts as running) and
    // ENG_gb_ReinitInProgress (null counts as not).
    bool (*pfn_EngineRunning)();
    bool (*pfn_ReinitInProgress)();
    // The object's frame time (GAO_GetDT); null: the clock's step.
    float (*pfn_GetDT)(OBJ_tdst_GameObject_* object);
    // The first main actor (AI_gpst_MainActors[0]), whose light particles
    // may share; null: none.
    OBJ_tdst_GameObject_* (*pfn_GetMainActor)();
};
extern PAG_tdst_Services_ PAG_g_Services;

// ---------------------------------------------------------------------------
// The resource (pag_load.cpp)
// ---------------------------------------------------------------------------

// Fills the type table's entry 11, clears the pool's maps and places the
// pool in the bigfile's shared buffer.
void PAG_Init();
void PAG_Close();
// Sets the display device's particle hooks, the object and world services
// that free and make runtime records; PAG_UninstallHooks empties them.
void PAG_InstallHooks();
void PAG_UninstallHooks();

// Reads one record at *cursor; version as the graphic-object loader passes
// it. Null with a log line when the record cannot be allocated.
GRO_tdst_Struct_* PAG_p_CreateFromBuffer(GRO_tdst_Struct_* header, char** cursor, WOR_tdst_World_* world,
                                         uint32_t version);
// A new copy with reference count 0, or null.
PAG_tdst_Struct_* PAG_Duplicate(PAG_tdst_Struct_* resource, char* name, unsigned long flags);
// The target keeps its header and z-group; with curve mode it gets its own
// curve tables.
void PAG_CopyFrom(PAG_tdst_Struct_* target, PAG_tdst_Struct_* source);
// One reference less; frees at 0 or below. Null and other types ignored.
void PAG_Free(GRO_tdst_Struct_* resource);
void PAG_Reinit(GRO_tdst_Struct_* resource);
// Resyncs the buffers of OBJ_g_pCurrentInitObject unless mode is -1.
void PAG_Reset(PAG_tdst_Struct_* resource, int mode);

// ---------------------------------------------------------------------------
// The pool and runtime records (pag_pool.cpp)
// ---------------------------------------------------------------------------

constexpr int32_t PAG_C_PoolSections = 640;
constexpr int32_t PAG_C_SectionParticles = 16;
constexpr uint32_t PAG_C_PoolOffset = 0x141800;
extern PAG_tdst_P_* PAG_g_GlobalParticlePool;
// Ten 64-bit maps, each stored as its high half then its low half.
extern uint32_t PAG_g_SectionMaps[20];

// Null for a count of 0 or when no run of free sections is long enough.
PAG_tdst_P_* PAG_Pool_GetHandleForParticles(int32_t count);
void PAG_Pool_ReleaseHandle(PAG_tdst_P_* particles, int32_t count);

void PAG_AllocateBufferStruct(GRO_tdst_Visu_* visual);
void PAG_FreeBuffers(PAG_tdst_Buffers_* buffers);
void PAG_SyncBufferWithGenerator(PAG_tdst_Struct_* resource, PAG_tdst_Buffers_* buffers);
void PAG_AllocateOneGenerator(PAG_tdst_Struct_* resource, PAG_tdst_Buffers_* buffers, int32_t slot);
void PAG_FreeOneGenerator(PAG_tdst_Generator_* generator, PAG_tdst_Buffers_* buffers, bool unused);
// The new generator's id; -1 when the object has no runtime record, the
// record has no slots, or 32 slots are busy.
int PAG_i_AddGenerator(PAG_tdst_Struct_* resource, OBJ_tdst_GameObject_* object, MATH_tdst_Vector_* position,
                       MATH_tdst_Vector_* axisX, MATH_tdst_Vector_* axisY, MATH_tdst_Vector_* axisZ,
                       OBJ_tdst_GameObject_* owner, float value);
void PAG_DelGenerator(PAG_tdst_Buffers_* buffers, int32_t id);
void PAG_SetGeneratorFlag(PAG_tdst_Buffers_* buffers, int32_t id, uint32_t mask, int set);
void PAG_SetGeneratorRuntimeFlag(PAG_tdst_Buffers_* buffers, int32_t id, uint32_t mask, int set);
// The generator with the id, or null.
PAG_tdst_Generator_* PAG_pst_FindGenerator(PAG_tdst_Buffers_* buffers, int32_t id);

// The graphic object of the object's visual when it is of type 11, else null.
PAG_tdst_Struct_* PAG_pst_GetGameObjectParticleGenerator(OBJ_tdst_GameObject_* object);
// The runtime record of the object's particle visual, or null.
PAG_tdst_Buffers_* PAG_pst_GetBuffers(OBJ_tdst_GameObject_* object);
// Every particle visual of the world gives back its generators.
void PAG_ReclaimWorldBuffers(WOR_tdst_World_* world);

// ---------------------------------------------------------------------------
// Update, emission and drawing (pag_update.cpp, pag_emit.cpp, pag_render.cpp,
// pag_objects.cpp)
// ---------------------------------------------------------------------------

void PAG_Update(OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* resource, PAG_tdst_Buffers_* buffers, float dt,
                bool deviceVertices);
void PAG_Generate(OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* resource, PAG_tdst_Buffers_* buffers, float dt,
                  int32_t count, bool unused = false, const uint16_t* vertexList = nullptr, uint16_t vertexCount = 0);
// The packed rotation word of a random angle and spin from the ranges.
uint32_t PAG_SetupRotation(float angleMin, float angleMax, float spinMin, float spinMax);
// The signed angle of a packed rotation word (radians).
float PAG_f_RotationAngle(uint32_t rotation);
void PAG_Render(OBJ_tdst_GameObject_* object);
// The two sprite axes of a generator; camera-aligned when they are the
// camera's right and up.
void PAG_GetGeneratorAxis(OBJ_tdst_GameObject_* object, PAG_tdst_Struct_* resource, PAG_tdst_Generator_* generator,
                          MATH_tdst_Vector_* axisA, MATH_tdst_Vector_* axisB, bool* cameraAligned);
// The four texture corners of frame f of a columns × rows sheet.
void PAG_FrameUVs(uint32_t frame, uint32_t columns, uint32_t rows, float uv[4][2]);
